#include "oscnet/dial.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oscnet/address.h"
#include "oscnet/internal.h"
#include "oscnet/socket.h"

namespace osc::net {
inline namespace v0_3 {
namespace {

// A reset that arrives after the write leaves the socket unconnected, so
// that shutdown says only ENOTCONN: the reset itself is the socket's pending
// error.
int pendingError(int fd, int error) {
    int pending = 0;
    socklen_t length = sizeof pending;
    if (error == ENOTCONN && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0) {
        return pending;
    }
    return error;
}

// A new socket of `family` and `type`; on failure not open, with errno set.
Descriptor newSocket(int family, int type) {
    return Descriptor(::socket(family, type | SOCK_CLOEXEC, 0));
}

NetError dialError(Network network, const Endpoint& endpoint, int error) {
    return systemError(Operation::dial, network, endpointText(endpoint), error);
}

// Broadcast addresses are refused (EACCES) to a socket that does not allow
// broadcasts, so every datagram socket allows them.
bool connectDatagrams(int fd, const Endpoint& endpoint) {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
           ::connect(fd, endpoint.address(), endpoint.Length) == 0;
}

osc::Result<Connection, NetError> dialUdp(std::span<const Endpoint> endpoints) {
    std::optional<NetError> firstError;
    for (const Endpoint& endpoint : endpoints) {
        Descriptor socket = newSocket(endpoint.family(), SOCK_DGRAM);
        if (!socket.open() || !connectDatagrams(socket.fd(), endpoint)) {
            if (!firstError) {
                firstError = dialError(Network::udp, endpoint, errno);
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
bool connectedToItself(int fd) {
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t localLength = sizeof local;
    socklen_t remoteLength = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) {
        return false;
    }
    return localLength == remoteLength && std::memcmp(&local, &remote, localLength) == 0;
}

// One address family's way through its addresses, one connect at a time.
class Racer {
  public:
    explicit Racer(std::vector<Endpoint> endpoints) : endpoints_(std::move(endpoints)) {}

    bool started() const noexcept { return started_; }
    bool exhausted() const noexcept { return started_ && !pending_.open() && next_ == endpoints_.size(); }
    int pendingFd() const noexcept { return pending_.fd(); }
    const std::optional<NetError>& firstError() const noexcept { return firstError_; }
    const Endpoint& current() const noexcept { return endpoints_[next_ - 1]; }

    // Starts connects until one is under way; a socket that connected at
    // once is handed back.
    std::optional<Descriptor> advance() {
        started_ = true;
        while (next_ < endpoints_.size()) {
            const Endpoint& endpoint = endpoints_[next_++];
            Descriptor socket = newSocket(endpoint.family(), SOCK_STREAM | SOCK_NONBLOCK);
            if (!socket.open()) {
                fail(errno);
                continue;
            }
            if (::connect(socket.fd(), endpoint.address(), endpoint.Length) == 0) {
                if (!connectedToItself(socket.fd())) {
                    return socket;
                }
                fail(ECONNREFUSED);
                continue;
            }
            if (errno == EINPROGRESS || errno == EINTR) {
                pending_ = std::move(socket);
                return std::nullopt;
            }
            fail(errno);
        }
        return std::nullopt;
    }

    // The pending connect has an outcome: its socket when it connected, or
    // the next attempt is started.
    std::optional<Descriptor> settle() {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(pending_.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = errno;
        }
        if (error == 0 && connectedToItself(pending_.fd())) {
            error = ECONNREFUSED;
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

int millisecondsUntil(std::chrono::steady_clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The addresses of the first one's family lead; the others follow after
// `delay`, or as soon as all of the leading ones have failed. Single-threaded:
// every connect is non-blocking and poll waits on those under way.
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
        pollfd waiting[2] = {{primary.pendingFd(), POLLOUT, 0}, {fallback.pendingFd(), POLLOUT, 0}};
        const int timeout = fallback.started() ? -1 : millisecondsUntil(fallbackStart);
        if (::poll(waiting, 2, timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return dialError(Network::tcp, endpoints.front(), errno);
        }
        for (int index = 0; index < 2; ++index) {
            if (waiting[index].fd >= 0 && waiting[index].revents != 0) {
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
    if (network_ == Network::tcp) {
        auto written = writeAll(socket_.fd(), bytes);
        if (!written) {
            return writeError(written.error().SystemError);
        }
        return done;
    }
    for (;;) {
        if (::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) >= 0) {
            return done;
        }
        if (errno != EINTR) {
            return writeError(errno);
        }
    }
}

Status Connection::finish() {
    if (network_ == Network::udp) {
        return done;
    }
    if (::shutdown(socket_.fd(), SHUT_WR) != 0) {
        return writeError(pendingError(socket_.fd(), errno));
    }
    std::uint8_t discarded[4096];
    for (;;) {
        const ssize_t got = ::recv(socket_.fd(), discarded, sizeof discarded, 0);
        if (got == 0) {
            return done;
        }
        if (got < 0 && errno != EINTR) {
            return writeError(errno);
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
