// How a run of vantrel-dump ends, and with which status: the count, the idle
// time, SIGINT and SIGTERM with what was printed flushed, a reader of
// standard output that has gone, usage errors, a port that is taken; and no
// message lost while the command was stopped, whatever the burst that the
// receive buffer holds.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "dump/helpers.h"
#include "support/receivers.h"

namespace {

using namespace dump_tests;

// Two runs with no --count, so only the idle time can end them. The first gets no message at all
// and still exits with 0; the second prints one message first and then falls idle.
TEST(Endings, IdleTimeEndsARunWithStatus0) {
    DumpRun quiet({"--port", "0", "--idle", "0.2"});
    auto run = quiet.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.err.find("0 messages printed"), std::string::npos) << run.err;

    // Port 0 lets the kernel choose a free port, and port() tells the sender which one it was. The
    // datagram has to arrive within the 0.5 seconds, or the run ends before printing it.
    DumpRun after({"--port", "0", "--idle", "0.5"});
    sendDatagram("127.0.0.1", after.port(), testing_support::textPacket("/last", "word"));
    run = after.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(withoutTime(run.out), "/last s \"word\"\n");
}

// Output goes to a file, which the test can read while the command is still running. The run has
// neither --count nor --idle, so the signal is what ends it.
TEST(Endings, SignalsEndARunWithEverythingPrintedFlushed) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempFile output;
        DumpRun dump({"--port", "0", "--protocol", "tcp"}, {output.path});
        // Each pass starts the sender program anew with a count of 1, so the numbering begins
        // again at 0 and all three lines read "/n i 0".
        for (int i = 0; i < 3; ++i)
            loSend("tcp", dump.port(), "numbered", 1);
        // Each batch is written as soon as it is read: the lines reach the
        // file without the run ending.
        for (int tries = 0; tries < 2000 && linesOf(output.text()).size() < 3; ++tries)
            ::usleep(10000);
        // Sent once three lines are in the file or 2000 waits of 10 ms, about 20 seconds, have
        // passed; in the latter case the check of the line count below fails.
        dump.signal(signal);
        const auto run = dump.finish();
        // A signal of 0 together with status 0 means that the command handled the signal and
        // exited by itself, rather than being killed by it.
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        const auto lines = linesOf(output.text());
        ASSERT_EQ(lines.size(), 3U) << output.text();
        for (const auto& line : lines)
            EXPECT_EQ(withoutTime(line), "/n i 0");
        EXPECT_NE(run.err.find("3 messages printed, 0 malformed"), std::string::npos) << run.err;
    }
}

// Writing to a pipe that nobody reads raises SIGPIPE, which kills a process by default. One
// message is sent so that the command has something to write and meets the closed pipe.
TEST(Endings, AReaderThatHasGoneEndsTheRunWithoutASignal) {
    DumpRun dump({"--port", "0"}, {.readerGone = true});
    vantrelSend(dump.port(), "udp", {"--address", "/nobody"});
    const auto run = dump.finish();
    EXPECT_EQ(run.signal, 0) << "killed by a signal";
    EXPECT_EQ(run.exitStatus, 0) << run.err;
}

// On Linux /dev/full opens normally but fails every write with ENOSPC, hence the "No space left on
// device" in the expected text.
TEST(Endings, AWriteErrorOnStandardOutputIsStatus1) {
    DumpRun dump({"--port", "0"}, {.outputFile = "/dev/full"});
    vantrelSend(dump.port(), "udp", {"--address", "/full"});
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(run.err.find("write to standard output: No space left on device"), std::string::npos)
        << run.err;
}

TEST(Endings, UsageErrorsAreStatus2AndHelpIs0) {
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"--port"},
        {"--port", "65536"},
        {"--port", "0", "--protocol", "sctp"},
        {"--port", "0", "--count", "0"},
        {"--port", "0", "--idle", "-1"},
        {"--port", "0", "--json", "--raw"},
        {"--port", "0", "--slip", "--size-prefix", "--protocol", "tcp"},
        {"--port", "0", "--host", "localhost"},
        {"--port", "0", "--group", "10.0.0.1"},
        {"--port", "0", "--verbose"},
        {"--port", "0", "extra"},
    };
    for (const auto& args : wrong) {
        const auto run = runProgram(words({testing_support::dumpPath()}, args));
        EXPECT_EQ(run.exitStatus, 2) << testing::PrintToString(args) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
        // The dot does not match a line break, so the error must fit on one line with the pointer
        // to --help directly below it.
        EXPECT_TRUE(std::regex_search(run.err, std::regex("^vantrel-dump: .+\nRun \"vantrel-dump --help\"")))
            << run.err;
    }
    const auto help = runProgram({testing_support::dumpPath(), "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("USAGE:\n   vantrel-dump --port int [options]"), std::string::npos) << help.out;
    EXPECT_EQ(runProgram({testing_support::dumpPath(), "-h"}).out, help.out);
}

TEST(Endings, APortThatIsTakenIsStatus3) {
    // Holds its UDP port for as long as the object lives, which covers the run below.
    testing_support::UdpReceiver taken;
    auto run = runProgram(
        {testing_support::dumpPath(), "--host", "127.0.0.1", "--port", std::to_string(taken.port())});
    EXPECT_EQ(run.exitStatus, 3) << run.err;
    EXPECT_NE(run.err.find("127.0.0.1:" + std::to_string(taken.port()) + ": Address already in use"),
              std::string::npos)
        << run.err;
    int port = 0;
    // UDP and TCP ports are separate, so the TCP run needs a listener of its own. It is closed
    // only after that run has ended.
    const int listener = testing_support::loopbackListener(port);
    run = runProgram({testing_support::dumpPath(), "--protocol", "tcp", "--host", "127.0.0.1", "--port",
                      std::to_string(port)});
    ::close(listener);
    EXPECT_EQ(run.exitStatus, 3) << run.err;
    EXPECT_NE(run.err.find("Address already in use"), std::string::npos) << run.err;
}

// The command stopped, a burst that the receive buffer holds arrives, the
// command goes on: every message is printed, in order, and the kernel
// dropped none.
TEST(NoLoss, ABurstWhileStoppedIsPrintedWhole) {
    constexpr int burst = 5000;
    TempFile output;
    DumpRun dump({"--port", "0", "--count", std::to_string(burst)}, {output.path});
    if (dump.err().find("receive buffer") != std::string::npos)
        GTEST_SKIP() << "the kernel gave a smaller receive buffer than the burst needs: " << dump.err();
    // A stopped process reads nothing, and loSend returns only when the sender has exited. The
    // whole burst is therefore waiting in the socket's receive buffer when SIGCONT arrives.
    dump.signal(SIGSTOP);
    loSend("udp", dump.port(), "numbered", burst);
    dump.signal(SIGCONT);
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const auto lines = linesOf(output.text());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(burst));
    // The sender numbers its messages from 0, so line i must carry i: a lost, repeated or swapped
    // message shows at its index.
    for (int i = 0; i < burst; ++i)
        ASSERT_EQ(withoutTime(lines[static_cast<std::size_t>(i)]), "/n i " + std::to_string(i));
    // The 5000 is written out here and has to change together with `burst`.
    EXPECT_NE(run.err.find("5000 messages printed, 0 malformed, 0 dropped by the kernel"), std::string::npos)
        << run.err;
}

}  // namespace
