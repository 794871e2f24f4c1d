// Number and byte-string argument texts through the built binary: the bytes
// that an accepted text puts into the datagram, and how a rejected text ends
// the run before anything is sent or any connection is made.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/decoder.h"
#include "support/messages.h"
#include "support/process.h"
#include "support/receivers.h"

namespace {

using namespace testing_support;

using Words = std::vector<std::string>;

// The words of a send of address /a over UDP with `argsAndTypes`.
Words udpSend(int port, const Words& argsAndTypes) {
    Words words = {"--address", "/a"};
    words.insert(words.end(), argsAndTypes.begin(), argsAndTypes.end());
    return sendWords(port, "udp", words);
}

struct Accepted {
    std::string type;
    std::string text;
    std::string data;  // the argument data in the packet, as hex
};

TEST(AcceptedTexts, PutTheirExactBytesIntoTheDatagram) {
    const Accepted cases[] = {
        {"i", "-2147483648", "80 00 00 00"},
        {"i", "2147483647", "7f ff ff ff"},
        {"i", "+5", "00 00 00 05"},
        {"i", "007", "00 00 00 07"},
        {"i", "-0", "00 00 00 00"},
        {"h", "9223372036854775807", "7f ff ff ff ff ff ff ff"},
        {"h", "-9223372036854775808", "80 00 00 00 00 00 00 00"},
        {"f", "0.1", "3d cc cc cd"},
        {"f", "0.75", "3f 40 00 00"},
        {"f", "1_000.5", "44 7a 20 00"},
        {"f", "-0", "80 00 00 00"},
        {"f", "1.00000005960464477539062500001", "3f 80 00 01"},
        {"f", "1e-40", "00 01 16 c2"},
        {"f", "-1e-50", "80 00 00 00"},
        {"f", "0X1P-149", "00 00 00 01"},
        {"f", "NaN", "7f c0 00 00"},
        {"f", "inf", "7f 80 00 00"},
        {"f", "-INFINITY", "ff 80 00 00"},
        {"d", "0.1", "3f b9 99 99 99 99 99 9a"},
        {"d", "0x1p-2", "3f d0 00 00 00 00 00 00"},
        {"d", "1e39", "48 07 82 87 f4 9c 4a 1d"},
        {"d", "1e-400", "00 00 00 00 00 00 00 00"},
        {"d", "Inf", "7f f0 00 00 00 00 00 00"},
        {"d", "-INFINITY", "ff f0 00 00 00 00 00 00"},
        {"d", "NaN", "7f f8 00 00 00 00 00 01"},
        {"b", "", "00 00 00 00"},
        {"b", "00ff", "00 00 00 02 00 ff 00 00"},
        {"b", "C0db", "00 00 00 02 c0 db 00 00"},
        {"b", "0102030405", "00 00 00 05 01 02 03 04 05 00 00 00"},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE("--type " + c.type + " --arg \"" + c.text + "\"");
        UdpReceiver receiver;
        const auto run = runVantrel(udpSend(receiver.port(), {"--type", c.type, "--arg", c.text}));
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        const auto packet = receiver.receive();
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(hex(*packet),
                  "2f 61 00 00 2c " + hex(Bytes(c.type.begin(), c.type.end())) + " 00 00 " + c.data);
    }
}

// liblo reads the numbers back as the same values.
TEST(AcceptedTexts, ReadBackByAnIndependentDecoder) {
    UdpReceiver receiver;
    const auto run = runVantrel(udpSend(
        receiver.port(),
        {"--type", "i",       "--arg",  "-7", "--type", "h",      "--arg",  "+12", "--type", "f",
         "--arg",  "0x1.8p1", "--type", "d",  "--arg",  "2.5e-1", "--type", "b",   "--arg",  "c0DB"}));
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const auto packet = receiver.receive();
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(decodeWithLiblo(*packet), "/a ,ihfdb i:-7 h:12 f:40400000 d:3fd0000000000000 b:c0db");
}

// A UDP socket and a TCP listener on ports of their own that never take a
// message in: after a run has ended, anything it sent is already waiting
// there, a datagram or a connection in the listener's queue.
class Receivers {
  public:
    Receivers() { tcp_ = loopbackListener(tcpPort_); }
    ~Receivers() { ::close(tcp_); }
    Receivers(const Receivers&) = delete;
    Receivers& operator=(const Receivers&) = delete;

    int port(const std::string& protocol) const { return protocol == "udp" ? udp_.port() : tcpPort_; }

    bool reached(const std::string& protocol) {
        if (protocol == "udp") {
            return udp_.receive(std::chrono::milliseconds(10)).has_value();
        }
        pollfd pending{tcp_, POLLIN, 0};
        return ::poll(&pending, 1, 10) == 1;
    }

  private:
    UdpReceiver udp_;
    int tcp_ = -1;
    int tcpPort_ = 0;
};

struct Rejected {
    Words argsAndTypes;
    std::string failure;
    std::string out = "";  // the diagnostic lines written before the failure
};

// A rejected text ends the run before any connection is made, over either
// transport.
TEST(RejectedTexts, EndTheRunWithTheParsersFailureAndSendNothing) {
    const Rejected cases[] = {
        {{"--type", "i", "--arg", "2147483648"}, R"(parse int32 "2147483648": value out of range)"},
        {{"--type", "i", "--arg", " 5"}, R"(parse int32 " 5": invalid syntax)"},
        {{"--type", "i", "--arg", "5 "}, R"(parse int32 "5 ": invalid syntax)"},
        {{"--type", "i", "--arg", "1_000"}, R"(parse int32 "1_000": invalid syntax)"},
        {{"--type", "i", "--arg", "0x10"}, R"(parse int32 "0x10": invalid syntax)"},
        {{"--type", "i", "--arg", "99999999999x"}, R"(parse int32 "99999999999x": value out of range)"},
        {{"--type", "h", "--arg", "9223372036854775808"},
         R"(parse int64 "9223372036854775808": value out of range)"},
        {{"--type", "h", "--arg", ""}, R"(parse int64 "": invalid syntax)"},
        {{"--type", "f", "--arg", "1e39"}, R"(parse float32 "1e39": value out of range)"},
        {{"--type", "f", "--arg", "0x1p128"}, R"(parse float32 "0x1p128": value out of range)"},
        {{"--type", "f", "--arg", "1.5x"}, R"(parse float32 "1.5x": invalid syntax)"},
        {{"--type", "f", "--arg", "1__0"}, R"(parse float32 "1__0": invalid syntax)"},
        {{"--type", "d", "--arg", "1e309"}, R"(parse float64 "1e309": value out of range)"},
        {{"--type", "d", "--arg", "-nan"}, R"(parse float64 "-nan": invalid syntax)"},
        {{"--type", "d", "--arg", "0x1"}, R"(parse float64 "0x1": invalid syntax)"},
        {{"--type", "d", "--arg", "infin"}, R"(parse float64 "infin": invalid syntax)"},
        {{"--type", "b", "--arg", "abc"}, R"(decode hex "abc": odd length)"},
        {{"--type", "b", "--arg", "zz"}, R"(decode hex "zz": invalid byte U+007A 'z')"},
        {{"--type", "b", "--arg", "0x01"}, R"(decode hex "0x01": invalid byte U+0078 'x')"},
        {{"--type", "b", "--arg", "ab\x7f"}, R"(decode hex "ab\x7f": invalid byte U+007F)"},
        // A line feed in the text is escaped, so the report stays on one line.
        {{"--type", "i", "--arg", "1\n2"}, R"(parse int32 "1\n2": invalid syntax)"},
        // Only the first rejected text, in argument order, is reported, and
        // an accepted argument before it is not sent either.
        {{"--type", "f", "--arg", "1", "--type", "i", "--arg", "x", "--type", "b", "--arg", "zz"},
         R"(parse int32 "x": invalid syntax)"},
        // The line of an unhandled type before it is written all the same.
        {{"--arg", "1", "--arg", "abc", "--type", "x", "--type", "i"},
         R"(parse int32 "abc": invalid syntax)",
         "unhandled osc type: x.\n"},
    };
    for (const Rejected& c : cases) {
        for (const std::string protocol : {"udp", "tcp"}) {
            SCOPED_TRACE(protocol + " " + testing::PrintToString(c.argsAndTypes));
            Receivers receivers;
            Words words = {"--address", "/a"};
            words.insert(words.end(), c.argsAndTypes.begin(), c.argsAndTypes.end());
            const auto run = runVantrel(sendWords(receivers.port(protocol), protocol, words));
            EXPECT_EQ(run.exitStatus, 2);
            EXPECT_EQ(run.out, c.out);
            EXPECT_EQ(run.err.rfind("panic: " + c.failure + "\n\n", 0), 0u) << run.err;
            EXPECT_FALSE(receivers.reached(protocol));
        }
    }
}

}  // namespace
