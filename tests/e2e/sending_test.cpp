// Sending through the built binary: pairing of arguments with type letters,
// framing under UDP, TCP and SLIP, and the diagnostic lines of unhandled types.
#include <gtest/gtest.h>

#include "support/decoder.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/receivers.h"

namespace {

using namespace testing_support;

struct Sent {
    RunResult run;
    std::optional<Bytes> bytes;
};

Sent sendUdp(std::vector<std::string> rest) {
    UdpReceiver receiver;
    auto run = runVantrel(sendWords(receiver.port(), "udp", std::move(rest)));
    return {run, receiver.receive(std::chrono::milliseconds(run.exitStatus == 0 ? 2000 : 100))};
}

Sent sendTcp(std::vector<std::string> rest) {
    TcpReceiver receiver;
    auto run = runVantrel(sendWords(receiver.port(), "tcp", std::move(rest)));
    return {run, receiver.received(std::chrono::milliseconds(run.exitStatus == 0 ? 5000 : 200))};
}

constexpr auto slashA = "2f 61 00 00 2c 00 00 00";
constexpr auto slashABlob = "2f 61 00 00 2c 62 00 00 00 00 00 02 c0 db 00 00";

TEST(Framing, UdpTcpAndSlipCarryTheExactBytes) {
    const struct {
        bool tcp;
        std::vector<std::string> words;
        std::string wire;
    } cases[] = {
        {false, {"--address", "/a"}, slashA},
        {true, {"--address", "/a"}, std::string("00 00 00 08 ") + slashA},
        {false, {"--address", "/a", "--slip"}, std::string("c0 ") + slashA + " c0"},
        {true, {"--address", "/a", "--slip"}, std::string("c0 ") + slashA + " c0"},
        {false, {"--address", "/a", "--arg", "c0db", "--type", "b"}, slashABlob},
        {true, {"--address", "/a", "--arg", "c0db", "--type", "b"}, std::string("00 00 00 10 ") + slashABlob},
        // END and ESC are escaped; ESC_END and ESC_ESC alone are copied.
        {false,
         {"--address", "/a", "--arg", "c0db", "--type", "b", "--slip"},
         "c0 2f 61 00 00 2c 62 00 00 00 00 00 02 db dc db dd 00 00 c0"},
        {true,
         {"--address", "/a", "--arg", "dcdd", "--type", "b", "--slip"},
         "c0 2f 61 00 00 2c 62 00 00 00 00 00 02 dc dd 00 00 c0"},
    };
    for (const auto& c : cases) {
        const auto sent = c.tcp ? sendTcp(c.words) : sendUdp(c.words);
        EXPECT_EQ(sent.run.exitStatus, 0) << sent.run.err;
        EXPECT_EQ(sent.run.out, "");
        ASSERT_TRUE(sent.bytes.has_value()) << (c.tcp ? "tcp " : "udp ") << c.wire;
        EXPECT_EQ(hex(*sent.bytes), c.wire) << (c.tcp ? "tcp" : "udp");
    }
}

TEST(Framing, TheFaderMessageReadsBackWithAnIndependentDecoder) {
    const auto sent = sendUdp({"--address", "/mixer/fader1", "--arg", "0.75", "--type", "f"});
    ASSERT_TRUE(sent.bytes.has_value());
    EXPECT_EQ(hex(*sent.bytes), "2f 6d 69 78 65 72 2f 66 61 64 65 72 31 00 00 00 2c 66 00 00 3f 40 00 00");
    EXPECT_EQ(decodeWithLiblo(*sent.bytes), "/mixer/fader1 ,f f:3f400000");
}

TEST(Pairing, TypesPairWithArgumentsByPosition) {
    const struct {
        std::vector<std::string> words;
        std::string decoded;
    } cases[] = {
        // No arguments: every type text is ignored.
        {{"--address", "/p", "--type", "i", "--type", "T"}, "/p ,"},
        // More arguments than types: the rest are texts.
        {{"--address", "/p", "--arg", "42"}, "/p ,s s:42"},
        {{"--address", "/p", "--arg", "1", "--arg", "2", "--type", "i"}, "/p ,is i:1 s:2"},
        // Letters without data still need an argument, whose text is ignored.
        {{"--address", "/p", "--arg", "x", "--arg", "y", "--arg", "z", "--type", "T", "--type", "F", "--type",
          "N"},
         "/p ,TFN T F N"},
        {{"--address", "/p", "--arg", "-9", "--arg", "ff00", "--arg", "-1.5", "--type", "h", "--type", "b",
          "--type", "d"},
         "/p ,hbd h:-9 b:ff00 d:bff8000000000000"},
        // The address goes out byte for byte, whatever it holds.
        {{"--address", "no slash", "--arg", "", "--type", "s"}, "no slash ,s s:"},
    };
    for (const auto& c : cases) {
        const auto sent = sendUdp(c.words);
        EXPECT_EQ(sent.run.exitStatus, 0) << sent.run.err;
        ASSERT_TRUE(sent.bytes.has_value()) << c.decoded;
        EXPECT_EQ(decodeWithLiblo(*sent.bytes), c.decoded);
    }
}

TEST(Pairing, AnEmptyAddressIsEncodedAsFourZeroBytes) {
    const auto sent = sendUdp({"--address", ""});
    ASSERT_TRUE(sent.bytes.has_value());
    EXPECT_EQ(hex(*sent.bytes), "00 00 00 00 2c 00 00 00");
}

// An unhandled type text costs two lines (the text given, then the encoder's
// line for the empty tag), and the argument is absent from tags and data.
TEST(UnhandledTypes, TwoLinesEachAndTheArgumentIsLeftOut) {
    for (const std::string type : {"x", "ii", "t", "I", "r", "S", ""}) {
        const auto sent =
            sendUdp({"--address", "/u", "--arg", "1", "--arg", "7", "--type", type, "--type", "i"});
        EXPECT_EQ(sent.run.exitStatus, 0) << type;
        EXPECT_EQ(sent.run.out, "unhandled osc type: " + type + ".\nunhandled osc type: .\n") << type;
        ASSERT_TRUE(sent.bytes.has_value()) << type;
        EXPECT_EQ(hex(*sent.bytes), "2f 75 00 00 2c 69 00 00 00 00 00 07") << type;
    }
}

TEST(UnhandledTypes, TypingLinesComeBeforeEncodingLines) {
    const auto sent = sendUdp({"--address", "/u", "--arg", "a", "--arg", "b", "--arg", "c", "--type", "x",
                               "--type", "s", "--type", "yy"});
    EXPECT_EQ(sent.run.exitStatus, 0);
    EXPECT_EQ(
        sent.run.out,
        "unhandled osc type: x.\nunhandled osc type: yy.\nunhandled osc type: .\nunhandled osc type: .\n");
    ASSERT_TRUE(sent.bytes.has_value());
    EXPECT_EQ(decodeWithLiblo(*sent.bytes), "/u ,s s:b");
}

}  // namespace
