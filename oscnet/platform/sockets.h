// Every system call on the sender's path of the library (sockets, connect,
// the wait for a connect, send and receive, socket options, name lookups,
// interface names, the system's error texts) and of the TCP listener's
// accepts and writes, one backend a system: linux_sockets.cpp and
// portable_sockets.cpp (each with posix_sockets.cpp, the calls they make
// alike) and windows_sockets.cpp (Winsock 2). The rest of the library calls the system through these
// alone; this header brings the system's socket declarations (AF_INET,
// sockaddr_in6, addrinfo, inet_pton, htons) that both backends share. Not
// installed.
//
// Error codes are the system's: errno under POSIX, WSAGetLastError() under
// Winsock; lastError() reads the one that the last failed call left.
//
// Thread safety: every call may run on any thread; a socket is used from one
// thread at a time.
#pragma once

#if defined(_WIN32)
#include <iphlpapi.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "oscnet/descriptor.h"
#include "oscnet/endpoint.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {

#if defined(_WIN32)
inline constexpr int interrupted = WSAEINTR;
inline constexpr int wouldBlock = WSAEWOULDBLOCK;
// A non-blocking connect under way: Winsock says "would block".
inline constexpr int connectUnderWay = WSAEWOULDBLOCK;
inline constexpr int notConnected = WSAENOTCONN;
inline constexpr int connectionRefused = WSAECONNREFUSED;
inline constexpr int messageTooLarge = WSAEMSGSIZE;
inline constexpr int addressInUse = WSAEADDRINUSE;
// A poll set's refusals: a socket it holds already, one it does not hold,
// and no memory for one more.
inline constexpr int alreadyWatched = WSAEINVAL;
inline constexpr int notWatched = WSAENOTSOCK;
inline constexpr int outOfMemory = WSA_NOT_ENOUGH_MEMORY;
// A listening socket under Winsock takes no SO_REUSEADDR: connections in
// TIME_WAIT do not keep a listener from binding its port again there, and
// the option would let another socket bind the port the listener holds
// and take its connections.
inline constexpr bool listenerReusesAddress = false;
// Winsock's calls take their lengths as int.
inline int clampedLength(std::size_t size) noexcept {
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}
#else
inline constexpr int interrupted = EINTR;
inline constexpr int wouldBlock = EAGAIN;
inline constexpr int connectUnderWay = EINPROGRESS;
inline constexpr int notConnected = ENOTCONN;
inline constexpr int connectionRefused = ECONNREFUSED;
inline constexpr int messageTooLarge = EMSGSIZE;
inline constexpr int addressInUse = EADDRINUSE;
// A poll set's refusals: a descriptor it holds already, one it does not
// hold, and no memory for one more.
inline constexpr int alreadyWatched = EEXIST;
inline constexpr int notWatched = ENOENT;
// The flag that keeps a write from raising SIGPIPE, where the system has
// one; where it has none, the portable backend sets SO_NOSIGPIPE on each
// socket instead.
#ifdef MSG_NOSIGNAL
inline constexpr int noSignal = MSG_NOSIGNAL;
#else
inline constexpr int noSignal = 0;
#endif
inline constexpr int outOfMemory = ENOMEM;
// A listening socket takes SO_REUSEADDR, so that a listener started again
// while its old connections are in TIME_WAIT binds at once.
inline constexpr bool listenerReusesAddress = true;
#endif

// What an accept's error `code` says: that descriptors (handles) ran out,
// so that closing one lets a waiting connection be taken and shed; that
// memory ran out; that the connection went before it was taken, or a
// signal came, so that the next may be taken at once.
[[nodiscard]] inline bool descriptorsRanOut(int code) noexcept {
#if defined(_WIN32)
    return code == WSAEMFILE;
#else
    return code == EMFILE || code == ENFILE;
#endif
}
[[nodiscard]] inline bool memoryRanOut(int code) noexcept {
#if defined(_WIN32)
    return code == WSAENOBUFS;
#else
    return code == ENOBUFS || code == ENOMEM;
#endif
}
[[nodiscard]] inline bool acceptAgain(int code) noexcept {
#if defined(_WIN32)
    return code == WSAEINTR || code == WSAECONNABORTED || code == WSAECONNRESET;
#else
    return code == EINTR || code == ECONNABORTED || code == EPROTO;
#endif
}

// The error code that the last failed call of this thread left.
[[nodiscard]] int lastError() noexcept;
// Leaves `code` as this thread's last error, for a call of the library's
// own that fails as the system's do.
void setLastError(int code) noexcept;

// A new socket of `family` and `type` (SOCK_STREAM, SOCK_DGRAM), never
// inherited by a child process, non-blocking when asked; noSocket on failure,
// with lastError() set. Under Winsock the socket holds one use of Winsock of
// its own (WSAStartup), which closeSocket() gives back.
[[nodiscard]] SocketHandle openSocket(int family, int type, bool nonBlocking) noexcept;
// Closes `socket` (any descriptor under POSIX); the result is ignored.
void closeSocket(SocketHandle socket) noexcept;

[[nodiscard]] bool setNonBlocking(SocketHandle socket, bool on) noexcept;
[[nodiscard]] bool setIntOption(SocketHandle socket, int level, int name, int value) noexcept;
// getsockopt of an int-valued option; false with lastError() set.
[[nodiscard]] bool intOption(SocketHandle socket, int level, int name, int& value) noexcept;
// setsockopt of an option that is a structure (ipv6_mreq, group_req).
[[nodiscard]] bool setOptionBytes(SocketHandle socket, int level, int name, const void* value,
                                  std::size_t size) noexcept;
// SO_ERROR: the socket's pending error, 0 for none; false when it cannot be read.
[[nodiscard]] bool pendingError(SocketHandle socket, int& error) noexcept;

[[nodiscard]] bool connectTo(SocketHandle socket, const Endpoint& remote) noexcept;
[[nodiscard]] bool bindTo(SocketHandle socket, const Endpoint& local) noexcept;
[[nodiscard]] bool listenOn(SocketHandle socket, int backlog) noexcept;
// A connection taken from the listening `socket`, blocking as the listener
// is, and under Winsock with a use of Winsock of its own as openSocket()'s;
// noSocket on failure.
[[nodiscard]] SocketHandle acceptConnection(SocketHandle socket) noexcept;
// A connection taken from the non-blocking listening `socket`, itself
// non-blocking and never inherited by a child process, its address in
// `peer`; noSocket on failure (wouldBlock: none waits). Under Winsock with
// a use of Winsock of its own, as openSocket()'s.
[[nodiscard]] SocketHandle acceptNonBlocking(SocketHandle socket, Endpoint& peer) noexcept;
// A descriptor kept spare, to be closed when descriptors run out so that a
// waiting connection can be taken and shed; noSocket on failure. Under
// Winsock an unbound UDP socket, since handles, not descriptors, run out.
[[nodiscard]] SocketHandle openSpareDescriptor() noexcept;
// Writes what the non-blocking stream `socket` takes now of `pieces` (at
// most two), in one call, never raising a signal: the count taken, or -1
// with lastError() set (Winsock: WSASend with a buffer a piece).
[[nodiscard]] std::ptrdiff_t sendPiecesNow(SocketHandle socket,
                                           std::span<const std::span<const std::uint8_t>> pieces) noexcept;
// getsockname and getpeername; false when the system gives no address.
[[nodiscard]] bool localAddress(SocketHandle socket, Endpoint& local) noexcept;
[[nodiscard]] bool peerAddress(SocketHandle socket, Endpoint& peer) noexcept;

// One send of what the socket takes of `bytes`, never raising a signal: the
// count taken, or -1 with lastError() set. `wait` false: the call does not
// block, taking nothing being wouldBlock.
[[nodiscard]] std::ptrdiff_t sendSome(SocketHandle socket, const std::uint8_t* bytes, std::size_t size,
                                      bool wait) noexcept;
// One write of what descriptor `fd` takes of `bytes`, never raising a
// signal: a socket or any other descriptor (a pipe, a file, a terminal).
// The count taken, or -1 with the error in `error` (an errno value; EINTR:
// call again). `asSocket` starts true; the call may turn it false for the
// rest of the writes to that descriptor.
[[nodiscard]] std::ptrdiff_t writeSome(int fd, const std::uint8_t* bytes, std::size_t size, bool& asSocket,
                                       int& error) noexcept;
// One receive, blocking as the socket is: the count, 0 at the end of the
// stream, or -1 with lastError() set.
[[nodiscard]] std::ptrdiff_t receiveSome(SocketHandle socket, std::uint8_t* bytes, std::size_t size) noexcept;
// Ends the writing side of a stream.
[[nodiscard]] bool shutdownWriting(SocketHandle socket) noexcept;

// Waits until one of the connects under way on `first` and `second` (either
// may be noSocket, never both) has an outcome, at most `timeout` (negative:
// no limit). Each of `firstDone` and `secondDone` says whether its connect
// has an outcome. False on failure, with lastError() set (interrupted: call
// again).
[[nodiscard]] bool waitForConnects(SocketHandle first, SocketHandle second, std::chrono::milliseconds timeout,
                                   bool& firstDone, bool& secondDone) noexcept;

// getaddrinfo for `host`, with `hints`: the resolver's status (0: `found`
// holds the list, which releaseLookup() frees) and, where the resolver says
// the failure is the system's, that error in `systemError` (0 otherwise).
[[nodiscard]] int lookUp(const char* host, const addrinfo& hints, addrinfo*& found,
                         int& systemError) noexcept;
void releaseLookup(addrinfo* list) noexcept;
// Whether the resolver's `status` says the name has no address.
[[nodiscard]] bool noSuchHost(int status) noexcept;
// The resolver's text for `status`, or the system's for `systemError` where
// the failure is the system's.
[[nodiscard]] std::string lookupFailureText(int status, int systemError);

// The interface index of a zone's name, 0 when there is none of that name;
// the name of interface `index`, empty when there is none.
[[nodiscard]] std::uint32_t interfaceIndex(const std::string& name) noexcept;
[[nodiscard]] std::string interfaceName(std::uint32_t index);

// The system's text for error `code`, on one line: strerror_r under POSIX,
// FormatMessageW in UTF-8 without its line end under Winsock, "Winsock error
// N" where Windows has no text.
[[nodiscard]] std::string errorText(int code);

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
