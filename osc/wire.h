// The OSC wire rules, one writer each. Every writer puts its atom at `out`,
// which must have room for it, and returns the position just past it. The
// size functions say how much room that is.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace osc::wire {

// An OSC-string always ends in 1 to 4 zero bytes, up to the next multiple of 4.
constexpr std::size_t stringSize(std::size_t textLength) {
    return (textLength & ~std::size_t{3}) + 4;
}

// Blob data is padded to a multiple of 4; whole words get no padding.
constexpr std::size_t blobSize(std::size_t dataLength) {
    return 4 + ((dataLength + 3) & ~std::size_t{3});
}

inline std::uint8_t* putUint32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
    return out + 4;
}

inline std::uint8_t* putUint64(std::uint8_t* out, std::uint64_t value) {
    putUint32(out, static_cast<std::uint32_t>(value >> 32));
    return putUint32(out + 4, static_cast<std::uint32_t>(value));
}

inline std::uint8_t* putInt32(std::uint8_t* out, std::int32_t value) {
    return putUint32(out, static_cast<std::uint32_t>(value));
}

inline std::uint8_t* putInt64(std::uint8_t* out, std::int64_t value) {
    return putUint64(out, static_cast<std::uint64_t>(value));
}

inline std::uint8_t* putFloat32(std::uint8_t* out, float value) {
    return putUint32(out, std::bit_cast<std::uint32_t>(value));
}

inline std::uint8_t* putFloat64(std::uint8_t* out, double value) {
    return putUint64(out, std::bit_cast<std::uint64_t>(value));
}

inline std::uint8_t* putZeros(std::uint8_t* out, std::size_t count) {
    if (count != 0) {
        std::memset(out, 0, count);
    }
    return out + count;
}

inline std::uint8_t* putBytes(std::uint8_t* out, std::span<const std::uint8_t> bytes) {
    return std::copy(bytes.begin(), bytes.end(), out);
}

inline std::uint8_t* putString(std::uint8_t* out, std::string_view text) {
    auto* end = putBytes(out, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return putZeros(end, stringSize(text.size()) - text.size());
}

// The caller makes sure the length fits the signed 32-bit size field.
inline std::uint8_t* putBlob(std::uint8_t* out, std::span<const std::uint8_t> data) {
    out = putUint32(out, static_cast<std::uint32_t>(data.size()));
    out = putBytes(out, data);
    return putZeros(out, blobSize(data.size()) - 4 - data.size());
}

}  // namespace osc::wire
