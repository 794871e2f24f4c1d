/// \file
/// An owned file descriptor, closed when it goes out of scope, and the one
/// call that writes a whole buffer to a descriptor.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "oscnet/error.h"
#include "oscnet/export.h"

namespace osc::net {
inline namespace v0_3 {

#if defined(_WIN32)
/// A socket as the system names it: under Winsock a SOCKET value (an
/// unsigned handle as wide as a pointer), which no int holds.
using SocketHandle = std::uintptr_t;
/// The handle of no socket: INVALID_SOCKET.
inline constexpr SocketHandle noSocket = ~SocketHandle{0};
#else
/// A socket as the system names it: under POSIX a file descriptor.
using SocketHandle = int;
/// The descriptor of no socket.
inline constexpr SocketHandle noSocket = -1;
#endif

/// Owns one file descriptor (a socket, usually) and closes it on destruction.
/// Under Winsock it holds a socket (a SOCKET value) and, with it, one use of
/// Winsock (WSAStartup) that closing gives back (WSACleanup): openSocket()
/// gives sockets so, and a socket made some other way comes with a
/// WSAStartup of its own.
/// Thread safety: a Descriptor is a plain value; distinct objects may be used
/// from distinct threads, one object from one thread at a time.
class VANTREL_OSC_NET_API Descriptor {
  public:
    Descriptor() noexcept = default;
    /// Takes ownership of `fd`; noSocket (-1 under POSIX) holds nothing.
    explicit Descriptor(SocketHandle fd) noexcept : fd_(fd) {}
    /// Takes the descriptor of `other`, which then holds nothing.
    Descriptor(Descriptor&& other) noexcept;
    /// Closes the descriptor held, then takes that of `other`, which then
    /// holds nothing.
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }

    /// The descriptor (a SOCKET value under Winsock), or noSocket.
    [[nodiscard]] SocketHandle fd() const noexcept { return fd_; }
    /// Whether a descriptor is held.
    [[nodiscard]] bool open() const noexcept { return fd_ != noSocket; }
    /// Closes now; the result is ignored. Safe to call twice.
    void close() noexcept;
    /// Gives the descriptor up without closing it.
    [[nodiscard]] SocketHandle release() noexcept;

  private:
    SocketHandle fd_ = noSocket;
};

/// Writes all of `bytes` to `fd`, blocking until the last byte is taken:
/// it writes on after a short write, retries a call that a signal
/// interrupted, and waits for room on a descriptor that someone left
/// non-blocking. A socket is written with MSG_NOSIGNAL, so a peer that has
/// gone away is an EPIPE error, never SIGPIPE; any other descriptor (a pipe,
/// a file, a terminal) is written plainly, and a program that writes to
/// pipes ignores SIGPIPE itself, as both commands do. When `abandon` is
/// given, it is read before each call: once it reads true, the write stops
/// where it is with the error EINTR (a signal handler sets it to give up on
/// a reader that does not read). Nothing to write is success at once; a
/// call that takes nothing of a non-empty buffer is the error EIO, not a
/// loop. The error is Operation::write with SystemError set to errno; its
/// Network and Endpoint stay at their defaults for the caller, who knows
/// what `fd` is.
/// Thread safety: may run on any thread; writes to one descriptor from
/// several threads at once may interleave.
[[nodiscard]] VANTREL_OSC_NET_API Status writeAll(int fd, std::span<const std::uint8_t> bytes,
                                                  const volatile bool* abandon = nullptr);

/// writeAll() of the bytes of `text`.
/// Thread safety: as writeAll().
[[nodiscard]] inline Status writeAll(int fd, std::string_view text, const volatile bool* abandon = nullptr) {
    return writeAll(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, abandon);
}

}  // namespace v0_3
}  // namespace osc::net
