// The bytes of the tests as text and back (support/receivers.h), apart from
// the receivers so that the Windows build's tests take them too.
#include <cstdint>
#include <string>

#include "support/receivers.h"

namespace testing_support {

std::string hex(const Bytes& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

Bytes fromHex(const std::string& text) {
    Bytes bytes;
    int high = -1;
    for (const char c : text) {
        int value = -1;
        if (c >= '0' && c <= '9')
            value = c - '0';
        if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        if (value < 0)
            continue;
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    return bytes;
}

}  // namespace testing_support
