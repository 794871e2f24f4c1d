// vantrel: sends one OSC message to a receiver over UDP or TCP and exits.
#include <csignal>
#include <cstddef>
#include <cstring>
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

// The length of a command-line word. Nearly every word is short: its bytes
// are counted here, and only a long one (a list or a text of kilobytes) is
// measured by strlen, whose first call would cost a short send more than all
// of its words.
std::size_t wordLength(const char* word) {
    constexpr std::size_t counted = 64;
    for (std::size_t length = 0; length < counted; ++length) {
        if (word[length] == '\0') {
            return length;
        }
    }
    return counted + std::strlen(word + counted);
}

std::vector<std::string_view> commandWords(int argc, char** argv) {
    std::vector<std::string_view> words;
    words.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    for (int index = 1; index < argc; ++index) {
        words.emplace_back(argv[index], wordLength(argv[index]));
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
