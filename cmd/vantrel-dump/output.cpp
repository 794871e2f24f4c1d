/*
 * Gathers output in one string that callers append to, then writes it in one go and sorts the
 * result into written, reader gone or failed.
 */
#include "cmd/vantrel-dump/output.h"

#include <cerrno>

#include "oscnet/descriptor.h"

namespace vantrel::dump {

namespace {
constexpr std::size_t reservedBytes = std::size_t{1} << 16;
}

StandardOutput::StandardOutput(int fd) : fd_(fd) {
    pending_.reserve(reservedBytes);
}

WriteOutcome StandardOutput::flush(const volatile bool* abandon) {
    const auto written = osc::net::writeAll(fd_, pending_, abandon);
    // Cleared on failure too, so a later flush never repeats bytes that already went out.
    pending_.clear();
    if (written) {
        return WriteOutcome::written;
    }
    const int error = written.error().SystemError;
    if (error == EINTR) {  // abandoned: what was pending is dropped
        return WriteOutcome::written;
    }
    // Set for EPIPE as well; an abandoned write leaves it unchanged.
    error_ = error;
    return error == EPIPE ? WriteOutcome::readerGone : WriteOutcome::failed;
}

}  // namespace vantrel::dump
