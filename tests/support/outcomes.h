// What the end of a run must look like, for the end-to-end tests that
// provoke failures.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/process.h"

namespace testing_support {

// Every run of the binary ends by exiting with 0 or 2, never by a signal.
inline void expectCleanEnd(const RunResult& run, int status) {
    EXPECT_EQ(run.signal, 0) << "ended by signal " << run.signal;
    EXPECT_EQ(run.exitStatus, status) << run.out << run.err;
}

// A failed write to a receiver on 127.0.0.1:`port`: "Write err " and the
// failure text on standard output, with no line end, then the same text as
// the fatal failure. `reasons` is a regular expression of the reasons that
// the system may give.
inline void expectWriteFailure(const RunResult& run, const std::string& protocol, int port,
                               const std::string& reasons) {
    expectCleanEnd(run, 2);
    const std::string text = "write " + protocol +
                             " 127\\.0\\.0\\.1:[0-9]+->127\\.0\\.0\\.1:" + std::to_string(port) + ": (" +
                             reasons + ")";
    EXPECT_TRUE(std::regex_match(run.out, std::regex("Write err " + text))) << run.out;
    EXPECT_TRUE(std::regex_search(run.err, std::regex("^panic: " + text + "\n\n"))) << run.err;
}

}  // namespace testing_support
