// Whether an address holds a byte that makes it a pattern, for the
// dispatcher's first look at every message it is given. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace osc::net {
inline namespace v0_3 {

/// Whether the dispatcher scans short addresses eight bytes a step
/// (hasPatternByteByWords) rather than with four searches: 25 instructions
/// fewer a fader message (BENCHMARKS.md, "The Server object").
#if defined(VANTREL_PLAIN_FORMS)
inline constexpr bool scanWordsAtATime = false;
#else
inline constexpr bool scanWordsAtATime = true;
#endif

/// Whether `address` holds "*", "?", "[" or "{": four searches by
/// std::string_view::find, each a vectorised scan, so that a datagram-sized
/// address costs little (a byte loop took 850,000 instructions at 65,499
/// bytes). The plain form, and the way of long addresses.
inline bool hasPatternBytePlain(std::string_view address) noexcept {
    return address.find('*') != std::string_view::npos || address.find('?') != std::string_view::npos ||
           address.find('[') != std::string_view::npos || address.find('{') != std::string_view::npos;
}

/// The bytes of `word` equal to `byte`, as its top bit; exact for whether
/// there is one (the borrow of a lower match may mark a byte above it, never
/// a word without a match).
inline std::uint64_t bytesEqual(std::uint64_t word, unsigned char byte) noexcept {
    constexpr std::uint64_t ones = 0x0101'0101'0101'0101ULL;
    const std::uint64_t differs = word ^ (ones * byte);
    return (differs - ones) & ~differs & (ones << 7);
}

/// The same answer as hasPatternBytePlain, eight bytes a step: each word
/// tested for the four bytes at once, the last word overlapping the one
/// before it, and a byte at a time below eight bytes.
inline bool hasPatternByteByWords(std::string_view address) noexcept {
    const std::size_t size = address.size();
    if (size < 8) {
        for (const char c : address) {
            if (c == '*' || c == '?' || c == '[' || c == '{') {
                return true;
            }
        }
        return false;
    }
    const auto marks = [&address](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, address.data() + at, 8);
        return bytesEqual(word, '*') | bytesEqual(word, '?') | bytesEqual(word, '[') | bytesEqual(word, '{');
    };
    std::uint64_t found = marks(size - 8);
    for (std::size_t at = 0; at + 8 < size && found == 0; at += 8) {
        found = marks(at);
    }
    return found != 0;
}

/// Whether `address` holds a byte that makes a pattern: short addresses by
/// words, longer ones (where memchr's vector loop is cheaper) by searches.
inline bool hasPatternByte(std::string_view address) noexcept {
    if (scanWordsAtATime && address.size() <= 256) {
        return hasPatternByteByWords(address);
    }
    return hasPatternBytePlain(address);
}

}  // namespace v0_3
}  // namespace osc::net
