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

/// A fresh secret from std::random_device, or from the clock should the
/// system have no random source; never 0.
std::uint64_t freshKey() noexcept;

/// The 128-bit product of `a` and `b`, its two halves folded into one:
/// every bit of the result depends on every bit of both.
inline std::uint64_t foldedProduct(std::uint64_t a, std::uint64_t b) noexcept {
    __extension__ using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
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
    std::uint64_t tail = 0;
    if (at < text.size()) {
        std::memcpy(&tail, text.data() + at, text.size() - at);
    }
    return foldedProduct(state ^ tail ^ key, multiplier ^ 0xe703'7ed1'a0b4'28dbULL);
}

}  // namespace osc::net
