// The Linux backend of the socket calls that differ between POSIX systems
// (sockets.h): sockets and accepted connections close-on-exec (and
// non-blocking when asked) from the start, through SOCK_CLOEXEC and
// accept4, and writes without SIGPIPE through MSG_NOSIGNAL. These are the
// calls the library has always made on Linux, with the same flags.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "oscnet/platform/sockets.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {

SocketHandle openSocket(int family, int type, bool nonBlocking) noexcept {
    return ::socket(family, type | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}

SocketHandle acceptConnection(SocketHandle socket) noexcept {
    return ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
}

SocketHandle acceptNonBlocking(SocketHandle socket, Endpoint& peer) noexcept {
    peer.Length = sizeof peer.Storage;
    return ::accept4(socket, peer.address(), &peer.Length, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

SocketHandle openSpareDescriptor() noexcept {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

std::ptrdiff_t sendSome(SocketHandle socket, const std::uint8_t* bytes, std::size_t size,
                        bool wait) noexcept {
    return ::send(socket, bytes, size, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
}

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
