// OSC over UDP: a sender to one receiver, and a receiver that takes
// datagrams in batches, with their senders, into buffers it allocates once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "osc/result.h"
#include "oscnet/descriptor.h"
#include "oscnet/dial.h"
#include "oscnet/endpoint.h"
#include "oscnet/error.h"
#include "oscnet/export.h"

namespace osc::net {
inline namespace v0_3 {

namespace platform {
struct SendBatch;
/// The system's bookkeeping of a sender's batches; no interface.
struct VANTREL_OSC_NET_API SendBatchDeleter {
    /// Frees the bookkeeping.
    void operator()(SendBatch* batch) const noexcept;
};
struct ReceiveBatch;
/// The system's bookkeeping of a receiver's reads; no interface.
struct VANTREL_OSC_NET_API ReceiveBatchDeleter {
    /// Frees the bookkeeping.
    void operator()(ReceiveBatch* batch) const noexcept;
};
}  // namespace platform

/// Sends packets to one receiver from a connected UDP socket, one datagram
/// per packet. The socket allows broadcasts (a broadcast address dials).
/// The socket blocks while the system's send buffer is full; for a loop of
/// the caller's own, setNonBlocking(fd(), true) (socket.h) makes each send a
/// non-blocking step instead, a full buffer then failing it with EAGAIN
/// (a datagram goes whole or not at all).
/// Thread safety: one object from one thread at a time.
class VANTREL_OSC_NET_API UdpSender {
  public:
    /// Dials "host:port" as the vantrel command does (dial()).
    [[nodiscard]] static osc::Result<UdpSender, NetError> dial(std::string_view address);
    /// Takes a connection that dial() or dialEndpoints() gave over UDP.
    explicit UdpSender(Connection connection) noexcept : connection_(std::move(connection)) {}

    /// One packet, one datagram. The error is a write error.
    [[nodiscard]] Status send(std::span<const std::uint8_t> packet);
    /// Every packet of `packets` as its own datagram, in order, in as few
    /// system calls as the system allows (on Linux sendmmsg, up to 1024 a
    /// call; elsewhere one send a datagram). The
    /// result is the number sent, all of them unless there is an error, which
    /// stops the batch at the packet that failed. The bookkeeping grows to
    /// the largest batch once and is reused.
    [[nodiscard]] osc::Result<std::size_t, NetError> sendBatch(
        std::span<const std::span<const std::uint8_t>> packets);

    /// Multicast senders: the hop limit (IP_MULTICAST_TTL or
    /// IPV6_MULTICAST_HOPS, 1 by default: this link only), whether this
    /// machine's own members get the datagrams (on by default), and the
    /// interface they leave by (its index; 0: the system's choice).
    [[nodiscard]] Status setMulticastTtl(int hops);
    /// Whether this machine's own members of the group get the datagrams
    /// (IP_MULTICAST_LOOP or IPV6_MULTICAST_LOOP); a set-option error on failure.
    [[nodiscard]] Status setMulticastLoopback(bool on);
    /// The interface the datagrams leave by, by index (0: the system's
    /// choice); a set-option error on failure. On the portable backend an
    /// IPv4 group's interface is by index only where the system has
    /// IP_MULTICAST_IFINDEX; elsewhere a nonzero index fails (ENOPROTOOPT)
    /// and the route to the group chooses. Under Winsock the index is
    /// given as IP_MULTICAST_IF takes one (0.0.0.index).
    [[nodiscard]] Status setMulticastInterface(unsigned interfaceIndex);

    /// The socket's descriptor (a file descriptor under POSIX, a SOCKET
    /// under Winsock); still owned by the sender.
    [[nodiscard]] SocketHandle fd() const noexcept { return connection_.fd(); }
    /// The receiver's address, as dialed.
    [[nodiscard]] const Endpoint& remote() const noexcept { return connection_.remote(); }
    /// The socket's own address, asked of the system each time.
    [[nodiscard]] Endpoint local() const noexcept { return connection_.local(); }

  private:
    Connection connection_;
    std::unique_ptr<platform::SendBatch, platform::SendBatchDeleter> batch_;
};

/// Which address families a receiver bound to the empty host takes.
enum class Family { ipv4, ipv6, both };

/// How a UdpReceiver is made.
/// Thread safety: a plain value.
struct ReceiverOptions {
    /// The largest datagram read; a longer one is reported as truncated and
    /// never read. 65,535 takes every UDP datagram.
    std::size_t MaxPacketSize = 65535;
    /// Datagrams read by one receive() (one recvmmsg on Linux; elsewhere
    /// one recvmsg, or under Winsock one recvfrom, each, until none waits).
    std::size_t BatchSize = 8;
    /// The receive buffer asked for, in bytes (SO_RCVBUF; as a privileged
    /// process on Linux, SO_RCVBUFFORCE, past the system's rmem_max); 0 keeps the
    /// system's default. receiveBufferSize() tells what the kernel gave.
    int ReceiveBufferSize = 0;
    /// For the empty host: IPv4 (0.0.0.0), IPv6 only ([::], IPV6_V6ONLY on)
    /// or both (one dual-stack [::] socket, IPV6_V6ONLY off; IPv4 senders
    /// are reported as IPv4 addresses).
    net::Family Family = net::Family::both;
    /// SO_BROADCAST, to receive datagrams sent to a broadcast address and
    /// to reply to one.
    bool Broadcast = false;
    /// SO_REUSEADDR, so that several receivers on this machine may share a
    /// multicast group's port.
    bool ReuseAddress = false;
};

/// One datagram received. Bytes is a view into the receiver's own buffer,
/// valid until its next receive(): a handler that keeps data copies it.
/// Thread safety: a plain value.
struct Datagram {
    /// The datagram, or empty when Truncated.
    std::span<const std::uint8_t> Bytes;
    /// Who sent it; an IPv4 sender to a dual-stack socket is an IPv4
    /// address here.
    net::Endpoint Sender;
    /// The datagram's real size, also when it is larger than the buffer on
    /// Linux; on other systems, whose calls do not tell the size of a
    /// datagram they cut, a truncated one's Size is MaxPacketSize + 1.
    std::size_t Size = 0;
    /// Longer than ReceiverOptions::MaxPacketSize: not read, only reported.
    bool Truncated = false;
};

/// A UDP socket bound to a local address, read in batches.
///
/// The receive path allocates nothing: the buffers for a whole batch, the
/// senders' addresses and the control data are allocated when the receiver
/// is made. The socket is non-blocking; receive() is the step that a caller's
/// own loop (epoll, poll, Qt, Asio) calls when fd() is readable, or Loop
/// calls it.
///
/// Thread safety: one object from one thread at a time (receive() reuses
/// the buffers the previous batch's views point into). sendTo() and reply()
/// may run on another thread at the same time as receive(), since they touch
/// nothing but the socket.
class VANTREL_OSC_NET_API UdpReceiver {
  public:
    /// Binds "host:port": ":9000" every address (see ReceiverOptions::Family),
    /// "127.0.0.1:0" a free port on the loopback, "[::1]:9000",
    /// "239.1.2.3:9000" (a multicast group's port: join() the group too).
    /// A name is looked up and the first address taken. The errors are
    /// readHostPort's and resolve()'s (as dial errors) and listen errors.
    [[nodiscard]] static osc::Result<UdpReceiver, NetError> bind(std::string_view address,
                                                                 const ReceiverOptions& options = {});
    /// Binds `local` as it is (an IPv6 address with IPV6_V6ONLY as
    /// ReceiverOptions::Family says: off unless ipv6).
    [[nodiscard]] static osc::Result<UdpReceiver, NetError> bind(const Endpoint& local,
                                                                 const ReceiverOptions& options = {});

    /// Takes over the other receiver's socket and buffers; the other may
    /// only be destroyed or assigned to.
    UdpReceiver(UdpReceiver&&) noexcept = default;
    /// Closes this receiver's socket and takes over the other's, as the move
    /// constructor does.
    UdpReceiver& operator=(UdpReceiver&&) noexcept = default;

    /// Reads the datagrams waiting, at most BatchSize of them, in one
    /// recvmmsg on Linux (a recvmsg each elsewhere), without waiting: none waiting gives an empty batch. The
    /// views are valid until the next receive(). An ICMP error for an earlier
    /// reply (ECONNREFUSED; WSAECONNRESET under Winsock, where the socket is
    /// also told not to report them, SIO_UDP_CONNRESET) and EINTR are not
    /// failures: the read is retried.
    [[nodiscard]] osc::Result<std::span<const Datagram>, NetError> receive();

    /// Sends `bytes` as one datagram from this socket to `to` (a reply goes
    /// to Datagram::Sender, so that the sender sees it come from the port it
    /// sent to). Never blocks: a full send buffer is a write error (EAGAIN).
    [[nodiscard]] Status sendTo(const Endpoint& to, std::span<const std::uint8_t> bytes) const;
    /// sendTo(to.Sender, bytes): the reply to a datagram of the last batch.
    [[nodiscard]] Status reply(const Datagram& to, std::span<const std::uint8_t> bytes) const {
        return sendTo(to.Sender, bytes);
    }

    /// Joins or leaves the multicast `group` (an IPv4 or IPv6 address text,
    /// "239.1.2.3", "ff02::1:2") on the interface of index `interfaceIndex`
    /// (0: the system's choice; IPv6 link-local groups need one). An IPv4
    /// group on a dual-stack socket is joined as IPv4.
    [[nodiscard]] Status join(std::string_view group, unsigned interfaceIndex = 0);
    /// Leaves a group that join() joined, with the same arguments.
    [[nodiscard]] Status leave(std::string_view group, unsigned interfaceIndex = 0);

    /// The socket's descriptor (a file descriptor under POSIX, a SOCKET
    /// under Winsock), to watch for readability; still owned by the receiver.
    [[nodiscard]] SocketHandle fd() const noexcept { return socket_.fd(); }
    /// The bound address, with the port the system gave for port 0.
    [[nodiscard]] const Endpoint& local() const noexcept { return local_; }
    /// The bound port: local()'s port.
    [[nodiscard]] std::uint16_t port() const noexcept;
    /// The receive buffer the kernel gave, as SO_RCVBUF reads back: Linux
    /// doubles the size asked for (for its bookkeeping), capped at rmem_max
    /// unless the process may force it.
    [[nodiscard]] int receiveBufferSize() const noexcept;
    /// Datagrams that the kernel dropped because the receive buffer was
    /// full, since the socket was bound. The kernel stamps the count on each
    /// datagram it queues after a drop (SO_RXQ_OVFL), which receive() reads;
    /// drops that no later datagram has told of yet are asked of the socket
    /// itself (SO_MEMINFO), so the count is current: the stamped drops and
    /// the socket's drops since the last stamp, each drop counted once however
    /// many datagrams carry the same stamp, and past the counter's wrap.
    /// Where the system gives no such count (every system but Linux),
    /// dropsKnown() is false and this is 0.
    [[nodiscard]] std::uint64_t drops() const noexcept;
    /// Whether drops() is the system's count: true on Linux, false where
    /// the system tells nothing of the datagrams it dropped.
    [[nodiscard]] bool dropsKnown() const noexcept;
    /// Datagrams reported truncated so far.
    [[nodiscard]] std::uint64_t truncations() const noexcept { return truncations_; }

  private:
    UdpReceiver(Descriptor socket, const Endpoint& local, const ReceiverOptions& options);
    [[nodiscard]] Status membership(std::string_view group, unsigned interfaceIndex, bool joining);

    Descriptor socket_;
    Endpoint local_;
    std::size_t maxPacketSize_;
    std::vector<std::uint8_t> buffer_;
    std::vector<Datagram> datagrams_;
    std::unique_ptr<platform::ReceiveBatch, platform::ReceiveBatchDeleter> batch_;
    std::uint64_t truncations_ = 0;
};

}  // namespace v0_3
}  // namespace osc::net
