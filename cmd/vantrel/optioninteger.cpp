/*
 * Reads an option's text as a 32-bit integer in two steps: the sign and base prefix are split off,
 * then the magnitude is built digit by digit, with underscores and range checked on the way. An
 * error comes back as a code beside the value 0, and optionIntegerReason() puts that code into
 * words.
 */
#include "cmd/vantrel/optioninteger.h"

#include "cmd/vantrel/output.h"

namespace vantrel {
namespace {

struct Literal {
    bool negative = false;
    unsigned base = 10;
    bool prefixed = false;  // "0x", "0o" or "0b": an underscore may follow at once
    std::string_view digits;
};

Literal splitLiteral(std::string_view text) {
    Literal literal;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        literal.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.size() >= 2 && text[0] == '0') {
        // Setting bit 0x20 makes an ASCII capital small, so "0X" is read like "0x".
        switch (text[1] | 0x20) {
            case 'x':
                literal.base = 16, literal.prefixed = true;
                break;
            case 'o':
                literal.base = 8, literal.prefixed = true;
                break;
            case 'b':
                literal.base = 2, literal.prefixed = true;
                break;
            default:
                // A plain leading zero means octal and stays among the digits: "010" is 8, and in
                // "0_7" the zero is the digit that the underscore needs before it.
                literal.base = 8;
                break;
        }
        if (literal.prefixed) {
            text.remove_prefix(2);
        }
    }
    literal.digits = text;
    return literal;
}

}  // namespace

Parsed<std::int32_t> readOptionInteger(std::string_view text) {
    const Literal literal = splitLiteral(text);
    // The most negative value has the largest magnitude; anything beyond it
    // cannot be in range whatever the sign.
    constexpr std::uint64_t largestMagnitude = std::uint64_t{1} << 31;
    std::uint64_t magnitude = 0;
    bool digitBefore = literal.prefixed;  // a prefix counts as a digit before an underscore
    bool sawDigit = false;
    for (const char c : literal.digits) {
        if (c == '_') {
            // "0x_1" and "1_0" pass, while "_1" and "1__0" are refused.
            if (!digitBefore) {
                return {0, ParseError::syntax};
            }
            digitBefore = false;
            continue;
        }
        const int digit = digitValue(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= literal.base) {
            return {0, ParseError::syntax};
        }
        magnitude = magnitude * literal.base + static_cast<unsigned>(digit);
        // Checked after each digit, so the magnitude is at most 2^31 before the next step and 64
        // bits cannot overflow. It also means that "9999999999z" is a range error: the loop ends
        // before it reaches the "z".
        if (magnitude > largestMagnitude) {
            return {0, ParseError::range};
        }
        digitBefore = true;
        sawDigit = true;
    }
    // Refuses text without digits (empty, a lone sign, a bare "0x") and a trailing underscore, as
    // in "1_".
    if (!sawDigit || !digitBefore) {
        return {0, ParseError::syntax};
    }
    // 2147483648 gets through the loop but fits only with a minus sign.
    if (!literal.negative && magnitude == largestMagnitude) {
        return {0, ParseError::range};
    }
    // Negated in 64 bits, since 2^31 itself has no int32 value.
    const auto value =
        literal.negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return {static_cast<std::int32_t>(value), ParseError::none};
}

std::string optionIntegerReason(std::string_view text, ParseError error) {
    std::string reason = "parse int32 ";
    reason += quote(text);
    reason += error == ParseError::range ? ": value out of range" : ": invalid syntax";
    return reason;
}

}  // namespace vantrel
