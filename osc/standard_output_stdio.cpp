// The codec's standard output where there is no POSIX (detail/standard_output.h):
// the C++ standard library's stdout, flushed after each line so that the line
// is out before the encoder goes on, as a single write would be. A program
// that wants lines ending in a line feed alone (Windows) puts stdout in
// binary mode.
#include <cstdio>

#include "osc/detail/standard_output.h"

namespace osc {
inline namespace v0_3 {
namespace detail {

void writeStandardOutput(void*, DiagnosticSink::Pieces line) noexcept {
    for (const std::string_view piece : line) {
        if (std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size()) {
            break;
        }
    }
    std::fflush(stdout);
}

}  // namespace detail
}  // namespace v0_3
}  // namespace osc
