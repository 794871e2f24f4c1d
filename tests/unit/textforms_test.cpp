// The text forms of number and byte-string arguments, called directly: texts
// against exact values and bit patterns, and the failure texts.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "cmd/vantrel/failure.h"
#include "cmd/vantrel/textforms.h"
#include "support/receivers.h"

namespace {

using vantrel::ParseError;
using namespace std::string_view_literals;

// What a text gives: a value (a bit pattern for floats) or a refusal.
struct Case {
    std::string_view text;
    // Integers are stored in two's complement: -1 read as 64 bits is 0xFFFFFFFFFFFFFFFF, and the
    // lowest 32-bit value is 0x80000000 with zeros above it.
    std::uint64_t expected;  // ignored when `error` is set
    // The default makes a row of two values an accepted text. A refused row gives a placeholder 0
    // and then its error.
    ParseError error = ParseError::none;
};

constexpr ParseError syntax = ParseError::syntax;
constexpr ParseError range = ParseError::range;

// Turns the error into words so that a failed comparison prints something readable. Whatever is
// neither none nor syntax is shown as out of range.
std::string describe(ParseError error) {
    return error == ParseError::none ? "accepted" : error == syntax ? "invalid syntax" : "value out of range";
}

// Runs each row through read, which returns the value's bits and an error. The checks are EXPECTs,
// so one bad row doesn't hide the ones after it.
template <class Read>
void checkTable(std::initializer_list<Case> cases, Read read) {
    for (const Case& c : cases) {
        // All failures are raised from the same lines of this helper, so the trace is what tells
        // which row failed.
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
        const auto [bits, error] = read(c.text);
        EXPECT_EQ(describe(error), describe(c.error));
        // The bits are compared only when both sides accept. The 0 in a refused row means nothing,
        // and a disagreement about the error has already been reported above.
        if (c.error == ParseError::none && error == ParseError::none) {
            // EXPECT_EQ prints the two numbers in decimal. std::hex holds for the rest of the
            // message, so both are repeated there in the form the tables use.
            EXPECT_EQ(bits, c.expected) << std::hex << "got " << bits << ", want " << c.expected;
        }
    }
}

// The cast to 32 bits comes before the widening to 64. Without it, -2147483648 would arrive as
// 0xFFFFFFFF80000000 and not match the 0x80000000 in the table.
std::pair<std::uint64_t, ParseError> int32Of(std::string_view text) {
    const auto parsed = vantrel::readInteger(text, 32);
    return {static_cast<std::uint32_t>(parsed.value), parsed.error};
}
std::pair<std::uint64_t, ParseError> int64Of(std::string_view text) {
    const auto parsed = vantrel::readInteger(text, 64);
    return {static_cast<std::uint64_t>(parsed.value), parsed.error};
}
// Floats are compared by their bits because -0 equals 0 and nan is unequal to itself, so comparing
// values would miss a lost sign and could not check nan. bit_cast compiles only when both types
// have the same size, which also ties the reader to a 32-bit result.
std::pair<std::uint64_t, ParseError> float32Of(std::string_view text) {
    const auto parsed = vantrel::readFloat32(text);
    return {std::bit_cast<std::uint32_t>(parsed.value), parsed.error};
}
std::pair<std::uint64_t, ParseError> float64Of(std::string_view text) {
    const auto parsed = vantrel::readFloat64(text);
    return {std::bit_cast<std::uint64_t>(parsed.value), parsed.error};
}

// Returns the text of the Failure that call throws. Another kind of exception passes through and
// fails the test. If nothing is thrown, the fixed text returned matches no expected message, so a
// missing failure shows up as a mismatch.
template <class Call>
std::string failureOf(Call call) {
    try {
        call();
    } catch (const vantrel::Failure& failure) {
        return failure.text();
    }
    return "(no failure)";
}

// This reader takes decimal digits with an optional sign and nothing else. Prefixes and
// underscores, which readOptionInteger accepts, are refused, and leading zeros neither change the
// base nor count towards the range. 4294967296 is 2^32, which would turn into 0 if cut to 32 bits.
// The row with "\0" needs the sv suffix: a plain literal would end at the zero byte and be read as
// an accepted "1".
TEST(Integer, Int32FormsAndLimits) {
    checkTable(
        {
            {"0", 0},
            {"-0", 0},
            {"+5", 5},
            {"007", 7},
            {"2147483647", 0x7FFFFFFF},
            {"-2147483648", 0x80000000},
            {"+0000000000000000000000000000000000042", 42},
            {"2147483648", 0, range},
            {"-2147483649", 0, range},
            {"4294967296", 0, range},
            {"99999999999999999999999999999", 0, range},
            {"", 0, syntax},
            {"+", 0, syntax},
            {"-", 0, syntax},
            {" 5", 0, syntax},
            {"5 ", 0, syntax},
            {"1_000", 0, syntax},
            {"0x10", 0, syntax},
            {"1.0", 0, syntax},
            {"1e3", 0, syntax},
            {"--5", 0, syntax},
            {"+-5", 0, syntax},
            {"5-", 0, syntax},
            {"abc", 0, syntax},
            {"1\0"sv, 0, syntax},
            {"\xd9\xa3", 0, syntax},  // a digit outside ASCII
        },
        int32Of);
}

// 18446744073709551615 is 2^64 - 1, which fits an unsigned 64-bit number but not a signed one. The
// next number up is 2^64, which would wrap to 0 in a 64-bit sum, so the overflow has to be noticed
// while the digits are added.
TEST(Integer, Int64FormsAndLimits) {
    checkTable(
        {
            {"9223372036854775807", 0x7FFFFFFFFFFFFFFF},
            {"-9223372036854775808", 0x8000000000000000},
            {"-1", 0xFFFFFFFFFFFFFFFF},
            {"4294967296", 0x100000000},
            {"9223372036854775808", 0, range},
            {"-9223372036854775809", 0, range},
            {"18446744073709551615", 0, range},
            {"18446744073709551616", 0, range},
            {"-18446744073709551616", 0, range},
            {"", 0, syntax},
            {"-", 0, syntax},
            {"12 ", 0, syntax},
        },
        int64Of);
}

// The digits are read from the left and the range is checked as they come,
// so a bad byte after the digits have grown too large reports the range.
TEST(Integer, RangeIsFoundBeforeLaterBadBytes) {
    // The limit checked while reading is the unsigned one, not the signed one. 4294967295 is
    // already too large for a signed 32-bit value, yet with an x behind it the error is syntax,
    // because the signed limit counts only once the whole text has been read. One more,
    // 4294967296, passes the unsigned limit before the x is reached.
    checkTable(
        {
            {"4294967295x", 0, syntax},  // not yet beyond 2^32 - 1
            {"4294967296x", 0, range},
            {"-4294967296 ", 0, range},
            {"x4294967296", 0, syntax},
            {"42949672x96", 0, syntax},
        },
        int32Of);
    // The same rule at 2^64 - 1. The 19 digits before the underscore still fit, so the underscore
    // is what gets reported.
    checkTable(
        {
            {"18446744073709551615x", 0, syntax},
            {"18446744073709551616x", 0, range},
            {"1844674407370955161_6", 0, syntax},
        },
        int64Of);
}

// Digits may be missing on one side of the point. The sign is the top bit, so "-0" is 0x80000000,
// and 1.5 is 0x3FC00000: an exponent field of 127 with the highest fraction bit set.
TEST(Float32, DecimalForms) {
    checkTable(
        {
            {"0.1", 0x3DCCCCCD},
            {"0", 0},
            {"-0", 0x80000000},
            {"-0.0e5", 0x80000000},
            {"+1.5", 0x3FC00000},
            {"1.", 0x3F800000},
            {".5", 0x3F000000},
            {"-.5", 0xBF000000},
            {"1e3", 0x447A0000},
            {"1E+3", 0x447A0000},
            {"2.5e-1", 0x3E800000},
            {"0.75", 0x3F400000},
            {"00000000000000000000000000000000000000001.5", 0x3FC00000},
        },
        float32Of);
}

// Rounded once, straight to 32 bits, ties to even.
TEST(Float32, RoundsOnceToNearestEven) {
    // Floats just above 1 are 2^-23 apart, so the first halfway point is 1 + 2^-24, or
    // 0x1.000001p0. Its neighbours end in 0 and 1, and the even one is below. The next halfway
    // point, 1 + 3 * 2^-24, lies between patterns ending in 1 and 2, so there the even one is
    // above. Digits beyond a halfway point, however far along, must still tip the result upwards.
    checkTable(
        {
            // Just above the halfway point between 1 and the next float: by
            // way of 64 bits it would land on the halfway point and then tie
            // down to 1.
            {"1.00000005960464477539062500001", 0x3F800001},
            {"1.000000059604644775390625", 0x3F800000},  // exactly halfway: even is down
            {"1.000000178813934326171875", 0x3F800002},  // exactly halfway: even is up
            {"0x1.000001p0", 0x3F800000},
            {"0x1.000003p0", 0x3F800002},
            {"0x1.0000010000000000000000001p0", 0x3F800001},
        },
        float32Of);
}

TEST(Float32, SmallValuesBecomeSubnormalsOrZeroOfTheirSign) {
    // A value too small to hold is accepted as zero with its sign and is not a range error. The
    // exponent alone can't decide this: the long row ending in e-90 equals 1e-40 and gives the
    // same bits. Exponents too long for a 64-bit integer must still be read, and a zero stays zero
    // whatever its exponent. The smallest subnormal is 2^-149, so 0x1p-150 is exactly half of it
    // and ties to the even pattern, 0.
    checkTable(
        {
            {"1e-40", 0x000116C2},
            {"1.401298464324817e-45", 0x00000001},
            {"0X1P-149", 0x00000001},
            {"0x1.000002p-150", 0x00000001},
            {"0x1.000001p-150", 0x00000001},  // just past halfway; some C libraries give 0
            {"0x1p-150", 0},                  // halfway to the smallest subnormal: ties to zero
            {"1e-50", 0},
            {"-1e-50", 0x80000000},
            {"1e-99999999999999999999", 0},
            {"-0x1p-99999999999999999999", 0x80000000},
            {"100000000000000000000000000000000000000000000000000e-90", 0x000116C2},
            {"1000000000000000000000000000000000000000000000000000000000000000e-120", 0},
            {"0e99999999999999999999", 0},
            {"0.000e-99999999", 0},
        },
        float32Of);
}

TEST(Float32, LargestFiniteAndOverflow) {
    // The largest finite float is 0x1.fffffep127, and halfway from there to 2^128 is
    // 0x1.ffffffp127. A tie goes to the even side, which is 2^128 and doesn't fit, so the halfway
    // point itself is refused. Overflow is an error and doesn't give infinity, which only the
    // words in a later test produce.
    checkTable(
        {
            {"3.4028234663852886e38", 0x7F7FFFFF},
            {"-3.4028234663852886e38", 0xFF7FFFFF},
            {"0x1.fffffep127", 0x7F7FFFFF},
            // Just below the halfway point to 2^128 still rounds down.
            {"3.4028235677973366e38", 0x7F7FFFFF},
            {"3.4028235677973367e38", 0, range},
            {"340282356779733661637539395458142568448", 0, range},  // exactly halfway
            {"0x1.ffffffp127", 0, range},
            {"1e39", 0, range},
            {"-1e39", 0, range},
            {"0x1p128", 0, range},
            {"1e99999999999999999999", 0, range},
            {"0.000000000000000000000000000000000000000000000000001e90", 0, range},
        },
        float32Of);
}

TEST(Float32, HexForms) {
    // The exponent after p is required. It is written in decimal and counts powers of two: 0x1.8p1
    // is 1.5 * 2 = 3. In "0x1e5" the e is a hex digit, so that text has no exponent and is
    // refused.
    checkTable(
        {
            {"0x1p-2", 0x3E800000}, {"0x1.8p1", 0x40400000}, {"0X1.8P1", 0x40400000}, {"-0x1p0", 0xBF800000},
            {"0x.8p1", 0x3F800000}, {"0x1.p1", 0x40000000},  {"0x1P+3", 0x41000000},  {"0xA_Bp0", 0x432B0000},
            {"0x_1p1", 0x40000000}, {"0x0p99999999999", 0},  {"0x1", 0, syntax},      {"0x1.8", 0, syntax},
            {"0x", 0, syntax},      {"0xp1", 0, syntax},     {"0x.p1", 0, syntax},    {"0x1p", 0, syntax},
            {"0x1p-", 0, syntax},   {"0x1pA", 0, syntax},    {"0x1e5", 0, syntax},    {"0x1p1.5", 0, syntax},
            {"0x0x1p1", 0, syntax}, {"x1p1", 0, syntax},
        },
        float32Of);
}

TEST(Float32, UnderscoresOnlyBetweenDigits) {
    // An underscore needs a digit on both sides, in the exponent too. The one exception is a
    // single underscore right after 0x, accepted in the test above as "0x_1p1".
    checkTable(
        {
            {"1_000.5", 0x447A2000},
            {"1_0.0_1e1_0", 0x51BA7366},  // 1.001e11
            {"_1", 0, syntax},
            {"1_", 0, syntax},
            {"1__0", 0, syntax},
            {"1_.5", 0, syntax},
            {"1._5", 0, syntax},
            {"1_e5", 0, syntax},
            {"1e_5", 0, syntax},
            {"1e5_", 0, syntax},
            {"-_1", 0, syntax},
            {"0_x1p1", 0, syntax},
            {"0x_", 0, syntax},
            {"0x__1p1", 0, syntax},
            {"0x1_p1", 0, syntax},
            {"0x1p_1", 0, syntax},
        },
        float32Of);
}

TEST(Float32, Words) {
    // Infinity may have a sign and nan may not. The whole text has to be one of the words, so
    // "infin" is refused even though it starts with "inf". Letter case doesn't matter, and each
    // spelling of nan gives the same bits.
    checkTable(
        {
            {"inf", 0x7F800000},
            {"Inf", 0x7F800000},
            {"+inf", 0x7F800000},
            {"infinity", 0x7F800000},
            {"-INFINITY", 0xFF800000},
            {"-iNfInItY", 0xFF800000},
            {"NaN", 0x7FC00000},
            {"nan", 0x7FC00000},
            {"NAN", 0x7FC00000},
            {"-nan", 0, syntax},
            {"+nan", 0, syntax},
            {"infin", 0, syntax},
            {"in", 0, syntax},
            {"infinityy", 0, syntax},
            {"infs", 0, syntax},
            {"nana", 0, syntax},
            {" inf", 0, syntax},
            {"--inf", 0, syntax},
        },
        float32Of);
}

TEST(Float32, NothingAroundTheNumber) {
    // A p exponent belongs to hex texts, so "1p5" is refused. The rows with zero bytes need sv,
    // since "\0" as a plain literal would be just another empty text.
    checkTable(
        {
            {"", 0, syntax},      {".", 0, syntax},    {"-", 0, syntax},     {"+", 0, syntax},
            {"-.", 0, syntax},    {" 5", 0, syntax},   {"5 ", 0, syntax},    {"1.5x", 0, syntax},
            {"1e", 0, syntax},    {"1e+", 0, syntax},  {"e5", 0, syntax},    {".e1", 0, syntax},
            {"1..5", 0, syntax},  {"1.5.", 0, syntax}, {"1e5e5", 0, syntax}, {"1e5.5", 0, syntax},
            {"++1", 0, syntax},   {"+-1", 0, syntax},  {"1,5", 0, syntax},   {"1p5", 0, syntax},
            {"1\0"sv, 0, syntax}, {"\0"sv, 0, syntax},
        },
        float32Of);
}

// The long 1.0000000596 row gives exactly 1 + 2^-24 here, the halfway point at which a second
// rounding to 32 bits would go wrong. 1.7976931348623158e308 is above the largest finite value but
// below the halfway point to 2^1024, so it rounds down and is accepted. The hex row ending in
// f8p1023 is that halfway point and is refused. The nan pattern ends in 1, unlike the 32-bit one.
TEST(Float64, FormsLimitsAndWords) {
    checkTable(
        {
            {"0.1", 0x3FB999999999999A},
            {"0x1p-2", 0x3FD0000000000000},
            {"1_000.5", 0x408F440000000000},
            {"-0", 0x8000000000000000},
            {"1e39", 0x48078287F49C4A1D},
            {"1.00000005960464477539062500001", 0x3FF0000010000000},
            {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFF},
            {"1.7976931348623158e308", 0x7FEFFFFFFFFFFFFF},
            {"0x1.fffffffffffff7ffffp1023", 0x7FEFFFFFFFFFFFFF},
            {"1.7976931348623159e308", 0, range},
            {"0x1.fffffffffffff8p1023", 0, range},
            {"1e309", 0, range},
            {"-1e309", 0, range},
            {"4.9e-324", 0x0000000000000001},
            {"0x1.00000000000008p-1075", 0x0000000000000001},  // just past halfway
            {"2.4e-324", 0},
            {"1e-400", 0},
            {"-1e-400", 0x8000000000000000},
            {"Inf", 0x7FF0000000000000},
            {"-INFINITY", 0xFFF0000000000000},
            {"+infinity", 0x7FF0000000000000},
            {"NaN", 0x7FF8000000000001},
            {"-nan", 0, syntax},
            {"0x1", 0, syntax},
            {"1e", 0, syntax},
            {"", 0, syntax},
        },
        float64Of);
}

// Shortest decimal and hexadecimal texts of random bit patterns read back to
// the same bits, across normal, subnormal and extreme values of both signs.
template <class Float, class Bits, class Read>
void checkRoundTrips(Read read, std::uint32_t seed) {
    // The seed is fixed and the standard defines this generator's output exactly, so each run
    // tests the same values.
    std::mt19937_64 random(seed);
    for (int i = 0; i < 20000; ++i) {
        // The bits are drawn, not the values, so all exponents are equally likely: about 20000 /
        // 256 = 78 of the floats are subnormal. For 32 bits the cast keeps the lower half of the
        // random number.
        const auto bits = static_cast<Bits>(random());
        const auto value = std::bit_cast<Float>(bits);
        if (value != value) {
            continue;  // nan has one fixed pattern, checked above
        }
        char text[64];
        // to_chars writes no zero byte, so the strings are built from the end pointer it returns.
        // The shortest text of a double has at most 24 characters, well within the buffer.
        const auto decimalEnd = std::to_chars(text, text + sizeof text, value).ptr;
        // This copy has to be made before the hex form is written into the same buffer.
        const std::string decimal(text, decimalEnd);
        const auto hexEnd = std::to_chars(text, text + sizeof text, value, std::chars_format::hex).ptr;
        std::string hex(text, hexEnd);
        // to_chars leaves out the 0x that the reader requires. It goes after a minus sign, so
        // "-1.8p+1" becomes "-0x1.8p+1".
        hex.insert(hex[0] == '-' ? 1 : 0, "0x");
        for (const std::string& form : {decimal, hex}) {
            const auto parsed = read(form);
            // ASSERT leaves the helper at the first bad text, so a broken reader gives one failure
            // and not thousands.
            ASSERT_EQ(parsed.error, ParseError::none) << form;
            ASSERT_EQ(std::bit_cast<Bits>(parsed.value), bits) << form;
        }
    }
}

TEST(Float32, ShortestTextsReadBackExactly) {
    checkRoundTrips<float, std::uint32_t>(vantrel::readFloat32, 20261220);
}

TEST(Float64, ShortestTextsReadBackExactly) {
    checkRoundTrips<double, std::uint64_t>(vantrel::readFloat64, 20261220);
}

// The parse functions throw where the read functions return an error, and each message names its
// own type. The expected texts are raw strings, so a backslash in them is a real character of the
// message: the newline passed in comes back as a backslash and an n.
TEST(Parsers, FailureTextsNameTheParseQuoteTheTextAndGiveTheReason) {
    using vantrel::parseFloat32, vantrel::parseFloat64, vantrel::parseInt32, vantrel::parseInt64;
    EXPECT_EQ(failureOf([] { parseInt32("2147483648"); }), R"(parse int32 "2147483648": value out of range)");
    EXPECT_EQ(failureOf([] { parseInt32(" 5"); }), R"(parse int32 " 5": invalid syntax)");
    EXPECT_EQ(failureOf([] { parseInt64("9223372036854775808"); }),
              R"(parse int64 "9223372036854775808": value out of range)");
    EXPECT_EQ(failureOf([] { parseInt64(""); }), R"(parse int64 "": invalid syntax)");
    EXPECT_EQ(failureOf([] { parseFloat32("1e39"); }), R"(parse float32 "1e39": value out of range)");
    EXPECT_EQ(failureOf([] { parseFloat32("-nan"); }), R"(parse float32 "-nan": invalid syntax)");
    EXPECT_EQ(failureOf([] { parseFloat64("1e309"); }), R"(parse float64 "1e309": value out of range)");
    EXPECT_EQ(failureOf([] { parseFloat64("0x1"); }), R"(parse float64 "0x1": invalid syntax)");
    // Control bytes and quotes in the text cannot garble the message.
    EXPECT_EQ(failureOf([] { parseInt32("1\n\"2\x7f"); }), R"(parse int32 "1\n\"2\x7f": invalid syntax)");
}

TEST(Parsers, AcceptedTextsGiveTheirValues) {
    EXPECT_EQ(vantrel::parseInt32("-2147483648"), INT32_MIN);
    EXPECT_EQ(vantrel::parseInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(vantrel::parseFloat32("0.1")), 0x3DCCCCCDu);
    // nan is unequal to itself, so only its bits can be checked.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(vantrel::parseFloat64("NaN")), 0x7FF8000000000001u);
}

struct HexCase {
    std::string_view text;
    // One field can hold both outcomes because the failure texts begin with "decode hex", which no
    // list of hex pairs does.
    std::string_view outcome;  // the bytes as hex, or the failure text
};

// A bad byte is reported before an odd length: "abz" has three characters, but the message is
// about the z. The character follows its number only when it is printable, from 0x20 to 0x7E. A
// byte above that is named by its own value, so "\xff" is U+00FF and isn't decoded as UTF-8.
TEST(Hex, PairsOfDigitsOrTheFirstBadByteOrTheOddLength) {
    const HexCase cases[] = {
        {"", ""},
        {"00ff", "00 ff"},
        {"C0db", "c0 db"},
        {"aBcDeF0123456789", "ab cd ef 01 23 45 67 89"},
        {"zz", R"(decode hex "zz": invalid byte U+007A 'z')"},
        {"0z", R"(decode hex "0z": invalid byte U+007A 'z')"},
        {"z0", R"(decode hex "z0": invalid byte U+007A 'z')"},
        {"0g", R"(decode hex "0g": invalid byte U+0067 'g')"},
        {"0x01", R"(decode hex "0x01": invalid byte U+0078 'x')"},
        {"00 ff", R"(decode hex "00 ff": invalid byte U+0020 ' ')"},
        {"00:ff", R"(decode hex "00:ff": invalid byte U+003A ':')"},
        {"a'", R"(decode hex "a'": invalid byte U+0027 ''')"},
        {"a~", R"(decode hex "a~": invalid byte U+007E '~')"},  // the last printable byte
        {"ab", "ab"},
        {"abc", R"(decode hex "abc": odd length)"},
        {"a", R"(decode hex "a": odd length)"},
        {"abz", R"(decode hex "abz": invalid byte U+007A 'z')"},  // odd, but the bad byte counts
        {"abzq", R"(decode hex "abzq": invalid byte U+007A 'z')"},
        {"\x7f", R"(decode hex "\x7f": invalid byte U+007F)"},
        {"00\x01", R"(decode hex "00\x01": invalid byte U+0001)"},
        {"0\n", R"(decode hex "0\n": invalid byte U+000A)"},
        {"\xff", R"(decode hex "\xff": invalid byte U+00FF)"},
        {"0\0"sv, R"(decode hex "0\x00": invalid byte U+0000)"},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\"");
        std::string outcome;
        try {
            // The helper prints lower-case pairs with spaces between them, which is why "C0db" is
            // expected as "c0 db".
            outcome = testing_support::hex(vantrel::decodeHex(c.text));
        } catch (const vantrel::Failure& failure) {
            outcome = failure.text();
        }
        EXPECT_EQ(outcome, c.outcome);
    }
}

// Every text of up to two bytes: no crash, no read past the text (under the
// sanitizers), and the hex decode agrees with the digit rule.
TEST(Parsers, EveryShortTextIsHandled) {
    std::string text;
    // isxdigit is undefined for negative values, which a byte above 0x7F can be when char is
    // signed, hence the cast.
    const auto isHexDigit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (int length = 0; length <= 2; ++length) {
        // One pass for the empty text, 256 for one byte and 65536 for two.
        const int count = 1 << (8 * length);
        for (int n = 0; n < count; ++n) {
            text.assign(static_cast<std::size_t>(length), '\0');
            for (int i = 0; i < length; ++i) {
                // Byte i of the text is byte i of n, counted from the lowest: n = 0x4130 gives
                // "0A".
                text[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
            }
            // The results are dropped. These four calls only have to return, and an exception from
            // them would fail the test.
            vantrel::readInteger(text, 32);
            vantrel::readInteger(text, 64);
            vantrel::readFloat32(text);
            vantrel::readFloat64(text);
            // A single byte has an odd length and can't decode, while the empty text decodes to
            // nothing. The order of the tests also keeps text[0] and text[1] from being read
            // unless there are two bytes. With 22 hex digits counting both cases, 22 * 22 = 484 of
            // the two-byte texts decode.
            const bool decodable =
                length != 1 && (length == 0 || (isHexDigit(text[0]) && isHexDigit(text[1])));
            bool decoded = true;
            try {
                vantrel::decodeHex(text);
            } catch (const vantrel::Failure&) {
                decoded = false;
            }
            // The text is printed as hex because most of these bytes are not readable characters.
            ASSERT_EQ(decoded, decodable) << testing_support::hex({text.begin(), text.end()});
        }
    }
}

}  // namespace
