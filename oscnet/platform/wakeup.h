// What wakes a Loop's poll from another thread or a signal handler, one
// backend a system: linux_wakeup.cpp (one eventfd, both ends in one
// descriptor) and portable_wakeup.cpp (a pipe, both ends non-blocking and
// close-on-exec through fcntl). Not installed.
//
// Thread safety: signalWakeup() from any thread and from a signal handler
// (one write, async-signal-safe); the rest on the loop's thread.
#pragma once

#include "oscnet/descriptor.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {

// Opens the wake-up: `readable` is what poll watches for POLLIN and
// `writable` what signalWakeup() writes to (left closed where one
// descriptor is both). 0, or the system's error with `readable` closed.
[[nodiscard]] int openWakeup(Descriptor& readable, Descriptor& writable) noexcept;
// Makes the readable end readable; several signals before a drain make one.
void signalWakeup(const Descriptor& readable, const Descriptor& writable) noexcept;
// Makes the readable end quiet again.
void drainWakeup(const Descriptor& readable) noexcept;

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
