/*
 * Binds the sockets of a server, routes what they receive into one dispatcher and counts what
 * becomes of it. Opening builds a heap-held state, binds UDP, TCP or both, and only then registers
 * the bound parts with the loop. Once the loop runs, UDP datagrams and TCP packets meet in one
 * delivery routine, which dispatches them at once or through the held-bundle timer. The public
 * methods mostly forward to that state, whose counters are plain integers without a lock, updated
 * from the loop's callbacks.
 */
#include "oscnet/server.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "oscnet/held_timer.h"
#include "oscnet/platform/sockets.h"
#include "oscnet/serve.h"

namespace osc::net {
inline namespace v0_3 {
namespace {

// Tries of a port 0 server for both transports: the number UDP got may be
// taken for TCP by another program, and then a new one is drawn.
constexpr int bothPortTries = 16;

// Tests a bit, not equality: both (3) contains udp (3 & 1 = 1) and tcp (3 & 2 = 2), while tcp
// alone gives 2 & 1 = 0.
bool has(Transports transports, Transports one) noexcept {
    return (static_cast<std::uint8_t>(transports) & static_cast<std::uint8_t>(one)) != 0;
}

// "host:port" as UdpReceiver::bind reads it, an IPv6 host in brackets.
std::string hostPort(const std::string& host, std::uint16_t port) {
    // A colon marks an IPv6 literal: "::1" with 9000 becomes "[::1]:9000", and an empty host gives
    // ":9000". A host already in brackets would get a second pair.
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

// Callbacks capture this object's address and the timer is handed references to its members, so it
// must not move once bound; a Server moves only the pointer to it.
struct Server::State {
    // Options is declared first, so it is filled before Dispatcher reads it; the parameter has
    // been moved from by then. The larger limit wins, so limits of 1500 and 65536 give the
    // dispatcher 65536.
    explicit State(ServerOptions options)
        : Options(std::move(options)),
          Dispatcher(std::max(Options.Udp.MaxPacketSize, Options.Tcp.MaxPacketSize)) {}

    ServerOptions Options;
    net::Loop Loop;
    net::Dispatcher Dispatcher;
    std::optional<UdpReceiver> Udp;
    std::optional<TcpListener> Tcp;
    // With ServerOptions::HoldBundles; the timer goes before the loop and
    // the dispatcher it uses.
    std::optional<HeldBundles> Held;
    std::optional<HeldBundleTimer> HeldTimer;
    ServerCounters Counters;
    // Last, so that it is stopped and joined before anything it serves goes.
    LoopThread Thread;

    // Counts the packet before reading it, so Packets includes those that also end up in
    // Unreadable.
    void deliver(std::span<const std::uint8_t> packet, const Origin& origin) {
        ++Counters.Packets;
        if (HeldTimer) {
            const auto arrived = HeldTimer->dispatchOrHold(packet, origin, Options.Read);
            if (!arrived) {
                ++Counters.Unreadable;
            } else {
                Counters.TooCostly += arrived->Dispatched.TooCostly;
            }
            return;
        }
        const auto dispatched = Dispatcher.dispatch(packet, origin, Options.Read);
        if (!dispatched) {
            ++Counters.Unreadable;
        } else {
            Counters.TooCostly += dispatched->TooCostly;
        }
    }

    void deliver(const Datagram& datagram, const Origin& origin) {
        // A cut datagram returns before the other overload runs, so it adds to Truncated but not
        // to Packets or Unreadable.
        if (datagram.Truncated) {
            ++Counters.Truncated;
            return;
        }
        deliver(datagram.Bytes, origin);
    }

    void failed(const NetError& error) {
        ++Counters.ReceiveErrors;
        if (Options.OnError) {
            Options.OnError(error);
        }
    }

    Status bindUdp(std::uint16_t port) {
        auto bound = UdpReceiver::bind(hostPort(Options.Host, port), Options.Udp);
        if (!bound) {
            return bound.error();
        }
        Udp.emplace(std::move(bound.value()));
        return done;
    }

    Status listenTcp(std::uint16_t port) {
        // The host goes in as it stands, without the brackets that the UDP bind's single string
        // needs.
        auto listening = TcpListener::listen(
            Options.Host, port, Options.Tcp,
            OriginPacketHandler([this](std::span<const std::uint8_t> packet, const Origin& origin) {
                deliver(packet, origin);
            }),
            Options.OnConnectionEvent);
        if (!listening) {
            return listening.error();
        }
        Tcp.emplace(std::move(listening.value()));
        return done;
    }

    // UDP first, then TCP on the number UDP got.
    Status bindBoth() {
        Status bound = done;
        for (int attempt = 0; attempt < bothPortTries; ++attempt) {
            // Lets go of the UDP socket of the previous try before another is bound; on the first
            // pass there is none.
            Udp.reset();
            if (bound = bindUdp(Options.Port); !bound) {
                return bound;
            }
            bound = listenTcp(Udp->port());
            // Only a drawn port that TCP finds in use is worth another try: with port 0, if UDP
            // got 50000 and TCP cannot have it, the loop draws again. A fixed port, or another
            // error, returns at once.
            if (bound || Options.Port != 0 || bound.error().SystemError != platform::addressInUse) {
                return bound;
            }
        }
        return bound;
    }

    Status bind() {
        const auto transports = Options.Transports;
        if (has(transports, Transports::udp) && has(transports, Transports::tcp)) {
            return bindBoth();
        }
        if (has(transports, Transports::tcp)) {
            return listenTcp(Options.Port);
        }
        // Also reached when neither bit is set, so a successful bind leaves at least one of Udp
        // and Tcp filled, as port() requires.
        return bindUdp(Options.Port);
    }

    // Must follow a successful bind, since empty transports are passed over. Held is filled before
    // the timer that refers to it.
    void watch() {
        if (Options.HoldBundles) {
            Held.emplace(*Options.HoldBundles);
            HeldTimer.emplace(Loop, *Held, Dispatcher);
        }
        if (Udp) {
            serve(
                Loop, *Udp,
                [this](const Datagram& datagram, const Origin& origin) { deliver(datagram, origin); },
                [this](const NetError& error) { failed(error); });
        }
        if (Tcp) {
            serve(Loop, *Tcp, [this](const NetError& error) { failed(error); });
        }
    }
};

Result<Server, NetError> Server::open(ServerOptions options) {
    auto state = std::make_unique<State>(std::move(options));
    // On failure the state goes out of scope, closing a UDP socket that was bound before TCP
    // failed.
    if (auto bound = state->bind(); !bound) {
        return bound.error();
    }
    state->watch();
    return Server(std::move(state));
}

Server::Server(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

Dispatcher& Server::dispatcher() noexcept {
    return state_->Dispatcher;
}

Loop& Server::loop() noexcept {
    return state_->Loop;
}

std::uint16_t Server::port() const noexcept {
    return state_->Udp ? state_->Udp->port() : state_->Tcp->port();
}

UdpReceiver* Server::udp() noexcept {
    return state_->Udp ? &*state_->Udp : nullptr;
}

TcpListener* Server::tcp() noexcept {
    return state_->Tcp ? &*state_->Tcp : nullptr;
}

Status Server::run() {
    return state_->Loop.run();
}

Status Server::runFor(std::chrono::milliseconds duration) {
    return state_->Loop.runFor(duration);
}

void Server::stop() noexcept {
    state_->Loop.stop();
}

Status Server::start() {
    return state_->Thread.start(state_->Loop);
}

Status Server::join() {
    return state_->Thread.join();
}

ServerCounters Server::counters() const noexcept {
    // Works on a copy: the kernel, TCP and held figures are filled in at each call and never
    // stored back.
    ServerCounters counters = state_->Counters;
    counters.KernelDrops = state_->Udp ? state_->Udp->drops() : 0;
    counters.KernelDropsKnown = state_->Udp && state_->Udp->dropsKnown();
    counters.SendsRefused = state_->Tcp ? state_->Tcp->sendsRefused() : 0;
    if (state_->Held) {
        counters.Held = state_->Held->counts();
    }
    return counters;
}

}  // namespace v0_3
}  // namespace osc::net
