// Sending through the built binary: pairing of arguments with type letters,
// framing under UDP, TCP and SLIP, and the diagnostic lines of unhandled types.
#include <gtest/gtest.h>

#include "cmd/vantrel/address.h"
#include "cmd/vantrel/framing.h"
#include "cmd/vantrel/sending.h"
#include "support/decoder.h"
#include "support/process.h"
#include "support/receivers.h"

namespace {

using namespace testing_support;

std::vector<std::string> command(int port, const std::string& protocol, std::vector<std::string> rest) {
    std::vector<std::string> args = {"--host",     "127.0.0.1", "--port", std::to_string(port),
                                     "--protocol", protocol};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

struct Sent {
    RunResult run;
    std::optional<Bytes> bytes;
};

Sent sendUdp(std::vector<std::string> rest) {
    UdpReceiver receiver;
    auto run = runVantrel(command(receiver.port(), "udp", std::move(rest)));
    return {run, receiver.receive(std::chrono::milliseconds(run.exitStatus == 0 ? 2000 : 100))};
}

Sent sendTcp(std::vector<std::string> rest) {
    TcpReceiver receiver;
    auto run = runVantrel(command(receiver.port(), "tcp", std::move(rest)));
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

TEST(RejectedTexts, EndTheRunBeforeAnythingIsSent) {
    for (const bool tcp : {false, true}) {
        // The unhandled line of the first argument stays; nothing is sent.
        const std::vector<std::string> words = {"--address", "/r",     "--arg", "1",      "--arg",
                                                "abc",       "--type", "x",     "--type", "i"};
        const auto sent = tcp ? sendTcp(words) : sendUdp(words);
        EXPECT_EQ(sent.run.exitStatus, 2);
        EXPECT_EQ(sent.run.out, "unhandled osc type: x.\n");
        EXPECT_EQ(sent.run.err.rfind("panic: parse int32 \"abc\": invalid syntax\n\n", 0), 0u)
            << sent.run.err;
        EXPECT_FALSE(sent.bytes.has_value() && !sent.bytes->empty()) << hex(*sent.bytes);
    }
}

TEST(RejectedTexts, NoConnectionIsMadeForARejectedText) {
    TcpReceiver receiver;
    const auto run =
        runVantrel(command(receiver.port(), "tcp", {"--address", "/r", "--arg", "abc", "--type", "b"}));
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(receiver.connections(), 0);
}

// With standard output closed, the socket must not take its place: the
// "Write err" text would otherwise reach the receiver as a second datagram.
TEST(ClosedStdout, FailureTextsNeverReachTheReceiver) {
    UdpReceiver receiver;
    const auto run =
        runVantrel(command(receiver.port(), "udp", {"--address", "/a", "--arg", std::string(70000, 'a')}),
                   {.closeStdout = true});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.err.rfind("panic: write udp 127.0.0.1:", 0), 0u) << run.err;
    const auto stray = receiver.receive(std::chrono::milliseconds(200));
    EXPECT_FALSE(stray.has_value()) << std::string(stray->begin(), stray->end());
}

// The framing functions on their own, for the cases a command line cannot
// reach cheaply.
TEST(SlipEncode, EscapesOnlyEndAndEsc) {
    const Bytes bytes = {0xc0, 0xdb, 0xdc, 0xdd, 0x00};
    EXPECT_EQ(hex(vantrel::slipEncode(bytes)), "c0 db dc db dd dc dd 00 c0");
    EXPECT_EQ(hex(vantrel::slipEncode(Bytes{})), "c0 c0");
}

TEST(NetAddress, PortInDecimal) {
    EXPECT_EQ(vantrel::netAddress("h", 9000), "h:9000");
    EXPECT_EQ(vantrel::netAddress("", -1), ":-1");
    EXPECT_EQ(vantrel::netAddress("[::1]", -2147483648), "[::1]:-2147483648");
}

}  // namespace
