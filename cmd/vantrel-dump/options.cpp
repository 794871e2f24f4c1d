/*
 * Turns the words of the command line into a DumpOptions, a request for help or a one-line error.
 * parseCommandLine() looks each option up in the rules table, settles its value and calls the
 * rule's store function, which checks the value and writes it into a Parsing. Choices that depend
 * on one another wait there as plain flags until all words are read. Only then does
 * checkTogether() test the combinations and turn the flags into the framing and output form, so
 * the order of options does not matter. The first refusal ends the parse.
 */
#include "cmd/vantrel-dump/options.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>

namespace vantrel::dump {
namespace {

// A value option takes the next word if nothing is attached with "="; a toggle never does.
enum class Kind { value, toggle };

// What has been read so far. The flags stay apart from options because several of them decide one
// enum, and a conflict such as --json with --raw could not be seen if each overwrote the other.
struct Parsing {
    DumpOptions options;
    bool help = false;
    bool slip = false;
    bool sizePrefix = false;
    bool json = false;
    bool raw = false;
    bool portGiven = false;
};

// Stores an option's value, or says why the value is refused.
using Store = std::optional<std::string> (*)(Parsing&, std::string_view);

// One row of the table: the name without dashes, how the value is found, and the function that
// checks and stores it.
struct OptionRule {
    std::string_view name;
    Kind kind;
    Store store;
};

// Accepts the text only if all of it is a number that fits the type. For a 16-bit port, "70000" is
// out of range, "80x" leaves a rest, and "+80" or " 80" does not start with a digit; each gives
// nothing.
template <class Integer>
std::optional<Integer> readInteger(std::string_view text) {
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Only these spellings count, so "yes" or "tRUE" gives nothing, which the caller reports.
std::optional<bool> readSwitchValue(std::string_view text) {
    static constexpr std::array<std::string_view, 6> yes{"1", "t", "T", "true", "TRUE", "True"};
    static constexpr std::array<std::string_view, 6> no{"0", "f", "F", "false", "FALSE", "False"};
    if (std::find(yes.begin(), yes.end(), text) != yes.end()) {
        return true;
    }
    if (std::find(no.begin(), no.end(), text) != no.end()) {
        return false;
    }
    return std::nullopt;
}

// The buffer has the size of an IPv6 address, the larger of the two. Host names fail here, so no
// name lookup takes place.
bool isNumericAddress(const std::string& text) {
    unsigned char bytes[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, text.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

std::optional<std::string> storeHost(Parsing& p, std::string_view text) {
    p.options.Host = text;
    if (!text.empty() && !isNumericAddress(p.options.Host)) {
        return "--host " + quoted(text) + ": not a numeric IPv4 or IPv6 address";
    }
    return std::nullopt;
}

// Port 0 is a valid choice, so portGiven is what tells "--port 0" from no --port at all.
std::optional<std::string> storePort(Parsing& p, std::string_view text) {
    const auto port = readInteger<std::uint16_t>(text);
    if (!port) {
        return "--port " + quoted(text) + ": not a port number from 0 to 65535";
    }
    p.options.Port = *port;
    p.portGiven = true;
    return std::nullopt;
}

std::optional<std::string> storeProtocol(Parsing& p, std::string_view text) {
    if (text == "udp") {
        p.options.Transport = Protocol::udp;
    } else if (text == "tcp") {
        p.options.Transport = Protocol::tcp;
    } else {
        return "--protocol " + quoted(text) + ": must be udp or tcp";
    }
    return std::nullopt;
}

// Zero is refused because DumpOptions uses a Count of 0 for no limit.
std::optional<std::string> storeCount(Parsing& p, std::string_view text) {
    const auto count = readInteger<std::uint64_t>(text);
    if (!count || *count == 0) {
        return "--count " + quoted(text) + ": not a whole number of messages above 0";
    }
    p.options.Count = *count;
    return std::nullopt;
}

std::optional<std::string> storeIdle(Parsing& p, std::string_view text) {
    p.options.Idle = readSeconds(text);
    if (!p.options.Idle) {
        return "--idle " + quoted(text) +
               ": not a number of seconds above 0 (at most 1000000, 0.001 s steps)";
    }
    return std::nullopt;
}

// An empty text is still a filter that was given; checkTogether() asks whether the optional is
// set, not what it holds.
std::optional<std::string> storeFilter(Parsing& p, std::string_view text) {
    p.options.Filter = std::string(text);
    return std::nullopt;
}

std::optional<std::string> storeGroup(Parsing& p, std::string_view text) {
    p.options.Group = text;
    unsigned char bytes[sizeof(in6_addr)];
    const bool v4 =
        ::inet_pton(AF_INET, p.options.Group.c_str(), bytes) == 1 && bytes[0] >= 224 && bytes[0] <= 239;
    const bool v6 = ::inet_pton(AF_INET6, p.options.Group.c_str(), bytes) == 1 && bytes[0] == 0xff;
    if (!v4 && !v6) {
        return "--group " + quoted(text) + ": not a numeric IPv4 or IPv6 multicast address";
    }
    return std::nullopt;
}

std::optional<std::string> storeInterface(Parsing& p, std::string_view text) {
    p.options.Interface = text;
    return std::nullopt;
}

constexpr std::size_t smallestBuffer = 4096;
// This bound also keeps the size within an int, which listenUdp() converts it to.
constexpr std::size_t largestBuffer = std::size_t{1} << 30;

std::optional<std::string> storeBuffer(Parsing& p, std::string_view text) {
    const auto bytes = readInteger<std::size_t>(text);
    if (!bytes || *bytes < smallestBuffer || *bytes > largestBuffer) {
        return "--buffer " + quoted(text) + ": not a number of bytes from 4096 to 1073741824";
    }
    p.options.ReceiveBuffer = *bytes;
    return std::nullopt;
}

// The switches store "1" or "0", already checked.
template <bool Parsing::*Field>
std::optional<std::string> storeParsingSwitch(Parsing& p, std::string_view text) {
    p.*Field = text == "1";
    return std::nullopt;
}

// The same for switches that stand directly in DumpOptions and need no later check.
template <bool DumpOptions::*Field>
std::optional<std::string> storeOptionSwitch(Parsing& p, std::string_view text) {
    p.options.*Field = text == "1";
    return std::nullopt;
}

// The array size must match the rows: one row too few still compiles and leaves a rule with an
// empty name and a null store. The names "help" and "h" set the same flag.
constexpr std::array<OptionRule, 17> rules{{
    {"port", Kind::value, storePort},
    {"host", Kind::value, storeHost},
    {"protocol", Kind::value, storeProtocol},
    {"slip", Kind::toggle, storeParsingSwitch<&Parsing::slip>},
    {"size-prefix", Kind::toggle, storeParsingSwitch<&Parsing::sizePrefix>},
    {"json", Kind::toggle, storeParsingSwitch<&Parsing::json>},
    {"raw", Kind::toggle, storeParsingSwitch<&Parsing::raw>},
    {"count", Kind::value, storeCount},
    {"idle", Kind::value, storeIdle},
    {"filter", Kind::value, storeFilter},
    {"sender", Kind::toggle, storeOptionSwitch<&DumpOptions::ShowSender>},
    {"strict", Kind::toggle, storeOptionSwitch<&DumpOptions::Strict>},
    {"group", Kind::value, storeGroup},
    {"interface", Kind::value, storeInterface},
    {"buffer", Kind::value, storeBuffer},
    {"help", Kind::toggle, storeParsingSwitch<&Parsing::help>},
    {"h", Kind::toggle, storeParsingSwitch<&Parsing::help>},
}};

// The name must match in full, so abbreviations are unknown options. The pointer leads into the
// constant table and stays valid.
const OptionRule* findRule(std::string_view name) {
    const auto found =
        std::find_if(rules.begin(), rules.end(), [&](const OptionRule& r) { return r.name == name; });
    return found == rules.end() ? nullptr : &*found;
}

// The choices that exclude one another, and what a run needs.
std::optional<std::string> checkTogether(Parsing& p) {
    // The first broken rule is the one reported, and the missing port comes last.
    if (p.slip && p.sizePrefix) {
        return "--slip and --size-prefix exclude each other";
    }
    if (p.sizePrefix && p.options.Transport == Protocol::udp) {
        return "--size-prefix frames TCP streams only (add --protocol tcp)";
    }
    if (p.json && p.raw) {
        return "--json and --raw exclude each other";
    }
    if (p.raw && p.options.Filter) {
        return "--raw prints every packet and cannot take --filter";
    }
    if (!p.options.Group.empty() && p.options.Transport == Protocol::tcp) {
        return "--group needs --protocol udp";
    }
    if (!p.options.Interface.empty() && p.options.Group.empty()) {
        return "--interface names the interface of a --group";
    }
    if (!p.portGiven) {
        return "--port is required";
    }
    // The exclusions above leave at most one flag of each pair set, so the order of these tests
    // decides nothing.
    p.options.StreamFraming = p.slip ? Framing::slip : p.sizePrefix ? Framing::sizePrefix : Framing::detect;
    p.options.Form = p.json ? OutputForm::json : p.raw ? OutputForm::raw : OutputForm::text;
    return std::nullopt;
}

}  // namespace

// Works on digits, not floating point, so no rounding occurs. "1.5" gives 1 and 500, which makes
// 1500 ms; "0.0004" has too many digits and is refused, as are "0" and ".5".
std::optional<std::chrono::milliseconds> readSeconds(std::string_view text) {
    const auto point = text.find('.');
    const auto whole = readInteger<std::uint32_t>(text.substr(0, point));
    std::uint32_t millis = 0;
    if (point != std::string_view::npos) {
        const auto fraction = text.substr(point + 1);
        if (fraction.empty() || fraction.size() > 3 || !readInteger<std::uint32_t>(fraction)) {
            return std::nullopt;
        }
        millis = *readInteger<std::uint32_t>(fraction);
        // Pads the fraction to three digits: "5" becomes 500 and "25" becomes 250, while "025"
        // stays 25.
        for (auto digits = fraction.size(); digits < 3; ++digits) {
            millis *= 10;
        }
    }
    if (!whole || *whole > 1'000'000 || (*whole == 0 && millis == 0)) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(std::uint64_t{*whole} * 1000 + millis);
}

CommandLine parseCommandLine(std::span<const std::string_view> words) {
    Parsing p;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i];
        if (word.size() < 2 || word[0] != '-' || word == "--") {
            return UsageError{"unexpected argument " + quoted(word) + " (every value follows its option)"};
        }
        // One dash or two mean the same, so -port and --port find one rule.
        word.remove_prefix(word[1] == '-' ? 2 : 1);
        // Splits at the first "=" only, so "--filter=/a=b" keeps "/a=b" as its value.
        const auto equals = word.find('=');
        const auto name = word.substr(0, equals);
        const OptionRule* rule = findRule(name);
        if (rule == nullptr) {
            return UsageError{"unknown option " + quoted(words[i])};
        }
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = word.substr(equals + 1);
        } else if (rule->kind == Kind::value) {
            if (i + 1 == words.size()) {
                return UsageError{"option " + quoted(words[i]) + " needs a value"};
            }
            // The next word is taken even if it starts with a dash, and moving i past it keeps it
            // from being read as an option.
            value = words[++i];
        } else {
            value = "1";
        }
        if (rule->kind == Kind::toggle) {
            const auto on = readSwitchValue(value);
            if (!on) {
                return UsageError{"switch " + quoted(name) + " takes true or false, not " + quoted(value)};
            }
            // Whatever the spelling, the store functions see only "1" or "0", which is why they
            // compare with "1" alone.
            value = *on ? "1" : "0";
        }
        if (auto refused = rule->store(p, value)) {
            return UsageError{std::move(*refused)};
        }
    }
    // Help comes before the joint checks, so --help works without --port; a wrong word elsewhere
    // on the line is still an error.
    if (p.help) {
        return HelpRequest{};
    }
    if (auto refused = checkTogether(p)) {
        return UsageError{std::move(*refused)};
    }
    return p.options;
}

}  // namespace vantrel::dump
