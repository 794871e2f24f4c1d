#include "oscnet/udp.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "oscnet/address.h"
#include "oscnet/datagram_source.h"
#include "oscnet/internal.h"
#include "oscnet/socket.h"
#include "oscnet/udp_receive_linux.h"

namespace osc::net {
inline namespace v0_3 {
namespace {

// Most datagrams a single sendmmsg takes (UIO_MAXIOV).
constexpr std::size_t largestSendBatch = 1024;

NetError optionError(const Endpoint& local, int error) {
    return systemError(Operation::setOption, Network::udp, endpointText(local), error);
}

bool setInt(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// The size asked for, forced past rmem_max where the process may do so.
bool setReceiveBuffer(int fd, int bytes) {
    return setInt(fd, SOL_SOCKET, SO_RCVBUFFORCE, bytes) || setInt(fd, SOL_SOCKET, SO_RCVBUF, bytes);
}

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
    const std::size_t slots = std::min(packets.size(), largestSendBatch);
    if (headers_.size() < slots) {
        headers_.resize(slots);
        pieces_.resize(slots);
    }
    std::size_t sent = 0;
    while (sent < packets.size()) {
        const std::size_t count = std::min(packets.size() - sent, largestSendBatch);
        for (std::size_t index = 0; index < count; ++index) {
            const auto packet = packets[sent + index];
            pieces_[index] = {const_cast<std::uint8_t*>(packet.data()), packet.size()};
            msghdr& header = headers_[index].msg_hdr;
            header = msghdr{};
            header.msg_iov = &pieces_[index];
            header.msg_iovlen = 1;
        }
        const int accepted = ::sendmmsg(fd(), headers_.data(), static_cast<unsigned>(count), MSG_NOSIGNAL);
        if (accepted < 0) {
            if (errno == EINTR) {
                continue;
            }
            return connection_.writeError(errno);
        }
        sent += static_cast<std::size_t>(accepted);
    }
    return sent;
}

Status UdpSender::setMulticastTtl(int hops) {
    const bool v6 = remote().family() == AF_INET6;
    if (!setInt(fd(), v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_MULTICAST_HOPS : IP_MULTICAST_TTL, hops)) {
        return optionError(local(), errno);
    }
    return done;
}

Status UdpSender::setMulticastLoopback(bool on) {
    const bool v6 = remote().family() == AF_INET6;
    if (!setInt(fd(), v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_MULTICAST_LOOP : IP_MULTICAST_LOOP,
                on ? 1 : 0)) {
        return optionError(local(), errno);
    }
    return done;
}

Status UdpSender::setMulticastInterface(unsigned interfaceIndex) {
    bool set = false;
    if (remote().family() == AF_INET6) {
        set = setInt(fd(), IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(interfaceIndex));
    } else {
        ip_mreqn request{};
        request.imr_ifindex = static_cast<int>(interfaceIndex);
        set = ::setsockopt(fd(), IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) == 0;
    }
    if (!set) {
        return optionError(local(), errno);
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
    bindOptions.V6Only = options.Family == Family::ipv6;
    bindOptions.Broadcast = options.Broadcast;
    auto bound = bindSocket(local, Network::udp, bindOptions);
    if (!bound) {
        return bound.error();
    }
    Descriptor socket = std::move(bound.value());
    if (!setInt(socket.fd(), SOL_SOCKET, SO_RXQ_OVFL, 1) ||
        (options.ReceiveBufferSize > 0 && !setReceiveBuffer(socket.fd(), options.ReceiveBufferSize))) {
        return optionError(local, errno);
    }
    const Endpoint taken = localEndpoint(socket.fd());
    return UdpReceiver(std::move(socket), taken, options);
}

UdpReceiver::UdpReceiver(Descriptor socket, const Endpoint& local, const ReceiverOptions& options)
    : socket_(std::move(socket)),
      local_(local),
      maxPacketSize_(std::max<std::size_t>(options.MaxPacketSize, 1)),
      controlPerDatagram_(linuxControlPerDatagram) {
    const std::size_t slots = std::max<std::size_t>(options.BatchSize, 1);
    buffer_.resize(slots * maxPacketSize_);
    datagrams_.resize(slots);
    headers_.resize(slots);
    pieces_.resize(slots);
    const std::size_t words = (controlPerDatagram_ + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
    control_.resize(slots * words);
    prepareLinuxHeaders(headers_, pieces_, datagrams_, buffer_.data(), maxPacketSize_, control_.data(),
                        words);
}

std::uint16_t UdpReceiver::port() const noexcept {
    return endpointPort(local_);
}

std::uint64_t UdpReceiver::drops() const noexcept {
    const auto counter = linuxDropCounter(socket_.fd());
    return counter ? dropsWithCounter(drops_, lastDropCount_, *counter) : drops_;
}

int UdpReceiver::receiveBufferSize() const noexcept {
    int size = 0;
    socklen_t length = sizeof size;
    return ::getsockopt(socket_.fd(), SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 ? size : 0;
}

osc::Result<std::span<const Datagram>, NetError> UdpReceiver::receive() {
    LinuxDatagrams source{socket_.fd(), headers_, lastBatch_};
    BatchTarget target{datagrams_, buffer_.data(), maxPacketSize_, DropTally{lastDropCount_, drops_}};
    return receiveBatch(source, target, truncations_, local_);
}

Status UdpReceiver::sendTo(const Endpoint& to, std::span<const std::uint8_t> bytes) const {
    const Endpoint target = local_.family() == AF_INET6 && to.family() == AF_INET ? v4Mapped(to) : to;
    for (;;) {
        if (::sendto(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT, target.address(),
                     target.Length) >= 0) {
            return done;
        }
        if (errno != EINTR) {
            return systemError(Operation::write, Network::udp, endpointText(local_) + "->" + endpointText(to),
                               errno);
        }
    }
}

Status UdpReceiver::membership(std::string_view group, unsigned interfaceIndex, bool joining) {
    auto found = resolve(std::string(group), 0, Network::udp, Purpose::bind);
    if (!found) {
        return found.error();
    }
    const Endpoint& address = found.value().front();
    bool set = false;
    if (address.family() == AF_INET) {
        ip_mreqn request{};
        request.imr_multiaddr = reinterpret_cast<const sockaddr_in*>(&address.Storage)->sin_addr;
        request.imr_ifindex = static_cast<int>(interfaceIndex);
        set = ::setsockopt(fd(), IPPROTO_IP, joining ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                           sizeof request) == 0;
    } else {
        ipv6_mreq request{};
        request.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6*>(&address.Storage)->sin6_addr;
        request.ipv6mr_interface = interfaceIndex;
        set = ::setsockopt(fd(), IPPROTO_IPV6, joining ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &request,
                           sizeof request) == 0;
    }
    if (!set) {
        return systemError(Operation::setOption, Network::udp, std::string(group), errno);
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
