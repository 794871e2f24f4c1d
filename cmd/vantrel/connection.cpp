#include "cmd/vantrel/connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

std::string systemReason(int error) {
    return std::strerror(error);
}

// ---- Sockets ----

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
Socket openSocket(int family, int type) {
    return Socket(::socket(family, type | SOCK_CLOEXEC, 0));
}

// ---- Dialing ----

NetError dialError(Transport transport, const Endpoint& endpoint, int error) {
    std::string text = "dial ";
    text.append(networkName(transport)).append(" ").append(endpointText(endpoint)).append(": ");
    return NetError{text + systemReason(error)};
}

std::variant<Connection, NetError> connected(Socket socket, Transport transport, const Endpoint& remote) {
    return Connection(std::move(socket), transport, remote);
}

// Broadcast addresses are refused (EACCES) to a socket that does not allow
// broadcasts, so every datagram socket allows them.
bool connectDatagrams(int fd, const Endpoint& endpoint) {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
           ::connect(fd, endpoint.address(), endpoint.Length) == 0;
}

std::variant<Connection, NetError> dialUdp(std::span<const Endpoint> endpoints) {
    std::optional<NetError> firstError;
    for (const Endpoint& endpoint : endpoints) {
        Socket socket = openSocket(endpoint.family(), SOCK_DGRAM);
        if (!socket.open() || !connectDatagrams(socket.fd(), endpoint)) {
            if (!firstError) {
                firstError = dialError(Transport::udp, endpoint, errno);
            }
            continue;
        }
        return connected(std::move(socket), Transport::udp, endpoint);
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
    std::optional<Socket> advance() {
        started_ = true;
        while (next_ < endpoints_.size()) {
            const Endpoint& endpoint = endpoints_[next_++];
            Socket socket = openSocket(endpoint.family(), SOCK_STREAM | SOCK_NONBLOCK);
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
    std::optional<Socket> settle() {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(pending_.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = errno;
        }
        if (error == 0 && connectedToItself(pending_.fd())) {
            error = ECONNREFUSED;
        }
        if (error == 0) {
            return std::exchange(pending_, Socket{});
        }
        pending_.close();
        fail(error);
        return advance();
    }

  private:
    void fail(int error) {
        if (!firstError_) {
            firstError_ = dialError(Transport::tcp, current(), error);
        }
    }

    std::vector<Endpoint> endpoints_;
    std::size_t next_ = 0;
    bool started_ = false;
    Socket pending_;
    std::optional<NetError> firstError_;
};

std::variant<Connection, NetError> tcpConnected(Socket socket, const Racer& racer) {
    const int flags = ::fcntl(socket.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return dialError(Transport::tcp, racer.current(), errno);
    }
    return connected(std::move(socket), Transport::tcp, racer.current());
}

int millisecondsUntil(std::chrono::steady_clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The addresses of the first one's family lead; the others follow after
// `delay`, or as soon as all of the leading ones have failed. Single-threaded:
// every connect is non-blocking and poll waits on those under way.
std::variant<Connection, NetError> dialTcp(std::span<const Endpoint> endpoints,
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
            return dialError(Transport::tcp, endpoints.front(), errno);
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

Connection::Connection(Socket socket, Transport transport, Endpoint remote) noexcept
    : socket_(std::move(socket)), transport_(transport), remote_(remote) {}

Endpoint Connection::local() const noexcept {
    Endpoint local;
    local.Length = sizeof local.Storage;
    if (::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&local.Storage), &local.Length) != 0) {
        local.Length = 0;
    }
    return local;
}

NetError Connection::writeError(int error) const {
    std::string text = "write ";
    text.append(networkName(transport_)).append(" ");
    text.append(endpointText(local())).append("->").append(endpointText(remote_)).append(": ");
    return NetError{text + systemReason(error)};
}

std::optional<NetError> Connection::write(std::span<const std::uint8_t> bytes) {
    // One send is one datagram under UDP, even an empty one; under TCP the
    // stream takes what it can each time until all of it is in.
    do {
        const ssize_t sent = ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return writeError(errno);
        }
        if (transport_ == Transport::udp) {
            break;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    } while (!bytes.empty());
    return std::nullopt;
}

std::optional<NetError> Connection::finish() {
    if (transport_ == Transport::udp) {
        return std::nullopt;
    }
    if (::shutdown(socket_.fd(), SHUT_WR) != 0) {
        return writeError(pendingError(socket_.fd(), errno));
    }
    std::uint8_t discarded[4096];
    for (;;) {
        const ssize_t got = ::recv(socket_.fd(), discarded, sizeof discarded, 0);
        if (got == 0) {
            return std::nullopt;
        }
        if (got < 0 && errno != EINTR) {
            return writeError(errno);
        }
    }
}

std::variant<Connection, NetError> dialEndpoints(Transport transport, std::span<const Endpoint> endpoints,
                                                 std::chrono::milliseconds delay) {
    if (endpoints.empty()) {
        return NetError{"dial " + std::string(networkName(transport)) + ": no address to dial"};
    }
    return transport == Transport::tcp ? dialTcp(endpoints, delay) : dialUdp(endpoints);
}

std::variant<Connection, NetError> dial(Transport transport, std::string_view address) {
    auto read = readAddress(address, transport);
    if (auto* error = std::get_if<NetError>(&read)) {
        return std::move(*error);
    }
    const auto& receiver = std::get<ReceiverAddress>(read);
    auto resolved = resolveHost(receiver.host, receiver.port, transport);
    if (auto* error = std::get_if<NetError>(&resolved)) {
        return std::move(*error);
    }
    return dialEndpoints(transport, std::get<std::vector<Endpoint>>(resolved));
}

}  // namespace vantrel
