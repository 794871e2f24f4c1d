// Reporting a finding. The runs close standard error so that the code under
// test cannot flood the log (libFuzzer's -close_fd_mask), so a target keeps a
// copy of it from before that, and says what it found there.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fuzzing {

inline int& reportChannel() {
    static int fd = STDERR_FILENO;
    return fd;
}

// Called from LLVMFuzzerInitialize, which runs before standard error closes.
inline void keepReportChannel() {
    const int copy = ::dup(STDERR_FILENO);
    if (copy >= 0) {
        reportChannel() = copy;
    }
}

[[noreturn]] inline void fail(const std::string& message) {
    const std::string line = "finding: " + message + "\n";
    (void)!::write(reportChannel(), line.data(), line.size());
    std::abort();
}

}  // namespace fuzzing
