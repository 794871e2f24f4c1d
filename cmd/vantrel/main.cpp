// vantrel: sends one OSC message to a receiver over UDP or TCP and exits.
#include <csignal>
#include <cstddef>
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

// The words of the command line. Their lengths are found here rather than by
// strlen, whose first call would cost the loader more than all of the scans.
std::vector<std::string_view> commandWords(int argc, char** argv) {
    std::vector<std::string_view> words;
    words.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    for (int index = 1; index < argc; ++index) {
        const char* word = argv[index];
        std::size_t length = 0;
        while (word[length] != '\0') {
            ++length;
        }
        words.emplace_back(word, length);
    }
    return words;
}

int run(int argc, char** argv) {
    try {
        const std::vector<std::string_view> words = commandWords(argc, argv);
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
    // A receiver or a reader of standard output that has gone away makes a
    // write fail, which is reported (or, for standard output, ignored); it
    // must never end the program by a signal. (A standard stream that the
    // caller closed is seen to where it matters: when a socket would take its
    // descriptor, in connection.cpp.)
    std::signal(SIGPIPE, SIG_IGN);
    return run(argc, argv);
}
