#include "oscnet/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "oscnet/internal.h"

namespace osc::net {
inline namespace v0_3 {
namespace {

bool setFlag(int fd, int level, int name, bool on) {
    const int value = on ? 1 : 0;
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

bool prepare(int fd, const Endpoint& local, Network network, const BindOptions& options) {
    if (options.ReuseAddress && !setFlag(fd, SOL_SOCKET, SO_REUSEADDR, true)) {
        return false;
    }
    if (local.family() == AF_INET6 && !setFlag(fd, IPPROTO_IPV6, IPV6_V6ONLY, options.V6Only)) {
        return false;
    }
    return network == Network::tcp || !options.Broadcast || setFlag(fd, SOL_SOCKET, SO_BROADCAST, true);
}

}  // namespace

osc::Result<Descriptor, NetError> openSocket(int family, Network network) {
    const int type = (network == Network::tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK;
    Descriptor socket(::socket(family, type, 0));
    if (!socket.open()) {
        return systemError(Operation::listen, network, "", errno);
    }
    return socket;
}

osc::Result<Descriptor, NetError> bindSocket(const Endpoint& local, Network network,
                                             const BindOptions& options) {
    auto opened = openSocket(local.family(), network);
    if (!opened) {
        NetError error = opened.error();
        error.Endpoint = endpointText(local);
        return error;
    }
    Descriptor socket = std::move(opened.value());
    if (!prepare(socket.fd(), local, network, options) ||
        ::bind(socket.fd(), local.address(), local.Length) != 0 ||
        (network == Network::tcp && ::listen(socket.fd(), options.Backlog) != 0)) {
        return systemError(Operation::listen, network, endpointText(local), errno);
    }
    return socket;
}

Status setNonBlocking(int fd, bool on) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0) {
        return systemError(Operation::setOption, Network::udp, "", errno);
    }
    return done;
}

Endpoint localEndpoint(int fd) noexcept {
    Endpoint local;
    local.Length = sizeof local.Storage;
    if (::getsockname(fd, local.address(), &local.Length) != 0) {
        local.Length = 0;
    }
    return local;
}

std::uint16_t endpointPort(const Endpoint& endpoint) noexcept {
    if (endpoint.family() == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&endpoint.Storage)->sin_port);
    }
    if (endpoint.family() == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&endpoint.Storage)->sin6_port);
    }
    return 0;
}

}  // namespace v0_3
}  // namespace osc::net
