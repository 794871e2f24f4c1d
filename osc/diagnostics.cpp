/*
 * Supplies the standard-output sink, pairing detail::writeStandardOutput with a null context
 * pointer.
 */
#include "osc/diagnostics.h"

#include "osc/detail/standard_output.h"

namespace osc {
inline namespace v0_3 {

DiagnosticSink DiagnosticSink::standardOutput() noexcept {
    return {&detail::writeStandardOutput, nullptr};
}

}  // namespace v0_3
}  // namespace osc
