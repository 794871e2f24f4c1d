#include "osc/print.h"

#include "osc/detail/wire.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <variant>

namespace osc {
inline namespace v0_3 {
namespace {

// ---- the reader's argument, read in one place

char tagOf(const ArgumentView& argument) noexcept {
    return argument.Tag;
}

// The value under its tag; the reader guarantees the alternative, and
// get_if keeps the call free of exceptions.
template <class T>
T valueOf(const ArgumentView& argument) noexcept {
    return *std::get_if<T>(&argument.Value);
}

// The alternative of ArgumentView::Variant that holds a tag's value.
template <class T, std::size_t Index = 0>
constexpr std::uint8_t alternativeOf() noexcept {
    if constexpr (std::is_same_v<std::variant_alternative_t<Index, ArgumentView::Variant>, T>) {
        return Index;
    } else {
        return alternativeOf<T, Index + 1>();
    }
}

// For each tag byte, the alternative its value is held in, or anyValue for
// the tags that read no value (those without data, and those the forms do
// not know). One look-up an argument, cheaper than a switch on the tag
// (BENCHMARKS.md, "Printing").
constexpr std::uint8_t anyValue = 0xff;
constexpr std::array<std::uint8_t, 256> expectedAlternative = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(anyValue);
    table['i'] = table['c'] = alternativeOf<std::int32_t>();
    table['h'] = alternativeOf<std::int64_t>();
    table['f'] = alternativeOf<float>();
    table['d'] = alternativeOf<double>();
    table['s'] = table['S'] = alternativeOf<std::string_view>();
    table['b'] = alternativeOf<std::span<const std::uint8_t>>();
    table['t'] = alternativeOf<TimeTag>();
    table['r'] = alternativeOf<OSCColor>();
    table['m'] = alternativeOf<MidiMessage>();
    return table;
}();

// Whether the value holds what the tag calls for. A view that the reader
// made always does; the fields are public, so one built by hand may not,
// and each form then prints its neutral text (see print.h) in place of a
// value that is not there.
bool holdsWhatTagSays(const ArgumentView& argument) noexcept {
    const std::uint8_t expected = expectedAlternative[static_cast<unsigned char>(argument.Tag)];
    return expected == anyValue || expected == argument.Value.index();
}

template <class Float>
using BitsOf = std::conditional_t<sizeof(Float) == 4, std::uint32_t, std::uint64_t>;

// The bits of an "f" or "d" argument, read from where the value is held
// (wire::float32Bits says why).
template <class Float>
BitsOf<Float> bitsOf(const ArgumentView& argument) noexcept {
    if constexpr (std::is_same_v<Float, float>) {
        return wire::float32Bits(*std::get_if<float>(&argument.Value));
    } else {
        return wire::float64Bits(*std::get_if<double>(&argument.Value));
    }
}

// The speed choices below keep their plain forms compiled beside them;
// building with VANTREL_PLAIN_FORMS defined takes the plain forms, and
// tests/library/print_test.cpp holds each to the plain result.
#if defined(VANTREL_PLAIN_FORMS)
constexpr bool plainForms = true;
#else
constexpr bool plainForms = false;
#endif

// ---- where the text goes

// Writes at the end of the caller's string through a pointer, with one size
// check a piece: the string is grown ahead (zero-filled, as std::string must
// be) and cut back to what was written when the Out ends. std::string's own
// append is a call, with its checks and the terminating zero, for every
// piece, however small.
class Out {
  public:
    Out(std::string& text, std::size_t expected) : text_(text), used_(text.size()) { grow(expected); }
    ~Out() { text_.resize(used_); }
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;

    // Room for `size` more bytes; write them, then give the end to commit().
    char* room(std::size_t size) {
        if (text_.size() - used_ < size) [[unlikely]] {
            grow(size);
        }
        return text_.data() + used_;
    }
    void commit(const char* end) noexcept { used_ = static_cast<std::size_t>(end - text_.data()); }

    void put(char byte) {
        *room(1) = byte;
        ++used_;
    }
    void put(std::string_view bytes) {
        if (!bytes.empty()) {
            std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
            used_ += bytes.size();
        }
    }

  private:
    // Only the room asked for is zero-filled, whatever the string holds
    // already; std::string's own capacity grows geometrically beneath it.
    // Room past what a string can hold is std::bad_alloc, as the header
    // promises, never std::length_error.
    void grow(std::size_t size) {
        if (size > text_.max_size() - used_) {
            throw std::bad_alloc();
        }
        text_.resize(used_ + size);
    }

    std::string& text_;
    std::size_t used_;  // the bytes of text_ that hold text; the rest is room
};

// Room for `count` bytes that take up to `each` characters apiece, and
// `extra` more; a count whose room no size_t holds (a 32-bit build) asks for
// the most there is, which grow() refuses.
constexpr std::size_t roomFor(std::size_t count, std::size_t each, std::size_t extra = 0) noexcept {
    constexpr std::size_t most = static_cast<std::size_t>(-1);
    return count > (most - extra) / each ? most : count * each + extra;
}

// The room taken at first for a message or an argument: enough for most, so
// that one zero-fill of 128 bytes serves the whole line.
constexpr std::size_t lineRoom = 128;

// ---- digits

// "00" to "ff" for each byte value, two characters each.
constexpr auto hexPairs = [] {
    std::array<char, 512> pairs{};
    constexpr char digits[] = "0123456789abcdef";
    for (std::size_t byte = 0; byte < 256; ++byte) {
        pairs[2 * byte] = digits[byte >> 4];
        pairs[2 * byte + 1] = digits[byte & 0xf];
    }
    return pairs;
}();

char* writeHexByte(std::uint8_t byte, char* at) noexcept {
    std::memcpy(at, &hexPairs[2 * std::size_t{byte}], 2);
    return at + 2;
}

char* writeHex32(std::uint32_t value, char* at) noexcept {
    for (int shift = 24; shift >= 0; shift -= 8) {
        at = writeHexByte(static_cast<std::uint8_t>(value >> shift), at);
    }
    return at;
}

void putHexBytes(std::span<const std::uint8_t> bytes, Out& out) {
    char* at = out.room(roomFor(bytes.size(), 2));
    for (const auto byte : bytes) {
        at = writeHexByte(byte, at);
    }
    out.commit(at);
}

// "e8754700.80000000"
constexpr std::size_t timeTextSize = 17;

char* writeTime(TimeTag time, char* at) noexcept {
    at = writeHex32(static_cast<std::uint32_t>(time.Ntp >> 32), at);
    *at++ = '.';
    return writeHex32(static_cast<std::uint32_t>(time.Ntp), at);
}

void putTime(TimeTag time, Out& out) {
    out.commit(writeTime(time, out.room(timeTextSize)));
}

template <class Integer>
void putDecimal(Integer value, Out& out) {
    constexpr std::size_t most = 20;  // -9223372036854775808
    char* at = out.room(most);
    out.commit(std::to_chars(at, at + most, value).ptr);
}

// ---- floats

// The parts of an IEEE 754 binary float's bits.
template <class Float>
struct FloatLayout;
template <>
struct FloatLayout<float> {
    static constexpr int fractionBits = 23;
    static constexpr int exponentBias = 127;
    static constexpr std::uint32_t defaultNan = 0x7fc00000;
};
template <>
struct FloatLayout<double> {
    static constexpr int fractionBits = 52;
    static constexpr std::uint64_t defaultNan = 0x7ff8000000000000;
};

template <class Float>
constexpr BitsOf<Float> signBit = BitsOf<Float>{1} << (sizeof(Float) * 8 - 1);
template <class Float>
constexpr BitsOf<Float> infinityBits = ~signBit<Float> &
                                       ~((BitsOf<Float>{1} << FloatLayout<Float>::fractionBits) - 1);

template <class Float>
constexpr bool isNan(BitsOf<Float> bits) noexcept {
    return (bits & ~signBit<Float>) > infinityBits<Float>;
}

// The NaN that arithmetic and std::from_chars("nan") make, of either sign.
template <class Float>
constexpr bool isDefaultNan(BitsOf<Float> bits) noexcept {
    return (bits & ~signBit<Float>) == FloatLayout<Float>::defaultNan;
}

// A finite value as significand * 2^exponent, the significand an integer.
struct Binary {
    std::uint64_t significand;
    int exponent;
};

template <class Float>
constexpr Binary binaryOf(BitsOf<Float> bits) noexcept {
    using Layout = FloatLayout<Float>;
    const auto fraction = bits & ((BitsOf<Float>{1} << Layout::fractionBits) - 1);
    const auto biased = static_cast<int>((bits & ~signBit<Float>) >> Layout::fractionBits);
    if (biased == 0) {  // subnormal
        return {fraction, 1 - Layout::exponentBias - Layout::fractionBits};
    }
    return {fraction | (BitsOf<Float>{1} << Layout::fractionBits),
            biased - Layout::exponentBias - Layout::fractionBits};
}

template <class Float>
void putBitsHex(BitsOf<Float> bits, Out& out) {
    char* at = out.room(16);
    if constexpr (sizeof bits == 8) {
        at = writeHex32(static_cast<std::uint32_t>(bits >> 32), at);
    }
    out.commit(writeHex32(static_cast<std::uint32_t>(bits), at));
}

// "00" to "99", two characters each.
constexpr auto decimalPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t value = 0; value < 100; ++value) {
        pairs[2 * value] = static_cast<char>('0' + value / 10);
        pairs[2 * value + 1] = static_cast<char>('0' + value % 10);
    }
    return pairs;
}();

// Writes the decimal digits of `value`, `count` of them (leading zeros if
// need be), two at a time, and returns the end.
char* writeDigits(std::uint64_t value, int count, char* at) noexcept {
    char* end = at + count;
    char* digit = end;
    for (; digit - at >= 2; value /= 100) {
        digit -= 2;
        std::memcpy(digit, &decimalPairs[2 * (value % 100)], 2);
    }
    if (digit != at) {
        *--digit = static_cast<char>('0' + value % 10);
    }
    return end;
}

int digitCount(std::uint64_t value) noexcept {
    int count = 1;
    for (; value >= 10; value /= 10) {
        ++count;
    }
    return count;
}

// printf's "%f" of the largest double: 309 integer digits, sign, point, 6 decimals.
constexpr std::size_t fixedTextMost = 320;

// A NaN's text, "nan" or "-nan", written here rather than by std::to_chars:
// printf prints these for every NaN, and libc++'s to_chars writes others
// ("-nan(ind)" for the default negative one).
void putNanText(bool negative, Out& out) {
    out.put(negative ? "-nan" : "nan");
}

void putFixedPlain(double value, Out& out) {
    if (std::isnan(value)) {
        putNanText(std::signbit(value), out);
        return;
    }
    char* at = out.room(fixedTextMost);
    out.commit(std::to_chars(at, at + fixedTextMost, value, std::chars_format::fixed, 6).ptr);
}

// "%f" of a float, as glibc prints it: the exact value rounded to 6
// decimals, ties to even. Below 2^32 the millionths are found in integers:
// the significand (24 bits) times 10^6 fits in 64 bits, and the rounding is a
// shift. That takes a few dozen instructions, where std::to_chars with a
// precision takes hundreds, and no floating-point rounding (which x87 does
// twice) comes into it. Larger values, infinities and NaN go the plain way
// (BENCHMARKS.md, "Printing": 343 instructions less a float).
void putFloatFixed(std::uint32_t bits, Out& out) {
    const auto [significand, exponent] = binaryOf<float>(bits);
    if (plainForms || isNan<float>(bits) || (bits & ~signBit<float>) == infinityBits<float> ||
        exponent + 24 > 32) {
        putFixedPlain(static_cast<double>(std::bit_cast<float>(bits)), out);
        return;
    }
    std::uint64_t millionths = 0;
    if (exponent >= 0) {
        millionths = (significand << exponent) * 1'000'000;
    } else if (const int shift = -exponent; shift < 64) {
        const std::uint64_t scaled = significand * 1'000'000;  // below 2^44
        millionths = scaled >> shift;
        const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (millionths & 1) != 0)) {
            ++millionths;
        }
    }  // else below 2^-20 and rounds to 0
    const auto whole = millionths / 1'000'000;
    char* at = out.room(1 + 10 + 1 + 6);
    if ((bits & signBit<float>) != 0) {
        *at++ = '-';
    }
    at = writeDigits(whole, digitCount(whole), at);
    *at++ = '.';
    out.commit(writeDigits(millionths % 1'000'000, 6, at));
}

// The shortest text that reads back to the same bits, as std::to_chars
// writes it; never longer than 24 characters (-2.2250738585072014e-308).
constexpr std::size_t shortestTextMost = 32;

template <class Float>
char* writeShortestPlain(BitsOf<Float> bits, char* at) noexcept {
    return std::to_chars(at, at + shortestTextMost, std::bit_cast<Float>(bits)).ptr;
}

// The same for the floats that are short decimals (0.75, 100, 0.001): a
// value N * 10^e exactly, N of at most 7 digits, reads back from those
// digits, and from no fewer, since a float's half step is less than 10^e
// there. Writing N in fixed notation then costs tens of instructions, where
// std::to_chars's search costs hundreds (BENCHMARKS.md, "Printing": 330
// instructions less a float); a value that needs its exponent form, or is
// not such a decimal, goes the plain way.
char* writeShortestFloat(std::uint32_t bits, char* at) noexcept {
    const auto [significand, exponent] = binaryOf<float>(bits);
    if (plainForms || isNan<float>(bits) || (bits & ~signBit<float>) >= infinityBits<float> ||
        significand == 0 || exponent > 0) {
        return writeShortestPlain<float>(bits, at);
    }
    // significand * 2^exponent = N * 10^-decimals, N = odd * 5^decimals.
    const int trailingZeros = std::countr_zero(significand);
    const int decimals = std::max(0, -exponent - trailingZeros);
    if (decimals > 17) {  // 2^24 * 5^17 is the most that 64 bits hold
        return writeShortestPlain<float>(bits, at);
    }
    std::uint64_t digits = decimals == 0 ? significand >> -exponent : significand >> trailingZeros;
    for (int five = 0; five < decimals; ++five) {
        digits *= 5;
    }
    if (digits >= 10'000'000) {
        return writeShortestPlain<float>(bits, at);
    }
    int zeros = 0;  // a whole number's trailing zeros, written as such or as the exponent
    while (decimals == 0 && digits % 10 == 0) {
        digits /= 10;
        ++zeros;
    }
    const int count = digitCount(digits);
    const int fixedLength = decimals == 0 ? count + zeros : count > decimals ? count + 1 : 2 + decimals;
    const int scientificLength = (count == 1 ? 1 : count + 1) + 4;  // "e+XX": |exponent| < 100 here
    if (fixedLength > scientificLength) {                           // to_chars takes the fixed form on a tie
        return writeShortestPlain<float>(bits, at);
    }
    if ((bits & signBit<float>) != 0) {
        *at++ = '-';
    }
    if (decimals == 0) {
        at = writeDigits(digits, count, at);
        std::memset(at, '0', static_cast<std::size_t>(zeros));
        return at + zeros;
    }
    if (count > decimals) {
        std::uint64_t scale = 1;
        for (int place = 0; place < decimals; ++place) {
            scale *= 10;
        }
        at = writeDigits(digits / scale, count - decimals, at);
        *at++ = '.';
        return writeDigits(digits % scale, decimals, at);
    }
    *at++ = '0';
    *at++ = '.';
    return writeDigits(digits, decimals, at);
}

template <class Float>
char* writeShortest(BitsOf<Float> bits, char* at) noexcept {
    if constexpr (std::is_same_v<Float, float>) {
        return writeShortestFloat(bits, at);
    } else {
        return writeShortestPlain<double>(bits, at);
    }
}

// ---- texts

// What each byte of a text needs in the exact and the JSON forms.
enum ByteClass : std::uint8_t { plain, escaped, high };

constexpr auto byteClasses(bool exact) {
    std::array<std::uint8_t, 256> classes{};
    for (std::size_t byte = 0; byte < 256; ++byte) {
        classes[byte] = byte >= 0x80 ? high : byte < 0x20 || byte == 0x7f ? escaped : plain;
    }
    classes['\\'] = classes['"'] = escaped;
    if (exact) {
        classes['\''] = escaped;  // escaped in character quotes only; see putExactBody
    }
    return classes;
}

constexpr auto jsonClasses = byteClasses(false);
constexpr auto exactClasses = byteClasses(true);

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does
// (RFC 3629 table 4: no overlong form, no surrogate, at most U+10FFFF).
std::size_t utf8SequenceAt(const unsigned char* at, const unsigned char* end) noexcept {
    const auto left = static_cast<std::size_t>(end - at);
    const auto continuation = [&](std::size_t i) { return i < left && (at[i] & 0xc0) == 0x80; };
    const unsigned char lead = at[0];
    if (lead >= 0xc2 && lead <= 0xdf) {
        return continuation(1) ? 2 : 0;
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        if (!continuation(1) || !continuation(2) || (lead == 0xe0 && at[1] < 0xa0) ||
            (lead == 0xed && at[1] > 0x9f)) {
            return 0;  // cut short, overlong, or a surrogate
        }
        return 3;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        if (!continuation(1) || !continuation(2) || !continuation(3) || (lead == 0xf0 && at[1] < 0x90) ||
            (lead == 0xf4 && at[1] > 0x8f)) {
            return 0;  // cut short, overlong, or above U+10FFFF
        }
        return 4;
    }
    return 0;  // a continuation byte, or a lead that no sequence has
}

// The escape of a control byte, `"` or `\` in JSON and the exact form alike,
// or 0 for those that take \u00HH or \xHH.
constexpr char shortEscape(unsigned char byte) noexcept {
    switch (byte) {
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        case '"':
        case '\\':
        case '\'':
            return static_cast<char>(byte);
        default:
            return 0;
    }
}

// Writes the JSON string body of `bytes` at `at`, with each byte from 0x80 up
// as \u00HH when `asLatin1`; returns the end, or null when the bytes are not
// UTF-8 and `asLatin1` is false.
char* writeJsonBody(std::string_view bytes, bool asLatin1, char* at) noexcept {
    const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = from + bytes.size();
    for (;;) {
        while (from != end && jsonClasses[*from] == plain) {
            *at++ = static_cast<char>(*from++);
        }
        if (from == end) {
            return at;
        }
        const unsigned char byte = *from;
        if (jsonClasses[byte] == high && !asLatin1) {
            const auto length = utf8SequenceAt(from, end);
            if (length == 0) {
                return nullptr;
            }
            std::memcpy(at, from, length);
            at += length;
            from += length;
            continue;
        }
        *at++ = '\\';
        if (const char letter = byte == '\b' ? 'b' : byte == '\f' ? 'f' : shortEscape(byte)) {
            *at++ = letter;
        } else {
            std::memcpy(at, "u00", 3);
            at = writeHexByte(byte, at + 3);
        }
        ++from;
    }
}

// The bytes as a JSON string, quotes included; false when they are not UTF-8
// and went as Latin-1.
bool putJsonString(std::string_view bytes, Out& out) {
    char* first = out.room(roomFor(bytes.size(), 6, 2));  // \u00HH at most, a byte
    *first = '"';
    char* end = writeJsonBody(bytes, false, first + 1);
    const bool utf8 = end != nullptr;
    if (!utf8) {
        end = writeJsonBody(bytes, true, first + 1);
    }
    *end++ = '"';
    out.commit(end);
    return utf8;
}

// The body of an exact text: printable ASCII stands as it is, but for the
// backslash and the text's own `quote`, which are escaped like every other
// byte.
void putExactBody(std::string_view bytes, char quote, Out& out) {
    char* at = out.room(roomFor(bytes.size(), 4));  // \xHH at most, a byte
    for (const char character : bytes) {
        const auto byte = static_cast<unsigned char>(character);
        if (exactClasses[byte] == plain || (character != quote && (character == '"' || character == '\''))) {
            *at++ = character;
            continue;
        }
        *at++ = '\\';
        if (const char letter = shortEscape(byte)) {
            *at++ = letter;
        } else {
            *at++ = 'x';
            at = writeHexByte(byte, at);
        }
    }
    out.commit(at);
}

void putExactString(std::string_view bytes, Out& out) {
    out.put('"');
    putExactBody(bytes, '"', out);
    out.put('"');
}

// ---- oscdump form

void putOscdumpBlob(std::span<const std::uint8_t> data, Out& out) {
    out.put('[');
    putDecimal(data.size(), out);
    if (data.size() > 12) {
        out.put(" byte blob]");
        return;
    }
    char* at = out.room(roomFor(data.size(), 5, 2));
    *at++ = 'b';
    *at++ = ' ';
    for (std::size_t i = 0; i < data.size(); ++i) {
        // printf's "%#02x": "00" for zero, else "0x" and the digits without padding.
        const std::uint8_t byte = data[i];
        if (byte == 0) {
            *at++ = '0';
            *at++ = '0';
        } else {
            *at++ = '0';
            *at++ = 'x';
            const char* digits = &hexPairs[2 * std::size_t{byte}];
            if (byte >= 0x10) {
                *at++ = digits[0];
            }
            *at++ = digits[1];
        }
        if (i + 1 < data.size()) {
            *at++ = ' ';
        }
    }
    out.commit(at);
    out.put(']');
}

// "NAME [0x01 0x02 0x03 0x04]"
void putFourBytes(std::string_view name, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                  Out& out) {
    out.put(name);
    char* at = out.room(22);
    std::memcpy(at, " [0x", 4);
    at = writeHexByte(a, at + 4);
    std::memcpy(at, " 0x", 3);
    at = writeHexByte(b, at + 3);
    std::memcpy(at, " 0x", 3);
    at = writeHexByte(c, at + 3);
    std::memcpy(at, " 0x", 3);
    at = writeHexByte(d, at + 3);
    *at++ = ']';
    out.commit(at);
}

// What the oscdump and exact forms print alike: forms that lose nothing.
// False for the tags whose forms differ.
bool putCommonArgument(const ArgumentView& argument, Out& out) {
    switch (tagOf(argument)) {
        case 'i':
            putDecimal(valueOf<std::int32_t>(argument), out);
            return true;
        case 'h':
            putDecimal(valueOf<std::int64_t>(argument), out);
            return true;
        case 't':
            putTime(valueOf<TimeTag>(argument), out);
            return true;
        case 'm': {
            const auto midi = valueOf<MidiMessage>(argument);
            putFourBytes("MIDI", midi.Port, midi.Status, midi.Data1, midi.Data2, out);
            return true;
        }
        case 'r': {
            const auto color = valueOf<OSCColor>(argument);
            putFourBytes("RGBA", color.r, color.g, color.b, color.a, out);
            return true;
        }
        case 'T':
            out.put("#T");
            return true;
        case 'F':
            out.put("#F");
            return true;
        case 'N':
            out.put("Nil");
            return true;
        case 'I':
            out.put("Infinitum");
            return true;
        case '[':
        case ']':
            out.put(tagOf(argument));
            return true;
        default:
            return false;
    }
}

// The oscdump and exact forms of a value that is not what its tag says:
// the tag and "?", which no value of that tag prints as.
void putMissingValue(char tag, Out& out) {
    out.put(tag);
    out.put('?');
}

void putOscdumpArgument(const ArgumentView& argument, Out& out) {
    if (!holdsWhatTagSays(argument)) {
        putMissingValue(tagOf(argument), out);
        return;
    }
    if (putCommonArgument(argument, out)) {
        return;
    }
    switch (tagOf(argument)) {
        case 'f':
            putFloatFixed(bitsOf<float>(argument), out);
            break;
        case 'd':
            putFixedPlain(valueOf<double>(argument), out);
            break;
        case 's':
            out.put('"');
            out.put(valueOf<std::string_view>(argument));
            out.put('"');
            break;
        case 'S':  // oscdump opens the quote of a symbol and never closes it
            out.put('\'');
            out.put(valueOf<std::string_view>(argument));
            break;
        case 'c': {  // printf's "%c" of the code cast to char: its low byte
            char* at = out.room(3);
            at[0] = '\'';
            at[1] = static_cast<char>(valueOf<std::int32_t>(argument));
            at[2] = '\'';
            out.commit(at + 3);
            break;
        }
        case 'b':
            putOscdumpBlob(valueOf<std::span<const std::uint8_t>>(argument), out);
            break;
        default:
            break;
    }
}

void putOscdumpMessage(const MessageView& message, Out& out) {
    out.put(message.address());
    out.put(' ');
    out.put(message.typeTags());
    for (const auto& argument : message) {
        out.put(' ');
        putOscdumpArgument(argument, out);
    }
}

void putOscdumpLine(TimeTag time, const MessageView& message, Out& out) {
    char* at = writeTime(time, out.room(timeTextSize + 1));
    *at++ = ' ';
    out.commit(at);
    putOscdumpMessage(message, out);
    out.put('\n');
}

void putOscdumpPacket(const PacketView& packet, std::optional<TimeTag> innermostBundle, TimeTag arrival,
                      Out& out) {
    if (const auto* message = std::get_if<MessageView>(&packet)) {
        putOscdumpLine(oscdumpTime(innermostBundle, arrival), *message, out);
        return;
    }
    const auto& bundle = *std::get_if<BundleView>(&packet);
    for (const auto& element : bundle) {
        putOscdumpPacket(element, bundle.time(), arrival, out);
    }
}

// ---- exact form

template <class Float>
void putExactFloat(BitsOf<Float> bits, Out& out) {
    if (isNan<Float>(bits)) {
        if (isDefaultNan<Float>(bits)) {
            putNanText((bits & signBit<Float>) != 0, out);
            return;
        }
        out.put("nan(0x");
        putBitsHex<Float>(bits, out);
        out.put(')');
        return;
    }
    out.commit(writeShortest<Float>(bits, out.room(shortestTextMost)));  // inf and -inf too
}

void putExactChar(std::int32_t code, Out& out) {
    out.put('\'');
    if (code >= 0 && code <= 0xff) {
        const char byte = static_cast<char>(code);
        putExactBody(std::string_view(&byte, 1), '\'', out);
    } else {
        out.put("\\u{");
        char* at = out.room(8);
        out.commit(std::to_chars(at, at + 8, static_cast<std::uint32_t>(code), 16).ptr);
        out.put('}');
    }
    out.put('\'');
}

void putExactArgument(const ArgumentView& argument, Out& out) {
    if (!holdsWhatTagSays(argument)) {
        putMissingValue(tagOf(argument), out);
        return;
    }
    if (putCommonArgument(argument, out)) {
        return;
    }
    switch (tagOf(argument)) {
        case 'f':
            putExactFloat<float>(bitsOf<float>(argument), out);
            break;
        case 'd':
            putExactFloat<double>(bitsOf<double>(argument), out);
            break;
        case 's':
        case 'S':
            putExactString(valueOf<std::string_view>(argument), out);
            break;
        case 'c':
            putExactChar(valueOf<std::int32_t>(argument), out);
            break;
        case 'b':
            out.put('<');
            putHexBytes(valueOf<std::span<const std::uint8_t>>(argument), out);
            out.put('>');
            break;
        default:
            break;
    }
}

// ---- JSON form

template <class Float>
void putJsonFloat(BitsOf<Float> bits, Out& out) {
    if (isNan<Float>(bits)) {
        out.put(R"("NaN","bits":")");
        putBitsHex<Float>(bits, out);
        out.put('"');
        return;
    }
    if ((bits & ~signBit<Float>) == infinityBits<Float>) {
        out.put((bits & signBit<Float>) == 0 ? R"("Infinity")" : R"("-Infinity")");
        return;
    }
    // A number with neither point nor exponent gets ".0", so that parsers
    // that keep integers apart (Python's json) give a float, and -0 keeps
    // its sign there.
    char* first = out.room(shortestTextMost + 2);
    char* end = writeShortest<Float>(bits, first);
    if (std::find_if(first, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
        std::memcpy(end, ".0", 2);
        end += 2;
    }
    out.commit(end);
}

void putJsonTime(TimeTag time, Out& out) {
    char* at = out.room(timeTextSize + 2);
    *at++ = '"';
    at = writeTime(time, at);
    *at++ = '"';
    out.commit(at);
}

// {"type":"i","value":
void putJsonArgumentHead(char tag, Out& out) {
    const auto byte = static_cast<unsigned char>(tag);
    if (byte < 0x20 || byte >= 0x7f || tag == '"' || tag == '\\') {
        // Only a view built by hand carries such a tag; it is escaped as any
        // text is, so that the line stays JSON.
        out.put(R"({"type":)");
        putJsonString(std::string_view(&tag, 1), out);
        out.put(R"(,"value":)");
        return;
    }
    char* at = out.room(20);
    std::memcpy(at, R"({"type":"?","value":)", 20);
    at[9] = tag;
    out.commit(at + 20);
}

// The value of every argument but the brackets.
void putJsonValue(const ArgumentView& argument, Out& out) {
    switch (tagOf(argument)) {
        case 'i':
        case 'c':
            putDecimal(valueOf<std::int32_t>(argument), out);
            break;
        case 'h':
            out.put('"');
            putDecimal(valueOf<std::int64_t>(argument), out);
            out.put('"');
            break;
        case 'f':
            putJsonFloat<float>(bitsOf<float>(argument), out);
            break;
        case 'd':
            putJsonFloat<double>(bitsOf<double>(argument), out);
            break;
        case 's':
        case 'S':
            if (!putJsonString(valueOf<std::string_view>(argument), out)) {
                out.put(R"(,"latin1":true)");
            }
            break;
        case 'b':
            out.put('"');
            putHexBytes(valueOf<std::span<const std::uint8_t>>(argument), out);
            out.put('"');
            break;
        case 't':
            putJsonTime(valueOf<TimeTag>(argument), out);
            break;
        case 'r': {
            const auto color = valueOf<OSCColor>(argument);
            out.put(R"({"r":)");
            putDecimal(color.r, out);
            out.put(R"(,"g":)");
            putDecimal(color.g, out);
            out.put(R"(,"b":)");
            putDecimal(color.b, out);
            out.put(R"(,"a":)");
            putDecimal(color.a, out);
            out.put('}');
            break;
        }
        case 'm': {
            const auto midi = valueOf<MidiMessage>(argument);
            out.put(R"({"port":)");
            putDecimal(midi.Port, out);
            out.put(R"(,"status":)");
            putDecimal(midi.Status, out);
            out.put(R"(,"data1":)");
            putDecimal(midi.Data1, out);
            out.put(R"(,"data2":)");
            putDecimal(midi.Data2, out);
            out.put('}');
            break;
        }
        case 'T':
            out.put("true");
            break;
        case 'F':
            out.put("false");
            break;
        default:  // N, I
            out.put("null");
            break;
    }
}

void putJsonArgument(const ArgumentView& argument, Out& out) {
    const char tag = tagOf(argument);
    if (tag == '[' || tag == ']') {
        return;
    }
    putJsonArgumentHead(tag, out);
    if (holdsWhatTagSays(argument)) {
        putJsonValue(argument, out);
    } else {
        out.put(R"("?")");
    }
    out.put('}');
}

void putJsonArguments(const MessageView& message, Out& out) {
    out.put('[');
    bool needsComma = false;  // no stack: the brackets say where each array ends
    for (const auto& argument : message) {
        const char tag = tagOf(argument);
        if (tag == ']') {
            out.put("]}");
            needsComma = true;
            continue;
        }
        if (needsComma) {
            out.put(',');
        }
        if (tag == '[') {
            out.put(R"({"type":"[","value":[)");
            needsComma = false;
            continue;
        }
        putJsonArgument(argument, out);
        needsComma = true;
    }
    out.put(']');
}

void putJsonExtras(const JsonExtras& extras, Out& out) {
    if (extras.Time) {
        out.put(R"("time":)");
        putJsonTime(*extras.Time, out);
        out.put(',');
    }
    if (!extras.Sender.empty()) {
        out.put(R"("sender":)");
        putJsonString(extras.Sender, out);
        out.put(',');
    }
    if (!extras.Protocol.empty()) {
        out.put(R"("protocol":)");
        putJsonString(extras.Protocol, out);
        out.put(',');
    }
}

void putJsonMessage(const MessageView& message, const JsonExtras& extras, Out& out) {
    out.put('{');
    putJsonExtras(extras, out);
    out.put(R"("address":)");
    if (!putJsonString(message.address(), out)) {
        out.put(R"(,"addressLatin1":true)");
    }
    out.put(R"(,"types":)");
    putJsonString(message.typeTags(), out);
    out.put(R"(,"args":)");
    putJsonArguments(message, out);
    out.put('}');
}

void putJsonPacket(const PacketView& packet, const JsonExtras& extras, Out& out) {
    if (const auto* message = std::get_if<MessageView>(&packet)) {
        putJsonMessage(*message, extras, out);
        return;
    }
    const auto& bundle = *std::get_if<BundleView>(&packet);
    out.put('{');
    putJsonExtras(extras, out);
    out.put(R"("bundle":)");
    putJsonTime(bundle.time(), out);
    out.put(R"(,"elements":[)");
    bool first = true;
    for (const auto& element : bundle) {
        if (!first) {
            out.put(',');
        }
        first = false;
        putJsonPacket(element, JsonExtras{}, out);
    }
    out.put("]}");
}

}  // namespace

// ---- oscdump form

void appendOscdumpTime(TimeTag time, std::string& out) {
    Out to(out, timeTextSize);
    putTime(time, to);
}

void appendOscdumpArgument(const ArgumentView& argument, std::string& out) {
    Out to(out, lineRoom);
    putOscdumpArgument(argument, to);
}

void appendOscdumpMessage(const MessageView& message, std::string& out) {
    Out to(out, lineRoom);
    putOscdumpMessage(message, to);
}

void appendOscdumpLine(TimeTag time, const MessageView& message, std::string& out) {
    Out to(out, lineRoom);
    putOscdumpLine(time, message, to);
}

void appendOscdumpPacket(const PacketView& packet, TimeTag arrival, std::string& out) {
    Out to(out, lineRoom);
    putOscdumpPacket(packet, std::nullopt, arrival, to);
}

// ---- exact form

void appendExactArgument(const ArgumentView& argument, std::string& out) {
    Out to(out, lineRoom);
    putExactArgument(argument, to);
}

void appendExactMessage(const MessageView& message, std::string& out) {
    Out to(out, lineRoom);
    putExactString(message.address(), to);
    to.put(' ');
    putExactBody(message.typeTags(), '"', to);
    for (const auto& argument : message) {
        to.put(' ');
        putExactArgument(argument, to);
    }
}

void appendExactString(std::string_view bytes, std::string& out) {
    Out to(out, roomFor(bytes.size(), 4, 2));
    putExactString(bytes, to);
}

// ---- JSON form

bool appendJsonString(std::string_view bytes, std::string& out) {
    Out to(out, roomFor(bytes.size(), 6, 2));
    return putJsonString(bytes, to);
}

void appendJsonTimeTag(TimeTag time, std::string& out) {
    Out to(out, timeTextSize + 2);
    putJsonTime(time, to);
}

void appendJsonArgument(const ArgumentView& argument, std::string& out) {
    Out to(out, lineRoom);
    putJsonArgument(argument, to);
}

void appendJsonArguments(const MessageView& message, std::string& out) {
    Out to(out, lineRoom);
    putJsonArguments(message, to);
}

void appendJsonMessage(const MessageView& message, const JsonExtras& extras, std::string& out) {
    Out to(out, lineRoom);
    putJsonMessage(message, extras, to);
}

void appendJsonMessage(const MessageView& message, std::string& out) {
    appendJsonMessage(message, JsonExtras{}, out);
}

void appendJsonPacket(const PacketView& packet, const JsonExtras& extras, std::string& out) {
    Out to(out, lineRoom);
    putJsonPacket(packet, extras, to);
}

// ---- bytes

void appendHex(std::span<const std::uint8_t> bytes, std::string& out) {
    Out to(out, roomFor(bytes.size(), 2));
    putHexBytes(bytes, to);
}

}  // namespace v0_3
}  // namespace osc
