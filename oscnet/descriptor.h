/// \file
/// An owned file descriptor, closed when it goes out of scope.
#pragma once

#include <cstdint>

#include "oscnet/export.h"

namespace osc::net {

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

}  // namespace osc::net
