// The option table: every option's names, value kind, default and usage text,
// in the order the help screens list them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "cmd/vantrel/transport.h"

namespace vantrel {

enum class ValueKind { text, integer, textList, toggle };

struct OptionSpec {
    std::string_view name;
    std::string_view alias;  // empty when the option has one name
    ValueKind kind;
    bool required;
    std::string_view defaultText;  // the declared default, as the help screen quotes it
    std::string_view usage;
};

inline constexpr std::string_view commandName = "vantrel";
inline constexpr std::string_view commandUsage = "send OSC messages via UDP or TCP";
inline constexpr std::string_view helpWordName = "help";
inline constexpr std::string_view helpWordAlias = "h";
inline constexpr std::string_view helpWordUsage = "Shows a list of commands or help for one command";
inline constexpr std::string_view helpWordArguments = "[command]";

// The help option stays last: the help topic screen leaves it out.
inline constexpr std::array<OptionSpec, 8> optionTable{{
    {"host", "", ValueKind::text, true, "", "host to send OSC message to"},
    {"port", "", ValueKind::integer, true, "", "port to send OSC message to"},
    {"protocol", "", ValueKind::text, false, "udp", "protocol to use to send (tcp or udp)"},
    {"address", "", ValueKind::text, true, "", "OSC address"},
    {"arg", "", ValueKind::textList, false, "", "OSC args"},
    {"type", "", ValueKind::textList, false, "", "OSC types"},
    {"slip", "", ValueKind::toggle, false, "", "whether to slip encode the OSC Message bytes"},
    {"help", "h", ValueKind::toggle, false, "", "show help"},
}};

inline constexpr std::size_t helpOptionIndex = optionTable.size() - 1;

// Where the options' values go; each starts at its option's default. The
// texts are views of the command-line words, which outlive the run: a list
// of tens of thousands of pieces is then never copied.
struct Destinations {
    std::string_view Host;
    std::int32_t Port = 0;
    Transport Protocol = Transport::udp;
    std::string_view Address;
    std::vector<std::string_view> Args;
    std::vector<std::string_view> Types;
    bool Slip = false;
};

// The position in the table of the option called `name` (either of its names).
std::optional<std::size_t> findOption(std::string_view name);

// The transport that a stored --protocol value names ("udp" or "tcp", byte
// for byte), or why it names none.
std::variant<Transport, std::string_view> validateProtocol(std::string_view flag);

// Reads a switch word ("1", "t", "true", "0", "f", "False" ...); nothing
// when the word is neither true nor false.
std::optional<bool> readSwitch(std::string_view text);

}  // namespace vantrel
