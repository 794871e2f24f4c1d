// The Linux backend of the loop's wake-up (wakeup.h): one eventfd, which a
// write adds to and one read empties.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "oscnet/platform/wakeup.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {

int openWakeup(Descriptor& readable, Descriptor&) noexcept {
    readable = Descriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return readable.open() ? 0 : errno;
}

void signalWakeup(const Descriptor& readable, const Descriptor&) noexcept {
    const std::uint64_t one = 1;
    if (readable.open()) {
        [[maybe_unused]] const ssize_t written = ::write(readable.fd(), &one, sizeof one);
    }
}

void drainWakeup(const Descriptor& readable) noexcept {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(readable.fd(), &count, sizeof count);
}

int pollDescriptors(std::vector<pollfd>& polled, int timeoutMs) noexcept {
    return ::poll(polled.data(), static_cast<nfds_t>(polled.size()), timeoutMs);
}

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
