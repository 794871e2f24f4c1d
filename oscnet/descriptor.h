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

/// Owns one file descriptor (a socket, usually) and closes it on destruction.
/// Thread safety: a Descriptor is a plain value; distinct objects may be used
/// from distinct threads, one object from one thread at a time.
class VANTREL_OSC_NET_API Descriptor {
  public:
    Descriptor() noexcept = default;
    /// Takes ownership of `fd`; -1 holds nothing.
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    /// Takes the descriptor of `other`, which then holds nothing.
    Descriptor(Descriptor&& other) noexcept;
    /// Closes the descriptor held, then takes that of `other`, which then
    /// holds nothing.
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }

    /// The descriptor, or -1.
    [[nodiscard]] int fd() const noexcept { return fd_; }
    /// Whether a descriptor is held.
    [[nodiscard]] bool open() const noexcept { return fd_ >= 0; }
    /// Closes now; the result is ignored. Safe to call twice.
    void close() noexcept;
    /// Gives the descriptor up without closing it.
    [[nodiscard]] int release() noexcept;

  private:
    int fd_ = -1;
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
