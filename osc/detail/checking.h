// What readPacket's check reads a message's head with, and its plain form,
// for the tests that hold the check's quicker steps to the same results.
// Internal to the library: not installed, no interface, and may change in
// any release.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "osc/detail/reading.h"
#include "osc/reader.h"

namespace osc::reading {

// A message's two texts, its address and its type-tag string, found from
// one mask of the zero bytes of its first 32 bytes, where both end within
// them: most addresses are short. Where they do not, the word-at-a-time
// steps find them (the fader message's read in 227 instructions against
// 239, the two-message bundle's in 334 against 383, BENCHMARKS.md, "One
// check of the packet").
#if defined(VANTREL_PLAIN_FORMS)
inline constexpr bool useHeadMask = false;
#else
inline constexpr bool useHeadMask = true;
#endif

// The first byte of a message's head that may be looked at as one mask.
inline constexpr std::size_t headMaskSize = 32;

// The zero bytes of the first min(size, 32) of the `size` >= 16 bytes at
// `at`: bit i set where byte i is zero, every bit from min(size, 32) on
// clear. Two sixteen-byte steps, the second ending at the 32nd byte or at
// the last, so that nothing past the bytes is read. This form eight bytes
// at a time, for machines without SSE2: each zero byte's top bit exactly
// (no borrow runs between bytes), then the eight top bits gathered into one
// byte, the first byte lowest.
inline std::uint64_t headZeroMaskWords(const std::uint8_t* at, std::size_t size) noexcept {
    const auto zerosOf8 = [](const std::uint8_t* from) {
        const std::uint64_t word = firstByteLow64At(from);
        const std::uint64_t low7 = 0x7f7f'7f7f'7f7f'7f7fU;
        const std::uint64_t tops = ~(((word & low7) + low7) | word | low7);
        return ((tops >> 7) * 0x0102'0408'1020'4080U) >> 56;
    };
    const auto zerosOf = [zerosOf8](const std::uint8_t* from) {
        return zerosOf8(from) | (zerosOf8(from + 8) << 8);
    };
    const std::size_t second = (size < headMaskSize ? size : headMaskSize) - 16;
    return zerosOf(at) | (zerosOf(at + second) << second);
}

inline std::uint64_t headZeroMask(const std::uint8_t* at, std::size_t size) noexcept {
#if defined(__SSE2__)
    const auto zerosOf = [](const std::uint8_t* from) {
        const auto bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        return std::uint64_t{
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())))};
    };
    const std::size_t second = (size < headMaskSize ? size : headMaskSize) - 16;
    return zerosOf(at) | (zerosOf(at + second) << second);
#else
    return headZeroMaskWords(at, size);
#endif
}

// Where a message's parts lie, as offsets from its first byte: the ",",
// the end of the type tags and the data.
struct MessageHead {
    std::size_t tagString = 0;
    std::size_t tagsEnd = 0;
    std::size_t data = 0;
};

// Where a message's head was found to keep every rule (`found`), or not.
struct FoundHead {
    MessageHead head;
    bool found = false;
};

// The head of the message of `size` >= 16 bytes at `at` when both of its
// texts end within its first 32 bytes and keep every rule there: each ends
// in a zero byte padded with zeros to its word, and the second starts with
// ",". Not found means only that the word-at-a-time check must decide.
// The padding of both texts is checked at once: no zero byte before the
// data is followed by a byte that is not zero within its word.
inline FoundHead headAt(const std::uint8_t* at, std::size_t size) noexcept {
    const auto zeros = headZeroMask(at, size);
    if (zeros == 0) {
        return {};
    }
    const auto addressLength = static_cast<unsigned>(std::countr_zero(zeros));
    const unsigned tagString = (addressLength | 3U) + 1;  // at most 32: the shift below stays in range
    // A zero byte at or after the ",", within the mask, ends the tags.
    const auto tagZeros = zeros >> tagString;
    if (tagZeros == 0 || at[tagString] != ',') {
        return {};
    }
    const unsigned tagsEnd = tagString + static_cast<unsigned>(std::countr_zero(tagZeros));
    const unsigned data = (tagsEnd | 3U) + 1;
    // A bit past the mask's 32, so that the count needs no case for none.
    // The bits past the bytes are clear: a word of the tags' padding that
    // runs past them shows here as a zero byte before one that is not.
    const auto zeroBeforeByte = (zeros & ~(zeros >> 1) & 0x7777'7777U) | (std::uint64_t{1} << headMaskSize);
    if (static_cast<unsigned>(std::countr_zero(zeroBeforeByte)) < data) {
        return {};
    }
    return {{tagString, tagsEnd, data}, true};
}

// readPacket's one check with its texts read four bytes a step; readPacket
// gives the same result for every packet.
VANTREL_OSC_API Result<PacketView> readPacketPlain(std::span<const std::uint8_t> bytes,
                                                   ReadLimits limits = {}) noexcept;

}  // namespace osc::reading
