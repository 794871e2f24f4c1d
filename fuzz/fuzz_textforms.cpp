// The argument text forms on any text, each parser held against a reading of
// its own: integers against a digit-by-digit model, decimal floats against
// the C library's correctly rounded strtof/strtod (underscores removed),
// hexadecimal floats against exact integer rounding, and hex byte texts
// against re-encoding. The throwing parsers must agree with the checked ones.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/vantrel/failure.h"
#include "cmd/vantrel/output.h"
#include "cmd/vantrel/textforms.h"
#include "fuzz/finding.h"

namespace {

using vantrel::ParseError;

// Quotes the text with the same vantrel::quote that checkThrowingAgrees looks for in failure
// texts. It does not return, so code after a failed check may rely on the condition having held.
[[noreturn]] void fail(const char* what, std::string_view text, const std::string& detail = {}) {
    fuzzing::fail(std::string(what) + " for " + vantrel::quote(text) + " " + detail);
}

void check(bool holds, const char* what, std::string_view text, const std::string& detail = {}) {
    if (!holds) {
        fail(what, text, detail);
    }
}

// The two refusal wordings are also test data: checkThrowingAgrees requires a failure text to end
// with exactly this string, so a change of wording here has to match the parsers' own. The final
// return is reached only by a value outside the enumerators.
const char* name(ParseError error) {
    switch (error) {
        case ParseError::none:
            return "accepted";
        case ParseError::syntax:
            return "invalid syntax";
        case ParseError::range:
            return "value out of range";
    }
    return "?";
}

// Compares byte ranges instead of calling std::isdigit, which is undefined for negative char
// values, and fuzz input holds any byte.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `text` is lowered, so `word` must be given in lower case. Comparing the sizes first keeps
// std::equal from reading past the end of `word`.
bool equalsIgnoringCase(std::string_view text, std::string_view word) {
    return text.size() == word.size() &&
           std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) { return lower(a) == b; });
}

// --- integers -------------------------------------------------------------

struct IntegerModel {
    ParseError error = ParseError::none;
    std::int64_t value = 0;
};

// Sign, then digits read left to right; the magnitude read so far may not
// pass 2^bits - 1, and a byte that is not a digit is a syntax error.
IntegerModel integerModel(std::string_view text, int bits) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        ++i;
    }
    // Catches both the empty text and a sign with nothing after it.
    if (i == text.size()) {
        return {ParseError::syntax};
    }
    // The limit is the unsigned maximum of the width, since the signed range is applied only after
    // the last digit. At 64 bits the shift would be undefined, hence the separate case.
    const std::uint64_t limit = bits == 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        // The first error from the left wins. At 32 bits "4294967296x" is a range error, because
        // the 6 passes the limit before the x is seen, while "4294967295x" is a syntax error.
        if (!isDigit(text[i])) {
            return {ParseError::syntax};
        }
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tests magnitude * 10 + digit > limit without computing it, as the product could wrap at
        // 64 bits.
        if (magnitude > (limit - digit) / 10) {
            return {ParseError::range};
        }
        magnitude = magnitude * 10 + digit;
    }
    // The negative side reaches one further than the positive: at 32 bits "-2147483648" is
    // accepted and "2147483648" is a range error.
    const std::uint64_t largest = std::uint64_t{1} << (bits - 1);
    if (negative ? magnitude > largest : magnitude >= largest) {
        return {ParseError::range};
    }
    // Negates in unsigned arithmetic, where the least 64-bit integer, whose magnitude has no
    // positive signed counterpart, causes no overflow.
    const auto value = negative ? 0 - magnitude : magnitude;
    return {ParseError::none, static_cast<std::int64_t>(value)};
}

// The number that an accepted integer text names, as it prints: no plus
// sign, no leading zeros, no minus before zero.
std::string canonicalDigits(std::string_view text) {
    // Needs a text that is not empty. checkInteger calls this only after the parser and the model
    // have both accepted the text, and the model refuses an empty one.
    const bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-') {
        text.remove_prefix(1);
    }
    // Stops at the last digit, so "000" becomes "0" and not an empty text. "-007" gives "-7", and
    // "-0" gives "0".
    while (text.size() > 1 && text[0] == '0') {
        text.remove_prefix(1);
    }
    return (negative && text != "0" ? "-" : "") + std::string(text);
}

// `error` is the checked parser's verdict on the same text. Only vantrel::Failure counts as a
// refusal; an exception of another type leaves this function uncaught.
template <class Throwing>
void checkThrowingAgrees(std::string_view text, ParseError error, Throwing parse) {
    try {
        parse(text);
        check(error == ParseError::none, "the throwing parser accepts", text, name(error));
    } catch (const vantrel::Failure& failure) {
        check(error != ParseError::none, "the throwing parser refuses", text, failure.text());
        const std::string& message = failure.text();
        check(message.find(vantrel::quote(text)) != std::string::npos, "failure text lacks the quoted text",
              text, message);
        // The check that opens this handler has ruled out `none`, so the name is one of the
        // refusal reasons.
        const std::string_view reason = name(error);
        check(message.size() >= reason.size() && message.ends_with(reason), "failure text's reason", text,
              message);
    }
}

// The verdicts are compared first, and what follows builds on their agreement. The value is then
// checked by printing it and comparing with the text's own digits, which involves no second
// conversion to a number.
void checkInteger(std::string_view text, int bits) {
    const auto parsed = vantrel::readInteger(text, bits);
    const IntegerModel model = integerModel(text, bits);
    const std::string widthText = bits == 32 ? " (32 bits)" : " (64 bits)";
    check(parsed.error == model.error, "integer verdict", text,
          std::string(name(parsed.error)) + " instead of " + name(model.error) + widthText);
    if (bits == 32) {
        checkThrowingAgrees(text, parsed.error, vantrel::parseInt32);
    } else {
        checkThrowingAgrees(text, parsed.error, vantrel::parseInt64);
    }
    if (parsed.error != ParseError::none) {
        return;
    }
    // readInteger returns the same type for both widths, so a 32-bit result has to be shown to lie
    // inside the narrower range.
    if (bits == 32) {
        check(parsed.value >= INT32_MIN && parsed.value <= INT32_MAX, "accepted and out of range", text);
    }
    // The longest 64-bit integer, "-9223372036854775808", takes 20 characters, and to_chars writes
    // no terminator, so the end pointer bounds the text.
    char printed[24];
    const auto end = std::to_chars(printed, printed + sizeof printed, parsed.value).ptr;
    check(std::string_view(printed, end) == canonicalDigits(text), "integer prints back as", text,
          std::string(printed, end) + widthText);
}

// --- floats ---------------------------------------------------------------

enum class FloatForm { invalid, number, infinity, nan };

// A default-constructed value is the invalid form, which is what floatText returns for a syntax
// error. For a number, `digits` keeps the sign and any "0x" prefix, and the conversions read the
// sign from there.
struct FloatText {
    FloatForm form = FloatForm::invalid;
    bool negative = false;
    std::string digits;  // the number without its underscores
    bool hex = false;
};

// Underscores stand only between two digits of their section, or right
// after the "0x" prefix before a digit.
std::optional<std::string> withoutUnderscores(std::string_view text, std::size_t prefixEnd, bool hex) {
    // In a hexadecimal number the letters count as digits even in the exponent. "0x1p1_a"
    // therefore passes here, and isExponent refuses it afterwards.
    const auto digit = [hex](char c) { return hex ? isHexDigit(c) : isDigit(c); };
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '_') {
            digits += text[i];
            continue;
        }
        // In "0x_1p0" the underscore follows an x, which is no digit, so the position right after
        // the prefix is allowed by its index. In "1__0" neither underscore has digits on both
        // sides, and the text is refused.
        const bool before = i > 0 && (digit(text[i - 1]) || (hex && i == prefixEnd));
        const bool after = i + 1 < text.size() && digit(text[i + 1]);
        if (!before || !after) {
            return std::nullopt;
        }
    }
    return digits;
}

// Digits with at most one point, at least one digit; returns the position
// after them, or nothing.
std::optional<std::size_t> mantissaEnd(std::string_view text, std::size_t i, bool hex) {
    bool point = false;
    bool digit = false;
    for (; i < text.size(); ++i) {
        // A second point ends the scan instead of failing it. For "1.2.3" the caller then finds a
        // point where the exponent mark should be and refuses the text. "5." and ".5" pass, while
        // "." has no digit.
        if (text[i] == '.' && !point) {
            point = true;
        } else if (hex ? isHexDigit(text[i]) : isDigit(text[i])) {
            digit = true;
        } else {
            break;
        }
    }
    if (!digit) {
        return std::nullopt;
    }
    return i;
}

bool isExponent(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // The test for a remaining character matters because all_of holds for an empty range; without
    // it "1e" and "1e+" would pass.
    return i < text.size() && std::all_of(text.begin() + static_cast<long>(i), text.end(), isDigit);
}

bool isNumberText(std::string_view text, bool hex) {
    // Reads text[0], so the caller rules out empty text first. A bare "0x" leaves nothing to scan
    // and fails for want of a digit.
    const std::size_t start = (text[0] == '+' || text[0] == '-' ? 1 : 0) + (hex ? 2 : 0);
    const auto end = mantissaEnd(text, start, hex);
    if (!end) {
        return false;
    }
    if (*end == text.size()) {
        return !hex;  // a hexadecimal number needs its exponent
    }
    const char mark = lower(text[*end]);
    return mark == (hex ? 'p' : 'e') && isExponent(text.substr(*end + 1));
}

FloatText floatText(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // Compared before a sign is split off, so "+nan" and "-nan" are syntax errors, whereas
    // infinity may carry a sign.
    if (equalsIgnoringCase(text, "nan")) {
        return {FloatForm::nan, false, "", false};
    }
    const bool sign = text[0] == '+' || text[0] == '-';
    const bool negative = text[0] == '-';
    const std::string_view unsigned_ = text.substr(sign ? 1 : 0);
    if (equalsIgnoringCase(unsigned_, "inf") || equalsIgnoringCase(unsigned_, "infinity")) {
        return {FloatForm::infinity, negative, "", false};
    }
    const bool hex = unsigned_.size() >= 2 && unsigned_[0] == '0' && lower(unsigned_[1]) == 'x';
    // The second argument is the index just past "0x" in the signed text: 2 for "0x_1p0", 3 for
    // "-0x_1p0". It has no effect on a decimal number.
    const auto digits = withoutUnderscores(text, (sign ? 1 : 0) + 2, hex);
    if (!digits || digits->empty() || !isNumberText(*digits, hex)) {
        return {};
    }
    return {FloatForm::number, negative, *digits, hex};
}

int hexDigitValue(char c) {
    return isDigit(c) ? c - '0' : lower(c) - 'a' + 10;
}

// A hexadecimal number rounded to nearest, ties to even, at the width of
// Float, by exact integer arithmetic. (The C library's strtof and strtod
// misround some of these: glibc 2.36 reads 0x1.000001p-150 as zero, not as
// the least subnormal float.) Infinity stands for a value out of range.
template <class Float>
Float hexValue(std::string_view text) {
    const bool negative = text[0] == '-';
    // Relies on isNumberText having found a "0x" prefix, a 'p' and at least one exponent digit.
    // The reads after the 'p' below are not bounds-checked.
    text.remove_prefix((text[0] == '+' || text[0] == '-' ? 1 : 0) + 2);
    std::uint64_t top = 0;  // the leading bits, at least 61 of them once full
    bool sticky = false;    // a one bit somewhere below `top`
    long exponent = 0;      // value = (top + sticky) * 2^exponent
    bool point = false;
    std::size_t i = 0;
    for (; i < text.size() && lower(text[i]) != 'p'; ++i) {
        if (text[i] == '.') {
            point = true;
            continue;
        }
        const auto digit = static_cast<std::uint64_t>(hexDigitValue(text[i]));
        // Below 2^60 a shift by four bits cannot overflow. Once full, `top` holds more bits than
        // the 53 of a double, so a later digit matters only by being nonzero. A fraction digit
        // taken in lowers the exponent by 4, and an integer digit left out raises it by 4: 0x1.8
        // gives top 24 and exponent -4, which is 1.5.
        if (top < (std::uint64_t{1} << 60)) {
            top = top << 4 | digit;
            exponent -= point ? 4 : 0;
        } else {
            sticky = sticky || digit != 0;
            exponent += point ? 0 : 4;
        }
    }
    // The binary exponent, saturated far beyond any width's range.
    const std::string_view power = text.substr(i + 1);
    const bool powerNegative = power[0] == '-';
    long written = 0;
    for (const char c : power.substr(power[0] == '+' || power[0] == '-' ? 1 : 0)) {
        written = std::min(written * 10 + (c - '0'), 1000000L);
    }
    exponent += powerNegative ? -written : written;
    const Float sign = negative ? -1 : 1;
    // Zero leaves early because it has no leading bit to measure, and 0x0p999999 must be zero, not
    // infinity. Multiplying by the sign keeps the minus of -0, which checkFloat's bit comparison
    // sees.
    if (top == 0) {
        return sign * Float(0);
    }

    constexpr int precision = std::numeric_limits<Float>::digits;
    // numeric_limits counts exponents for a mantissa in [0.5, 1), one higher than the [1, 2) form
    // used here. For float the range becomes -126 to 127.
    constexpr int minExponent = std::numeric_limits<Float>::min_exponent - 1;  // of the least normal
    constexpr int maxExponent = std::numeric_limits<Float>::max_exponent - 1;
    const int bitLength = 64 - std::countl_zero(top);
    const long leading = exponent + bitLength - 1;  // value in [2^leading, 2^(leading+1))
    if (leading > maxExponent) {
        return sign * std::numeric_limits<Float>::infinity();
    }
    // Below the least normal each step down costs one bit. For float, 0x1.000001p-150 has 25 bits
    // and leading -150, so kept is 0 and dropped is 25. The rest, 0x1000001, exceeds the half,
    // 0x1000000, so the mantissa becomes 1 at scale -149.
    const long kept = precision - std::max(0L, minExponent - leading);  // bits the width holds here
    const long dropped = bitLength - kept;
    std::uint64_t mantissa = top;
    if (dropped > 64) {
        mantissa = 0;  // less than half the least subnormal
    } else if (dropped > 0) {
        // A shift by 64 is undefined, so that case is spelled out: the quotient is 0 and all of
        // `top` is the remainder.
        mantissa = dropped == 64 ? 0 : top >> dropped;
        const std::uint64_t rest = dropped == 64 ? top : top & ((std::uint64_t{1} << dropped) - 1);
        const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
        // A remainder of exactly half is a true tie only when `sticky` is clear; otherwise the
        // value lies above the middle and rounds up.
        if (rest > half || (rest == half && (sticky || (mantissa & 1) != 0))) {
            ++mantissa;
        }
    }
    const long scale = exponent + std::max(0L, dropped);
    // The mantissa already fits the width, so neither the cast nor ldexp rounds a second time. A
    // carry out of the top is handled here too: for float, 0x1.ffffffp127 rounds to 2^24 at scale
    // 104, and ldexp gives infinity.
    return sign * std::ldexp(static_cast<Float>(mantissa), static_cast<int>(std::max(scale, -100000L)));
}

// A decimal number as the C library's strtof/strtod round it.
template <class Float>
Float cLibraryValue(const std::string& digits) {
    char* end = nullptr;
    Float value;
    if constexpr (std::is_same_v<Float, float>) {
        // Read directly at single width, because strtod followed by a cast would round twice.
        value = std::strtof(digits.c_str(), &end);
    } else {
        value = std::strtod(digits.c_str(), &end);
    }
    // Ties the grammar of isNumberText to the C library's: a text accepted there but only partly
    // read here would otherwise be compared by the value of its beginning.
    if (end != digits.c_str() + digits.size()) {
        fail("the C library does not read the whole number", digits);
    }
    return value;
}

template <class Float>
struct FloatModel {
    ParseError error = ParseError::none;
    Float value = 0;
};

template <class Float>
FloatModel<Float> floatModel(std::string_view text) {
    const FloatText form = floatText(text);
    switch (form.form) {
        case FloatForm::invalid:
            return {ParseError::syntax};
        case FloatForm::nan:
            return {ParseError::none, std::numeric_limits<Float>::quiet_NaN()};
        case FloatForm::infinity:
            return {ParseError::none, (form.negative ? -1 : 1) * std::numeric_limits<Float>::infinity()};
        case FloatForm::number:
            break;
    }
    const Float value = form.hex ? hexValue<Float>(form.digits) : cLibraryValue<Float>(form.digits);
    // Spelled-out infinities have returned above, so an infinite value here means overflow.
    // Underflow is no error: "1e-999" is accepted as zero.
    if (std::isinf(value)) {
        return {ParseError::range};
    }
    return {ParseError::none, value};
}

template <class Float>
void checkFloat(std::string_view text) {
    constexpr bool single = std::is_same_v<Float, float>;
    using BitsType = std::conditional_t<single, std::uint32_t, std::uint64_t>;
    vantrel::Parsed<Float> parsed;
    if constexpr (single) {
        parsed = vantrel::readFloat32(text);
    } else {
        parsed = vantrel::readFloat64(text);
    }
    const FloatModel<Float> model = floatModel<Float>(text);
    const std::string widthText = single ? " (32 bits)" : " (64 bits)";
    check(parsed.error == model.error, "float verdict", text,
          std::string(name(parsed.error)) + " instead of " + name(model.error) + widthText);
    if (parsed.error == ParseError::none) {
        // Bits are compared because == would take -0 for 0 and would never find a not-a-number
        // equal to itself.
        const auto bits = std::bit_cast<BitsType>(parsed.value);
        if (std::isnan(model.value)) {
            // The not-a-number that the packet carries.
            const auto nanBits = single ? std::uint64_t{0x7FC00000u} : std::uint64_t{0x7FF8000000000001u};
            // Compared with one fixed pattern for each width, not with the model's value, which
            // only selects this branch.
            check(bits == nanBits, "not-a-number bit pattern", text, std::to_string(bits) + widthText);
        } else {
            check(bits == std::bit_cast<BitsType>(model.value), "float is not correctly rounded", text,
                  std::to_string(bits) + widthText);
        }
        check(!std::isinf(parsed.value) || floatText(text).form == FloatForm::infinity,
              "accepted and out of range", text, widthText);
    }
    if constexpr (single) {
        checkThrowingAgrees(text, parsed.error, vantrel::parseFloat32);
    } else {
        checkThrowingAgrees(text, parsed.error, vantrel::parseFloat64);
    }
}

// --- hex ------------------------------------------------------------------

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    // Lower-case digits, which is why checkHex lowers the input before comparing it with the
    // re-encoded bytes.
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

void checkHex(std::string_view text) {
    const auto bad = std::find_if(text.begin(), text.end(), [](char c) { return !isHexDigit(c); });
    try {
        const auto bytes = vantrel::decodeHex(text);
        // Acceptance requires hex digits only and an even length. The empty text meets both, so
        // decodeHex must accept it.
        check(bad == text.end() && text.size() % 2 == 0, "hex text accepted", text);
        std::string lowered(text);
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
        check(hexOf(bytes) == lowered, "hex does not round-trip", text, hexOf(bytes));
    } catch (const vantrel::Failure& failure) {
        check(bad != text.end() || text.size() % 2 != 0, "hex text refused", text, failure.text());
        // A bad byte takes precedence over an odd length: for "abz" the failure must name U+007A.
        // With an odd length alone the wording is left open.
        if (bad != text.end()) {
            char code[8];
            // Without the cast a byte from 0x80 up could be a negative char and print as eight
            // digits. With it the text is at most "U+00FF", which fits the buffer with its
            // terminator.
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned char>(*bad));
            check(failure.text().find(code) != std::string::npos,
                  "hex failure does not name the first bad byte", text, failure.text());
        }
    }
}

}  // namespace

// libFuzzer calls this once at startup, before it runs an input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::keepReportChannel();
    return 0;
}

// The raw bytes are the text, with no terminator and possibly with zero bytes inside, so the
// parsers have to go by the view's length. Each input runs through both widths, as the verdicts
// may differ: "3000000000" is out of range at 32 bits and accepted at 64.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkInteger(text, 32);
    checkInteger(text, 64);
    checkFloat<float>(text);
    checkFloat<double>(text);
    checkHex(text);
    return 0;
}
