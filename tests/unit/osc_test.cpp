// The OSC encoding library: golden bytes, the letter table, diagnostic lines,
// and liblo reading back what was encoded.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "osc/message.h"
#include "osc/osc.h"
#include "support/decoder.h"
#include "support/receivers.h"

namespace {

using osc::OSCArg;
using osc::OSCColor;
using osc::OSCMessage;
using testing_support::decodeWithLiblo;
using testing_support::fromHex;
using testing_support::hex;

struct Encoded {
    std::string bytes;  // hex text
    std::string lines;  // what went to standard output
};

Encoded encode(const OSCMessage& message) {
    testing::internal::CaptureStdout();
    const auto packet = message.ToBytes();
    return {hex(packet), testing::internal::GetCapturedStdout()};
}

// The argument data of one argument, as hex, with what it printed.
Encoded encodeArg(OSCArg arg) {
    testing::internal::CaptureStdout();
    const OSCArg args[] = {std::move(arg)};
    const auto data = osc::argsToBuffer(args);
    return {hex(data), testing::internal::GetCapturedStdout()};
}

OSCMessage workedExample() {
    return {"/mix/ch/3",
            {{std::int32_t{-2}, "i"},
             {0.25f, "f"},
             {std::string("hi"), "s"},
             {true, "T"},
             {osc::Bytes{1, 2, 3}, "b"},
             {std::int64_t{1}, "h"}}};
}

TEST(Message, WorkedExampleIs48Bytes) {
    const auto result = encode(workedExample());
    EXPECT_EQ(result.bytes,
              "2f 6d 69 78 2f 63 68 2f 33 00 00 00 2c 69 66 73 54 62 68 00 ff ff ff fe 3e 80 00 00 "
              "68 69 00 00 00 00 00 03 01 02 03 00 00 00 00 00 00 00 00 01");
    EXPECT_EQ(result.lines, "");
    EXPECT_EQ(osc::packetSize(workedExample()), 48u);
}

TEST(Message, TextUnderIntegerLeavesOutItsDataButKeepsTheTag) {
    auto message = workedExample();
    message.Args[0].Value = std::string("-2");
    const auto result = encode(message);
    EXPECT_EQ(result.bytes,
              "2f 6d 69 78 2f 63 68 2f 33 00 00 00 2c 69 66 73 54 62 68 00 3e 80 00 00 "
              "68 69 00 00 00 00 00 03 01 02 03 00 00 00 00 00 00 00 00 01");
    EXPECT_EQ(result.lines, "OSC arg had integer type but non-integer value.\n");
}

TEST(Message, EmptyMessages) {
    EXPECT_EQ(encode({"", {}}).bytes, "00 00 00 00 2c 00 00 00");
    EXPECT_EQ(encode({"/abc", {}}).bytes, "2f 61 62 63 00 00 00 00 2c 00 00 00");
}

TEST(Message, TypeTextsGoInWholeAndDiagnosticsComeInOrder) {
    const OSCMessage message{"/a",
                             {{std::int32_t{1}, "ii"},
                              {std::monostate{}, ""},
                              {std::int32_t{1}, "x"},
                              {std::string("s"), "f"},
                              {std::int32_t{7}, "i"}}};
    const auto result = encode(message);
    // Tags: "," + "ii" + "" + "x" + "f" + "i"; only the last argument has data.
    EXPECT_EQ(result.bytes, "2f 61 00 00 2c 69 69 78 66 69 00 00 00 00 00 07");
    EXPECT_EQ(result.lines,
              "unhandled osc type: ii.\n"
              "unhandled osc type: .\n"
              "unhandled osc type: x.\n"
              "OSC arg had float type but non-float value.\n");
}

TEST(Atoms, StringPaddingByLengthMod4) {
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"", "00 00 00 00"},
        {"a", "61 00 00 00"},
        {"ab", "61 62 00 00"},
        {"abc", "61 62 63 00"},
        {"abcd", "61 62 63 64 00 00 00 00"},
        {std::string("a\0b", 3), "61 00 62 00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(osc::stringToOSCBytes(c.text)), c.bytes) << c.text.size();
    }
}

TEST(Atoms, BlobsPadOnlyPartialWords) {
    EXPECT_EQ(hex(osc::byteArrayToOSCBytes(osc::Bytes{})), "00 00 00 00");
    EXPECT_EQ(hex(osc::byteArrayToOSCBytes(osc::Bytes{1, 2, 3, 4})), "00 00 00 04 01 02 03 04");
    EXPECT_EQ(hex(osc::byteArrayToOSCBytes(osc::Bytes{1, 2, 3, 4, 5})),
              "00 00 00 05 01 02 03 04 05 00 00 00");
}

TEST(Atoms, NumbersAreBigEndianBitForBit) {
    EXPECT_EQ(hex(osc::int32ToOSCBytes(-2)), "ff ff ff fe");
    EXPECT_EQ(hex(osc::int64ToOSCBytes(0x0102030405060708)), "01 02 03 04 05 06 07 08");
    EXPECT_EQ(hex(osc::float32ToOSCBytes(-0.0f)), "80 00 00 00");
    EXPECT_EQ(hex(osc::float32ToOSCBytes(std::bit_cast<float>(0x7fa00001u))), "7f a0 00 01");
    EXPECT_EQ(hex(osc::float64ToOSCBytes(std::bit_cast<double>(0xfff0000000000123ull))),
              "ff f0 00 00 00 00 01 23");
    EXPECT_EQ(hex(osc::colorToOSCBytes(OSCColor{1, 2, 3, 4})), "01 02 03 04");
}

// The letter table: every accepted kind with its conversion, every mismatch
// with its line.
TEST(Args, LetterTable) {
    constexpr auto intLine = "OSC arg had integer type but non-integer value.\n";
    constexpr auto floatLine = "OSC arg had float type but non-float value.\n";
    const struct {
        OSCArg arg;
        std::string bytes;
        std::string lines;
    } cases[] = {
        {{std::int32_t{-1}, "i"}, "ff ff ff ff", ""},
        {{osc::NativeInt{1L << 31}, "i"}, "80 00 00 00", ""},
        {{osc::NativeInt{0x1'0000'0005}, "i"}, "00 00 00 05", ""},
        {{std::int64_t{5}, "i"}, "", intLine},
        {{2.0f, "i"}, "", intLine},
        {{std::int32_t{-1}, "h"}, "ff ff ff ff ff ff ff ff", ""},
        {{std::int64_t{-2}, "h"}, "ff ff ff ff ff ff ff fe", ""},
        {{osc::NativeInt{3}, "h"}, "00 00 00 00 00 00 00 03", ""},
        {{std::string("1"), "h"}, "", intLine},
        {{0.25f, "f"}, "3e 80 00 00", ""},
        {{0.1, "f"}, "3d cc cc cd", ""},
        {{1e300, "f"}, "7f 80 00 00", ""},
        {{-1e300, "f"}, "ff 80 00 00", ""},
        {{std::int32_t{16777217}, "f"}, "4b 80 00 00", ""},  // tie to even
        {{std::int64_t{16777219}, "f"}, "4b 80 00 02", ""},  // tie to even, upwards
        {{osc::NativeInt{-3}, "f"}, "c0 40 00 00", ""},
        {{true, "f"}, "", floatLine},
        {{0.25f, "d"}, "3f d0 00 00 00 00 00 00", ""},
        {{std::int32_t{-1}, "d"}, "bf f0 00 00 00 00 00 00", ""},
        {{std::int64_t{(1LL << 53) + 1}, "d"}, "43 40 00 00 00 00 00 00", ""},  // tie to even
        {{osc::NativeInt{1LL << 53}, "d"}, "43 40 00 00 00 00 00 00", ""},
        {{std::bit_cast<double>(0x7ff8000000000001ull), "d"}, "7f f8 00 00 00 00 00 01", ""},
        {{std::monostate{}, "d"}, "", floatLine},
        {{std::string(""), "s"}, "00 00 00 00", ""},
        {{std::int32_t{1}, "s"}, "", "OSC arg had string type but non-string value.\n"},
        {{osc::Bytes{}, "b"}, "00 00 00 00", ""},
        {{std::string("ab"), "b"}, "", "OSC arg had blob type but non-blob value.\n"},
        {{OSCColor{1, 2, 3, 4}, "r"}, "01 02 03 04", ""},
        {{std::int32_t{1}, "r"}, "", "OSC arg had color type but non-color value.\n"},
        {{true, "F"}, "", ""},
        {{std::int32_t{1}, "T"}, "", ""},
        {{std::string("x"), "N"}, "", ""},
        {{std::monostate{}, "I"}, "", ""},
        {{std::int32_t{1}, "x"}, "", "unhandled osc type: x.\n"},
        {{std::int32_t{1}, "S"}, "", "unhandled osc type: S.\n"},
        {{std::int32_t{1}, std::string("\0", 1)}, "", std::string("unhandled osc type: \0.\n", 23)},
    };
    for (const auto& c : cases) {
        const auto result = encodeArg(c.arg);
        EXPECT_EQ(result.bytes, c.bytes) << "type " << c.arg.Type << " kind " << c.arg.Value.index();
        EXPECT_EQ(result.lines, c.lines) << "type " << c.arg.Type << " kind " << c.arg.Value.index();
    }
}

TEST(Args, EncodersLeaveTheirInputUnchanged) {
    const std::vector<OSCArg> args = {{std::string("abc"), "s"}, {osc::Bytes{1}, "b"}};
    const auto before = args;
    (void)osc::argsToBuffer(args);
    ASSERT_EQ(args.size(), before.size());
    EXPECT_EQ(args[0].Value, before[0].Value);
    EXPECT_EQ(args[1].Value, before[1].Value);
}

// liblo, which shares no code with the encoder, reads every letter it knows
// (its reader refuses "r", which the golden bytes above cover).
TEST(IndependentDecoder, ReadsBackEveryLetter) {
    const OSCMessage message{"/all/letters",
                             {{std::int32_t{-7}, "i"},
                              {std::int64_t{-1} << 40, "h"},
                              {1.5f, "f"},
                              {-0.1, "d"},
                              {std::string("text"), "s"},
                              {osc::Bytes{0xc0, 0xdb, 0x00, 0x01, 0x02}, "b"},
                              {true, "T"},
                              {false, "F"},
                              {std::monostate{}, "N"},
                              {std::monostate{}, "I"}}};
    const auto decoded = decodeWithLiblo(message.ToBytes());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded,
              "/all/letters ,ihfdsbTFNI i:-7 h:-1099511627776 f:3fc00000 d:bfb999999999999a s:text "
              "b:c0db000102 T F N I");
    EXPECT_EQ(decodeWithLiblo(workedExample().ToBytes()),
              "/mix/ch/3 ,ifsTbh i:-2 f:3e800000 s:hi T b:010203 h:1");
}

}  // namespace
