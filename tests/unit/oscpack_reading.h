// What oscpack makes of a packet, every value read, in the words of the
// reader's differential test: kept apart from this library's headers, since
// oscpack declares its own types in namespace osc.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace testing_support {

// The numbers and bytes of both readings' words, written the same way.
inline std::string format(const char* pattern, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

inline std::string hexWord(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const auto byte : bytes) {
        text += format("%02x", byte);
    }
    return text;
}

// oscpack checks neither that a string ends before the packet does nor that a
// blob's size stays inside it: such values are not read, only marked.
inline constexpr const char* pastTheEnd = "<past the end>";

// oscpack's reading of the packet, or nothing when it refuses it (by any
// exception on the way).
std::optional<std::string> readWithOscpack(std::span<const std::uint8_t> packet);

}  // namespace testing_support
