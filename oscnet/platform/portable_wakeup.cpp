// The portable POSIX backend of the loop's wake-up (wakeup.h): a pipe, both
// ends non-blocking, so that a signal to a full pipe (readable already)
// drops its byte instead of blocking, and close-on-exec, set with fcntl
// since pipe2 is not POSIX.1-2008.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "oscnet/platform/wakeup.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {
namespace {

bool prepare(int fd) noexcept {
    const int status = ::fcntl(fd, F_GETFL);
    const int descriptor = ::fcntl(fd, F_GETFD);
    return status >= 0 && descriptor >= 0 && ::fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, descriptor | FD_CLOEXEC) == 0;
}

}  // namespace

int openWakeup(Descriptor& readable, Descriptor& writable) noexcept {
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) {
        return errno;
    }
    readable = Descriptor(ends[0]);
    writable = Descriptor(ends[1]);
    if (!prepare(ends[0]) || !prepare(ends[1])) {
        const int error = errno;
        readable.close();
        writable.close();
        return error;
    }
    return 0;
}

void signalWakeup(const Descriptor&, const Descriptor& writable) noexcept {
    const std::uint8_t one = 1;
    if (writable.open()) {
        [[maybe_unused]] const ssize_t written = ::write(writable.fd(), &one, sizeof one);
    }
}

// Every byte signalled so far, a buffer's worth a read.
void drainWakeup(const Descriptor& readable) noexcept {
    std::uint8_t bytes[256];
    while (::read(readable.fd(), bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) {
    }
}

int pollDescriptors(std::vector<pollfd>& polled, int timeoutMs) noexcept {
    return ::poll(polled.data(), static_cast<nfds_t>(polled.size()), timeoutMs);
}

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
