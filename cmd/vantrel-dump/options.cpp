/*
 * Turns the words of the command line into finished DumpOptions, a request for help or a usage
 * error, in two passes. parseCommandLine looks up each option in the rules table, whose store
 * function checks the value and keeps it in one shared Parsing; the one word that is no option is
 * only set aside. Once the words are read, checkTogether weighs the choices against each other, so
 * options may come in any order. A refusal travels up as a text, with nullopt for acceptance, and
 * the first one ends the parse.
 */
#include "cmd/vantrel-dump/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <utility>
#include <vector>

#include "cmd/vantrel-dump/system.h"
#include "oscnet/address.h"
#include "oscnet/error.h"
#include "oscnet/pattern.h"

namespace vantrel::dump {
namespace {

// A value option without "=" takes the following word; a toggle never does. "--json false"
// therefore switches JSON on and leaves "false" as the port or URL, while "--json=false" switches
// it off.
enum class Kind { value, toggle };

// What the words said so far. The output forms and framings stay separate flags until
// checkTogether, which can then still see that two were chosen and name them.
struct Parsing {
    DumpOptions options;
    bool help = false;
    bool slip = false;
    bool sizePrefix = false;
    bool json = false;
    bool hex = false;
    bool raw = false;
    bool lineBuffered = false;  // oscdump's -L: every batch is flushed already
    // Port 0 is a valid choice, so the number alone cannot show whether a port was named.
    bool portGiven = false;
    // Lets a URL replace the default protocol yet clash with one that was asked for.
    bool protocolGiven = false;
    std::optional<std::string> place;  // the one word that is no option: a port or a URL
};

// Stores an option's value, or says why the value is refused.
using Store = std::optional<std::string> (*)(Parsing&, std::string_view);

// The name carries no dashes. A toggle's store function gets only "1" or "0"; a value option's
// gets the text as typed.
struct OptionRule {
    std::string_view name;
    Kind kind;
    Store store;
};

// Accepts text only if all of it is one number that fits the type: "9000x", " 9000", "+9000" and
// the empty text are refused, and so is "65536" for a 16-bit port.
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
    std::string result;
    result.reserve(text.size() + 2);
    return result.append(1, '"').append(text).append(1, '"');
}

// Only these exact spellings count; "yes" or "tRUE" gives nullopt, which the parser reports as a
// usage error.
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

bool isNumericAddress(const std::string& text) {
    return !addressBytes(text).empty();
}

// 224.0.0.0/4 or ff00::/8.
bool isMulticast(const std::string& text) {
    const std::string bytes = addressBytes(text);
    const auto first = bytes.empty() ? 0 : static_cast<unsigned char>(bytes.front());
    return bytes.size() == 4 ? first >= 224 && first <= 239 : first == 0xff;
}

// An empty host is accepted and means every interface. A multicast address passes here too;
// takeMulticastHost turns it into a group later.
std::optional<std::string> storeHost(Parsing& p, std::string_view text) {
    p.options.Host = text;
    if (!text.empty() && !isNumericAddress(p.options.Host)) {
        return "--host " + quoted(text) + ": not a numeric IPv4 or IPv6 address";
    }
    return std::nullopt;
}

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
    p.protocolGiven = true;
    return std::nullopt;
}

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

// Why a pattern can match no address, if it cannot: a filter that prints
// nothing, in silence, is a mistake the user cannot see.
std::optional<std::string_view> unmatchable(std::string_view pattern) {
    if (pattern.empty() || pattern.front() != '/') {
        return "every address begins with \"/\"";
    }
    if (pattern.find("//") != std::string_view::npos) {
        return "\"//\" is an empty part, which no address has (OSC 1.1's \"//\", any depth, is not "
               "supported)";
    }
    if (!osc::net::Pattern(pattern).canMatch()) {
        return "a \"[\" or \"{\" is not closed within its part";
    }
    return std::nullopt;
}

std::optional<std::string> storeFilter(Parsing& p, std::string_view text) {
    if (const auto why = unmatchable(text)) {
        return "--filter " + quoted(text) + " can match no address: " + std::string(*why);
    }
    p.options.Filter = std::string(text);
    return std::nullopt;
}

// Unlike --host, an empty value is refused, so an empty Group later on means that no group was
// named.
std::optional<std::string> storeGroup(Parsing& p, std::string_view text) {
    p.options.Group = text;
    if (!isMulticast(p.options.Group)) {
        return "--group " + quoted(text) + ": not a numeric IPv4 or IPv6 multicast address";
    }
    return std::nullopt;
}

// Not checked here: listening.cpp looks it up when it joins the group, first as a name, then as an
// index.
std::optional<std::string> storeInterface(Parsing& p, std::string_view text) {
    p.options.Interface = text;
    return std::nullopt;
}

// Both limits are also written out in storeBuffer's message and must change with it.
constexpr std::size_t smallestBuffer = 4096;
// Must stay within an int, since listenUdp casts the size to one; 2^30 does.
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
    // Assigns rather than only setting, so the last word wins: "--json --json=false" leaves the
    // flag off.
    p.*Field = text == "1";
    return std::nullopt;
}

template <bool DumpOptions::*Field>
std::optional<std::string> storeOptionSwitch(Parsing& p, std::string_view text) {
    p.options.*Field = text == "1";
    return std::nullopt;
}

// Names match whole, after one dash or two, so "-port" works and "-rL" is unknown. Two names may
// share a field, as "raw" and "r" do. The array's size must equal the number of rows: with fewer
// rows, the entries left over would have an empty name and a null store function.
constexpr std::array<OptionRule, 20> rules{{
    {"port", Kind::value, storePort},
    {"host", Kind::value, storeHost},
    {"protocol", Kind::value, storeProtocol},
    {"slip", Kind::toggle, storeParsingSwitch<&Parsing::slip>},
    {"size-prefix", Kind::toggle, storeParsingSwitch<&Parsing::sizePrefix>},
    {"json", Kind::toggle, storeParsingSwitch<&Parsing::json>},
    {"raw", Kind::toggle, storeParsingSwitch<&Parsing::raw>},
    {"r", Kind::toggle, storeParsingSwitch<&Parsing::raw>},
    {"hex", Kind::toggle, storeParsingSwitch<&Parsing::hex>},
    {"L", Kind::toggle, storeParsingSwitch<&Parsing::lineBuffered>},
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

// The pointer leads into the constant table and stays valid; null means that no such option
// exists.
const OptionRule* findRule(std::string_view name) {
    const auto found =
        std::find_if(rules.begin(), rules.end(), [&](const OptionRule& r) { return r.name == name; });
    return found == rules.end() ? nullptr : &*found;
}

std::string_view protocolName(Protocol protocol) {
    return protocol == Protocol::tcp ? "tcp" : "udp";
}

// Why readUrl refused a URL. Its line begins with the library's operation
// (a dial), which is not what this command does, so that part is left out.
std::string urlFault(const osc::net::NetError& error) {
    if (error.Fault == osc::net::AddressFault::invalidUrl) {
        return "not an osc.udp:// or osc.tcp:// URL";
    }
    const std::string line = osc::net::describe(error);
    const auto operationEnd = line.find(": ");
    // Cuts after the first ": ", two characters long; a line without one is kept whole.
    return operationEnd == std::string::npos ? line : line.substr(operationEnd + 2);
}

// Where the one word that is no option says to listen: "9000", or an OSC URL
// as oscdump takes it. What it names must agree with the options given.
std::optional<std::string> takePlace(Parsing& p) {
    const std::string& word = *p.place;
    std::uint16_t port = 0;
    std::optional<Protocol> transport;
    std::string host;
    // Only "://" makes the word a URL, so "localhost:9000" is read as a port number and refused.
    if (word.find("://") == std::string::npos) {
        const auto number = readInteger<std::uint16_t>(word);
        if (!number) {
            return quoted(word) +
                   ": neither a port number from 0 to 65535 nor an osc.udp:// or osc.tcp:// URL";
        }
        port = *number;
    } else {
        const auto url = osc::net::readUrl(word);
        if (!url) {
            return quoted(word) + ": " + urlFault(url.error());
        }
        if (url->Path != "/") {
            return quoted(word) + ": a URL to listen on has no path (--filter chooses addresses)";
        }
        host = url->Address.Host;
        if (!host.empty() && !isNumericAddress(host)) {
            return quoted(word) + ": the host is not a numeric IPv4 or IPv6 address";
        }
        port = url->Address.Port;
        transport = url->Network == osc::net::Network::tcp ? Protocol::tcp : Protocol::udp;
    }
    // Saying the same thing twice is allowed: "--port 9000 9000" passes, "--port 9000 9001" does
    // not.
    if (p.portGiven && p.options.Port != port) {
        return "--port " + std::to_string(p.options.Port) + " and " + quoted(word) + " name different ports";
    }
    if (transport && p.protocolGiven && p.options.Transport != *transport) {
        return "--protocol " + std::string(protocolName(p.options.Transport)) + " and " + quoted(word) +
               " name different protocols";
    }
    // Compares the address bytes, not the text, so that two spellings of one IPv6 address do not
    // count as a clash.
    if (!host.empty() && !p.options.Host.empty() && addressBytes(host) != addressBytes(p.options.Host)) {
        return "--host " + quoted(p.options.Host) + " and " + quoted(word) + " name different addresses";
    }
    p.options.Port = port;
    p.portGiven = true;
    // A bare port number names no protocol and leaves the one chosen, or the default, in place.
    // Likewise a URL without a host keeps the address from --host.
    p.options.Transport = transport.value_or(p.options.Transport);
    if (!host.empty()) {
        p.options.Host = host;
    }
    return std::nullopt;
}

// A multicast address to listen on is a group to join: bound alone, it would
// receive only what another socket of this machine had joined.
std::optional<std::string> takeMulticastHost(Parsing& p) {
    if (!isMulticast(p.options.Host)) {
        return std::nullopt;
    }
    if (p.options.Transport == Protocol::tcp) {
        return quoted(p.options.Host) + " is a multicast group, which only UDP can join";
    }
    if (!p.options.Group.empty() && addressBytes(p.options.Group) != addressBytes(p.options.Host)) {
        return "--host " + quoted(p.options.Host) + " is a multicast group, and --group names another";
    }
    // With Host empty and Group set, hostPort binds for the group and listenUdp joins it. Left in
    // place, Host would win in hostPort.
    p.options.Group = p.options.Host;
    p.options.Host.clear();
    return std::nullopt;
}

// Two of the output forms chosen at once, which cannot be.
std::optional<std::string> clashingForms(const Parsing& p) {
    std::vector<std::string_view> chosen;
    // The first entry spells out std::pair to give the list its type; the others convert to it.
    // The order here, not that on the command line, decides which two names the message shows.
    for (const auto& [on, name] : {std::pair{p.json, "--json"}, {p.hex, "--hex"}, {p.raw, "--raw"}}) {
        if (on) {
            chosen.push_back(name);
        }
    }
    if (chosen.size() < 2) {
        return std::nullopt;
    }
    return std::string(chosen[0]) + " and " + std::string(chosen[1]) + " exclude each other";
}

// The choices that exclude one another, and what a run needs.
std::optional<std::string> checkTogether(Parsing& p) {
    // Has to come first: a URL may set the protocol, the host and the port that the checks below
    // read. The multicast step follows at once, since it may fill in the Group that the
    // --interface check needs.
    if (p.place) {
        if (auto refused = takePlace(p)) {
            return refused;
        }
    }
    if (auto refused = takeMulticastHost(p)) {
        return refused;
    }
    if (p.slip && p.sizePrefix) {
        return "--slip and --size-prefix exclude each other";
    }
    if (p.sizePrefix && p.options.Transport == Protocol::udp) {
        return "--size-prefix frames TCP streams only (add --protocol tcp)";
    }
    if (auto refused = clashingForms(p)) {
        return refused;
    }
    if (p.hex && p.options.Filter) {
        return "--hex prints every packet and cannot take --filter";
    }
    if (p.raw && p.options.ShowSender) {
        return "--raw writes the bytes alone and cannot take --sender";
    }
    // Catches a group given by --group; a multicast host under tcp was already refused above.
    if (!p.options.Group.empty() && p.options.Transport == Protocol::tcp) {
        return "--group needs --protocol udp";
    }
    if (!p.options.Interface.empty() && p.options.Group.empty()) {
        return "--interface names the interface of a --group";
    }
    // Set by --port or by takePlace. Tested last, so a clash between options is reported before a
    // missing port.
    if (!p.portGiven) {
        return "a port is required (--port 9000, 9000 or osc.udp://:9000)";
    }
    // With neither switch the framing is detect, which matters to TCP only: printDatagram takes a
    // datagram whole unless the framing is slip.
    p.options.StreamFraming = p.slip ? Framing::slip : p.sizePrefix ? Framing::sizePrefix : Framing::detect;
    p.options.Form = p.json  ? OutputForm::json
                     : p.hex ? OutputForm::hex
                     : p.raw ? OutputForm::raw
                             : OutputForm::text;
    return std::nullopt;
}

}  // namespace

// Reads whole seconds with up to three decimals, without floating point. Digits are needed on both
// sides of a point: ".5" and "2." are refused, and so is "1.0005" for its fourth decimal. Zero in
// total is refused, but "0.001" passes as 1 ms.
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
        // Pads the fraction to thousandths: in "2.5" the 5 becomes 50, then 500, which gives 2500
        // ms; "2.05" gives 2050 ms.
        for (auto digits = fraction.size(); digits < 3; ++digits) {
            millis *= 10;
        }
    }
    if (!whole || *whole > 1'000'000 || (*whole == 0 && millis == 0)) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(std::uint64_t{*whole} * 1000 + millis);
}

// Each fault in a single word is reported at the first such word; faults between options wait
// until the words are all read.
CommandLine parseCommandLine(std::span<const std::string_view> words) {
    Parsing p;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i];
        // A lone "-" and "--" come in here as well and are refused below, since they begin with a
        // dash. The length tests stand before word[0] so that an empty word is never indexed.
        if (word.size() < 2 || word[0] != '-' || word == "--") {
            if (p.place || word.empty() || word[0] == '-') {
                return UsageError{"unexpected argument " + quoted(word) +
                                  " (one port or URL at most; every other value follows its option)"};
            }
            p.place = std::string(word);
            continue;
        }
        word.remove_prefix(word[1] == '-' ? 2 : 1);
        // Splits at the first "=", so a value may hold more of them. Without one, substr takes the
        // whole word as the name.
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
            // Takes the next word whatever it looks like: in "--host --json" the host is "--json",
            // which storeHost then refuses.
            value = words[++i];
        } else {
            value = "1";
        }
        if (rule->kind == Kind::toggle) {
            const auto on = readSwitchValue(value);
            if (!on) {
                return UsageError{"switch " + quoted(name) + " takes true or false, not " + quoted(value)};
            }
            // Reduces the accepted spellings to the two that the switch store functions compare
            // with.
            value = *on ? "1" : "0";
        }
        if (auto refused = rule->store(p, value)) {
            return UsageError{std::move(*refused)};
        }
    }
    // Help comes before checkTogether, so "--help" needs no port and ignores clashes. A bad word
    // still wins: "--help --bogus" is a usage error.
    if (p.help) {
        return HelpRequest{};
    }
    if (auto refused = checkTogether(p)) {
        return UsageError{std::move(*refused)};
    }
    return p.options;
}

}  // namespace vantrel::dump
