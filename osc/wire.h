// The OSC wire rules, one writer each. The fixed-size writers put their atom
// at `out`, which must have room for it, and return the position just past
// it. The variable-length ones write to an Out, which is either a plain
// pointer with room for the atom (PointerOut) or a PacketBuilder; an Out has
//   std::uint8_t* room(std::size_t n)   the next n (at most 8) bytes, to fill
//   void bytes(std::span<const std::uint8_t> data)
//   void zeros(std::size_t n)           n at most 4
// The size functions say how much room an atom takes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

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

// Addresses, type letters and most texts are a few bytes long, where a call
// to memcpy costs more than the copy: up to 16 bytes are copied inline by
// two overlapping loads and stores that stay inside the source.
template <std::size_t width>
void copyWord(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t word[width];
    std::memcpy(word, from, width);
    std::memcpy(to, word, width);
}

inline void copyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
    if (count >= 8 && count <= 16) {
        copyWord<8>(to, from);
        copyWord<8>(to + count - 8, from + count - 8);
    } else if (count >= 4 && count < 8) {
        copyWord<4>(to, from);
        copyWord<4>(to + count - 4, from + count - 4);
    } else if (count != 0 && count < 4) {
        to[0] = from[0];
        to[count / 2] = from[count / 2];
        to[count - 1] = from[count - 1];
    } else if (count != 0) {
        std::memcpy(to, from, count);
    }
}

inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// OSC-string: the text, then 1 to 4 zero bytes.
template <class Out>
[[gnu::always_inline]] inline void writeString(Out& out, std::string_view text) {
    out.bytes(bytesOf(text));
    out.zeros(stringSize(text.size()) - text.size());
}

// Blob: the 32-bit size, the data, 0 to 3 zero bytes. The caller makes sure
// the length fits the signed 32-bit size field.
template <class Out>
[[gnu::always_inline]] inline void writeBlob(Out& out, std::span<const std::uint8_t> data) {
    putUint32(out.room(4), static_cast<std::uint32_t>(data.size()));
    out.bytes(data);
    out.zeros(blobSize(data.size()) - 4 - data.size());
}

// An Out over memory that already has room for everything written to it.
struct PointerOut {
    std::uint8_t* at;

    std::uint8_t* room(std::size_t count) { return std::exchange(at, at + count); }
    void bytes(std::span<const std::uint8_t> data) { at = putBytes(at, data); }
    void zeros(std::size_t count) { at = putZeros(at, count); }
};

inline std::uint8_t* putString(std::uint8_t* out, std::string_view text) {
    PointerOut to{out};
    writeString(to, text);
    return to.at;
}

inline std::uint8_t* putBlob(std::uint8_t* out, std::span<const std::uint8_t> data) {
    PointerOut to{out};
    writeBlob(to, data);
    return to.at;
}

}  // namespace osc::wire
