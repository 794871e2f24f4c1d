// Packets written by hand as hex text, for the reader and framing tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library_support.h"

namespace library_tests {

using Bytes = std::vector<std::uint8_t>;

// "2f 61 00 00" and "2f610000" alike: pairs of hex digits, spaces ignored.
inline Bytes fromHex(std::string_view text) {
    auto digit = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
    Bytes bytes;
    std::uint8_t high = 0;
    bool haveHigh = false;
    for (const char c : text) {
        if (c == ' ') {
            continue;
        }
        if (haveHigh) {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit(c)));
        } else {
            high = digit(c);
        }
        haveHigh = !haveHigh;
    }
    return bytes;
}

// An OSC-string's bytes as hex, for building packets by hand: "/a" gives "2f 61 00 00".
inline std::string oscString(std::string_view text) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize((text.size() / 4 + 1) * 4, 0);
    return hex(bytes);
}

}  // namespace library_tests
