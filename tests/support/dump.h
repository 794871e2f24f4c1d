// Running the built vantrel-dump binary in the background the way a user
// does: on a free port, its lines read as they come, signals sent to it,
// and its whole output, standard error and exit status read at the end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace testing_support {

// The path of the vantrel-dump binary under test.
std::string dumpPath();

struct DumpStart {
    // Standard output into this file instead of a pipe; empty: a pipe.
    std::string outputFile{};
    // Standard output a pipe whose reader is gone before the run starts.
    bool readerGone = false;
    // The words in front of `args` in place of the binary (and the
    // wrapper): a shell that runs vantrel-dump in a pipeline, say.
    std::vector<std::string> program{};
};

class DumpRun {
  public:
    // Starts vantrel-dump with `args`, which hold "--port" "0", and waits
    // for its first line on standard error, which names the port. The
    // wrapper of VANTREL_TEST_WRAPPER goes in front, as for vantrel.
    explicit DumpRun(const std::vector<std::string>& args, DumpStart start = {});
    ~DumpRun();
    DumpRun(const DumpRun&) = delete;
    DumpRun& operator=(const DumpRun&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Standard error as read so far: the port's line, at least.
    const std::string& err() const { return err_; }

    // The next line of standard output, without its line feed; nothing when
    // none comes in time (the guard against a hang, never a speed limit).
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Sends `signal` to the process.
    void signal(int signal);

    // Waits for the run to end (killing it after `guard`, which fails the
    // test) and gives all of standard output not yet read by nextLine, all
    // of standard error (the port's line included) and the exit status.
    RunResult finish(std::chrono::milliseconds guard = std::chrono::seconds(60));

  private:
    bool readSome(int& fd, std::string& into, std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int port_ = 0;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    bool finished_ = false;
};

}  // namespace testing_support
