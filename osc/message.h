/// \file
/// Encoding a whole OSC message into the caller's buffer.
///
/// Thread safety: the functions here may run in any number of threads at
/// once; the lines of a shared sink may then interleave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "osc/diagnostics.h"
#include "osc/export.h"
#include "osc/types.h"

namespace osc {

/// The exact size of the packet of `message`, as ToBytes and encodeInto make
/// it. No diagnostic line is written.
VANTREL_OSC_API std::size_t packetSize(const OSCMessage& message);

/// Writes the packet of `message` at the front of `out` and returns the
/// written part: the same bytes as message.ToBytes(), with the diagnostic
/// lines given to `sink` when each argument is reached. When `out` is shorter
/// than packetSize(message), nothing is written, no line goes to the sink,
/// and the result is empty (a packet is never shorter than 8 bytes). Never
/// allocates and never throws, unless the sink does.
VANTREL_OSC_API std::span<std::uint8_t> encodeInto(const OSCMessage& message, std::span<std::uint8_t> out,
                                                   DiagnosticSink sink = DiagnosticSink::standardOutput());

}  // namespace osc
