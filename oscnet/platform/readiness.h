// How a TcpListener learns which of its sockets are ready, one backend a
// system: linux_readiness.cpp (one epoll descriptor, with a timerfd in its
// set that makes it readable at the next deadline, so that a caller's loop
// watches that one descriptor alone) and poll_readiness.cpp, which the
// portable and the Winsock backends share (poll, or WSAPoll, on the set
// kept here; a caller's loop polls the same set, which
// watchedDescriptors() gives, and wakes at the listener's deadline itself).
// Not installed.
//
// Thread safety: a set belongs to one listener, used from one thread at a
// time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "oscnet/descriptor.h"
#include "oscnet/loop.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {

// A descriptor that was ready: the key it was watched with, and whether it
// can be read (or has an error or an end to read) and written.
struct ReadyEvent {
    std::uint64_t Key = 0;
    bool Readable = false;
    bool Writable = false;
};

struct Readiness;
struct ReadinessDeleter {
    void operator()(Readiness* readiness) const noexcept;
};
using ReadinessPointer = std::unique_ptr<Readiness, ReadinessDeleter>;

// A new, empty set; null with `error` set on failure.
[[nodiscard]] ReadinessPointer openReadiness(int& error) noexcept;

// Watches `fd` for reading, and for writing too when `wantWrite`, under
// `key`; false with lastError() set.
[[nodiscard]] bool watchDescriptor(Readiness& set, SocketHandle fd, std::uint64_t key,
                                   bool wantWrite) noexcept;
// Changes what `fd`, watched already, is watched for, and its key.
[[nodiscard]] bool changeWatch(Readiness& set, SocketHandle fd, std::uint64_t key, bool wantWrite) noexcept;
// Watches `fd`, watched already, for writing alone, under `key`: for a
// connection whose peer ended its stream, which is always readable.
[[nodiscard]] bool watchWritesOnly(Readiness& set, SocketHandle fd, std::uint64_t key) noexcept;
// Stops watching `fd`, which stays open.
void stopWatching(Readiness& set, SocketHandle fd) noexcept;
// Stops watching `fd`, which its owner is about to close (with epoll the
// close itself takes it out, at no cost here).
void forgetClosing(Readiness& set, SocketHandle fd) noexcept;

// When the owner has work though no descriptor is ready: nothing, or a time.
void setDeadline(Readiness& set, std::optional<std::chrono::steady_clock::time_point> when) noexcept;

// Waits up to `timeout` (negative: no limit; zero: not at all), and no
// later than the deadline, for ready descriptors: the count of `ready`
// filled, 0 on EINTR, or -1 with lastError() set. A descriptor ready for
// longer than `ready` has room for is given by a later wait; the backend
// does not favour the first ones watched.
[[nodiscard]] int waitReady(Readiness& set, std::span<ReadyEvent> ready,
                            std::chrono::milliseconds timeout) noexcept;

// The descriptor that a caller's loop watches for the whole set, where
// there is one (epoll's), else noSocket.
[[nodiscard]] SocketHandle oneDescriptor(const Readiness& set) noexcept;
// The descriptors that a caller's loop polls for the whole set, each with
// whether it is watched for writing; valid until the set changes.
[[nodiscard]] std::span<const WatchedDescriptor> watchedDescriptors(const Readiness& set) noexcept;

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
