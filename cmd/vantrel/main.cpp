// vantrel: sends one OSC message to a receiver over UDP or TCP and exits.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <new>
#include <string_view>
#include <vector>

#include "cmd/vantrel/commandline.h"
#include "cmd/vantrel/failure.h"
#include "cmd/vantrel/sending.h"

namespace {

void sendAction(const vantrel::Destinations& options) {
    vantrel::send(options.Host, options.Port, options.Address, options.Args, options.Types, options.Protocol,
                  options.Slip);
}

// A standard stream that the caller closed gets /dev/null: otherwise the
// socket would take its descriptor and receive what is meant for that
// stream (diagnostic lines, "Write err").
void fillClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) {
            const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
}

int run(int argc, char** argv) {
    try {
        const std::vector<std::string_view> words(argv + 1, argv + argc);
        vantrel::runCommand(words, sendAction);
        return 0;
    } catch (const vantrel::Failure& failure) {
        vantrel::reportFatal(failure);
    } catch (const std::bad_alloc&) {
        vantrel::reportFatal(vantrel::Failure("out of memory"));
    } catch (const std::exception& error) {
        vantrel::reportFatal(vantrel::Failure(error.what()));
    }
    return vantrel::exitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    fillClosedStandardStreams();
    // A receiver or a reader of standard output that has gone away makes a
    // write fail, which is reported (or, for standard output, ignored); it
    // must never end the program by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    return run(argc, argv);
}
