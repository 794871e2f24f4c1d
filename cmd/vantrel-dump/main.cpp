// vantrel-dump: receives OSC messages over UDP or TCP and prints them, as
// oscdump's lines, JSON Lines, hex or raw bytes.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cmd/vantrel-dump/complaints.h"
#include "cmd/vantrel-dump/help.h"
#include "cmd/vantrel-dump/listening.h"
#include "cmd/vantrel-dump/options.h"
#include "oscnet/descriptor.h"

namespace {

using namespace vantrel::dump;

// A standard stream that the caller closed gets /dev/null, so that no socket
// takes its descriptor and receives the text meant for it.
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

int writeHelp() {
    static_cast<void>(osc::net::writeAll(STDOUT_FILENO, helpScreen()));
    return exitDone;
}

int run(int argc, char** argv) {
    const std::vector<std::string_view> words(argv + 1, argv + argc);
    const CommandLine commandLine = parseCommandLine(words);
    if (std::holds_alternative<HelpRequest>(commandLine)) {
        return writeHelp();
    }
    if (const auto* usage = std::get_if<UsageError>(&commandLine)) {
        writeStandardError("vantrel-dump: " + usage->Text +
                           "\nRun \"vantrel-dump --help\" for the options.\n");
        return exitUsage;
    }
    try {
        return listenAndPrint(std::get<DumpOptions>(commandLine));
    } catch (const std::bad_alloc&) {
        writeStandardError("vantrel-dump: out of memory\n");
    } catch (const std::exception& error) {
        writeStandardError(std::string("vantrel-dump: ") + error.what() + "\n");
    }
    return exitRunFailure;
}

}  // namespace

int main(int argc, char** argv) {
    fillClosedStandardStreams();
    // A reader of standard output that has gone away is an EPIPE the run
    // ends on, never a signal that kills it.
    std::signal(SIGPIPE, SIG_IGN);
    return run(argc, argv);
}
