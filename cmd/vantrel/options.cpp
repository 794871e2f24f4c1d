#include "cmd/vantrel/options.h"

#include <algorithm>

namespace vantrel {

namespace {

// Option names are a few bytes long: compared here byte by byte, they cost
// the process no first call into the C library's memcmp, whose binding by
// the loader costs more than every comparison of a run together.
bool sameName(std::string_view name, std::string_view candidate) {
    if (name.size() != candidate.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != candidate[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::size_t> findOption(std::string_view name) {
    for (std::size_t i = 0; i < optionTable.size(); ++i) {
        const OptionSpec& option = optionTable[i];
        if (sameName(name, option.name) || (!option.alias.empty() && sameName(name, option.alias))) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> validateProtocol(std::string_view protocol) {
    if (protocol == "udp" || protocol == "tcp") {
        return std::nullopt;
    }
    return "protocol must be either 'udp' or 'tcp'";
}

std::optional<bool> readSwitch(std::string_view text) {
    constexpr std::array<std::string_view, 6> trueWords{"1", "t", "T", "TRUE", "true", "True"};
    constexpr std::array<std::string_view, 6> falseWords{"0", "f", "F", "FALSE", "false", "False"};
    if (std::find(trueWords.begin(), trueWords.end(), text) != trueWords.end()) {
        return true;
    }
    if (std::find(falseWords.begin(), falseWords.end(), text) != falseWords.end()) {
        return false;
    }
    return std::nullopt;
}

}  // namespace vantrel
