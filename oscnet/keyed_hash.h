// A secret per table and a hash keyed with it, for the dispatcher's tables
// of registered parts and addresses, and the secret that keys the matcher's
// table of list strings: where a string lands depends on a key drawn at run
// time, so strings picked offline cannot be made to meet in one slot. Not
// installed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace osc::net {
inline namespace v0_3 {

/// A fresh secret from std::random_device, or from the clock should the
/// system have no random source; never 0.
std::uint64_t freshKey() noexcept;

/// The 128-bit product of `a` and `b`, its two halves folded into one:
/// every bit of the result depends on every bit of both. Written with
/// 32-bit halves, so that it is the same on every target, 32-bit ones too.
inline std::uint64_t foldedProductByHalves(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t aLow = a & 0xffff'ffffU, aHigh = a >> 32;
    const std::uint64_t bLow = b & 0xffff'ffffU, bHigh = b >> 32;
    const std::uint64_t lowLow = aLow * bLow;
    const std::uint64_t highLow = aHigh * bLow;
    const std::uint64_t lowHigh = aLow * bHigh;
    const std::uint64_t middle = (lowLow >> 32) + (highLow & 0xffff'ffffU) + (lowHigh & 0xffff'ffffU);
    const std::uint64_t low = (middle << 32) | (lowLow & 0xffff'ffffU);
    const std::uint64_t high = aHigh * bHigh + (highLow >> 32) + (lowHigh >> 32) + (middle >> 32);
    return low ^ high;
}

/// foldedProductByHalves(a, b), with one 64-by-64 multiply where the
/// compiler has a 128-bit type: the same value, about 90 instructions fewer
/// in a fader message's dispatch (BENCHMARKS.md, "The Server object").
inline std::uint64_t foldedProduct(std::uint64_t a, std::uint64_t b) noexcept {
#if defined(__SIZEOF_INT128__) && !defined(VANTREL_PLAIN_FORMS)
    __extension__ using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
#else
    return foldedProductByHalves(a, b);
#endif
}

/// The bytes of `text` (at most 8) as the low bytes of a word in memory
/// order, the rest zero: memcpy's result, without a call for a length the
/// compiler cannot see.
inline std::uint64_t tailWord(std::string_view text) noexcept {
    std::uint64_t word = 0;
#if defined(VANTREL_PLAIN_FORMS)
    std::memcpy(&word, text.data(), text.size());
#else
    unsigned char bytes[8] = {};
    for (std::size_t i = 0; i < text.size() && i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(text[i]);
    }
    std::memcpy(&word, bytes, 8);
#endif
    return word;
}

/// `text` hashed with `key`, eight bytes a step: each word is folded into
/// the state by a product with a multiplier drawn from the key, so how a
/// difference between two strings spreads, and whether it can cancel,
/// depends on the key and cannot be worked out offline.
inline std::uint64_t keyedHash(std::string_view text, std::uint64_t key) noexcept {
    const std::uint64_t multiplier = foldedProduct(key, 0x9e37'79b9'7f4a'7c15ULL) | 1;
    std::uint64_t state = foldedProduct(key ^ text.size(), 0xa076'1d64'78bd'642fULL);
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        state = foldedProduct(state ^ word ^ key, multiplier);
    }
    const std::uint64_t tail = tailWord(text.substr(at));
    return foldedProduct(state ^ tail ^ key, multiplier ^ 0xe703'7ed1'a0b4'28dbULL);
}

}  // namespace v0_3
}  // namespace osc::net
