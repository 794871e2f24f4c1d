#include "osc/diagnostics.h"

#include "osc/standard_output.h"

namespace osc {
inline namespace v0_3 {
namespace {

// Each line is out before the encoder goes on (standard_output.cpp).
void writeToStandardOutput(void*, DiagnosticSink::Pieces line) {
    detail::writeLineToStandardOutput(line);
}

}  // namespace

DiagnosticSink DiagnosticSink::standardOutput() noexcept {
    return {&writeToStandardOutput, nullptr};
}

}  // namespace v0_3
}  // namespace osc
