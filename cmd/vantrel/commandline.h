// The command line: options, word scanning, help screens and the run sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Where the options' values go; each starts at its option's default. The
// texts are views of the command-line words, which outlive the run: a list
// of tens of thousands of pieces is then never copied.
struct Destinations {
    std::string_view Host;
    std::int32_t Port = 0;
    std::string_view Protocol = "udp";
    std::string_view Address;
    std::vector<std::string_view> Args;
    std::vector<std::string_view> Types;
    bool Slip = false;
};

// The command's action, called at most once, after every check has passed.
using SendAction = std::function<void(const Destinations&)>;

// Runs the command on the words that follow the program path: prints a help
// screen, or calls `action` once. Returns when the run ends with status 0;
// every error throws Failure after the texts that precede the fatal failure
// (the "Incorrect Usage: " line, a help screen) have been written.
void runCommand(std::span<const std::string_view> words, const SendAction& action);

}  // namespace vantrel
