// The POSIX backend of the codec's standard output (detail/standard_output.h).
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "osc/detail/standard_output.h"

namespace osc {
inline namespace v0_3 {
namespace {

// A line is at most three pieces; a longer list is written in turns.
constexpr std::size_t maxPieces = 4;

}  // namespace

namespace detail {

// Writes the whole line to descriptor 1 with as few system calls as it
// takes (one, unless the descriptor takes less than all of it), so that each
// line is out before the encoder goes on. A failed write is ignored.
void writeStandardOutput(void*, DiagnosticSink::Pieces line) noexcept {
    while (!line.empty()) {
        iovec vectors[maxPieces];
        const std::size_t count = line.size() < maxPieces ? line.size() : maxPieces;
        for (std::size_t index = 0; index < count; ++index) {
            vectors[index] = {const_cast<char*>(line[index].data()), line[index].size()};
        }
        std::size_t first = 0;
        while (first < count) {
            const ssize_t written = ::writev(STDOUT_FILENO, vectors + first, static_cast<int>(count - first));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return;
            }
            // Steps past what was taken: whole pieces, then part of one.
            auto left = static_cast<std::size_t>(written);
            while (first < count && left >= vectors[first].iov_len) {
                left -= vectors[first].iov_len;
                ++first;
            }
            if (left != 0) {
                vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
                vectors[first].iov_len -= left;
            }
        }
        line = line.subspan(count);
    }
}

}  // namespace detail
}  // namespace v0_3
}  // namespace osc
