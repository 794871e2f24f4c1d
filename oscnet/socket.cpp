/*
 * Opens TCP and UDP sockets, binds them and reads back their addresses, turning failed system
 * calls into NetError values. bindSocket builds on openSocket: it takes the new Descriptor, sets
 * the options, binds, and for TCP listens. The remaining helpers work on a bare handle or an
 * Endpoint and keep no state.
 */
#include "oscnet/socket.h"

#include "oscnet/internal.h"
#include "oscnet/platform/sockets.h"

namespace osc::net {
inline namespace v0_3 {
namespace {

// Stops at the first option that fails and leaves the reason to platform::lastError(), which
// bindSocket reads.
bool prepare(SocketHandle fd, const Endpoint& local, Network network, const BindOptions& options) {
    if (options.ReuseAddress && !platform::setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1)) {
        return false;
    }
    if (local.family() == AF_INET6 &&
        !platform::setIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, options.V6Only ? 1 : 0)) {
        return false;
    }
    // Broadcast is ignored under TCP: the test is already true there, so no option is set.
    return network == Network::tcp || !options.Broadcast ||
           platform::setIntOption(fd, SOL_SOCKET, SO_BROADCAST, 1);
}

}  // namespace

osc::Result<Descriptor, NetError> openSocket(int family, Network network) {
    Descriptor socket(platform::openSocket(family, network == Network::tcp ? SOCK_STREAM : SOCK_DGRAM, true));
    if (!socket.open()) {
        return systemError(Operation::listen, network, "", platform::lastError());
    }
    return socket;
}

osc::Result<Descriptor, NetError> bindSocket(const Endpoint& local, Network network,
                                             const BindOptions& options) {
    auto opened = openSocket(local.family(), network);
    if (!opened) {
        // openSocket knows only the family and leaves the address text empty, so it is filled in
        // here.
        NetError error = opened.error();
        error.Endpoint = endpointText(local);
        return error;
    }
    Descriptor socket = std::move(opened.value());
    // The order matters: options must be in place before the bind, and listening comes after it. A
    // failure skips the remaining calls.
    if (!prepare(socket.fd(), local, network, options) || !platform::bindTo(socket.fd(), local) ||
        (network == Network::tcp && !platform::listenOn(socket.fd(), options.Backlog))) {
        return systemError(Operation::listen, network, endpointText(local), platform::lastError());
    }
    return socket;
}

Status setNonBlocking(SocketHandle fd, bool on) {
    if (!platform::setNonBlocking(fd, on)) {
        return systemError(Operation::setOption, Network::udp, "", platform::lastError());
    }
    return done;
}

Endpoint localEndpoint(SocketHandle fd) noexcept {
    Endpoint local;
    if (!platform::localAddress(fd, local)) {
        local.Length = 0;
    }
    return local;
}

std::uint16_t endpointPort(const Endpoint& endpoint) noexcept {
    if (endpoint.family() == AF_INET) {
        // The port is stored in network order: bytes 0x23 0x28 give 9000.
        return ntohs(reinterpret_cast<const sockaddr_in*>(&endpoint.Storage)->sin_port);
    }
    if (endpoint.family() == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&endpoint.Storage)->sin6_port);
    }
    return 0;
}

}  // namespace v0_3
}  // namespace osc::net
