// The argument factories: each value gets the letter that fits it, integers
// by their width, on every target.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "library_support.h"
#include "osc/message.h"

namespace {

using library_tests::hex;
using osc::arg;

// Asks at compile time which types osc::arg accepts, then checks at run time what the accepted
// calls return. Each made argument is set against one written by hand, in both letter and value.
// The last test passes factory-made arguments through the encoder, so they are also shown to
// encode as made.
template <class T>
concept MakesAnArgument = requires(T value) {
    osc::arg(value);
};

// Refused at compile time: a character is more likely text, and no atom
// holds every 64-bit unsigned value.
static_assert(!MakesAnArgument<char>);
static_assert(!MakesAnArgument<char8_t>);
static_assert(!MakesAnArgument<wchar_t>);
static_assert(!MakesAnArgument<std::uint64_t>);
// Shows that the concept can hold at all; were it false for every type, the refusals above would
// pass without proving anything.
static_assert(MakesAnArgument<std::uint8_t>);

TEST(Arguments, EachValueGetsTheLetterThatFitsIt) {
    const std::array<std::uint8_t, 2> raw{9, 8};
    // The large values catch a wrong widening: 65535 must stay positive and not become -1, and
    // 4,000,000,000 is above the 32-bit limit of 2,147,483,647, so it needs the letter h.
    const struct {
        osc::OSCArg made;
        osc::OSCArg expected;
    } cases[] = {
        {arg(0.5f), {0.5f, "f"}},
        {arg(0.5), {0.5, "d"}},
        {arg(true), {true, "T"}},
        {arg(false), {false, "F"}},
        {arg("hi"), {std::string("hi"), "s"}},
        {arg(std::string("hi")), {std::string("hi"), "s"}},
        {arg(std::string_view("hi")), {std::string("hi"), "s"}},
        {arg(osc::Bytes{1, 2}), {osc::Bytes{1, 2}, "b"}},
        {arg(std::span<const std::uint8_t>(raw)), {osc::Bytes{9, 8}, "b"}},
        {arg(osc::OSCColor{1, 2, 3, 4}), {osc::OSCColor{1, 2, 3, 4}, "r"}},
        {arg(), {std::monostate{}, "N"}},
        {arg(osc::NativeInt{-5}), {osc::NativeInt{-5}, "h"}},
        {arg(-2), {std::int32_t{-2}, "i"}},
        {arg(std::int8_t{-3}), {std::int32_t{-3}, "i"}},
        {arg(std::uint8_t{200}), {std::int32_t{200}, "i"}},
        {arg(std::int16_t{-4}), {std::int32_t{-4}, "i"}},
        {arg(std::uint16_t{65535}), {std::int32_t{65535}, "i"}},
        {arg(std::uint32_t{4'000'000'000}), {std::int64_t{4'000'000'000}, "h"}},
        {arg(std::int64_t{-1} << 40), {std::int64_t{-1} << 40, "h"}},
        // long and long long go by their width on this target.
        {arg(7L), sizeof(long) == 4 ? osc::OSCArg{std::int32_t{7}, "i"} : osc::OSCArg{std::int64_t{7}, "h"}},
        {arg(7LL), {std::int64_t{7}, "h"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.made.Type, c.expected.Type) << c.expected.Type;
        EXPECT_EQ(c.made.Value, c.expected.Value) << c.expected.Type;
    }
}

TEST(Arguments, TheWorkedExampleFromFactories) {
    const osc::OSCMessage message{
        "/mix/ch/3",
        {arg(-2), arg(0.25f), arg("hi"), arg(true), arg(osc::Bytes{1, 2, 3}), arg(std::int64_t{1})}};
    // The message takes 48 bytes: 12 for the address, 8 for the tags and 28 for the data, as T
    // adds none. The comparison covers what encodeInto returns, not the spare 16 bytes.
    std::array<std::uint8_t, 64> buffer{};
    library_tests::KeptLines lines;
    EXPECT_EQ(hex(osc::encodeInto(message, lines, buffer)), library_tests::workedExampleHex);
    EXPECT_EQ(lines.text, "");
}

}  // namespace
