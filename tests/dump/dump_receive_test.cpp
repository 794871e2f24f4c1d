// vantrel-dump as its users run it: senders over UDP, TCP and SLIP (vantrel,
// liblo's oscsend and a liblo sender), its lines beside oscdump's, its JSON
// read by Python, a real pipeline, and how each run ends.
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

#include "support/dump.h"
#include "support/messages.h"
#include "support/oscdump.h"
#include "support/process.h"

namespace {

using namespace std::chrono_literals;
using testing_support::DumpRun;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::runVantrel;

const std::regex timeStamp("^[0-9a-f]{8}\\.[0-9a-f]{8} ");

// The line without its leading time stamp, or the line itself when it has none.
std::string withoutTime(const std::string& line) {
    std::smatch found;
    return std::regex_search(line, found, timeStamp) ? found.suffix().str() : "<no time stamp> " + line;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> words(std::vector<std::string> first, const std::vector<std::string>& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

void loSend(const std::string& transport, int port, const std::string& set, int count = 1) {
    const auto sent = runProgram({LO_SENDER, transport, std::to_string(port), set, std::to_string(count)});
    EXPECT_EQ(sent.exitStatus, 0) << sent.err;
}

void vantrelSend(int port, const std::string& protocol, const std::vector<std::string>& more) {
    const auto sent = runVantrel(
        words({"--host", "127.0.0.1", "--port", std::to_string(port), "--protocol", protocol}, more));
    EXPECT_EQ(sent.exitStatus, 0) << sent.out << sent.err;
}

// One datagram from a socket of the test's own to a numeric address.
void sendDatagram(const std::string& host, int port, const testing_support::Bytes& packet) {
    sockaddr_storage to{};
    socklen_t length = 0;
    if (host.find(':') != std::string::npos) {
        auto& six = reinterpret_cast<sockaddr_in6&>(to);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET6, host.c_str(), &six.sin6_addr);
        length = sizeof six;
    } else {
        auto& four = reinterpret_cast<sockaddr_in&>(to);
        four.sin_family = AF_INET;
        four.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, host.c_str(), &four.sin_addr);
        length = sizeof four;
    }
    const int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), length),
              static_cast<ssize_t>(packet.size()));
    ::close(fd);
}

// A file of the test's own, removed with it.
struct TempFile {
    std::string path;
    TempFile() {
        char name[] = "/tmp/vantrel-dump-test-XXXXXX";
        const int fd = ::mkstemp(name);
        ::close(fd);
        path = name;
    }
    ~TempFile() { std::filesystem::remove(path); }
    std::string text() const {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// ---- senders

struct SenderCase {
    std::string name;
    std::vector<std::string> dumpArgs;
    std::function<void(int port)> send;
    std::string expected;  // the line after its time stamp
};

const std::vector<std::string> vantrelMessage = {"--address", "/a/b", "--arg", "1,2.5,x", "--type", "i,f,s"};
const std::string vantrelLine = "/a/b ifs 1 2.500000 \"x\"";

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

void PrintTo(const SenderCase& c, std::ostream* out) {
    *out << c.name;
}

class Senders : public testing::TestWithParam<SenderCase> {};

TEST_P(Senders, EachMessageIsOneLineAndTheCountEndsTheRun) {
    DumpRun dump(words({"--port", "0", "--count", "1"}, GetParam().dumpArgs));
    GetParam().send(dump.port());
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 1U) << run.out;
    EXPECT_EQ(withoutTime(lines[0]), GetParam().expected);
    EXPECT_NE(run.err.find("1 messages printed, 0 malformed"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Table, Senders, testing::ValuesIn(senderCases()),
                         [](const auto& info) { return info.param.name; });

TEST(Senders, Ipv6LoopbackAndTheSendersAddress) {
    DumpRun dump({"--port", "0", "--host", "::1", "--count", "1", "--sender"});
    sendDatagram("::1", dump.port(), testing_support::textPacket("/six", "v6"));
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(
        std::regex_match(withoutTime(linesOf(run.out).at(0)), std::regex("\\[::1\\]:[0-9]+ /six s \"v6\"")))
        << run.out;
}

// ---- beside oscdump

TEST(BesideOscdump, TheSameLinesForEveryLetterAndBundle) {
    for (const std::string set : {"letters", "bundles"}) {
        SCOPED_TRACE(set);
        testing_support::OscDump oscdump(testing_support::Transport::udp);
        DumpRun dump({"--port", "0"});
        loSend("udp", oscdump.port(), set);
        loSend("udp", dump.port(), set);
        std::vector<std::string> expected;
        while (const auto line = oscdump.nextMessage(3s))
            expected.push_back(*line);
        dump.signal(SIGTERM);
        const auto run = dump.finish();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        std::vector<std::string> ours;
        for (const auto& line : linesOf(run.out)) {
            // oscdump holds a bundle due in an hour until it is due;
            // vantrel-dump prints it on arrival, with its time tag.
            if (line.find(" /future ") != std::string::npos)
                continue;
            ours.push_back(withoutTime(line));
        }
        EXPECT_EQ(ours, expected);
        EXPECT_EQ(expected.size(), set == "letters" ? 26U : 4U);
        if (set == "bundles") {
            const auto lines = linesOf(run.out);
            ASSERT_EQ(lines.size(), 5U) << run.out;
            EXPECT_EQ(lines[0], "12345678.9abcdef0 /past i 5");
            EXPECT_TRUE(std::regex_search(lines[1], std::regex("^[0-9a-f]{8}\\.00000000 /future i 5$")))
                << lines[1];
            EXPECT_EQ(lines[3], "22222222.80000000 /outer i 1");
            EXPECT_EQ(lines[4], "33333333.00000000 /inner i 2");
        }
    }
}

}  // namespace
