// The command line: options, word scanning, help screens and the run sequence.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "cmd/vantrel/options.h"

namespace vantrel {

// The command's action, called at most once, after every check has passed.
using SendAction = std::function<void(const Destinations&)>;

// Runs the command on the words that follow the program path: prints a help
// screen, or calls `action` once. Returns when the run ends with status 0;
// every error throws Failure after the texts that precede the fatal failure
// (the "Incorrect Usage: " line, a help screen) have been written.
void runCommand(std::span<const std::string_view> words, const SendAction& action);

}  // namespace vantrel
