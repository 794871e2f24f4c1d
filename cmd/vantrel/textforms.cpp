#include "cmd/vantrel/textforms.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

#include "cmd/vantrel/failure.h"
#include "cmd/vantrel/output.h"

namespace vantrel {
namespace {

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value of a hexadecimal digit of either case, or -1.
int hexDigitValue(char c) {
    const int value = digitValue(c);
    return value < 16 ? value : -1;
}

bool isDigitOfBase(char c, bool hex) {
    return hex ? hexDigitValue(c) >= 0 : isDecimalDigit(c);
}

bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord) {
    return text.size() == lowerWord.size() &&
           std::equal(text.begin(), text.end(), lowerWord.begin(),
                      [](char a, char b) { return static_cast<char>(a | 0x20) == b; });
}

const char* reasonText(ParseError error) {
    return error == ParseError::range ? "value out of range" : "invalid syntax";
}

[[noreturn]] void throwParseFailure(const char* parseName, std::string_view text, ParseError error) {
    std::string message = "parse ";
    message.append(parseName).append(" ").append(quote(text)).append(": ").append(reasonText(error));
    throw Failure(std::move(message));
}

// What the floating-point grammar makes of a text, before any conversion.
struct FloatShape {
    enum class Kind { number, infinity, notANumber };
    ParseError error = ParseError::none;
    Kind kind = Kind::number;
    bool negative = false;
    bool hex = false;
    bool underscores = false;
    // The digits, point and exponent that the converter reads: the text
    // without its sign and without the 0x prefix.
    std::string_view body;
    // The power of the leading non-zero digit (of ten, or roughly of two for
    // hex), saturated; only its sign matters, to tell an overflow from an
    // underflow, which the converter reports alike.
    long long magnitude = 0;
};

// Far beyond any exponent that a float can reach, far below where the sum of
// an exponent and a text length could overflow.
constexpr long long exponentCap = 1'000'000'000'000LL;

FloatShape syntaxError() {
    FloatShape shape;
    shape.error = ParseError::syntax;
    return shape;
}

// Whether the underscore at `at` stands between two digits of the base (the
// 0x prefix counting as a digit before it when `prefixEnd` == `at`).
bool underscoreAllowed(std::string_view text, std::size_t at, bool hex, std::size_t prefixEnd) {
    const bool digitBefore = (at > 0 && isDigitOfBase(text[at - 1], hex)) || (hex && at == prefixEnd);
    const bool digitAfter = at + 1 < text.size() && isDigitOfBase(text[at + 1], hex);
    return digitBefore && digitAfter;
}

// Reads the digits of a mantissa, with at most one point among them, from
// `pos` on; stops at the first other byte. Gives the number of digit places
// between the point and the leading non-zero digit (negative when that digit
// is behind the point), or nothing when the mantissa is malformed.
std::optional<long long> scanMantissa(std::string_view text, std::size_t& pos, bool hex, bool& underscores) {
    const std::size_t start = pos;
    long long integerPlacesFromLead = 0;
    long long leadingFractionZeros = 0;
    bool seenPoint = false;
    bool seenNonZero = false;
    bool seenDigit = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '_') {
            if (!underscoreAllowed(text, pos, hex, start)) {
                return std::nullopt;
            }
            underscores = true;
        } else if (c == '.') {
            if (seenPoint) {
                return std::nullopt;
            }
            seenPoint = true;
        } else if (isDigitOfBase(c, hex)) {
            seenDigit = true;
            seenNonZero = seenNonZero || c != '0';
            if (!seenPoint && seenNonZero) {
                integerPlacesFromLead = std::min(integerPlacesFromLead + 1, exponentCap);
            } else if (seenPoint && !seenNonZero) {
                leadingFractionZeros = std::min(leadingFractionZeros + 1, exponentCap);
            }
        } else {
            break;
        }
    }
    if (!seenDigit) {
        return std::nullopt;
    }
    return integerPlacesFromLead > 0 ? integerPlacesFromLead : -leadingFractionZeros;
}

// Reads an exponent's optional sign and decimal digits from `pos` on, the
// marker letter already passed; saturates. Nothing when there is no digit or
// an underscore out of place.
std::optional<long long> scanExponent(std::string_view text, std::size_t& pos, bool& underscores) {
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    long long exponent = 0;
    bool seenDigit = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '_') {
            if (!underscoreAllowed(text, pos, false, std::string_view::npos)) {
                return std::nullopt;
            }
            underscores = true;
        } else if (isDecimalDigit(c)) {
            seenDigit = true;
            exponent = std::min(exponent * 10 + (c - '0'), exponentCap);
        } else {
            break;
        }
    }
    if (!seenDigit) {
        return std::nullopt;
    }
    return negative ? -exponent : exponent;
}

// The words are whole texts: a sign may stand before an infinity only.
std::optional<FloatShape::Kind> scanWord(std::string_view unsignedText, bool signed_) {
    if (equalsIgnoringCase(unsignedText, "inf") || equalsIgnoringCase(unsignedText, "infinity")) {
        return FloatShape::Kind::infinity;
    }
    if (!signed_ && equalsIgnoringCase(unsignedText, "nan")) {
        return FloatShape::Kind::notANumber;
    }
    return std::nullopt;
}

FloatShape scanFloat(std::string_view text) {
    FloatShape shape;
    std::size_t pos = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        shape.negative = text[0] == '-';
        pos = 1;
    }
    const std::string_view unsignedText = text.substr(pos);
    if (const auto word = scanWord(unsignedText, pos == 1)) {
        shape.kind = *word;
        return shape;
    }

    shape.hex = unsignedText.size() >= 2 && unsignedText[0] == '0' && (unsignedText[1] | 0x20) == 'x';
    pos += shape.hex ? 2 : 0;
    shape.body = text.substr(pos);

    const auto leadPlaces = scanMantissa(text, pos, shape.hex, shape.underscores);
    if (!leadPlaces) {
        return syntaxError();
    }
    // The exponent is required in the hexadecimal form, optional otherwise.
    long long exponent = 0;
    const char marker = shape.hex ? 'p' : 'e';
    if (pos < text.size() && (text[pos] | 0x20) == marker) {
        ++pos;
        const auto scanned = scanExponent(text, pos, shape.underscores);
        if (!scanned) {
            return syntaxError();
        }
        exponent = *scanned;
    } else if (shape.hex) {
        return syntaxError();
    }
    if (pos != text.size()) {
        return syntaxError();
    }
    shape.magnitude = (shape.hex ? 4 * *leadPlaces : *leadPlaces) + exponent;
    return shape;
}

template <class T>
T notANumber();
template <>
float notANumber<float>() {
    return std::bit_cast<float>(std::uint32_t{0x7FC00000});
}
template <>
double notANumber<double>() {
    return std::bit_cast<double>(std::uint64_t{0x7FF8000000000001});
}

template <class T>
Parsed<T> readFloat(std::string_view text) {
    const FloatShape shape = scanFloat(text);
    if (shape.error != ParseError::none) {
        return {T{}, shape.error};
    }
    if (shape.kind == FloatShape::Kind::notANumber) {
        return {notANumber<T>()};
    }
    if (shape.kind == FloatShape::Kind::infinity) {
        const T infinity = std::numeric_limits<T>::infinity();
        return {shape.negative ? -infinity : infinity};
    }

    std::string cleaned;
    std::string_view body = shape.body;
    if (shape.underscores) {
        cleaned.reserve(body.size());
        std::copy_if(body.begin(), body.end(), std::back_inserter(cleaned), [](char c) { return c != '_'; });
        body = cleaned;
    }
    T value{};
    const auto format = shape.hex ? std::chars_format::hex : std::chars_format::general;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, format);
    if (error == std::errc::result_out_of_range) {
        if (shape.magnitude > 0) {
            return {T{}, ParseError::range};
        }
        // Too small for the width: a zero that keeps the text's sign.
        return {shape.negative ? -T(0) : T(0)};
    }
    if (error != std::errc{} || end != body.data() + body.size()) {
        return {T{}, ParseError::syntax};
    }
    return {shape.negative ? -value : value};
}

template <class T>
T valueOrThrow(Parsed<T> parsed, const char* parseName, std::string_view text) {
    if (parsed.error != ParseError::none) {
        throwParseFailure(parseName, text, parsed.error);
    }
    return parsed.value;
}

[[noreturn]] void throwHexFailure(std::string_view text, std::string_view reason) {
    std::string message = "decode hex ";
    message.append(quote(text)).append(": ").append(reason);
    throw Failure(std::move(message));
}

std::string invalidByteText(char c) {
    constexpr char digits[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    std::string reason = "invalid byte U+00";
    reason += digits[byte >> 4];
    reason += digits[byte & 0xF];
    if (byte >= 0x20 && byte <= 0x7E) {
        reason.append(" '").append(1, c).append("'");
    }
    return reason;
}

// The integer reader is a kept speed choice: its plain form, std::from_chars,
// is compiled beside it, and VANTREL_PLAIN_FORMS selects the plain form and
// drops the `inline` (tests/unit/plain_forms_test.cpp holds both to the same
// result).
#if defined(VANTREL_PLAIN_FORMS)
#define VANTREL_DECIMAL_INLINE
constexpr bool useFixedWidthReader = false;
#else
#define VANTREL_DECIMAL_INLINE inline
constexpr bool useFixedWidthReader = true;
#endif

// Integer arguments come by the ten thousand in one list, so the width is
// fixed at compile time and each digit costs a few instructions.
// Width fixed: 16 instructions an "i" argument less than std::from_chars; inline: 11 less (BENCHMARKS.md,
// "Kept for speed").
template <int bits>
[[gnu::always_inline]] inline Parsed<std::int64_t> readDecimalFixed(std::string_view text) {
    static_assert(bits == 32 || bits == 64);
    constexpr std::uint64_t unsignedLimit = bits == 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
    constexpr std::uint64_t negativeLimit = std::uint64_t{1} << (bits - 1);

    const char* at = text.data();
    const char* const end = at + text.size();
    if (at == end) {
        return {0, ParseError::syntax};
    }
    const bool negative = *at == '-';
    if ((negative || *at == '+') && ++at == end) {
        return {0, ParseError::syntax};
    }
    std::uint64_t magnitude = 0;
    do {
        const auto digit = static_cast<std::uint64_t>(static_cast<unsigned char>(*at) - unsigned{'0'});
        if (digit > 9) {
            return {0, ParseError::syntax};
        }
        // The range is checked before the rest of the text is looked at.
        if constexpr (bits < 64) {
            // Below 2^32 before this digit, so the product cannot wrap.
            magnitude = magnitude * 10 + digit;
            if (magnitude > unsignedLimit) {
                return {0, ParseError::range};
            }
        } else if (__builtin_mul_overflow(magnitude, std::uint64_t{10}, &magnitude) ||
                   __builtin_add_overflow(magnitude, digit, &magnitude)) {
            return {0, ParseError::range};
        }
    } while (++at != end);
    if (magnitude > (negative ? negativeLimit : negativeLimit - 1)) {
        return {0, ParseError::range};
    }
    // Two's complement wrap-around is exact here, down to the most negative value.
    return {negative ? static_cast<std::int64_t>(std::uint64_t{0} - magnitude)
                     : static_cast<std::int64_t>(magnitude)};
}

// The plain form: the sign, then std::from_chars on the digits as an
// unsigned number of the width, which also says "range" as soon as the digits
// alone overflow it, before a byte after them is looked at; then the signed
// limit.
template <int bits>
Parsed<std::int64_t> readDecimalPlain(std::string_view text) {
    using Magnitude = std::conditional_t<bits == 64, std::uint64_t, std::uint32_t>;
    constexpr std::uint64_t negativeLimit = std::uint64_t{1} << (bits - 1);
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (negative || text[0] == '+')) {
        text.remove_prefix(1);
    }
    Magnitude magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error == std::errc::result_out_of_range) {
        return {0, ParseError::range};
    }
    if (error != std::errc{} || end != text.data() + text.size()) {
        return {0, ParseError::syntax};
    }
    if (magnitude > (negative ? negativeLimit : negativeLimit - 1)) {
        return {0, ParseError::range};
    }
    return {negative ? static_cast<std::int64_t>(std::uint64_t{0} - magnitude)
                     : static_cast<std::int64_t>(magnitude)};
}

template <int bits>
VANTREL_DECIMAL_INLINE Parsed<std::int64_t> readDecimal(std::string_view text) {
    if constexpr (useFixedWidthReader) {
        return readDecimalFixed<bits>(text);
    } else {
        return readDecimalPlain<bits>(text);
    }
}

}  // namespace

Parsed<std::int64_t> readInteger(std::string_view text, int bits) {
    return bits == 64 ? readDecimal<64>(text) : readDecimal<32>(text);
}

Parsed<std::int64_t> readIntegerFixedWidth(std::string_view text, int bits) {
    return bits == 64 ? readDecimalFixed<64>(text) : readDecimalFixed<32>(text);
}

Parsed<std::int64_t> readIntegerPlain(std::string_view text, int bits) {
    return bits == 64 ? readDecimalPlain<64>(text) : readDecimalPlain<32>(text);
}

Parsed<float> readFloat32(std::string_view text) {
    return readFloat<float>(text);
}
Parsed<double> readFloat64(std::string_view text) {
    return readFloat<double>(text);
}

std::int32_t parseInt32(std::string_view text) {
    return static_cast<std::int32_t>(valueOrThrow(readDecimal<32>(text), "int32", text));
}
std::int64_t parseInt64(std::string_view text) {
    return valueOrThrow(readDecimal<64>(text), "int64", text);
}
float parseFloat32(std::string_view text) {
    return valueOrThrow(readFloat32(text), "float32", text);
}
double parseFloat64(std::string_view text) {
    return valueOrThrow(readFloat64(text), "float64", text);
}

std::vector<std::uint8_t> decodeHex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    int high = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int value = hexDigitValue(text[i]);
        if (value < 0) {
            throwHexFailure(text, invalidByteText(text[i]));
        }
        if (i % 2 == 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
        }
    }
    // Reported only once every digit is known to be good.
    if (text.size() % 2 != 0) {
        throwHexFailure(text, "odd length");
    }
    return bytes;
}

}  // namespace vantrel
