/*
 * Looks option names up in the option table and turns the words of protocol and switch options
 * into typed values. All matching is exact and case-sensitive, and a word that fits nothing comes
 * back as an empty optional or a reason text, not an exception.
 */
#include "cmd/vantrel/options.h"

#include <algorithm>

namespace vantrel {

std::optional<std::size_t> findOption(std::string_view name) {
    for (std::size_t i = 0; i < optionTable.size(); ++i) {
        const OptionSpec& option = optionTable[i];
        // Without the empty-alias test, an empty name, as typed in "--=x", would match "host" at
        // index 0.
        if (name == option.name || (!option.alias.empty() && name == option.alias)) {
            return i;
        }
    }
    return std::nullopt;
}

std::variant<Transport, std::string_view> validateProtocol(std::string_view flag) {
    for (const Transport transport : {Transport::udp, Transport::tcp}) {
        if (flag == networkName(transport)) {
            return transport;
        }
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
