/// \file
/// An owned file descriptor, closed when it goes out of scope.
#pragma once

#include "oscnet/export.h"

namespace osc::net {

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

}  // namespace osc::net
