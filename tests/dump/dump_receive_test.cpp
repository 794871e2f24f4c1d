// vantrel-dump as its users run it: senders over UDP, TCP and SLIP (vantrel,
// liblo's oscsend and a liblo sender), IPv6, and its lines beside oscdump's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dump/helpers.h"
#include "support/oscdump.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using namespace dump_tests;

// ---- senders

struct SenderCase {
    // Becomes the last part of the test's full name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    std::string name;
    // Added after "--port 0 --count 1", so a row gives only what differs from a plain UDP run.
    std::vector<std::string> dumpArgs;
    // Called with the port the running receiver reports, since no port is known when the table is
    // built.
    std::function<void(int port)> send;
    std::string expected;  // the line after its time stamp
};

// Values and types pair up by position: 1 as i, 2.5 as f and x as s, which the receiver prints as
// 1, 2.500000 and "x".
const std::vector<std::string> vantrelMessage = {"--address", "/a/b", "--arg", "1,2.5,x", "--type", "i,f,s"};
const std::string vantrelLine = "/a/b ifs 1 2.500000 \"x\"";

// Rows named Detected start the receiver with TCP alone, whichever framing the sender uses, so it
// has to tell SLIP from size prefixes by itself; rows named Fixed pass --slip to it as well.
std::vector<SenderCase> senderCases() {
    return {
        {"VantrelUdp", {}, [](int p) { vantrelSend(p, "udp", vantrelMessage); }, vantrelLine},
        {"VantrelUdpSlip",
         {"--slip"},
         [](int p) { vantrelSend(p, "udp", words(vantrelMessage, {"--slip"})); },
         vantrelLine},
        {"VantrelTcpDetected",
         {"--protocol", "tcp"},
         [](int p) { vantrelSend(p, "tcp", vantrelMessage); },
         vantrelLine},
        {"VantrelTcpSizePrefix",
         {"--protocol", "tcp", "--size-prefix"},
         [](int p) { vantrelSend(p, "tcp", vantrelMessage); },
         vantrelLine},
        {"VantrelSlipDetected",
         {"--protocol", "tcp"},
         [](int p) { vantrelSend(p, "tcp", words(vantrelMessage, {"--slip"})); },
         vantrelLine},
        {"VantrelSlipFixed",
         {"--protocol", "tcp", "--slip"},
         [](int p) { vantrelSend(p, "tcp", words(vantrelMessage, {"--slip"})); },
         vantrelLine},
        {"OscsendUdp",
         {},
         [](int p) {
             // A failed expectation here is recorded against the running test but does not stop
             // it.
             EXPECT_EQ(
                 runProgram({"oscsend", "osc.udp://127.0.0.1:" + std::to_string(p), "/o", "is", "3", "y"})
                     .exitStatus,
                 0);
         },
         "/o is 3 \"y\""},
        {"OscsendTcp",
         {"--protocol", "tcp"},
         [](int p) {
             EXPECT_EQ(
                 runProgram({"oscsend", "osc.tcp://127.0.0.1:" + std::to_string(p), "/o", "is", "3", "y"})
                     .exitStatus,
                 0);
         },
         "/o is 3 \"y\""},
        {"LibloSlipDetected", {"--protocol", "tcp"}, [](int p) { loSend("slip", p, "numbered"); }, "/n i 0"},
        {"LibloSlipFixed",
         {"--protocol", "tcp", "--slip"},
         [](int p) { loSend("slip", p, "numbered"); },
         "/n i 0"},
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const SenderCase& c, std::ostream* out) {
    *out << c.name;
}

class Senders : public testing::TestWithParam<SenderCase> {};

TEST_P(Senders, EachMessageIsOneLineAndTheCountEndsTheRun) {
    // Port 0 lets the system pick a free port, and --count 1 makes the run end by itself after one
    // message, so finish() needs no signal.
    DumpRun dump(words({"--port", "0", "--count", "1"}, GetParam().dumpArgs));
    GetParam().send(dump.port());
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const auto lines = linesOf(run.out);
    // Fatal, because the next check indexes lines[0].
    ASSERT_EQ(lines.size(), 1U) << run.out;
    EXPECT_EQ(withoutTime(lines[0]), GetParam().expected);
    EXPECT_NE(run.err.find("1 message printed, 0 malformed"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Table, Senders, testing::ValuesIn(senderCases()),
                         [](const auto& info) { return info.param.name; });

TEST(Senders, Ipv6LoopbackAndTheSendersAddress) {
    DumpRun dump({"--port", "0", "--host", "::1", "--count", "1", "--sender"});
    sendDatagram("::1", dump.port(), testing_support::textPacket("/six", "v6"));
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // The sender's port is picked by the system, so the line is matched by pattern; the brackets
    // around ::1 are escaped to be taken literally.
    EXPECT_TRUE(
        std::regex_match(withoutTime(linesOf(run.out).at(0)), std::regex("\\[::1\\]:[0-9]+ /six s \"v6\"")))
        << run.out;
}

// ---- beside oscdump

TEST(BesideOscdump, TheSameLinesForEveryLetterAndBundle) {
    for (const std::string set : {"letters", "bundles"}) {
        SCOPED_TRACE(set);
        testing_support::OscDump oscdump(testing_support::Transport::udp);
        // No --count here: how many lines to expect is known only once oscdump has been read, so a
        // signal ends this run.
        DumpRun dump({"--port", "0"});
        loSend("udp", oscdump.port(), set);
        loSend("udp", dump.port(), set);
        std::vector<std::string> expected;
        // oscdump's output sets the expectation, and 3 s without a further message ends it.
        while (const auto line = oscdump.nextMessage(3s))
            expected.push_back(*line);
        // Every line is in (one more for the bundle oscdump holds) before
        // the signal ends the run.
        std::vector<std::string> all;
        // For bundles this waits for 4 + 1 = 5 lines, for letters 26. A line that never comes
        // breaks the loop, so the comparison below reports it.
        while (all.size() < expected.size() + (set == "bundles" ? 1 : 0))
            if (const auto line = dump.nextLine())
                all.push_back(*line);
            else
                break;
        dump.signal(SIGTERM);
        const auto run = dump.finish();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        // Lines beyond the awaited number are added too, so a surplus line fails the comparison.
        for (const auto& line : linesOf(run.out))
            all.push_back(line);
        std::vector<std::string> ours;
        for (const auto& line : all) {
            // oscdump holds a bundle due in an hour until it is due;
            // vantrel-dump prints it on arrival, with its time tag.
            if (line.find(" /future ") != std::string::npos)
                continue;
            ours.push_back(withoutTime(line));
        }
        EXPECT_EQ(ours, expected);
        // Fixed counts keep the comparison from passing when both programs print nothing, or lose
        // the same messages.
        EXPECT_EQ(expected.size(), set == "letters" ? 26U : 4U);
        if (set == "bundles") {
            // The time tags are checked on the unfiltered lines, as ours has lost both the stamps
            // and the /future line.
            const auto& lines = all;
            ASSERT_EQ(lines.size(), 5U) << run.out;
            EXPECT_EQ(lines[0], "12345678.9abcdef0 /past i 5");
            // The seconds depend on when the bundle was sent, so only their form is checked, while
            // the fraction must be zero.
            EXPECT_TRUE(std::regex_search(lines[1], std::regex("^[0-9a-f]{8}\\.00000000 /future i 5$")))
                << lines[1];
            // A message in a bundle is stamped with the bundle's time tag, seconds and fraction in
            // hex: .80000000 is half a second.
            EXPECT_EQ(lines[3], "22222222.80000000 /outer i 1");
            EXPECT_EQ(lines[4], "33333333.00000000 /inner i 2");
        }
    }
}

}  // namespace
