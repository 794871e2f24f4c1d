// An OSC server in one object: a UDP receiver, a TCP listener or both on one
// port number, a Dispatcher for their packets and the Loop that serves them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "osc/reader.h"
#include "osc/result.h"
#include "oscnet/dispatch.h"
#include "oscnet/error.h"
#include "oscnet/export.h"
#include "oscnet/held_bundles.h"
#include "oscnet/loop.h"
#include "oscnet/loop_thread.h"
#include "oscnet/origin.h"
#include "oscnet/tcp_listener.h"
#include "oscnet/udp.h"

namespace osc::net {
inline namespace v0_3 {

/// Which transports a Server receives over.
enum class Transports : std::uint8_t {
    udp = 1,   ///< a UdpReceiver
    tcp = 2,   ///< a TcpListener
    both = 3,  ///< both, on one port number
};

/// How a Server is made.
/// Thread safety: a plain value.
struct ServerOptions {
    /// The port; 0 takes a free one (the same number for both transports).
    std::uint16_t Port = 0;
    /// The local address: "" every address (IPv6 and IPv4 on one socket),
    /// "127.0.0.1", "::1", or a name, looked up.
    std::string Host;
    /// UDP, TCP or both.
    net::Transports Transports = net::Transports::udp;
    /// The UDP receiver's options (its Family applies to the empty host).
    ReceiverOptions Udp{};
    /// The TCP listener's limits, its reply queues' bound among them.
    TcpListenerOptions Tcp{};
    /// What a packet may hold for the reader (osc/reader.h).
    osc::ReadLimits Read{};
    /// Set: bundles whose time is ahead wait in a HeldBundles of these
    /// limits and are dispatched when their time comes, from a timer of the
    /// loop (HeldBundleTimer), on the system clock. Empty (the default):
    /// every bundle is dispatched on arrival, whatever its time.
    std::optional<HoldLimits> HoldBundles{};
    /// Told of each TCP connection event (opened, ended, bad frame, ...);
    /// may be empty.
    ConnectionEventHandler OnConnectionEvent{};
    /// Told of each failed receive or listener step (counted either way);
    /// may be empty. The loop goes on.
    std::function<void(const NetError& error)> OnError{};
};

/// What a Server let through and what it dropped, since it was opened.
/// Thread safety: a plain value.
struct ServerCounters {
    /// Packets given to the dispatcher, over UDP and TCP.
    std::uint64_t Packets = 0;
    /// Packets that did not read as OSC (the dispatcher's reader refused
    /// them): dispatched not at all.
    std::uint64_t Unreadable = 0;
    /// Messages that the dispatcher's limits could not pay for
    /// (Dispatched::TooCostly).
    std::uint64_t TooCostly = 0;
    /// UDP datagrams longer than ReceiverOptions::MaxPacketSize: not read.
    std::uint64_t Truncated = 0;
    /// Datagrams the kernel dropped for want of room in the receive buffer
    /// (UdpReceiver::drops()); 0 where KernelDropsKnown is false.
    std::uint64_t KernelDrops = 0;
    /// Whether the system counts those drops (UdpReceiver::dropsKnown()):
    /// false on every system but Linux, and without UDP.
    bool KernelDropsKnown = false;
    /// Failed receives and listener steps (OnError's).
    std::uint64_t ReceiveErrors = 0;
    /// TCP frames that the connections' queues had no room for
    /// (TcpListener::sendsRefused()): replies that failed with ENOBUFS.
    std::uint64_t SendsRefused = 0;
    /// With ServerOptions::HoldBundles: what the queue of bundles ahead did
    /// (HeldBundles::counts()); zero without.
    HeldBundles::Counts Held{};
};

/// A receiver, a Dispatcher and a Loop joined, as an OSC server program
/// needs them: open() binds, dispatcher() takes the handlers, run() serves
/// until stop(). Each packet goes to the dispatcher with its Origin, so a
/// handler answers with reply(origin, packet), over UDP or TCP alike.
///
/// The parts stay usable alone: udp() and tcp() give the receiver and the
/// listener (to join a multicast group, to send() on a kept connection),
/// and a program with a loop of its own can build the same from
/// UdpReceiver, TcpListener, serve() and Dispatcher without a Server.
///
/// The parts stay where they are for the Server's life (moving the Server
/// moves none of them), so Origins that handlers keep stay valid as long as
/// the Server lives.
///
/// A thread of its own: start() runs the loop on a thread of the server's,
/// join() waits for it after stop(), as liblo's server thread does.
///
/// Thread safety: the handlers run on the loop's thread (the one in run(),
/// or start()'s), inside the loop. dispatcher(), udp(), tcp() and
/// counters(), and every call on what they return (a Dispatcher's add() and
/// remove() among them), on that thread or while the loop is not running;
/// another thread sends them through loop().post(), which runs them there.
/// stop() from anywhere at any time, a signal handler included
/// (Loop::stop()). run(), start() and join() from one thread at a time.
class VANTREL_OSC_NET_API Server {
  public:
    /// Binds the transports of `options`: for both, UDP first and TCP on the
    /// same number (with port 0, a number free for both, tried a few times).
    /// The errors are UdpReceiver::bind's and TcpListener::listen's.
    [[nodiscard]] static Result<Server, NetError> open(ServerOptions options = {});

    /// Takes over the other server's parts, which stay where they are; the
    /// other may only be destroyed or assigned to.
    Server(Server&&) noexcept;
    /// Closes this server's sockets and takes over the other's parts.
    Server& operator=(Server&&) noexcept;
    /// Stops and joins start()'s thread, if it runs, then closes every
    /// socket. Not while run() runs on another thread.
    ~Server();

    /// The dispatcher that every packet goes to.
    [[nodiscard]] Dispatcher& dispatcher() noexcept;
    /// The loop that serves the receiver and the listener; other
    /// descriptors may be watched in it too.
    [[nodiscard]] Loop& loop() noexcept;
    /// The port bound (the same for both transports).
    [[nodiscard]] std::uint16_t port() const noexcept;
    /// The UDP receiver; null without Transports::udp.
    [[nodiscard]] UdpReceiver* udp() noexcept;
    /// The TCP listener; null without Transports::tcp.
    [[nodiscard]] TcpListener* tcp() noexcept;

    /// Serves until stop(): Loop::run().
    [[nodiscard]] Status run();
    /// Serves until stop() or until `duration` has passed: Loop::runFor().
    [[nodiscard]] Status runFor(std::chrono::milliseconds duration);
    /// Makes run(), or the thread of start(), end after the step under way
    /// (Loop::stop()).
    void stop() noexcept;
    /// Runs the loop on a thread of the server's own until stop(); the
    /// handlers then run on that thread. Fails with EBUSY while a thread
    /// started earlier has not been joined (LoopThread::start()).
    [[nodiscard]] Status start();
    /// Waits for start()'s thread to end (after stop()) and gives what its
    /// run gave; done at once without one. Throws the exception that ended
    /// the run, if one did (LoopThread::join()). The destructor stops and
    /// joins a thread that was not joined.
    [[nodiscard]] Status join();

    /// What was let through and dropped so far; KernelDrops is asked of
    /// the socket now.
    [[nodiscard]] ServerCounters counters() const noexcept;

  private:
    struct State;
    explicit Server(std::unique_ptr<State> state) noexcept;
    std::unique_ptr<State> state_;
};

}  // namespace v0_3
}  // namespace osc::net
