// vantrel-dump: receives OSC messages over UDP or TCP and prints them, as
// oscdump's lines, JSON Lines, hex or raw bytes.
#include <unistd.h>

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
#include "cmd/vantrel/platform.h"
#include "oscnet/descriptor.h"

namespace {

using namespace vantrel::dump;

int writeHelp() {
    static_cast<void>(osc::net::writeAll(STDOUT_FILENO, helpScreen()));
    return exitDone;
}

int run(int argc, char** argv) {
    const vantrel::CommandLine words(argc, argv);
    const CommandLine commandLine = parseCommandLine(words.words());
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
    // As vantrel's: a closed standard stream gets the null device, so that no
    // socket takes its descriptor; a reader of standard output that has gone
    // away is an EPIPE the run ends on, never a signal that kills it; under
    // Windows the streams are binary and the words UTF-8.
    vantrel::prepareStandardStreams();
    return run(argc, argv);
}
