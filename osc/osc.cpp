/*
 * Encodes single OSC values and whole argument lists. Each call settles the size first, then lets
 * a wire or detail writer fill storage of that size. The functions that return Bytes allocate
 * through built, while writeArgs fills the caller's span and reports a short one as an error. No
 * state is kept between calls.
 */
#include "osc/osc.h"

#include <cstddef>
#include <stdexcept>

#include "osc/detail/argtable.h"
#include "osc/detail/wire.h"

namespace osc {
inline namespace v0_3 {
namespace {

// A new byte list of exactly `size` bytes, filled by `put`.
template <class Put>
Bytes built(std::size_t size, Put put) {
    Bytes bytes(size);
    // The writer gets a bare pointer without a length, so the size given to built must match what
    // it writes.
    put(bytes.data());
    return bytes;
}

}  // namespace

std::size_t argsSize(std::span<const OSCArg> args) noexcept {
    return detail::argsSizeOf(args);
}

Result<std::span<std::uint8_t>> writeArgs(std::span<const OSCArg> args,
                                          std::span<std::uint8_t> out) noexcept {
    return writeArgs(args, DiagnosticSink::discard(), out);
}

Result<std::span<std::uint8_t>> writeArgs(std::span<const OSCArg> args, DiagnosticSink sink,
                                          std::span<std::uint8_t> out) {
    const std::size_t size = detail::argsSizeOf(args);
    if (out.size() < size) {
        return Error{ErrorCode::bufferTooSmall, out.size(), size};
    }
    // The size is already fixed here, so args must not change while the sink is being called.
    detail::writeArgsAt(out.data(), args, sink);
    return out.first(size);
}

Bytes argsToBuffer(std::span<const OSCArg> args, DiagnosticSink sink) {
    // Capturing by reference works because built calls the lambda before it returns.
    return built(detail::argsSizeOf(args), [&](std::uint8_t* out) { detail::writeArgsAt(out, args, sink); });
}

Bytes stringToOSCBytes(std::string_view rawString) {
    // No text is that long; saying so keeps the padded size from wrapping.
    if (rawString.size() > static_cast<std::size_t>(PTRDIFF_MAX) - 4) {
        throw std::length_error("text too long for an OSC-string");
    }
    // At least one zero byte always follows the text, so 3 bytes of text take 4 and 4 take 8.
    return built(wire::stringSize(rawString.size()),
                 [&](std::uint8_t* out) { wire::putString(out, rawString); });
}

Bytes int32ToOSCBytes(std::int32_t number) {
    return built(4, [&](std::uint8_t* out) { wire::putInt32(out, number); });
}

Bytes int64ToOSCBytes(std::int64_t number) {
    return built(8, [&](std::uint8_t* out) { wire::putInt64(out, number); });
}

// The bit patterns are taken where the value is held (wire::float32Bits).
Bytes float32ToOSCBytes(float number) {
    const auto bits = wire::float32Bits(number);
    return built(4, [bits](std::uint8_t* out) { wire::putUint32(out, bits); });
}

Bytes float64ToOSCBytes(double number) {
    const auto bits = wire::float64Bits(number);
    return built(8, [bits](std::uint8_t* out) { wire::putUint64(out, bits); });
}

Bytes byteArrayToOSCBytes(std::span<const std::uint8_t> bytes) {
    // The empty list cannot be mistaken for a blob without data, which still encodes as a 4-byte
    // size field of zero.
    if (bytes.size() > wire::maxBlobData) {
        return {};
    }
    return built(wire::blobSize(bytes.size()), [&](std::uint8_t* out) { wire::putBlob(out, bytes); });
}

Bytes colorToOSCBytes(OSCColor color) {
    return built(4, [&](std::uint8_t* out) { wire::putColor(out, color.r, color.g, color.b, color.a); });
}

}  // namespace v0_3
}  // namespace osc
