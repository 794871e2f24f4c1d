// A secret per table and a hash keyed with it, for the tables that the
// matcher and the dispatcher fill with strings a peer or a program may
// choose: strings picked offline cannot be made to meet in one slot, since
// where a string lands depends on a key drawn at run time. Not installed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace osc::net {

/// A fresh secret from std::random_device, or from the clock should the
/// system have no random source; never 0.
std::uint64_t freshKey() noexcept;

/// `text` hashed with `key`, eight bytes a step. Each step is a bijection of
/// the state for a given word, so two strings meet only where their states,
/// which depend on the key, are made to cancel.
inline std::uint64_t keyedHash(std::string_view text, std::uint64_t key) noexcept {
    constexpr std::uint64_t odd = 0x9e37'79b9'7f4a'7c15ULL;
    std::uint64_t state = (key ^ text.size()) * odd;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        state = (state ^ word) * odd;
        state ^= state >> 29;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, text.data() + at, text.size() - at);
    state = (state ^ tail ^ key) * odd;
    return state ^ (state >> 32);
}

}  // namespace osc::net
