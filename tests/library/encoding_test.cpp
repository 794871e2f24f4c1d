// The OSC encoding library: golden bytes, the letter table, the diagnostic
// lines through a sink and on standard output, and encoding into the
// caller's buffer.
#include <gtest/gtest.h>
#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <array>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "library_support.h"
#include "osc/message.h"
#include "osc/osc.h"

namespace {

using library_tests::hex;
using library_tests::KeptLines;
using library_tests::workedExample;
using library_tests::workedExampleHex;
using osc::OSCArg;
using osc::OSCColor;
using osc::OSCMessage;

struct Encoded {
    std::string bytes;  // hex text
    std::string lines;  // what reached the sink
};

Encoded encode(const OSCMessage& message) {
    KeptLines lines;
    std::vector<std::uint8_t> buffer(osc::packetSize(message));
    const auto packet = osc::encodeInto(message, lines, buffer);
    EXPECT_TRUE(lines.allWhole) << lines.text;
    return {hex(packet), lines.text};
}

// The argument data of one argument, as hex, with its lines.
Encoded encodeArg(OSCArg arg) {
    KeptLines lines;
    const OSCArg args[] = {std::move(arg)};
    const auto data = osc::argsToBuffer(args, lines);
    EXPECT_TRUE(lines.allWhole) << lines.text;
    return {hex(data), lines.text};
}

TEST(Message, WorkedExampleIs48Bytes) {
    EXPECT_EQ(osc::packetSize(workedExample()), 48u);
    const auto result = encode(workedExample());
    EXPECT_EQ(result.bytes, workedExampleHex);
    EXPECT_EQ(result.lines, "");
    testing::internal::CaptureStdout();
    const auto packet = workedExample().ToBytes();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(hex(packet), workedExampleHex);
}

// What a program that includes only the installed headers does: a stack
// buffer, no lines wanted.
TEST(Message, WorkedExampleIntoAStackBufferWithTheDiscardSink) {
    std::array<std::uint8_t, 64> buffer{};
    const auto packet = osc::encodeInto(workedExample(), buffer);
    ASSERT_TRUE(packet.ok());
    EXPECT_EQ(packet->data(), buffer.data());
    EXPECT_EQ(hex(packet), workedExampleHex);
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

const OSCMessage failingArguments{"/a",
                                  {{std::int32_t{1}, "ii"},
                                   {std::monostate{}, ""},
                                   {std::int32_t{1}, "x"},
                                   {std::string("s"), "f"},
                                   {std::int32_t{7}, "i"}}};
constexpr const char* failingArgumentsLines =
    "unhandled osc type: ii.\n"
    "unhandled osc type: .\n"
    "unhandled osc type: x.\n"
    "OSC arg had float type but non-float value.\n";

TEST(Message, TypeTextsGoInWholeAndLinesComeInOrderOneACall) {
    KeptLines lines;
    std::vector<std::uint8_t> buffer(osc::packetSize(failingArguments));
    const auto packet = osc::encodeInto(failingArguments, lines, buffer);
    // Tags: "," + "ii" + "" + "x" + "f" + "i"; only the last argument has data.
    EXPECT_EQ(hex(packet), "2f 61 00 00 2c 69 69 78 66 69 00 00 00 00 00 07");
    EXPECT_EQ(lines.text, failingArgumentsLines);
    EXPECT_EQ(lines.lines.size(), 4u);
    EXPECT_TRUE(lines.allWhole);
}

// ToBytes writes the same lines to descriptor 1 itself, past any stdio
// buffer: they are in the pipe the moment ToBytes returns, after what the
// program wrote to the descriptor before, though nothing was flushed.
TEST(Message, ToBytesWritesItsLinesToStandardOutputUnbuffered) {
    int pipeEnds[2];
#if defined(_WIN32)
    ASSERT_EQ(::_pipe(pipeEnds, 4096, _O_BINARY), 0);
#else
    ASSERT_EQ(::pipe(pipeEnds), 0);
#endif
    const int savedOutput = ::dup(STDOUT_FILENO);
    ASSERT_GE(savedOutput, 0);
    // -1 on failure; on success POSIX gives the descriptor, Windows 0.
    ASSERT_NE(::dup2(pipeEnds[1], STDOUT_FILENO), -1);
    ASSERT_EQ(::write(STDOUT_FILENO, "before\n", 7), 7);
    const auto packet = failingArguments.ToBytes();
    ::dup2(savedOutput, STDOUT_FILENO);
    ::close(savedOutput);
    ::close(pipeEnds[1]);
    std::string received;
    char chunk[256];
    for (ssize_t got; (got = ::read(pipeEnds[0], chunk, sizeof chunk)) != 0;) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        ASSERT_GT(got, 0);
        received.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    EXPECT_EQ(received, std::string("before\n") + failingArgumentsLines);
    EXPECT_EQ(hex(packet), "2f 61 00 00 2c 69 69 78 66 69 00 00 00 00 00 07");
}

// Each line goes out when its argument is reached: the address and all the
// type tags are in place already, and so is the data of the arguments before.
TEST(Message, EachLineComesWhenItsArgumentIsReached) {
    const OSCMessage message{"/when",
                             {{std::int32_t{5}, "i"}, {0.5f, "s"}, {std::int32_t{6}, "i"}, {1.0, "b"}}};
    std::vector<std::uint8_t> buffer(osc::packetSize(message), 0xee);
    std::vector<std::string> seen;
    const auto snapshot = [&](osc::DiagnosticSink::Pieces) { seen.push_back(hex(buffer)); };
    ASSERT_EQ(osc::encodeInto(message, snapshot, buffer)->size(), 24u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "2f 77 68 65 6e 00 00 00 2c 69 73 69 62 00 00 00 00 00 00 05 ee ee ee ee");
    EXPECT_EQ(seen[1], "2f 77 68 65 6e 00 00 00 2c 69 73 69 62 00 00 00 00 00 00 05 00 00 00 06");
}

// Too small a buffer, by any amount: nothing written, no line, the error
// with the size needed. A larger one: the packet at its front, the rest untouched.
TEST(EncodeInto, ABufferTooSmallGetsNothingAndNoLine) {
    const std::size_t size = osc::packetSize(failingArguments);
    for (std::size_t room = 0; room <= size + 4; ++room) {
        std::vector<std::uint8_t> buffer(room, 0xaa);
        KeptLines lines;
        const auto packet = osc::encodeInto(failingArguments, lines, buffer);
        if (room < size) {
            EXPECT_EQ(packet.error(), (osc::Error{osc::ErrorCode::bufferTooSmall, room, size})) << room;
            EXPECT_EQ(lines.text, "") << room;
            EXPECT_EQ(buffer, std::vector<std::uint8_t>(room, 0xaa)) << room;
        } else {
            EXPECT_EQ(hex(packet), "2f 61 00 00 2c 69 69 78 66 69 00 00 00 00 00 07") << room;
            EXPECT_EQ(lines.text, failingArgumentsLines) << room;
            EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + static_cast<long>(size), buffer.end()),
                      std::vector<std::uint8_t>(room - size, 0xaa));
        }
    }
}

TEST(WriteArgs, ABufferTooSmallGetsNothingAndNoLine) {
    const std::vector<OSCArg> args = {{std::string("x"), "i"}, {std::string("abcd"), "s"}};
    for (std::size_t room = 0; room <= 8; ++room) {
        std::vector<std::uint8_t> buffer(room, 0xaa);
        KeptLines lines;
        const auto data = osc::writeArgs(args, lines, buffer);
        EXPECT_EQ(hex(data), room < 8 ? "error: buffer too small at " + std::to_string(room) + ", needs 8"
                                      : "61 62 63 64 00 00 00 00")
            << room;
        EXPECT_EQ(lines.text, room < 8 ? "" : "OSC arg had integer type but non-integer value.\n") << room;
    }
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
        {{osc::NativeInt{std::int64_t{1} << 31}, "i"}, "80 00 00 00", ""},
        {{osc::NativeInt{0x1'0000'0005}, "i"}, "00 00 00 05", ""},
        {{std::int64_t{5}, "i"}, "", intLine},
        {{2.0f, "i"}, "", intLine},
        {{std::int32_t{-1}, "h"}, "ff ff ff ff ff ff ff ff", ""},
        {{std::int64_t{-2}, "h"}, "ff ff ff ff ff ff ff fe", ""},
        {{osc::NativeInt{3}, "h"}, "00 00 00 00 00 00 00 03", ""},
        {{osc::NativeInt{INT64_MIN}, "h"}, "80 00 00 00 00 00 00 00", ""},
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
        {{std::int32_t{1}, std::string(300, 'q')},
         "",
         "unhandled osc type: " + std::string(300, 'q') + ".\n"},
        {{std::int32_t{1}, "a\nb"}, "", "unhandled osc type: a\nb.\n"},
    };
    for (const auto& c : cases) {
        const auto result = encodeArg(c.arg);
        EXPECT_EQ(result.bytes, c.bytes) << "type " << c.arg.Type << " kind " << c.arg.Value.index();
        EXPECT_EQ(result.lines, c.lines) << "type " << c.arg.Type << " kind " << c.arg.Value.index();
    }
}

// Signalling NaNs keep their payload through the records. Where floating
// point runs on the x87 unit (FLT_EVAL_METHOD 2, a 32-bit x86 build without
// SSE), the compiler copies the records' floats through its registers, in
// the caller's code too, which quiets them: there no one can promise this.
#if FLT_EVAL_METHOD != 2
TEST(Args, SignallingNaNsKeepTheirPayload) {
    EXPECT_EQ(encodeArg({std::bit_cast<double>(0x7ff0000000000001ull), "d"}).bytes,
              "7f f0 00 00 00 00 00 01");
    EXPECT_EQ(encodeArg({std::bit_cast<float>(0xff800001u), "f"}).bytes, "ff 80 00 01");
}
#endif

}  // namespace
