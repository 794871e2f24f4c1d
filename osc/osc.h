// The atom encoders and the argument data of an OSC message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "osc/types.h"

namespace osc {

// Each encoder returns a new byte list and leaves its input unchanged.

// The text's bytes and 1 to 4 zero bytes, up to the next multiple of 4.
Bytes stringToOSCBytes(std::string_view rawString);
// Two's complement, big-endian: 4 bytes.
Bytes int32ToOSCBytes(std::int32_t number);
// Two's complement, big-endian: 8 bytes.
Bytes int64ToOSCBytes(std::int64_t number);
// IEEE 754 bit pattern, big-endian, bit for bit (NaN payloads and -0 pass): 4 bytes.
Bytes float32ToOSCBytes(float number);
// IEEE 754 bit pattern, big-endian, bit for bit: 8 bytes.
Bytes float64ToOSCBytes(double number);
// The blob: a 32-bit size, the data, 0 to 3 zero bytes. Data of 2^31 bytes or
// more has no valid size field, so it gives an empty byte list.
Bytes byteArrayToOSCBytes(std::span<const std::uint8_t> bytes);
// The bytes r, g, b, a.
Bytes colorToOSCBytes(OSCColor color);

// The argument data of `args` in list order, the atom that each type letter
// calls for; every argument whose data is left out gets one diagnostic line on
// standard output, written when it is reached.
Bytes argsToBuffer(std::span<const OSCArg> args);

// The lines that report an argument left out of the packet.
namespace diagnostics {
inline constexpr std::string_view integerMismatch = "OSC arg had integer type but non-integer value.\n";
inline constexpr std::string_view floatMismatch = "OSC arg had float type but non-float value.\n";
inline constexpr std::string_view stringMismatch = "OSC arg had string type but non-string value.\n";
inline constexpr std::string_view blobMismatch = "OSC arg had blob type but non-blob value.\n";
inline constexpr std::string_view colorMismatch = "OSC arg had color type but non-color value.\n";
inline constexpr std::string_view blobTooLarge =
    "OSC arg had blob type but blob too large (2147483648 bytes or more).\n";
inline constexpr std::string_view unhandledPrefix = "unhandled osc type: ";
inline constexpr std::string_view unhandledSuffix = ".\n";
}  // namespace diagnostics

// The building blocks of ToBytes, for callers that own their buffer.

// How many bytes argsToBuffer(args) returns.
std::size_t argsSize(std::span<const OSCArg> args);
// Writes the argument data at `out` (which has argsSize(args) bytes of room)
// and the diagnostic lines to `diagnosticFd`; returns the end of the data.
std::uint8_t* writeArgs(std::uint8_t* out, std::span<const OSCArg> args, int diagnosticFd);

}  // namespace osc
