// A TCP listener that accepts many connections and gives the OSC packets of
// each stream, framed by a size prefix or by SLIP, without letting any one
// connection hold up the others.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "osc/error.h"
#include "osc/framing.h"
#include "osc/result.h"
#include "oscnet/endpoint.h"
#include "oscnet/error.h"
#include "oscnet/export.h"
#include "oscnet/loop.h"
#include "oscnet/origin.h"

namespace osc::net {
inline namespace v0_3 {

/// How the packets of a stream are framed: one of the codec's framings
/// (osc::Framing, with the same values), or detected per connection.
enum class StreamFraming : std::uint8_t {
    sizePrefix = static_cast<std::uint8_t>(osc::Framing::sizePrefix),  ///< a 4-byte big-endian size (OSC 1.0)
    slip = static_cast<std::uint8_t>(osc::Framing::slip),              ///< SLIP frames (OSC 1.1)
    /// Decided by each connection's first byte: 0xC0 (END), "/" or "#" start
    /// SLIP, since a SLIP stream may start with its first packet (liblo's
    /// does, without a leading END) and every OSC packet starts with "/" or
    /// "#"; any other byte starts a size prefix. A size prefix's first byte
    /// is the top byte of the size, below 0x23 ("#") for every packet shorter
    /// than 0x23000000 bytes, so detection is unambiguous while the maximum
    /// packet size stays below that: TcpListener::listen refuses a larger
    /// maximum with detection on. A stream of noise is mostly taken for a
    /// size prefix far over the maximum, a bad frame at its first bytes.
    detect,
};

/// A framing fixed for every connection, as a listener's choice.
/// Thread safety: keeps no state.
constexpr StreamFraming streamFraming(osc::Framing framing) noexcept {
    return static_cast<StreamFraming>(framing);
}

/// The largest maximum packet size that framing detection allows.
inline constexpr std::size_t detectableMaxPacketSize = 0x23000000 - 1;

/// What a listener does with a new connection while MaxConnections are open.
enum class WhenFull : std::uint8_t {
    /// Closes one open connection to make room (an `evicted` event): the
    /// oldest that has never given the handler a packet, else the one whose
    /// last packet came longest ago. So a connection that is delivering
    /// packets is never evicted while one that is not holds a slot, and
    /// peers that only connect, or send only SLIP END bytes or packets of
    /// size 0 (framing, no packet), cannot lock the others out. Choosing
    /// costs one pass over the open connections, only when they are full.
    evictIdlest,
    /// Accepts the new connection and closes it at once (a `refused`
    /// event), so that it does not wait in the backlog.
    refuse,
};

/// What a listener allows. Every limit is the caller's: the durations are
/// off (zero) unless set.
/// Thread safety: a plain value.
struct TcpListenerOptions {
    /// The largest packet given to the handler; a longer one is a bad frame.
    /// Each connection has a buffer of this size, allocated when it is
    /// accepted (not from a pool) and freed when it closes: the listener's
    /// memory is at most MaxConnections times this plus under 1 KiB of
    /// state each, and one 64 KiB read buffer that all connections share.
    std::size_t MaxPacketSize = 65536;
    /// How the connections' packets are framed; by default each connection's
    /// first byte decides (StreamFraming::detect).
    StreamFraming Framing = StreamFraming::detect;
    /// Connections open at once; what happens to one more is WhenFull's.
    std::size_t MaxConnections = 1024;
    /// What a new connection gets while MaxConnections are open: by default
    /// the slot of the idlest connection.
    net::WhenFull WhenFull = net::WhenFull::evictIdlest;
    /// A connection that sends nothing for this long is closed; zero: never.
    std::chrono::milliseconds IdleTimeout{0};
    /// A connection that holds an incomplete frame for this long, counted
    /// from the frame's first byte, is closed; zero: never. This is what ends
    /// a peer that sends a byte now and then and never a whole packet.
    std::chrono::milliseconds PartialFrameTimeout{0};
    /// The listening socket's backlog.
    int Backlog = 128;
    /// Bytes of frames that send() may keep waiting for one connection whose
    /// peer reads slower than it is written to: a frame that finds no room
    /// for the whole of it is refused (ENOBUFS, counted in sendsRefused()).
    /// So a peer that never reads holds at most this much of the listener's
    /// memory, on top of its packet buffer.
    std::size_t MaxQueuedBytes = 262144;
};

/// What happened to a connection.
enum class ConnectionEventKind : std::uint8_t {
    opened,  ///< accepted; Peer is set
    /// The peer ended the stream between frames; closed, once the frames
    /// that send() had queued for it have gone out (the peer may still read
    /// after ending its half of the stream; nothing more is read from it).
    ended,
    /// A framing error (Frame: its code and stream offset; Seen: the bytes
    /// there): a packet over MaxPacketSize, a bad SLIP escape, or the stream
    /// ending inside a frame. On a SLIP stream the bad frame is dropped (a
    /// frame too large as it arrives, without holding its bytes) and
    /// decoding goes on at the next END, as SLIP is made to: the connection
    /// stays open (Open is true) and its next good frames are delivered. A
    /// size-prefixed stream cannot be followed past a bad size, and a stream
    /// that ended inside a frame is over: those close (Open is false).
    badFrame,
    /// A read failed, as on a reset (SystemError); closed. So did a write of
    /// the frames queued for a peer that had ended its stream. With Connection
    /// zero: a connection accepted but closed at once for want of memory
    /// for its buffer (ENOMEM); Peer is set.
    failed,
    idleTimeout,     ///< nothing came for IdleTimeout; closed
    partialTimeout,  ///< a frame stayed incomplete for PartialFrameTimeout; closed
    disconnected,    ///< closed by disconnect()
    /// A connection over MaxConnections with WhenFull::refuse, accepted and
    /// closed at once; Connection is zero, Peer is set.
    refused,
    /// Descriptors ran out while accepting (SystemError: EMFILE or ENFILE).
    /// The listener closed its reserved descriptor, accepted one waiting
    /// connection with it (Peer), closed that connection and reopened the
    /// reserve; so every such event drops one waiting connection, and
    /// accepting neither spins nor stops. Should the reserve not reopen
    /// (another thread took the descriptor), the listener stops accepting
    /// and tries to get the reserve back every 100 ms; the event has no Peer
    /// when no connection could be taken. Connection is zero. (Accepting
    /// pauses the same way when the system is out of memory, ENOBUFS or
    /// ENOMEM, without an event.)
    descriptorsExhausted,
    /// Closed to give its slot to a new connection (WhenFull::evictIdlest).
    evicted,
};

/// One event; the object is valid during the callback only.
/// Thread safety: a plain value.
struct ConnectionEvent {
    /// What happened.
    ConnectionEventKind Kind = ConnectionEventKind::opened;
    /// The connection it happened to; zero where the kind says so.
    ConnectionId Connection = 0;
    /// The peer's address, where the kind says it is set.
    Endpoint Peer{};
    std::optional<Error> Frame{};  ///< for badFrame
    int SystemError = 0;           ///< errno, for failed and descriptorsExhausted
    /// Whether the connection is still open after the event: for `opened`,
    /// and for a `badFrame` of a SLIP stream; every other event closed it.
    bool Open = false;
    /// For badFrame: up to 32 bytes of the stream as read, from stream
    /// offset SeenOffset; that is Frame's offset, unless the stream ended
    /// inside a frame that began before the last 32 bytes, which are then
    /// the bytes given. Valid during the callback only.
    std::span<const std::uint8_t> Seen{};
    /// The stream offset of Seen's first byte.
    std::size_t SeenOffset = 0;
};

/// Called with each complete packet: its bytes (valid during the call only;
/// a handler that keeps them copies them), the peer (an IPv4 peer of a
/// dual-stack listener as its IPv4 address) and the connection.
/// Empty packets (a size prefix of 0, END END in SLIP) are framing, not
/// packets: they are skipped, and do not count as delivering a packet for
/// WhenFull::evictIdlest. Every packet the handler is given counts, whether
/// or not it reads as OSC: reading it is the handler's business.
using PacketHandler =
    std::function<void(std::span<const std::uint8_t> packet, const Endpoint& peer, ConnectionId connection)>;
/// The same packets with their Origin (Transport::tcp: the peer, this
/// listener and the connection), for a Dispatcher or for reply(). The
/// origin's listener pointer is the listener as it was when the packet came:
/// a listener moved after that leaves kept copies dangling.
using OriginPacketHandler = std::function<void(std::span<const std::uint8_t> packet, const Origin& origin)>;
/// Called with each connection event.
using ConnectionEventHandler = std::function<void(const ConnectionEvent& event)>;

/// "opened", "ended", "bad frame", ... as a short English text.
[[nodiscard]] VANTREL_OSC_NET_API std::string_view describe(ConnectionEventKind kind) noexcept;

/// A listening TCP socket and the connections it accepted, all non-blocking,
/// watched by one epoll descriptor on Linux, by poll elsewhere.
///
/// The caller drives it: step(timeout) waits up to `timeout` for readiness
/// and serves it, accepting (and making room when full, see WhenFull),
/// reading once from each ready connection (so a busy peer cannot starve the
/// others) and closing connections whose time ran out. No limit on idle
/// time is set by default: a sender that keeps its connection and is quiet
/// for long keeps its slot while slots are free.
///
/// A program with its own loop (epoll, Qt, Asio) calls step(0) when the
/// listener has work. Where oneDescriptor() is true (Linux), fd() is an
/// epoll descriptor, readable whenever step() has work, timeouts included
/// (a timer in its set wakes it at the next deadline): the loop watches
/// fd() alone. Elsewhere (the portable POSIX backend, Winsock's) there is no such
/// descriptor: before each wait the loop polls every descriptor that
/// descriptors() gives (for writing too where one asks for it) and wakes at
/// nextDeadline(), as serve() makes Loop do.
///
/// Nothing is allocated per packet: one read buffer serves every connection,
/// and each connection decodes into its own buffer of MaxPacketSize bytes.
///
/// Writing. send() writes a frame on a connection, framed as that
/// connection's packets are, without blocking: what the socket takes now is
/// written, the rest waits in the connection's queue (at most
/// MaxQueuedBytes) and goes out from step() as the socket takes it (the
/// connection is watched for writing only while its queue is not empty).
/// Writes never raise SIGPIPE.
///
/// Thread safety: one thread at a time may call the member functions of one
/// listener; it may move between threads. The handlers run on the thread
/// that calls step(), inside it. A handler may call disconnect() and send(),
/// and no other member function of its listener. An exception from a packet
/// handler closes the connection it was called for (a `disconnected` event)
/// and leaves step(); the listener stays usable. So does one from an event
/// handler, after the event it was told of; the timeouts go on (one told of
/// a SLIP frame dropped closes that connection too, a `disconnected` event,
/// since the rest of what was read from it is lost).
class VANTREL_OSC_NET_API TcpListener {
  public:
    /// Binds `local` (port 0: a free port, see localEndpoint()) and listens.
    /// Fails on a MaxPacketSize or MaxConnections of 0, a MaxPacketSize over
    /// detectableMaxPacketSize with StreamFraming::detect (EINVAL for
    /// either), or a failing system call.
    static Result<TcpListener, NetError> listen(const Endpoint& local, TcpListenerOptions options,
                                                PacketHandler onPacket, ConnectionEventHandler onEvent = {});
    /// The same on the first address that `host` stands for and that binds,
    /// as resolve() reads it for binding: "127.0.0.1", "::1", "" (every
    /// local address, IPv6 and IPv4), or a name, which the system's resolver
    /// may take time to look up.
    static Result<TcpListener, NetError> listen(const std::string& host, std::uint16_t port,
                                                TcpListenerOptions options, PacketHandler onPacket,
                                                ConnectionEventHandler onEvent = {});
    /// listen(local, ...) with a handler that takes each packet's Origin.
    static Result<TcpListener, NetError> listen(const Endpoint& local, TcpListenerOptions options,
                                                OriginPacketHandler onPacket,
                                                ConnectionEventHandler onEvent = {});
    /// listen(host, port, ...) with a handler that takes each packet's Origin.
    static Result<TcpListener, NetError> listen(const std::string& host, std::uint16_t port,
                                                TcpListenerOptions options, OriginPacketHandler onPacket,
                                                ConnectionEventHandler onEvent = {});

    /// A moved-from listener may only be destroyed or assigned to.
    TcpListener(TcpListener&&) noexcept;
    /// Closes this listener's socket and connections, without events, and
    /// takes over the other's. The other may only be destroyed or assigned to.
    TcpListener& operator=(TcpListener&&) noexcept;
    /// Closes the listening socket and every connection, without events.
    ~TcpListener();

    /// The bound address, with the port the system picked for port 0.
    [[nodiscard]] const Endpoint& localEndpoint() const noexcept;
    /// The bound port: localEndpoint()'s port.
    [[nodiscard]] std::uint16_t port() const noexcept;
    /// Where oneDescriptor() is true, the epoll descriptor to watch for
    /// readability; elsewhere the listening socket, which alone does not
    /// tell of all the work (see descriptors()). Either is the key of the
    /// listener's watch in a Loop (Loop::unwatch(fd())). A SOCKET value
    /// under Winsock.
    [[nodiscard]] SocketHandle fd() const noexcept;
    /// Whether fd() alone tells of all the listener's work, timeouts
    /// included: true on Linux (epoll), false on the portable and Windows
    /// backends.
    [[nodiscard]] bool oneDescriptor() const noexcept;
    /// The descriptors to poll before the next step(0), each for reading
    /// and, where WantWrite, for writing: fd() alone where oneDescriptor(),
    /// else the listening socket (unless accepting is paused) and every
    /// connection. Valid until the next call of a member function.
    [[nodiscard]] std::span<const WatchedDescriptor> descriptors() const noexcept;
    /// Waits up to `timeout` (negative: no limit; zero: not at all), and no
    /// later than nextDeadline(), and serves what is ready. Returns the
    /// packets given to the handler. Fails only when epoll_wait (or poll)
    /// does (not for EINTR, which returns 0).
    [[nodiscard]] Result<std::size_t, NetError> step(std::chrono::milliseconds timeout);
    /// When the next timeout falls due, if any timeout is set and a
    /// connection is open (or accepting is paused); where oneDescriptor(),
    /// fd() becomes readable then.
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> nextDeadline() const noexcept;
    /// Connections open now.
    [[nodiscard]] std::size_t connectionCount() const noexcept;
    /// Closes a connection (a `disconnected` event); from a handler, once it
    /// returns. An unknown or closed id is ignored. Frames still queued for
    /// it are dropped.
    void disconnect(ConnectionId connection);

    /// Writes `packet` on `connection` as one frame, framed as that
    /// connection's packets are (the framing fixed in the options, or the
    /// one its first byte chose): what the socket takes now is written, the
    /// rest waits in the connection's queue and goes out from later steps.
    /// A frame goes whole or not at all. An id may be kept and written to
    /// later, from the thread that drives the listener. Fails, sending
    /// nothing, with a write error of errno:
    /// - ENOTCONN: no such connection open (closed since, or never opened),
    ///   or one whose peer has ended its stream (its queue still going out);
    /// - EINVAL: a detecting connection whose first byte has not come yet,
    ///   so that its framing is not known;
    /// - ENOBUFS: the queue has no room for the whole frame (MaxQueuedBytes,
    ///   a frame larger than that included); counted in sendsRefused();
    /// - EMSGSIZE: a packet of 2^32 bytes or more under a size prefix;
    /// - ENOMEM: no memory to queue what the socket did not take. When part
    ///   of the frame had gone out, the connection's writing ends there (the
    ///   peer reads the end of the stream inside that frame) and every later
    ///   send fails the same;
    /// - the socket's own error (EPIPE, ECONNRESET) once a write has failed:
    ///   what was queued is dropped and every later send fails the same,
    ///   while reading goes on until the stream ends.
    /// Allocates only to grow the connection's queue, up to MaxQueuedBytes,
    /// and a scratch buffer for SLIP frames up to the largest sent.
    [[nodiscard]] Status send(ConnectionId connection, std::span<const std::uint8_t> packet);
    /// Frames that send() refused for want of room in a queue (ENOBUFS).
    [[nodiscard]] std::uint64_t sendsRefused() const noexcept;
    /// Bytes waiting in the connections' queues, all connections together.
    [[nodiscard]] std::size_t queuedBytes() const noexcept;

  private:
    struct State;
    explicit TcpListener(std::unique_ptr<State> state) noexcept;
    static Result<TcpListener, NetError> open(const Endpoint& local, const TcpListenerOptions& options,
                                              PacketHandler onPacket, OriginPacketHandler onOriginPacket,
                                              ConnectionEventHandler onEvent);
    static Result<TcpListener, NetError> openHost(const std::string& host, std::uint16_t port,
                                                  const TcpListenerOptions& options,
                                                  const PacketHandler& onPacket,
                                                  const OriginPacketHandler& onOriginPacket,
                                                  const ConnectionEventHandler& onEvent);
    std::unique_ptr<State> state_;
};

/// Watches `listener` in `loop` as its backend needs: `step` runs whenever
/// the listener has work (ready connections, or a timeout due): its fd()
/// readable where oneDescriptor(), else any of its descriptors() ready or
/// its nextDeadline() passed. The step is the caller's, and calls
/// listener.step(0) itself. `listener` must outlive the watch
/// (Loop::unwatch(listener.fd())).
/// Thread safety: as Loop::watch().
inline void watchListener(Loop& loop, TcpListener& listener, Loop::Step step) {
    if (listener.oneDescriptor()) {
        loop.watch(listener.fd(), std::move(step));
        return;
    }
    loop.watchSet(
        listener.fd(), [&listener] { return listener.descriptors(); },
        [&listener] { return listener.nextDeadline(); }, std::move(step));
}

/// Watches `listener` in `loop` (watchListener()): whenever it has work,
/// one step(0) serves it, its handlers running inside, and then
/// `onServed(std::size_t packets)` is called with the packets that step gave
/// the handler (zero too): the place to write out in one go what they made.
/// A failed step goes to `onError(const NetError&)` instead, and the loop
/// goes on. `listener`, `onError` and `onServed` must outlive the watch
/// (Loop::unwatch(listener.fd())).
/// Thread safety: as Loop::watch().
template <class OnError, class OnServed>
void serve(Loop& loop, TcpListener& listener, OnError onError, OnServed onServed) {
    watchListener(loop, listener, [&listener, onError, onServed]() mutable {
        const auto served = listener.step(std::chrono::milliseconds(0));
        if (!served) {
            onError(served.error());
            return;
        }
        onServed(served.value());
    });
}

/// The same without a call after each step.
template <class OnError>
void serve(Loop& loop, TcpListener& listener, OnError onError) {
    serve(loop, listener, std::move(onError), [](std::size_t) {});
}

}  // namespace v0_3
}  // namespace osc::net
