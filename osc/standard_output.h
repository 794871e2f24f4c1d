// The codec's one write to the system: a diagnostic line of the original
// layer to standard output. Everything else in osc/ is the standard library
// alone; a port to another system changes standard_output.cpp and nothing
// else. Not installed: no interface.
#pragma once

#include <span>
#include <string_view>

namespace osc {
inline namespace v0_3 {
namespace detail {

// Writes the pieces of one line to descriptor 1 in order, all of them before
// it returns, going on after short writes and interrupted calls. A failed
// write is ignored: a diagnostic line is never worth more than the encoding.
// Thread safety: may run on any thread; lines from several threads at once
// may interleave between system calls.
void writeLineToStandardOutput(std::span<const std::string_view> pieces) noexcept;

}  // namespace detail
}  // namespace v0_3
}  // namespace osc
