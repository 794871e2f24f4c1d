// The OSC wire rules, stated once for the encoder, the writer, the reader and
// the framing: the size rules, the big-endian loads and stores, the float bit
// patterns. Every writer puts its atom at `out`, which its caller has made
// sure holds the whole atom, and returns the position just past it.
// Internal to the library: no interface, and may change in any release. It
// is installed only because public inline code may come to use it.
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

// The size field of a blob is a signed 32-bit integer.
inline constexpr std::size_t maxBlobData = 0x7fff'ffff;

// A bundle starts with the OSC-string "#bundle" and its 64-bit time tag.
inline constexpr std::string_view bundleHeader{"#bundle\0", 8};
inline constexpr std::size_t bundlePreambleSize = 16;

// The bit pattern of a float, read from where the value is held: a copy
// through the x87 registers of a 32-bit x86 build would quiet a signalling NaN.
inline std::uint32_t float32Bits(const float& number) {
    std::uint32_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    return bits;
}

inline std::uint64_t float64Bits(const double& number) {
    std::uint64_t bits;
    std::memcpy(&bits, &number, sizeof bits);
    return bits;
}

// Big-endian loads, whatever the machine's order.
inline std::uint32_t loadUint32(const std::uint8_t* at) noexcept {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
           std::uint32_t{at[3]};
}

inline std::uint64_t loadUint64(const std::uint8_t* at) noexcept {
    return (std::uint64_t{loadUint32(at)} << 32) | loadUint32(at + 4);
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

// Red, green, blue, alpha, one byte each.
inline std::uint8_t* putColor(std::uint8_t* out, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                              std::uint8_t a) {
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
    return out + 4;
}

inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::uint8_t* putBytes(std::uint8_t* out, std::span<const std::uint8_t> bytes) {
    return std::copy(bytes.begin(), bytes.end(), out);
}

// OSC-string: the text, then 1 to 4 zero bytes. The last word of the atom
// is cleared first and the text copied over it, so the padding is one store.
inline std::uint8_t* putString(std::uint8_t* out, std::string_view text) {
    const std::size_t size = stringSize(text.size());
    putUint32(out + size - 4, 0);
    putBytes(out, bytesOf(text));
    return out + size;
}

// Blob: the 32-bit size, the data, 0 to 3 zero bytes, padding first as in
// putString. The caller makes sure the length fits the size field.
inline std::uint8_t* putBlob(std::uint8_t* out, std::span<const std::uint8_t> data) {
    const std::size_t size = blobSize(data.size());
    putUint32(out + size - 4, 0);
    putUint32(out, static_cast<std::uint32_t>(data.size()));
    putBytes(out + 4, data);
    return out + size;
}

}  // namespace osc::wire
