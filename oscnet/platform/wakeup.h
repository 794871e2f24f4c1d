// What wakes a Loop's poll from another thread or a signal handler, and the
// poll itself, one backend a system: linux_wakeup.cpp (one eventfd, both
// ends in one descriptor), portable_wakeup.cpp (a pipe, both ends
// non-blocking and close-on-exec through fcntl) and windows_wakeup.cpp (a
// connected pair of UDP sockets on 127.0.0.1, since WSAPoll watches sockets
// alone; the poll is WSAPoll). Not installed.
//
// Thread safety: signalWakeup() from any thread, from a signal handler (one
// write, async-signal-safe) and from a console control handler's thread;
// the rest on the loop's thread.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <vector>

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

// poll (WSAPoll under Winsock) on `polled`, at most `timeoutMs` (negative:
// no limit): the count of entries with events, or -1 with lastError() set
// (interrupted: poll again). Under Winsock every entry is a socket; an
// empty set sleeps for the timeout, as poll does.
[[nodiscard]] int pollDescriptors(std::vector<pollfd>& polled, int timeoutMs) noexcept;

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
