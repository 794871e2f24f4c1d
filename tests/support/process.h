// Running the built vantrel binary the way a user does, and reading back its
// standard output, standard error and exit status.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
    std::string out;       // standard output (empty when merged)
    std::string err;       // standard error (empty when merged)
    std::string combined;  // both streams through one pipe, in write order (when merged)
    int exitStatus = -1;   // -1 when the process ended by a signal
    int signal = 0;        // the signal that ended it, or 0
};

struct RunOptions {
    bool mergeStreams = false;  // stdout and stderr into one pipe
    bool closeStdout = false;   // start with standard output closed
    bool brokenStdout = false;  // standard output a pipe whose reader has gone
    std::string inputFile{};    // standard input read from this file, /dev/null when empty
};

// The words of VANTREL_TEST_WRAPPER (split at spaces), put in front of a
// binary under test; none when it is unset.
std::vector<std::string> wrapperWords();

// The path of the binary under test.
std::string vantrelPath();

// Runs vantrel with `args` (the words after the program path). The
// environment variable VANTREL_TEST_WRAPPER, when set, is a command (split at
// spaces) put in front, such as "valgrind --error-exitcode=1 -q".
RunResult runVantrel(const std::vector<std::string>& args, RunOptions options = {});

// Runs any program with `argv` (argv[0] is looked up on PATH).
RunResult runProgram(const std::vector<std::string>& argv, RunOptions options = {});

}  // namespace testing_support
