#include "oscnet/dial.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oscnet/address.h"
#include "oscnet/internal.h"
#include "oscnet/platform/sockets.h"
#include "oscnet/socket.h"

namespace osc::net {
inline namespace v0_3 {
namespace {

// A reset that arrives after the write leaves the socket unconnected, so
// that shutdown says only ENOTCONN: the reset itself is the socket's pending
// error.
int pendingError(SocketHandle fd, int error) {
    int pending = 0;
    if (error == platform::notConnected && platform::pendingError(fd, pending) && pending != 0) {
        return pending;
    }
    return error;
}

// A new socket of `family` and `type`; on failure not open, with
// platform::lastError() set.
Descriptor newSocket(int family, int type, bool nonBlocking) {
    return Descriptor(platform::openSocket(family, type, nonBlocking));
}

NetError dialError(Network network, const Endpoint& endpoint, int error) {
    return systemError(Operation::dial, network, endpointText(endpoint), error);
}

// Broadcast addresses are refused (EACCES) to a socket that does not allow
// broadcasts, so every datagram socket allows them.
bool connectDatagrams(SocketHandle fd, const Endpoint& endpoint) {
    return platform::setIntOption(fd, SOL_SOCKET, SO_BROADCAST, 1) && platform::connectTo(fd, endpoint);
}

osc::Result<Connection, NetError> dialUdp(std::span<const Endpoint> endpoints) {
    std::optional<NetError> firstError;
    for (const Endpoint& endpoint : endpoints) {
        Descriptor socket = newSocket(endpoint.family(), SOCK_DGRAM, false);
        if (!socket.open() || !connectDatagrams(socket.fd(), endpoint)) {
            if (!firstError) {
                firstError = dialError(Network::udp, endpoint, platform::lastError());
            }
            continue;
        }
        return Connection(std::move(socket), Network::udp, endpoint);
    }
    return *firstError;
}

// A connect to a free loopback port in the ephemeral range can be given that
// same port as its own and "succeed" with nobody listening; that is a
// refused receiver, not a connection.
bool connectedToItself(SocketHandle fd) {
    Endpoint local;
    Endpoint remote;
    if (!platform::localAddress(fd, local) || !platform::peerAddress(fd, remote)) {
        return false;
    }
    return local.Length == remote.Length &&
           std::memcmp(&local.Storage, &remote.Storage, static_cast<std::size_t>(local.Length)) == 0;
}

// One address family's way through its addresses, one connect at a time.
class Racer {
  public:
    explicit Racer(std::vector<Endpoint> endpoints) : endpoints_(std::move(endpoints)) {}

    bool started() const noexcept { return started_; }
    bool exhausted() const noexcept { return started_ && !pending_.open() && next_ == endpoints_.size(); }
    SocketHandle pendingFd() const noexcept { return pending_.fd(); }
    const std::optional<NetError>& firstError() const noexcept { return firstError_; }
    const Endpoint& current() const noexcept { return endpoints_[next_ - 1]; }

    // Starts connects until one is under way; a socket that connected at
    // once is handed back.
    std::optional<Descriptor> advance() {
        started_ = true;
        while (next_ < endpoints_.size()) {
            const Endpoint& endpoint = endpoints_[next_++];
            Descriptor socket = newSocket(endpoint.family(), SOCK_STREAM, true);
            if (!socket.open()) {
                fail(platform::lastError());
                continue;
            }
            if (platform::connectTo(socket.fd(), endpoint)) {
                if (!connectedToItself(socket.fd())) {
                    return socket;
                }
                fail(platform::connectionRefused);
                continue;
            }
            const int error = platform::lastError();
            if (error == platform::connectUnderWay || error == platform::interrupted) {
                pending_ = std::move(socket);
                return std::nullopt;
            }
            fail(error);
        }
        return std::nullopt;
    }

    // The pending connect has an outcome: its socket when it connected, or
    // the next attempt is started.
    std::optional<Descriptor> settle() {
        int error = 0;
        if (!platform::pendingError(pending_.fd(), error)) {
            error = platform::lastError();
        }
        if (error == 0 && connectedToItself(pending_.fd())) {
            error = platform::connectionRefused;
        }
        if (error == 0) {
            return std::exchange(pending_, Descriptor{});
        }
        pending_.close();
        fail(error);
        return advance();
    }

  private:
    void fail(int error) {
        if (!firstError_) {
            firstError_ = dialError(Network::tcp, current(), error);
        }
    }

    std::vector<Endpoint> endpoints_;
    std::size_t next_ = 0;
    bool started_ = false;
    Descriptor pending_;
    std::optional<NetError> firstError_;
};

osc::Result<Connection, NetError> tcpConnected(Descriptor socket, const Racer& racer) {
    if (const auto blocking = setNonBlocking(socket.fd(), false); !blocking) {
        return dialError(Network::tcp, racer.current(), blocking.error().SystemError);
    }
    return Connection(std::move(socket), Network::tcp, racer.current());
}

std::chrono::milliseconds millisecondsUntil(std::chrono::steady_clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds{0};
}

// The addresses of the first one's family lead; the others follow after
// `delay`, or as soon as all of the leading ones have failed. Single-threaded:
// every connect is non-blocking and one wait (poll; select under Winsock)
// covers those under way.
osc::Result<Connection, NetError> dialTcp(std::span<const Endpoint> endpoints,
                                          std::chrono::milliseconds delay) {
    std::vector<Endpoint> leading;
    std::vector<Endpoint> following;
    for (const Endpoint& endpoint : endpoints) {
        (endpoint.family() == endpoints.front().family() ? leading : following).push_back(endpoint);
    }
    Racer primary(std::move(leading));
    Racer fallback(std::move(following));
    const auto fallbackStart = std::chrono::steady_clock::now() + delay;
    if (auto socket = primary.advance()) {
        return tcpConnected(std::move(*socket), primary);
    }
    for (;;) {
        if (!fallback.started() &&
            (primary.exhausted() || std::chrono::steady_clock::now() >= fallbackStart)) {
            if (auto socket = fallback.advance()) {
                return tcpConnected(std::move(*socket), fallback);
            }
        }
        if (primary.exhausted() && fallback.exhausted()) {
            return *primary.firstError();
        }
        Racer* racers[] = {&primary, &fallback};
        bool settled[2] = {false, false};
        const auto timeout =
            fallback.started() ? std::chrono::milliseconds{-1} : millisecondsUntil(fallbackStart);
        if (!platform::waitForConnects(primary.pendingFd(), fallback.pendingFd(), timeout, settled[0],
                                       settled[1])) {
            const int error = platform::lastError();
            if (error == platform::interrupted) {
                continue;
            }
            return dialError(Network::tcp, endpoints.front(), error);
        }
        for (int index = 0; index < 2; ++index) {
            if (settled[index]) {
                if (auto socket = racers[index]->settle()) {
                    return tcpConnected(std::move(*socket), *racers[index]);
                }
            }
        }
    }
}

}  // namespace

Connection::Connection(Descriptor socket, Network network, const Endpoint& remote) noexcept
    : socket_(std::move(socket)), network_(network), remote_(remote) {}

Endpoint Connection::local() const noexcept {
    return localEndpoint(socket_.fd());
}

NetError Connection::writeError(int error) const {
    return systemError(Operation::write, network_, endpointText(local()) + "->" + endpointText(remote_),
                       error);
}

Status Connection::write(std::span<const std::uint8_t> bytes) {
    // One send is one datagram under UDP, even an empty one; under TCP the
    // stream takes what it can each time until all of it is in.
    do {
        const std::ptrdiff_t sent = platform::sendSome(socket_.fd(), bytes.data(), bytes.size(), true);
        if (sent < 0) {
            const int error = platform::lastError();
            if (error == platform::interrupted) {
                continue;
            }
            return writeError(error);
        }
        if (network_ == Network::udp) {
            break;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    } while (!bytes.empty());
    return done;
}

Status Connection::finish() {
    if (network_ == Network::udp) {
        return done;
    }
    if (!platform::shutdownWriting(socket_.fd())) {
        return writeError(pendingError(socket_.fd(), platform::lastError()));
    }
    std::uint8_t discarded[4096];
    for (;;) {
        const std::ptrdiff_t got = platform::receiveSome(socket_.fd(), discarded, sizeof discarded);
        if (got == 0) {
            return done;
        }
        if (got < 0) {
            if (const int error = platform::lastError(); error != platform::interrupted) {
                return writeError(error);
            }
        }
    }
}

osc::Result<Connection, NetError> dialEndpoints(Network network, std::span<const Endpoint> endpoints,
                                                std::chrono::milliseconds delay) {
    if (endpoints.empty()) {
        NetError error;
        error.Operation = Operation::dial;
        error.Network = network;
        error.Fault = AddressFault::noAddress;
        return error;
    }
    return network == Network::tcp ? dialTcp(endpoints, delay) : dialUdp(endpoints);
}

osc::Result<Connection, NetError> dial(Network network, std::string_view address) {
    auto read = readHostPort(address, network);
    if (!read) {
        return read.error();
    }
    auto resolved = resolve(read->Host, read->Port, network, Purpose::dial);
    if (!resolved) {
        return resolved.error();
    }
    return dialEndpoints(network, resolved.value());
}

}  // namespace v0_3
}  // namespace osc::net
