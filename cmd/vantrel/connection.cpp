#include "cmd/vantrel/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

namespace vantrel {

std::string_view networkName(Transport transport) noexcept {
    return transport == Transport::tcp ? "tcp" : "udp";
}

Socket::Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Socket::close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

namespace {

std::string systemReason(int error) {
    return std::strerror(error);
}

// ---- Sockets ----

// Gives every closed standard stream /dev/null, to read from or write to.
void fillClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) {
            const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

// A new socket of `family` and `type`; on failure not open, with errno set.
// A socket on the descriptor of a standard stream that the caller closed
// would get what is meant for that stream (diagnostics, "Write err"), so it
// moves above the standard streams, and those that are closed get /dev/null.
// Seen to here rather than at start-up, where it would cost every send three
// system calls for a case that hardly ever occurs.
Socket openSocket(int family, int type) {
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0 || fd > STDERR_FILENO) {
        return Socket(fd);
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    // EINVAL: the open-file limit allows no descriptor above the standard
    // streams, which is what a socket call of its own would have said.
    const int error = errno == EINVAL ? EMFILE : errno;
    ::close(fd);
    fillClosedStandardStreams();
    errno = error;
    return Socket(moved);
}

// ---- Reading "host:port" ----

std::string addressError(std::string_view text, std::string_view what) {
    std::string reason;
    if (!text.empty()) {
        reason.append("address ").append(text).append(": ");
    }
    return reason.append(what);
}

// The first `c` in `text` at or after `from`, or npos. A loop of its own: the
// first call of memchr, which string_view::find makes, would cost the send
// more than all of the searches in an address.
std::size_t findByte(std::string_view text, char c, std::size_t from = 0) {
    for (std::size_t at = from; at < text.size(); ++at) {
        if (text[at] == c) {
            return at;
        }
    }
    return std::string_view::npos;
}

// A decimal port with an optional sign; nothing else names a port here.
std::optional<std::uint16_t> readPort(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Leading zeros do not change the value; any other excess is out of range.
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    unsigned value = 0;
    if (text.size() > 5) {
        return std::nullopt;
    }
    std::from_chars(text.data(), text.data() + text.size(), value);
    if ((negative && value != 0) || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// ---- Socket addresses ----

Endpoint ipv4Endpoint(in_addr address, std::uint16_t port) {
    Endpoint endpoint;
    auto& v4 = *reinterpret_cast<sockaddr_in*>(&endpoint.storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr = address;
    endpoint.length = sizeof v4;
    return endpoint;
}

Endpoint loopbackEndpoint(std::uint16_t port) {
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    return ipv4Endpoint(loopback, port);
}

// The interface index of a zone, by name or as a number; 0 when neither.
std::uint32_t zoneIndex(const std::string& zone) {
    if (const unsigned index = ::if_nametoindex(zone.c_str()); index != 0) {
        return index;
    }
    std::uint32_t index = 0;
    const auto [end, error] = std::from_chars(zone.data(), zone.data() + zone.size(), index);
    return error == std::errc{} && end == zone.data() + zone.size() ? index : 0;
}

// An IPv4-mapped IPv6 address is the IPv4 address it carries.
Endpoint ipv6Endpoint(const in6_addr& address, std::uint32_t scope, std::uint16_t port) {
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        in_addr v4{};
        std::memcpy(&v4, address.s6_addr + 12, sizeof v4);
        return ipv4Endpoint(v4, port);
    }
    Endpoint endpoint;
    auto& v6 = *reinterpret_cast<sockaddr_in6*>(&endpoint.storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = address;
    v6.sin6_scope_id = scope;
    endpoint.length = sizeof v6;
    return endpoint;
}

std::optional<Endpoint> literalEndpoint(const std::string& host, std::uint16_t port) {
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return ipv4Endpoint(v4, port);
    }
    const auto percent = host.find('%');
    const std::string bare = host.substr(0, percent);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, bare.c_str(), &v6) != 1) {
        return std::nullopt;
    }
    const std::uint32_t scope = percent == std::string::npos ? 0 : zoneIndex(host.substr(percent + 1));
    return ipv6Endpoint(v6, scope, port);
}

bool unspecified(const Endpoint& endpoint) {
    if (endpoint.family() == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(&endpoint.storage)->sin_addr.s_addr == htonl(INADDR_ANY);
    }
    return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&endpoint.storage)->sin6_addr);
}

struct AddrinfoRelease {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

bool noSuchHost(int status) {
#ifdef EAI_NODATA
    if (status == EAI_NODATA) {
        return true;
    }
#endif
    return status == EAI_NONAME;
}

std::string lookupError(const std::string& host, int status, int savedErrno) {
    std::string reason = "lookup " + host + ": ";
    if (noSuchHost(status)) {
        return reason + "no such host";
    }
    if (status == EAI_SYSTEM && savedErrno != 0) {
        return reason + systemReason(savedErrno);
    }
    return reason + ::gai_strerror(status);
}

std::variant<std::vector<Endpoint>, std::string> lookUp(const std::string& host, std::uint16_t port,
                                                        Transport transport) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = transport == Transport::tcp ? SOCK_STREAM : SOCK_DGRAM;
    addrinfo* found = nullptr;
    errno = 0;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    const int savedErrno = errno;
    const std::unique_ptr<addrinfo, AddrinfoRelease> list(found);
    if (status != 0) {
        return lookupError(host, status, savedErrno);
    }
    std::vector<Endpoint> endpoints;
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            endpoints.push_back(
                ipv4Endpoint(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, port));
        } else if (entry->ai_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            endpoints.push_back(ipv6Endpoint(v6->sin6_addr, v6->sin6_scope_id, port));
        }
    }
    if (endpoints.empty()) {
        return lookupError(host, EAI_NONAME, 0);
    }
    return endpoints;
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

// A broadcast address is refused (EACCES) to a socket that does not allow
// broadcasts; allowing them only then spares every other send a system call.
bool connectDatagrams(int fd, const Endpoint& endpoint) {
    if (::connect(fd, endpoint.address(), endpoint.length) == 0) {
        return true;
    }
    if (errno != EACCES) {
        return false;
    }
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
           ::connect(fd, endpoint.address(), endpoint.length) == 0;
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
            if (::connect(socket.fd(), endpoint.address(), endpoint.length) == 0) {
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

std::string endpointText(const Endpoint& endpoint) {
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 16] = {};
    std::string result;
    if (endpoint.family() == AF_INET) {
        const auto& v4 = *reinterpret_cast<const sockaddr_in*>(&endpoint.storage);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        result.append(text);
        return result.append(":").append(std::to_string(ntohs(v4.sin_port)));
    }
    const auto& v6 = *reinterpret_cast<const sockaddr_in6*>(&endpoint.storage);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    result.append("[").append(text);
    if (v6.sin6_scope_id != 0) {
        char name[IF_NAMESIZE] = {};
        result.append("%").append(::if_indextoname(v6.sin6_scope_id, name) != nullptr
                                      ? std::string(name)
                                      : std::to_string(v6.sin6_scope_id));
    }
    return result.append("]:").append(std::to_string(ntohs(v6.sin6_port)));
}

Connection::Connection(Socket socket, Transport transport, Endpoint remote) noexcept
    : socket_(std::move(socket)), transport_(transport), remote_(remote) {}

Endpoint Connection::local() const noexcept {
    Endpoint local;
    local.length = sizeof local.storage;
    if (::getsockname(socket_.fd(), reinterpret_cast<sockaddr*>(&local.storage), &local.length) != 0) {
        local.length = 0;
    }
    return local;
}

std::optional<NetError> Connection::write(std::span<const std::uint8_t> bytes) {
    // One send is one datagram under UDP, even an empty one; under TCP the
    // stream takes what it can each time until all of it is in.
    do {
        const ssize_t sent = ::send(socket_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            std::string text = "write ";
            text.append(networkName(transport_)).append(" ");
            text.append(endpointText(local())).append("->").append(endpointText(remote_)).append(": ");
            return NetError{text + systemReason(error)};
        }
        if (transport_ == Transport::udp) {
            break;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(sent));
    } while (!bytes.empty());
    return std::nullopt;
}

std::variant<ReceiverAddress, std::string> readAddress(std::string_view address) {
    constexpr std::string_view missingPort = "missing port in address";
    constexpr std::string_view tooManyColons = "too many colons in address";
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        return addressError(address, missingPort);
    }
    std::string_view host;
    // No '[' may stand at or after `openFrom`, no ']' at or after `closeFrom`.
    std::size_t openFrom = 0;
    std::size_t closeFrom = 0;
    if (address.front() == '[') {
        const auto close = findByte(address, ']');
        if (close == std::string_view::npos) {
            return addressError(address, "missing ']' in address");
        }
        if (close + 1 != colon) {
            const bool colonFollows = close + 1 < address.size() && address[close + 1] == ':';
            return addressError(address, colonFollows ? tooManyColons : missingPort);
        }
        host = address.substr(1, close - 1);
        openFrom = 1;
        closeFrom = close + 1;
    } else {
        host = address.substr(0, colon);
        if (findByte(host, ':') != std::string_view::npos) {
            return addressError(address, tooManyColons);
        }
    }
    if (findByte(address, '[', openFrom) != std::string_view::npos) {
        return addressError(address, "unexpected '[' in address");
    }
    if (findByte(address, ']', closeFrom) != std::string_view::npos) {
        return addressError(address, "unexpected ']' in address");
    }
    const std::string_view portText = address.substr(colon + 1);
    const auto port = readPort(portText);
    if (!port) {
        return addressError(portText, "invalid port");
    }
    return ReceiverAddress{std::string(host), *port};
}

std::variant<std::vector<Endpoint>, std::string> resolveHost(const std::string& host, std::uint16_t port,
                                                             Transport transport) {
    if (host.empty()) {
        return std::vector<Endpoint>{loopbackEndpoint(port)};
    }
    if (auto literal = literalEndpoint(host, port)) {
        return std::vector<Endpoint>{unspecified(*literal) ? loopbackEndpoint(port) : *literal};
    }
    return lookUp(host, port, transport);
}

std::variant<Connection, NetError> dialEndpoints(Transport transport, std::span<const Endpoint> endpoints,
                                                 std::chrono::milliseconds delay) {
    if (endpoints.empty()) {
        return NetError{"dial " + std::string(networkName(transport)) + ": no address to dial"};
    }
    return transport == Transport::tcp ? dialTcp(endpoints, delay) : dialUdp(endpoints);
}

std::variant<Connection, NetError> dial(std::string_view network, std::string_view address) {
    std::string prefix = "dial ";
    prefix.append(network).append(": ");
    if (network != "udp" && network != "tcp") {
        return NetError{prefix + "unknown network " + std::string(network)};
    }
    const Transport transport = network == "tcp" ? Transport::tcp : Transport::udp;
    auto read = readAddress(address);
    if (auto* reason = std::get_if<std::string>(&read)) {
        return NetError{prefix + *reason};
    }
    const auto& receiver = std::get<ReceiverAddress>(read);
    auto resolved = resolveHost(receiver.host, receiver.port, transport);
    if (auto* reason = std::get_if<std::string>(&resolved)) {
        return NetError{prefix + *reason};
    }
    return dialEndpoints(transport, std::get<std::vector<Endpoint>>(resolved));
}

}  // namespace vantrel
