// The portable POSIX backend of the socket calls that differ between POSIX
// systems (sockets.h), in POSIX.1-2008 calls: socket and accept, then fcntl
// for close-on-exec and non-blocking (a child forked between the two calls
// may inherit the descriptor, which a program that forks from other
// threads keeps in mind); writes without SIGPIPE through MSG_NOSIGNAL where
// the system defines it, else through the socket's SO_NOSIGPIPE, set when
// it is opened or accepted.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "oscnet/platform/sockets.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {
namespace {

// Close-on-exec, non-blocking when asked, and where writes have no flag
// against SIGPIPE, SO_NOSIGPIPE. Closes `socket` on failure, keeping its error.
SocketHandle prepared(SocketHandle socket, bool nonBlocking) noexcept {
    if (socket < 0) {
        return noSocket;
    }
    const int descriptorFlags = ::fcntl(socket, F_GETFD);
    bool ready = descriptorFlags >= 0 && ::fcntl(socket, F_SETFD, descriptorFlags | FD_CLOEXEC) == 0;
    ready = ready && (!nonBlocking || setNonBlocking(socket, true));
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
    ready = ready && setIntOption(socket, SOL_SOCKET, SO_NOSIGPIPE, 1);
#endif
    if (!ready) {
        const int error = errno;
        ::close(socket);
        errno = error;
        return noSocket;
    }
    return socket;
}

}  // namespace

SocketHandle openSocket(int family, int type, bool nonBlocking) noexcept {
    return prepared(::socket(family, type, 0), nonBlocking);
}

SocketHandle acceptConnection(SocketHandle socket) noexcept {
    return prepared(::accept(socket, nullptr, nullptr), false);
}

SocketHandle acceptNonBlocking(SocketHandle socket, Endpoint& peer) noexcept {
    peer.Length = sizeof peer.Storage;
    return prepared(::accept(socket, peer.address(), &peer.Length), true);
}

SocketHandle openSpareDescriptor() noexcept {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// A send that must not wait on a blocking socket is made non-blocking for
// the one call, since MSG_DONTWAIT is no POSIX flag.
std::ptrdiff_t sendSome(SocketHandle socket, const std::uint8_t* bytes, std::size_t size,
                        bool wait) noexcept {
    if (wait) {
        return ::send(socket, bytes, size, noSignal);
    }
    const int flags = ::fcntl(socket, F_GETFL);
    if (flags < 0) {
        return -1;
    }
    if ((flags & O_NONBLOCK) != 0) {
        return ::send(socket, bytes, size, noSignal);
    }
    if (::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
        return -1;
    }
    const std::ptrdiff_t sent = ::send(socket, bytes, size, noSignal);
    const int error = errno;
    static_cast<void>(::fcntl(socket, F_SETFL, flags));
    errno = error;
    return sent;
}

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
