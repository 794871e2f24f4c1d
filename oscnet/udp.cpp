/*
 * Implements the sending and receiving ends of OSC over UDP on top of the platform socket calls. A
 * sender wraps a dialed connection and picks its multicast options by the remote address's family.
 * A receiver goes from address text to an endpoint, then to a bound and configured socket, and
 * last to a private constructor that allocates the batch buffers. Receiving then reuses those
 * buffers, while sending from the receiver uses the same socket. System failures come back as
 * errors that carry the operation and an address, or the group for membership changes.
 */
#include "oscnet/udp.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "oscnet/address.h"
#include "oscnet/datagram_source.h"
#include "oscnet/internal.h"
#include "oscnet/platform/sockets.h"
#include "oscnet/platform/udp.h"
#include "oscnet/socket.h"

namespace osc::net {
inline namespace v0_3 {
namespace {

NetError optionError(const Endpoint& local, int error) {
    return systemError(Operation::setOption, Network::udp, endpointText(local), error);
}

bool setInt(SocketHandle fd, int level, int name, int value) {
    return platform::setIntOption(fd, level, name, value);
}

// Only an empty host consults `family`; with a host given, the first resolved address wins
// whatever the family option says.
osc::Result<Endpoint, NetError> bindAddress(std::string_view address, Family family) {
    auto read = readHostPort(address, Network::udp);
    if (!read) {
        return read.error();
    }
    auto found = resolve(read->Host, read->Port, Network::udp, Purpose::bind);
    if (!found) {
        return found.error();
    }
    if (read->Host.empty()) {
        // resolve() gives [::] first, then 0.0.0.0.
        return found.value()[family == Family::ipv4 ? 1 : 0];
    }
    return found.value().front();
}

}  // namespace

// ---- Sender ----

osc::Result<UdpSender, NetError> UdpSender::dial(std::string_view address) {
    // The `net::` is needed: inside this class a plain `dial` would find UdpSender::dial, which
    // takes one argument.
    auto dialed = net::dial(Network::udp, address);
    if (!dialed) {
        return dialed.error();
    }
    return UdpSender(std::move(dialed.value()));
}

Status UdpSender::send(std::span<const std::uint8_t> packet) {
    return connection_.write(packet);
}

osc::Result<std::size_t, NetError> UdpSender::sendBatch(
    std::span<const std::span<const std::uint8_t>> packets) {
    std::size_t sent = 0;
    // `batch_` starts null and is passed as the owning pointer itself, so the platform call can
    // create or replace the bookkeeping. On an error the count in `sent` is dropped, so the caller
    // learns the failure but not how many packets went out before it.
    if (const int error = platform::sendDatagrams(batch_, fd(), packets, sent); error != 0) {
        return connection_.writeError(error);
    }
    return sent;
}

Status UdpSender::setMulticastTtl(int hops) {
    // The remote's family chooses both the option level and the option name; the two must change
    // together, since option numbers only have meaning within their level.
    const bool v6 = remote().family() == AF_INET6;
    if (!setInt(fd(), v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_MULTICAST_HOPS : IP_MULTICAST_TTL, hops)) {
        return optionError(local(), platform::lastError());
    }
    return done;
}

Status UdpSender::setMulticastLoopback(bool on) {
    const bool v6 = remote().family() == AF_INET6;
    if (!setInt(fd(), v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_MULTICAST_LOOP : IP_MULTICAST_LOOP,
                on ? 1 : 0)) {
        return optionError(local(), platform::lastError());
    }
    return done;
}

Status UdpSender::setMulticastInterface(unsigned interfaceIndex) {
    bool set = false;
    if (remote().family() == AF_INET6) {
        set = setInt(fd(), IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(interfaceIndex));
    } else {
        set = platform::setIpv4MulticastInterface(fd(), interfaceIndex);
    }
    if (!set) {
        return optionError(local(), platform::lastError());
    }
    return done;
}

// ---- Receiver ----

osc::Result<UdpReceiver, NetError> UdpReceiver::bind(std::string_view address,
                                                     const ReceiverOptions& options) {
    auto local = bindAddress(address, options.Family);
    if (!local) {
        return local.error();
    }
    return bind(local.value(), options);
}

osc::Result<UdpReceiver, NetError> UdpReceiver::bind(const Endpoint& local, const ReceiverOptions& options) {
    BindOptions bindOptions;
    bindOptions.ReuseAddress = options.ReuseAddress;
    // True for ipv6 alone. With `both` the option is off, so a [::] socket takes IPv4 senders too.
    bindOptions.V6Only = options.Family == Family::ipv6;
    bindOptions.Broadcast = options.Broadcast;
    auto bound = bindSocket(local, Network::udp, bindOptions);
    if (!bound) {
        return bound.error();
    }
    Descriptor socket = std::move(bound.value());
    // A size of 0 or less skips the buffer call and leaves the system's default.
    if (!platform::prepareReceiverSocket(socket.fd()) ||
        (options.ReceiveBufferSize > 0 &&
         !platform::setReceiveBuffer(socket.fd(), options.ReceiveBufferSize))) {
        return optionError(local, platform::lastError());
    }
    // Read back after binding, so that port 0 has become the real port, and before the move below,
    // while `socket` still holds the descriptor.
    const Endpoint taken = localEndpoint(socket.fd());
    return UdpReceiver(std::move(socket), taken, options);
}

// Both sizes are raised to at least 1, so a BatchSize of 0 still gives one slot. The default
// options give 8 slots, each with slotRoom(65535) bytes. The vectors must have their final size
// before prepareReceiveBatch() gets the buffer's pointer: a later resize could move the storage.
// Moving the receiver is fine, as a moved vector keeps its heap block.
UdpReceiver::UdpReceiver(Descriptor socket, const Endpoint& local, const ReceiverOptions& options)
    : socket_(std::move(socket)),
      local_(local),
      maxPacketSize_(std::max<std::size_t>(options.MaxPacketSize, 1)) {
    const std::size_t slots = std::max<std::size_t>(options.BatchSize, 1);
    buffer_.resize(slots * platform::slotRoom(maxPacketSize_));
    datagrams_.resize(slots);
    batch_ = platform::prepareReceiveBatch(datagrams_, buffer_.data(), maxPacketSize_);
}

std::uint16_t UdpReceiver::port() const noexcept {
    return endpointPort(local_);
}

std::uint64_t UdpReceiver::drops() const noexcept {
    // An unknown count also reads as 0 here; dropsKnown() tells the two apart.
    return platform::droppedDatagrams(*batch_, socket_.fd()).value_or(0);
}

bool UdpReceiver::dropsKnown() const noexcept {
    return platform::droppedDatagrams(*batch_, socket_.fd()).has_value();
}

int UdpReceiver::receiveBufferSize() const noexcept {
    int size = 0;
    // 0 means that the option could not be read.
    return platform::intOption(socket_.fd(), SOL_SOCKET, SO_RCVBUF, size) ? size : 0;
}

osc::Result<std::span<const Datagram>, NetError> UdpReceiver::receive() {
    return platform::receiveDatagrams(*batch_, socket_.fd(), truncations_, local_);
}

// Reads only `socket_` and `local_` and writes no member, which lets it run beside receive();
// scratch state added here would end that.
Status UdpReceiver::sendTo(const Endpoint& to, std::span<const std::uint8_t> bytes) const {
    // An IPv6 socket cannot take a plain IPv4 address, so one is turned into its ::ffff:a.b.c.d
    // form. Datagram::Sender gives such senders as IPv4, so replies on a dual-stack socket depend
    // on this. The error text keeps the address as the caller gave it.
    const Endpoint target = local_.family() == AF_INET6 && to.family() == AF_INET ? v4Mapped(to) : to;
    if (const int error = platform::sendDatagramTo(socket_.fd(), target, bytes); error != 0) {
        return systemError(Operation::write, Network::udp, endpointText(local_) + "->" + endpointText(to),
                           error);
    }
    return done;
}

Status UdpReceiver::membership(std::string_view group, unsigned interfaceIndex, bool joining) {
    // The port is 0 because membership concerns only the group's address.
    auto found = resolve(std::string(group), 0, Network::udp, Purpose::bind);
    if (!found) {
        return found.error();
    }
    const Endpoint& address = found.value().front();
    bool set = false;
    // The group's family decides, not the socket's, so an IPv4 group on a dual-stack socket takes
    // the IPv4 path.
    if (address.family() == AF_INET) {
        set = platform::ipv4Membership(fd(), address, interfaceIndex, joining);
    } else {
        ipv6_mreq request{};
        // Only the address itself is copied; the interface comes from `interfaceIndex` alone.
        request.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6*>(&address.Storage)->sin6_addr;
        request.ipv6mr_interface = interfaceIndex;
        set = platform::setOptionBytes(fd(), IPPROTO_IPV6, joining ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP,
                                       &request, sizeof request);
    }
    if (!set) {
        return systemError(Operation::setOption, Network::udp, std::string(group), platform::lastError());
    }
    return done;
}

Status UdpReceiver::join(std::string_view group, unsigned interfaceIndex) {
    return membership(group, interfaceIndex, true);
}

Status UdpReceiver::leave(std::string_view group, unsigned interfaceIndex) {
    return membership(group, interfaceIndex, false);
}

}  // namespace v0_3
}  // namespace osc::net
