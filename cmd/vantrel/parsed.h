// What the text parsers share: the result of a parse that raises no failure
// (the value, or why the text was refused) and the value of a digit.
#pragma once

namespace vantrel {

enum class ParseError { none, syntax, range };

template <class T>
struct Parsed {
    T value{};
    ParseError error = ParseError::none;
};

// The value of a digit of base 36 at most (0-9, then a-z or A-Z), or -1.
constexpr int digitValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(c | 0x20);
    if (lower >= 'a' && lower <= 'z') {
        return lower - 'a' + 10;
    }
    return -1;
}

}  // namespace vantrel
