// The system calls of sockets.h that both POSIX backends make alike: options,
// connect and its wait in poll, bind, listen, a stream's write of two
// pieces, addresses, receives, name lookups, interface names and error
// texts. Those that differ (how a socket is opened and accepted
// close-on-exec, a single write's flags) are in linux_sockets.cpp and
// portable_sockets.cpp.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string.h>

#include <array>
#include <cerrno>

#include "oscnet/platform/sockets.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {
namespace {

// strerror shares one buffer between threads; strerror_r does not. The C
// library declares one of its two forms, and overload resolution on its
// result takes whichever it is: the XSI form returns 0 or an error and
// fills `buffer`; the GNU form returns the text, in `buffer` or static.
[[maybe_unused]] std::string strerrorResult(int result, const char* buffer, int code) {
    if (result != 0) {
        return "Unknown error " + std::to_string(code);
    }
    return buffer;
}

[[maybe_unused]] std::string strerrorResult(const char* text, const char*, int) {
    return text;
}

}  // namespace

int lastError() noexcept {
    return errno;
}

void setLastError(int code) noexcept {
    errno = code;
}

void closeSocket(SocketHandle socket) noexcept {
    ::close(socket);
}

bool setNonBlocking(SocketHandle socket, bool on) noexcept {
    const int flags = ::fcntl(socket, F_GETFL);
    return flags >= 0 && ::fcntl(socket, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

bool setIntOption(SocketHandle socket, int level, int name, int value) noexcept {
    return ::setsockopt(socket, level, name, &value, sizeof value) == 0;
}

bool intOption(SocketHandle socket, int level, int name, int& value) noexcept {
    socklen_t length = sizeof value;
    return ::getsockopt(socket, level, name, &value, &length) == 0;
}

bool setOptionBytes(SocketHandle socket, int level, int name, const void* value, std::size_t size) noexcept {
    return ::setsockopt(socket, level, name, value, static_cast<socklen_t>(size)) == 0;
}

bool pendingError(SocketHandle socket, int& error) noexcept {
    socklen_t length = sizeof error;
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0;
}

bool connectTo(SocketHandle socket, const Endpoint& remote) noexcept {
    return ::connect(socket, remote.address(), remote.Length) == 0;
}

bool bindTo(SocketHandle socket, const Endpoint& local) noexcept {
    return ::bind(socket, local.address(), local.Length) == 0;
}

bool listenOn(SocketHandle socket, int backlog) noexcept {
    return ::listen(socket, backlog) == 0;
}

std::ptrdiff_t sendPiecesNow(SocketHandle socket,
                             std::span<const std::span<const std::uint8_t>> pieces) noexcept {
    std::array<iovec, 2> vectors{};
    msghdr header{};
    for (std::size_t i = 0; i < pieces.size() && i < vectors.size(); ++i) {
        vectors[i] = {const_cast<std::uint8_t*>(pieces[i].data()), pieces[i].size()};
        ++header.msg_iovlen;
    }
    header.msg_iov = vectors.data();
    return ::sendmsg(socket, &header, noSignal);  // the socket is non-blocking
}

bool localAddress(SocketHandle socket, Endpoint& local) noexcept {
    local.Length = sizeof local.Storage;
    return ::getsockname(socket, local.address(), &local.Length) == 0;
}

bool peerAddress(SocketHandle socket, Endpoint& peer) noexcept {
    peer.Length = sizeof peer.Storage;
    return ::getpeername(socket, peer.address(), &peer.Length) == 0;
}

std::ptrdiff_t receiveSome(SocketHandle socket, std::uint8_t* bytes, std::size_t size) noexcept {
    return ::recv(socket, bytes, size, 0);
}

bool shutdownWriting(SocketHandle socket) noexcept {
    return ::shutdown(socket, SHUT_WR) == 0;
}

bool waitForConnects(SocketHandle first, SocketHandle second, std::chrono::milliseconds timeout,
                     bool& firstDone, bool& secondDone) noexcept {
    // poll skips the entry of a negative descriptor.
    pollfd waiting[2] = {{first, POLLOUT, 0}, {second, POLLOUT, 0}};
    if (::poll(waiting, 2, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count())) < 0) {
        return false;
    }
    firstDone = waiting[0].fd >= 0 && waiting[0].revents != 0;
    secondDone = waiting[1].fd >= 0 && waiting[1].revents != 0;
    return true;
}

int lookUp(const char* host, const addrinfo& hints, addrinfo*& found, int& systemError) noexcept {
    errno = 0;
    const int status = ::getaddrinfo(host, nullptr, &hints, &found);
    systemError = status == EAI_SYSTEM ? errno : 0;
    return status;
}

void releaseLookup(addrinfo* list) noexcept {
    ::freeaddrinfo(list);
}

bool noSuchHost(int status) noexcept {
#ifdef EAI_NODATA
    if (status == EAI_NODATA) {
        return true;
    }
#endif
    return status == EAI_NONAME;
}

std::string lookupFailureText(int status, int systemError) {
    if (status == EAI_SYSTEM && systemError != 0) {
        return errorText(systemError);
    }
    return ::gai_strerror(status);
}

std::uint32_t interfaceIndex(const std::string& name) noexcept {
    return ::if_nametoindex(name.c_str());
}

std::string interfaceName(std::uint32_t index) {
    char name[IF_NAMESIZE] = {};
    return ::if_indextoname(index, name) != nullptr ? std::string(name) : std::string();
}

std::string errorText(int code) {
    char buffer[256] = {};
    return strerrorResult(::strerror_r(code, buffer, sizeof buffer), buffer, code);
}

// A socket is written with sendSome(), which raises no signal; once the
// descriptor proves to be no socket (ENOTSOCK), with write(). A descriptor
// that someone left non-blocking and that has no room is waited on, and the
// call reported as interrupted, for the caller to make again.
std::ptrdiff_t writeSome(int fd, const std::uint8_t* bytes, std::size_t size, bool& asSocket,
                         int& error) noexcept {
    std::ptrdiff_t written = -1;
    if (asSocket) {
        written = sendSome(fd, bytes, size, true);
        asSocket = written >= 0 || errno != ENOTSOCK;
    }
    if (!asSocket) {
        written = ::write(fd, bytes, size);
    }
    error = written < 0 ? errno : 0;
    if (error == EAGAIN || error == EWOULDBLOCK) {
        ::pollfd room{fd, POLLOUT, 0};
        static_cast<void>(::poll(&room, 1, -1));
        error = EINTR;
    }
    return written;
}

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
