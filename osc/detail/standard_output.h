// The codec's one write to the process's standard output, the sink of
// DiagnosticSink::standardOutput(), kept apart so that its file alone meets
// the system: writev on descriptor 1 on POSIX systems
// (standard_output_posix.cpp), the C++ standard library's stdout elsewhere
// (standard_output_stdio.cpp). Not installed: no interface.
//
// Thread safety: may run on any threads at once; under POSIX a line that
// the system takes in one write does not mix with another thread's, through
// stdio the pieces of lines written at once may.
#pragma once

#include "osc/diagnostics.h"

namespace osc {
inline namespace v0_3 {
namespace detail {

// Writes the whole line to standard output, so that each line is out before
// the encoder goes on. A failed write is ignored.
void writeStandardOutput(void* context, DiagnosticSink::Pieces line) noexcept;

}  // namespace detail
}  // namespace v0_3
}  // namespace osc
