// The command's system on POSIX: descriptors 0 to 2 and argv, as they are.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "cmd/vantrel/platform.h"

namespace vantrel {

// A standard stream that the caller closed gets /dev/null: otherwise the
// socket would take its descriptor and receive what is meant for that
// stream (diagnostic lines, "Write err"). A receiver or a reader of
// standard output that has gone away makes a write fail, which is reported
// (or, for standard output, ignored); it must never end the program by a
// signal.
void prepareStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) {
            const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
}

// The words are argv's own bytes, which the program sends as they are.
CommandLine::CommandLine(int argc, char** argv) : words_(argv + 1, argv + argc) {}

}  // namespace vantrel
