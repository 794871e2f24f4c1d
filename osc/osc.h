/// \file
/// The atom encoders and the argument data of an OSC message.
///
/// Thread safety: every function here may run in any number of threads at
/// once; the lines of a shared sink may then interleave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "osc/diagnostics.h"
#include "osc/export.h"
#include "osc/types.h"

namespace osc {

// Each encoder returns a new byte list and leaves its input unchanged.

/// The text's bytes and 1 to 4 zero bytes, up to the next multiple of 4.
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
/// given to `sink` when it is reached.
VANTREL_OSC_API Bytes argsToBuffer(std::span<const OSCArg> args,
                                   DiagnosticSink sink = DiagnosticSink::standardOutput());

/// How many bytes argsToBuffer(args) returns.
VANTREL_OSC_API std::size_t argsSize(std::span<const OSCArg> args);

/// Writes what argsToBuffer(args) returns at the front of `out` and returns
/// the written part. When `out` is shorter than argsSize(args), nothing is
/// written, no line goes to the sink, and the result is empty (as it is for
/// arguments without data: argsSize tells the two apart). Never allocates.
VANTREL_OSC_API std::span<std::uint8_t> writeArgs(std::span<std::uint8_t> out, std::span<const OSCArg> args,
                                                  DiagnosticSink sink = DiagnosticSink::standardOutput());

}  // namespace osc
