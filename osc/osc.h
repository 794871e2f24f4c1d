// The atom encoders and the argument data of an OSC message.
//
// The original encoding layer: the atom functions (*ToOSCBytes) and
// argsToBuffer, with their letter table and their diagnostic lines on
// standard output, are fixed: their names, bytes and standard-output lines
// do not change. argsToBuffer keeps writing its diagnostic lines to
// standard output unless it is given another sink. argsSize and writeArgs
// are newer calls of the one convention, which discard diagnostics unless
// given a sink.
//
// Thread safety: every call reads only its arguments and writes only its
// result, `out` and the sink; any of them may run on any threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "osc/diagnostics.h"
#include "osc/error.h"
#include "osc/export.h"
#include "osc/types.h"

namespace osc {
inline namespace v0_3 {

// Each encoder returns a new byte list and leaves its input unchanged.

/// The text's bytes and 1 to 4 zero bytes, up to the next multiple of 4.
/// Throws std::length_error for a text so long that its padded size would
/// not fit in std::size_t, and std::bad_alloc when memory runs out.
VANTREL_OSC_API Bytes stringToOSCBytes(std::string_view rawString);
/// Two's complement, big-endian: 4 bytes.
VANTREL_OSC_API Bytes int32ToOSCBytes(std::int32_t number);
/// Two's complement, big-endian: 8 bytes.
VANTREL_OSC_API Bytes int64ToOSCBytes(std::int64_t number);
/// IEEE 754 bit pattern, big-endian, bit for bit (NaN payloads and -0 pass): 4 bytes.
VANTREL_OSC_API Bytes float32ToOSCBytes(float number);
/// IEEE 754 bit pattern, big-endian, bit for bit: 8 bytes.
VANTREL_OSC_API Bytes float64ToOSCBytes(double number);
/// The blob: a 32-bit size, the data, 0 to 3 zero bytes. Data of 2^31 bytes or
/// more has no valid size field, so it gives an empty byte list.
VANTREL_OSC_API Bytes byteArrayToOSCBytes(std::span<const std::uint8_t> bytes);
/// The bytes r, g, b, a.
VANTREL_OSC_API Bytes colorToOSCBytes(OSCColor color);

/// The argument data of `args` in list order, the atom that each type letter
/// calls for; every argument whose data is left out gets one diagnostic line,
/// given to `sink` when it is reached (by default, standard output).
VANTREL_OSC_API Bytes argsToBuffer(std::span<const OSCArg> args,
                                   DiagnosticSink sink = DiagnosticSink::standardOutput());

/// How many bytes argsToBuffer(args) returns.
VANTREL_OSC_API std::size_t argsSize(std::span<const OSCArg> args) noexcept;

/// Writes what argsToBuffer(args) returns at the front of `out` and returns
/// the written part, which is empty for arguments without data. Diagnostic
/// lines are discarded. When `out` is shorter than argsSize(args), the error
/// is bufferTooSmall (Offset: out.size(), where the output stopped fitting;
/// Needed: argsSize(args)) and nothing is written. Never allocates and never
/// throws.
VANTREL_OSC_API Result<std::span<std::uint8_t>> writeArgs(std::span<const OSCArg> args,
                                                          std::span<std::uint8_t> out) noexcept;
/// As above, with each diagnostic line given to `sink` when its argument is
/// reached; no line goes to the sink when the data does not fit. Throws only
/// what the sink throws.
VANTREL_OSC_API Result<std::span<std::uint8_t>> writeArgs(std::span<const OSCArg> args, DiagnosticSink sink,
                                                          std::span<std::uint8_t> out);

}  // namespace v0_3
}  // namespace osc
