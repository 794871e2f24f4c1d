// examples/tcp_listener as its user runs it: size-prefixed and SLIP senders
// (vantrel with and without --slip, liblo's oscsend) to one listener, which
// prints a line for each packet and each connection event.
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "support/process.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the example
// runs with the test's own environment.
extern char** environ;

namespace {

// The example, started with its standard output on a pipe.
class RunningExample {
  public:
    // The program's path goes in front as argv[0]. argv then points into the strings of args, so
    // args must not change between the loop and the spawn.
    explicit RunningExample(std::vector<std::string> args) {
        args.insert(args.begin(), TCP_LISTENER_EXAMPLE);
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_addclose(&actions, ends[0]);
        EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        // The parent's copy of the writing end is closed just above. If it stayed open, line()
        // would never see the end of the output after the example exits.
        output_ = ends[0];
    }
    ~RunningExample() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }
    RunningExample(const RunningExample&) = delete;
    RunningExample& operator=(const RunningExample&) = delete;

    // The next line without its line feed; "" at the end or after a time
    // that only a hang exceeds.
    std::string line() {
        std::string text;
        char byte = 0;
        pollfd ready{output_, POLLIN, 0};
        // Reading byte by byte takes nothing past the line feed, so no buffer has to be kept
        // between calls. An empty line and the end of the output both give "".
        while (::poll(&ready, 1, 60000) == 1 && ::read(output_, &byte, 1) == 1 && byte != '\n') {
            text.push_back(byte);
        }
        return text;
    }
    int wait() {
        // Exchanging pid_ for -1 tells the destructor that the child has been reaped. Otherwise it
        // would signal a process id that may by then belong to another process.
        int status = 0;
        ::waitpid(std::exchange(pid_, -1), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
};

TEST(TcpListenerExample, TakesSizePrefixedAndSlipSenders) {
    RunningExample example({"--count", "3"});
    const auto first = example.line();
    std::smatch where;
    // The match holds iterators into `first`, so it has to be a named string that outlives
    // `where`. Group 1 is the port the kernel chose.
    ASSERT_TRUE(std::regex_match(first, where, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) << first;
    const auto port = where[1].str();

    const std::vector<std::string> fader{"--host", "127.0.0.1", "--port", port, "--address",  "/mixer/fader1",
                                         "--arg",  "0.75",      "--type", "f",  "--protocol", "tcp"};
    auto slip = fader;
    slip.emplace_back("--slip");
    // Each sender has exited before the next one starts, which fixes the connection numbers 1, 2
    // and 3 in the expected lines.
    EXPECT_EQ(testing_support::runVantrel(fader).exitStatus, 0);
    EXPECT_EQ(testing_support::runVantrel(slip).exitStatus, 0);
    EXPECT_EQ(
        testing_support::runProgram({"oscsend", "osc.tcp://127.0.0.1:" + port, "/mixer/fader1", "f", "0.75"})
            .exitStatus,
        0);

    std::vector<std::string> lines;
    // The peer's port differs from run to run, so address and port become "peer". The loop ends at
    // the first empty line, which here is the end of the output.
    for (auto line = example.line(); !line.empty(); line = example.line()) {
        lines.push_back(std::regex_replace(line, std::regex("^127\\.0\\.0\\.1:[0-9]+ "), "peer "));
    }
    EXPECT_EQ(example.wait(), 0);
    // The 24 bytes are 16 for the address (13 characters, padded with zeros), 4 for ",f" and 4 for
    // the float. The list stops at the third packet, as --count 3 asks, without an "ended" for
    // connection 3.
    const std::vector<std::string> expected{
        "peer #1 opened", "peer #1 24 bytes /mixer/fader1", "peer #1 ended",
        "peer #2 opened", "peer #2 24 bytes /mixer/fader1", "peer #2 ended",
        "peer #3 opened", "peer #3 24 bytes /mixer/fader1",
    };
    EXPECT_EQ(lines, expected);
}

TEST(TcpListenerExample, RefusesAWrongWord) {
    const auto run = testing_support::runProgram({TCP_LISTENER_EXAMPLE, "--frames"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.err, "usage: tcp_listener [--slip | --size-prefixed] [--count N] [ADDRESS [PORT]]\n");
}

}  // namespace
