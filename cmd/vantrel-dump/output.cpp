/*
 * Collects output in memory and writes it in one go, retrying partial, interrupted and would-block
 * writes until the text is out, the caller gives up or a real error occurs.
 */
#include "cmd/vantrel-dump/output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace vantrel::dump {

namespace {
constexpr std::size_t reservedBytes = std::size_t{1} << 16;
}

StandardOutput::StandardOutput(int fd) : fd_(fd) {
    pending_.reserve(reservedBytes);
}

WriteOutcome StandardOutput::flush(const volatile bool* abandon) {
    // A view into pending_, which must therefore stay unchanged until the loop ends.
    std::string_view rest = pending_;
    WriteOutcome outcome = WriteOutcome::written;
    while (!rest.empty()) {
        if (abandon != nullptr && *abandon) {
            break;
        }
        const auto written = ::write(fd_, rest.data(), rest.size());
        if (written >= 0) {
            rest.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A descriptor left non-blocking by whoever opened it: wait as a
            // blocking one would.
            pollfd ready{fd_, POLLOUT, 0};
            ::poll(&ready, 1, -1);
            continue;
        }
        // Kept at once, before a later call can change errno.
        error_ = errno;
        outcome = errno == EPIPE ? WriteOutcome::readerGone : WriteOutcome::failed;
        break;
    }
    // Runs on every way out, so unwritten text is dropped after an error.
    pending_.clear();
    return outcome;
}

}  // namespace vantrel::dump
