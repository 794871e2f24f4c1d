// What the packet reader's inline iteration and its check read with: the
// text scan a word at a time and the table of what each type tag calls for.
// Internal to the library: no interface, and may change in any release.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "osc/detail/wire.h"

namespace osc::reading {

using wire::loadUint32;
using wire::loadUint64;

// Four bytes read with the first one lowest, whatever the machine's order, so
// that the zero-byte mask below finds the first zero byte in packet order.
// One load where the machine's order is that one: the bytes put together
// one by one were not always joined into one load (BENCHMARKS.md, "One
// check of the packet").
inline std::uint32_t firstByteLowAt(const std::uint8_t* at) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t word = 0;
        std::memcpy(&word, at, sizeof word);
        return word;
    } else {
        return std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
               (std::uint32_t{at[3]} << 24);
    }
}

// Eight bytes read with the first one lowest.
inline std::uint64_t firstByteLow64At(const std::uint8_t* at) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, sizeof word);
        return word;
    } else {
        return std::uint64_t{firstByteLowAt(at)} | (std::uint64_t{firstByteLowAt(at + 4)} << 32);
    }
}

// The top bit of each zero byte of `word`: a byte that borrows when 1 is taken
// from it and had its top bit clear was 0. A borrow only runs upward, so the
// lowest bit set marks the first zero byte exactly (bits above it may not).
// Texts in a packet are short and start on word boundaries, so a word a step
// beats a call of strlen.
constexpr std::uint32_t zeroBytes(std::uint32_t word) noexcept {
    return (word - 0x0101'0101U) & ~word & 0x8080'8080U;
}

// zeroBytes of eight bytes.
constexpr std::uint64_t zeroBytes64(std::uint64_t word) noexcept {
    return (word - 0x0101'0101'0101'0101U) & ~word & 0x8080'8080'8080'8080U;
}

// Where the first zero byte of a non-zero mask of zeroBytes lies, 0 to 3.
constexpr std::size_t firstZeroByte(std::uint32_t zeros) noexcept {
    return static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
}

// The length of the OSC-string at `at` in a checked packet, whose zero byte
// lies in one of its whole words.
inline std::size_t textLengthAt(const std::uint8_t* at) noexcept {
    for (std::size_t word = 0;; word += 4) {
        if (const auto zeros = zeroBytes(firstByteLowAt(at + word)); zeros != 0) {
            return word + firstZeroByte(zeros);
        }
    }
}

inline std::string_view textAt(const std::uint8_t* at) noexcept {
    return {reinterpret_cast<const char*>(at), textLengthAt(at)};
}

// Whether the `available` bytes at `at` start as a bundle: the OSC-string
// "#bundle" first.
inline bool startsBundle(const std::uint8_t* at, std::size_t available) noexcept {
    return available >= wire::bundleHeader.size() &&
           std::memcmp(at, wire::bundleHeader.data(), wire::bundleHeader.size()) == 0;
}

// What each type-tag byte calls for: a fixed number of data bytes (0 to 8),
// an OSC-string, a blob, an array bracket, or nothing this reader knows. A
// table, so that the check needs no switch per tag.
enum AtomKind : std::uint8_t { stringAtom = 0xf0, blobAtom, arrayOpen, arrayClose, unknownAtom };

inline constexpr std::array<std::uint8_t, 256> atomKinds = [] {
    std::array<std::uint8_t, 256> kinds{};
    kinds.fill(unknownAtom);
    const auto set = [&kinds](std::string_view tags, std::uint8_t kind) {
        for (const char tag : tags) {
            kinds[static_cast<unsigned char>(tag)] = kind;
        }
    };
    set("ifcrm", 4);
    set("hdt", 8);
    set("TFNI", 0);
    set("sS", stringAtom);
    set("b", blobAtom);
    set("[", arrayOpen);
    set("]", arrayClose);
    return kinds;
}();

constexpr std::uint8_t kindOf(char tag) noexcept {
    return atomKinds[static_cast<unsigned char>(tag)];
}

// The size of the OSC-string at `at` in a checked packet, its padding
// included, found by the last byte of each word: in a checked packet it is
// zero in the text's last word only (the text's zero byte or padding), and
// no earlier word holds a zero byte at all. A byte a word, with no search
// for where the text ends within its last word (the fader message's read in
// 227 instructions against 236 for the plain form, the two-message bundle's
// in 334 against 396 with its elements' texts, BENCHMARKS.md, "One check of
// the packet").
inline std::size_t checkedStringSizeAt(const std::uint8_t* at) noexcept {
    std::size_t size = 4;
    while (at[size - 1] != 0) {
        size += 4;
    }
    return size;
}

// The plain form of checkedStringSizeAt.
inline std::size_t checkedStringSizePlainAt(const std::uint8_t* at) noexcept {
    return wire::stringSize(textLengthAt(at));
}

#if defined(VANTREL_PLAIN_FORMS)
inline constexpr bool useLastByteStringSize = false;
#else
inline constexpr bool useLastByteStringSize = true;
#endif

// The size of the OSC-string at `at` in a checked packet, for a bundle
// element's texts.
inline std::size_t elementStringSizeAt(const std::uint8_t* at) noexcept {
    return useLastByteStringSize ? checkedStringSizeAt(at) : checkedStringSizePlainAt(at);
}

// The length of the OSC-string at `at` in a checked packet, whose padded
// size ends at `next`: its zero byte lies in the word before `next`, so the
// length needs that word alone (the plain form searches from `at`).
inline std::size_t elementTextLength(const std::uint8_t* at, const std::uint8_t* next) noexcept {
    if constexpr (!useLastByteStringSize) {
        return textLengthAt(at);
    }
    const std::uint8_t* last = next - 4;
    return static_cast<std::size_t>(last - at) + firstZeroByte(zeroBytes(firstByteLowAt(last)));
}

// The iteration tests for f and i, the most common tags, before it looks
// a tag up: a caller's test of the tag then merges with it (the fader
// message's read in 227 instructions against 243, the two-message bundle's
// in 334 against 351, BENCHMARKS.md, "One check of the packet").
#if defined(VANTREL_PLAIN_FORMS)
inline constexpr bool commonTagsFirst = false;
#else
inline constexpr bool commonTagsFirst = true;
#endif

// The size of the atom of `tag` at `data` in a checked packet.
inline std::size_t atomSizeAt(char tag, const std::uint8_t* data) noexcept {
    const auto kind = kindOf(tag);
    if (kind <= 8) {
        return kind;
    }
    if (kind == stringAtom) {
        return useLastByteStringSize ? checkedStringSizeAt(data) : checkedStringSizePlainAt(data);
    }
    if (kind == blobAtom) {
        return wire::blobSize(loadUint32(data));
    }
    return 0;  // brackets
}

}  // namespace osc::reading
