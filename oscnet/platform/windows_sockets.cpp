// The Winsock 2 backend of the socket calls (sockets.h): the sender's, and
// the TCP listener's accepts and writes.
//
// Winsock must be started (WSAStartup) before a socket call and counts its
// starts: each socket holds one start of its own from openSocket() until
// closeSocket() (WSACleanup), and a name lookup one from lookUp() until its
// list is released. Every use is so tied to the object that needs it, and no
// state of the library's own lives beyond them.
#include <io.h>

#include <cerrno>
#include <climits>
#include <string>

#include "oscnet/platform/sockets.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {
namespace {

// Starts Winsock once more; false (with the reason as the last error) when it
// cannot be started.
bool startWinsock() noexcept {
    WSADATA data{};
    if (const int result = ::WSAStartup(MAKEWORD(2, 2), &data); result != 0) {
        ::WSASetLastError(result);
        return false;
    }
    return true;
}

// Gives back one start, keeping the last error of the call before it.
void stopWinsock() noexcept {
    const int error = ::WSAGetLastError();
    ::WSACleanup();
    ::WSASetLastError(error);
}

std::string utf8(const wchar_t* text, int length) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string converted(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, converted.data(), size, nullptr, nullptr);
    return converted;
}

}  // namespace

int lastError() noexcept {
    return ::WSAGetLastError();
}

void setLastError(int code) noexcept {
    ::WSASetLastError(code);
}

SocketHandle openSocket(int family, int type, bool nonBlocking) noexcept {
    if (!startWinsock()) {
        return noSocket;
    }
    // Overlapped, as socket() makes them; never inherited by a child process.
    const SOCKET socket =
        ::WSASocketW(family, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) {
        stopWinsock();
        return noSocket;
    }
    if (nonBlocking && !setNonBlocking(socket, true)) {
        const int error = ::WSAGetLastError();
        closeSocket(socket);
        ::WSASetLastError(error);
        return noSocket;
    }
    return socket;
}

void closeSocket(SocketHandle socket) noexcept {
    ::closesocket(socket);
    stopWinsock();
}

bool setNonBlocking(SocketHandle socket, bool on) noexcept {
    u_long mode = on ? 1 : 0;
    return ::ioctlsocket(socket, FIONBIO, &mode) == 0;
}

bool setIntOption(SocketHandle socket, int level, int name, int value) noexcept {
    return ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool intOption(SocketHandle socket, int level, int name, int& value) noexcept {
    int length = sizeof value;
    return ::getsockopt(socket, level, name, reinterpret_cast<char*>(&value), &length) == 0;
}

bool setOptionBytes(SocketHandle socket, int level, int name, const void* value, std::size_t size) noexcept {
    return ::setsockopt(socket, level, name, static_cast<const char*>(value), clampedLength(size)) == 0;
}

bool pendingError(SocketHandle socket, int& error) noexcept {
    int length = sizeof error;
    return ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0;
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

SocketHandle acceptConnection(SocketHandle socket) noexcept {
    if (!startWinsock()) {
        return noSocket;
    }
    const SOCKET accepted = ::accept(socket, nullptr, nullptr);
    if (accepted == INVALID_SOCKET) {
        stopWinsock();
        return noSocket;
    }
    return accepted;
}

// An accepted socket takes the listener's non-blocking mode under Winsock;
// it is set again all the same, and its handle kept from child processes,
// which accept() does not promise.
SocketHandle acceptNonBlocking(SocketHandle socket, Endpoint& peer) noexcept {
    if (!startWinsock()) {
        return noSocket;
    }
    peer.Length = sizeof peer.Storage;
    const SOCKET accepted = ::accept(socket, peer.address(), &peer.Length);
    if (accepted == INVALID_SOCKET) {
        stopWinsock();
        return noSocket;
    }
    ::SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    if (!setNonBlocking(accepted, true)) {
        const int error = ::WSAGetLastError();
        closeSocket(accepted);
        ::WSASetLastError(error);
        return noSocket;
    }
    return accepted;
}

SocketHandle openSpareDescriptor() noexcept {
    return openSocket(AF_INET, SOCK_DGRAM, false);
}

std::ptrdiff_t sendPiecesNow(SocketHandle socket,
                             std::span<const std::span<const std::uint8_t>> pieces) noexcept {
    WSABUF buffers[2] = {};
    DWORD count = 0;
    for (std::size_t i = 0; i < pieces.size() && i < 2; ++i) {
        const std::size_t size = pieces[i].size();
        buffers[i].len = size > ULONG_MAX / 2 ? ULONG_MAX / 2 : static_cast<ULONG>(size);
        buffers[i].buf = reinterpret_cast<char*>(const_cast<std::uint8_t*>(pieces[i].data()));
        ++count;
    }
    DWORD sent = 0;
    if (::WSASend(socket, buffers, count, &sent, 0, nullptr, nullptr) == SOCKET_ERROR) {
        return -1;
    }
    return static_cast<std::ptrdiff_t>(sent);
}

bool localAddress(SocketHandle socket, Endpoint& local) noexcept {
    local.Length = sizeof local.Storage;
    return ::getsockname(socket, local.address(), &local.Length) == 0;
}

bool peerAddress(SocketHandle socket, Endpoint& peer) noexcept {
    peer.Length = sizeof peer.Storage;
    return ::getpeername(socket, peer.address(), &peer.Length) == 0;
}

// Windows raises no signal on a write to a closed connection. Winsock has no
// per-call MSG_DONTWAIT, so a send that must not wait makes the socket
// non-blocking for the call and blocking again after it (the library's
// sockets on this path are blocking).
std::ptrdiff_t sendSome(SocketHandle socket, const std::uint8_t* bytes, std::size_t size,
                        bool wait) noexcept {
    if (!wait && !setNonBlocking(socket, true)) {
        return -1;
    }
    const int sent = ::send(socket, reinterpret_cast<const char*>(bytes), clampedLength(size), 0);
    if (!wait) {
        const int error = ::WSAGetLastError();
        static_cast<void>(setNonBlocking(socket, false));
        ::WSASetLastError(error);
    }
    return sent == SOCKET_ERROR ? -1 : sent;
}

std::ptrdiff_t receiveSome(SocketHandle socket, std::uint8_t* bytes, std::size_t size) noexcept {
    const int got = ::recv(socket, reinterpret_cast<char*>(bytes), clampedLength(size), 0);
    return got == SOCKET_ERROR ? -1 : got;
}

bool shutdownWriting(SocketHandle socket) noexcept {
    return ::shutdown(socket, SD_SEND) == 0;
}

// select, not WSAPoll: older versions of WSAPoll never report a connect that
// was refused. Winsock reports a failed connect among the exceptions, a
// completed one as writable.
bool waitForConnects(SocketHandle first, SocketHandle second, std::chrono::milliseconds timeout,
                     bool& firstDone, bool& secondDone) noexcept {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (const SocketHandle socket : {first, second}) {
        if (socket != noSocket) {
            FD_SET(socket, &writable);
            FD_SET(socket, &failed);
        }
    }
    timeval limit{};
    limit.tv_sec = static_cast<long>(timeout.count() / 1000);
    limit.tv_usec = static_cast<long>(timeout.count() % 1000 * 1000);
    if (::select(0, nullptr, &writable, &failed, timeout.count() < 0 ? nullptr : &limit) == SOCKET_ERROR) {
        return false;
    }
    const auto done = [&](SocketHandle socket) {
        return socket != noSocket && (FD_ISSET(socket, &writable) || FD_ISSET(socket, &failed));
    };
    firstDone = done(first);
    secondDone = done(second);
    return true;
}

int lookUp(const char* host, const addrinfo& hints, addrinfo*& found, int& systemError) noexcept {
    // Winsock's getaddrinfo gives WSA codes and has no EAI_SYSTEM.
    systemError = 0;
    found = nullptr;
    if (!startWinsock()) {
        return ::WSAGetLastError();
    }
    const int status = ::getaddrinfo(host, nullptr, &hints, &found);
    if (status != 0) {
        found = nullptr;
        stopWinsock();
    }
    return status;
}

void releaseLookup(addrinfo* list) noexcept {
    ::freeaddrinfo(list);
    stopWinsock();
}

bool noSuchHost(int status) noexcept {
    return status == WSAHOST_NOT_FOUND || status == WSANO_DATA;
}

std::string lookupFailureText(int status, int) {
    return errorText(status);
}

std::uint32_t interfaceIndex(const std::string& name) noexcept {
    return ::if_nametoindex(name.c_str());
}

std::string interfaceName(std::uint32_t index) {
    char name[IF_MAX_STRING_SIZE + 1] = {};
    return ::if_indextoname(index, name) != nullptr ? std::string(name) : std::string();
}

std::string errorText(int code) {
    wchar_t buffer[512];
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(code), 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
    std::string text = length == 0 ? std::string() : utf8(buffer, static_cast<int>(length));
    // The system's texts end with a line end, which has no place inside a line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text.empty() ? "Winsock error " + std::to_string(code) : text;
}

// The standard streams are the C runtime's descriptors, written with
// _write; Winsock raises no signal, so nothing is needed against SIGPIPE.
std::ptrdiff_t writeSome(int fd, const std::uint8_t* bytes, std::size_t size, bool& asSocket,
                         int& error) noexcept {
    asSocket = false;
    const unsigned chunk = size < INT_MAX ? static_cast<unsigned>(size) : INT_MAX;
    const int written = ::_write(fd, bytes, chunk);
    error = written < 0 ? errno : 0;
    return written;
}

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
