// Placeholder command line until the full scanner lands: --name value only.
#include "cmd/vantrel/commandline.h"

#include <charconv>

#include "cmd/vantrel/failure.h"

namespace vantrel {

void runCommand(std::span<const std::string_view> words, const SendAction& action) {
    Destinations options;
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
        const auto name = words[i];
        const auto value = words[i + 1];
        if (name == "--host") {
            options.Host = value;
        } else if (name == "--port") {
            std::from_chars(value.data(), value.data() + value.size(), options.Port);
        } else if (name == "--protocol") {
            options.Protocol = value;
        } else if (name == "--address") {
            options.Address = value;
        } else if (name == "--arg") {
            options.Args.emplace_back(value);
        } else if (name == "--type") {
            options.Types.emplace_back(value);
        } else {
            throw Failure("flag provided but not defined: " + std::string(name));
        }
    }
    action(options);
}

}  // namespace vantrel
