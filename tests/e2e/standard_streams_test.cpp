// The binary started with some of its standard streams closed, whose
// descriptors the socket would otherwise take: the message still arrives
// exactly, and nothing meant for a stream with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/messages.h"
#include "support/process.h"
#include "support/receivers.h"

namespace {

using namespace testing_support;
using Words = std::vector<std::string>;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizerBuild = true;
#elif defined(__has_feature)
constexpr bool addressSanitizerBuild = __has_feature(address_sanitizer);
#else
constexpr bool addressSanitizerBuild = false;
#endif

// Runs vantrel with `words` after a shell has applied `closing` (such as
// "<&- 2>&-") to the streams that the test harness set up with `options`.
RunResult runWithClosed(const std::string& closing, const Words& words, RunOptions options) {
    Words argv = {"sh", "-c", "exec \"$0\" \"$@\" " + closing, vantrelPath()};
    argv.insert(argv.end(), words.begin(), words.end());
    return runProgram(argv, options);
}

struct Closed {
    const char* name;
    const char* closing;
    bool stdoutOpen;  // whether the diagnostic lines can be read there
    RunOptions options = {};
};

void PrintTo(const Closed& value, std::ostream* out) {
    *out << value.name;
}

class ClosedStreams : public testing::TestWithParam<Closed> {};

// The unhandled type x makes diagnostic lines for standard output before
// the TCP stream opens, while a standard stream is closed: the lines go to
// standard output or nowhere, and the stream carries only the message.
TEST_P(ClosedStreams, OnlyTheMessageReachesTheReceiver) {
    TcpReceiver receiver;
    const auto run = runWithClosed(
        GetParam().closing,
        sendWords(receiver.port(), "tcp", {"--address", "/a", "--type", "x,s", "--arg", "dropped,kept"}),
        GetParam().options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.out.empty(), !GetParam().stdoutOpen) << run.out;
    EXPECT_EQ(run.err, "");
    const auto stream = receiver.received();
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(hex(*stream), hex(tcpFramed(textPacket("/a", "kept"))));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ClosedStreams,
    testing::Values(Closed{"Stdin", "<&-", true}, Closed{"Stderr", "2>&-", true},
                    Closed{"Stdout", ">&-", false}, Closed{"StdinAndStdout", "<&- >&-", false},
                    Closed{"All", "<&- >&- 2>&-", false},
                    // Open, but a pipe whose reader has gone.
                    Closed{"StdoutPipeWithoutReader", "", false, {.brokenStdout = true}}),
    [](const auto& info) { return std::string(info.param.name); });

// Under a limit of three open files with a standard stream closed there is
// no descriptor for a socket once that stream has been given /dev/null: the
// reason must say too many open files.
TEST(ClosedStreams, NoRoomAboveTheStandardStreamsIsTooManyOpenFiles) {
    if (addressSanitizerBuild) {
        GTEST_SKIP() << "the AddressSanitizer runtime cannot start under a limit of three open files";
    }
    for (const std::string protocol : {"udp", "tcp"}) {
        const int port = closedPort();
        Words argv = {"sh", "-c", "exec <&-; ulimit -n 3; exec \"$0\" \"$@\"", vantrelPath()};
        const Words words = sendWords(port, protocol, {"--address", "/a"});
        argv.insert(argv.end(), words.begin(), words.end());
        const auto run = runProgram(argv);
        const std::string failure =
            "dial " + protocol + " 127.0.0.1:" + std::to_string(port) + ": Too many open files";
        EXPECT_EQ(run.exitStatus, 2) << protocol;
        EXPECT_EQ(run.out, "Dial err " + failure);
        EXPECT_EQ(run.err.rfind("panic: " + failure + "\n", 0), 0u) << run.err;
    }
}

}  // namespace
