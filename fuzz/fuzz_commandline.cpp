// The whole command line on any words: the input is cut at zero bytes into
// argument words and run through scanning, storing and the required check,
// and held against a reading of the rules of its own (whether the run fails,
// shows help or acts, and with which values). In place of the send, the
// action checks what it was given and the message that it would build,
// encode and frame; no socket is ever opened.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vantrel/commandline.h"
#include "cmd/vantrel/failure.h"
#include "cmd/vantrel/framing.h"
#include "cmd/vantrel/output.h"
#include "cmd/vantrel/sending.h"
#include "fuzz/finding.h"
#include "osc/message.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    fuzzing::fail(std::string(what) + " " + detail);
}

void check(bool holds, const char* what, const std::string& detail = {}) {
    if (!holds) {
        fail(what, detail);
    }
}

// Cuts the input into views on the fuzzer's bytes, with no copy made, so the words are valid only
// while that input is. Each zero byte ends a word, so "a", zero, "b" gives two words, a trailing
// zero adds an empty last word, and an empty input is one empty word. At 64 words the cutting
// stops and the remaining bytes are dropped, which bounds the work per input.
std::vector<std::string_view> wordsOf(std::string_view input) {
    std::vector<std::string_view> words;
    while (words.size() < 64) {
        const auto zero = input.find('\0');
        words.push_back(input.substr(0, zero));
        if (zero == std::string_view::npos) {
            break;
        }
        input.remove_prefix(zero + 1);
    }
    return words;
}

// Looks for the name anywhere inside a word, so "--host=x", "-host" and "ghosts" all count for
// "host". It can show that a name is absent, not that an option was properly given.
bool someWordHolds(std::span<const std::string_view> words, std::string_view name) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return word.find(name) != std::string_view::npos; });
}

std::string join(const std::vector<std::string_view>& pieces) {
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        text.append(i == 0 ? "" : ",").append(pieces[i]);
    }
    return text;
}

// The plainest command line that stores exactly `options`.
std::vector<std::string> plainWords(const vantrel::Destinations& options) {
    // Each value is a word of its own rather than attached with "=". An attached empty value is
    // refused and an attached value loses its trailing blanks when its word is trimmed, while a
    // following word is taken exactly as it stands.
    std::vector<std::string> words = {"--host",     std::string(options.Host),
                                      "--port",     std::to_string(options.Port),
                                      "--protocol", std::string(vantrel::networkName(options.Protocol)),
                                      "--address",  std::string(options.Address)};
    // An empty list must leave the option out, because an empty value stores one empty piece. A
    // list of one empty piece joins to "" and so reads back as that same list.
    if (!options.Args.empty()) {
        words.insert(words.end(), {"--arg", join(options.Args)});
    }
    if (!options.Types.empty()) {
        words.insert(words.end(), {"--type", join(options.Types)});
    }
    if (options.Slip) {
        words.push_back("--slip");
    }
    return words;
}

// The lists hold views, and == on them compares the text and not where it lies. That lets values
// from two different sets of words be compared.
bool sameOptions(const vantrel::Destinations& a, const vantrel::Destinations& b) {
    return a.Host == b.Host && a.Port == b.Port && a.Protocol == b.Protocol && a.Address == b.Address &&
           a.Args == b.Args && a.Types == b.Types && a.Slip == b.Slip;
}

// SLIP framing undone, or nothing when the frame is malformed.
std::optional<osc::Bytes> unslip(const osc::Bytes& framed) {
    // The size test comes first because a lone END would pass as both the first and the last byte.
    if (framed.size() < 2 || framed.front() != vantrel::END || framed.back() != vantrel::END) {
        return std::nullopt;
    }
    osc::Bytes bytes;
    for (std::size_t i = 1; i + 1 < framed.size(); ++i) {
        // An END between the two outer ones would split the frame in two for a receiver, so one
        // inside counts as malformed.
        if (framed[i] == vantrel::END) {
            return std::nullopt;
        }
        if (framed[i] != vantrel::ESC) {
            bytes.push_back(framed[i]);
            continue;
        }
        // Steps to the byte after ESC, which must lie before the closing END and be one of the two
        // escape codes. In END ESC END the step reaches index 2 of 3 bytes, so the frame is
        // refused as cut off inside an escape.
        if (++i + 1 >= framed.size() || (framed[i] != vantrel::ESC_END && framed[i] != vantrel::ESC_ESC)) {
            return std::nullopt;
        }
        bytes.push_back(framed[i] == vantrel::ESC_END ? vantrel::END : vantrel::ESC);
    }
    return bytes;
}

void checkFraming(const osc::OSCMessage& message, const osc::Bytes& packet,
                  const vantrel::Destinations& options) {
    // The framing code encodes the message again by itself, so the comparisons below also hold its
    // encoding against the packet that checkMessage built.
    const osc::Bytes framed = vantrel::framedPacket(
        message, vantrel::framingFor(options.Protocol, options.Slip), osc::DiagnosticSink::discard());
    // SLIP is tested before the protocol, so with slip set a TCP run is expected to carry SLIP
    // framing and no size prefix.
    if (options.Slip) {
        check(unslip(framed) == packet, "SLIP framing does not undo to the packet");
    } else if (options.Protocol == vantrel::Transport::tcp) {
        // The prefix is big-endian: 00 00 00 30 means 48 bytes. The first byte is widened to
        // unsigned before its shift, since shifting a promoted int by 24 could run into the sign
        // bit.
        const std::uint32_t size =
            static_cast<std::uint32_t>(framed[0]) << 24 | framed[1] << 16 | framed[2] << 8 | framed[3];
        // The size counts the packet alone and not its own four bytes, so a 48-byte packet makes a
        // 52-byte frame.
        check(framed.size() == packet.size() + 4 && size == packet.size() &&
                  std::equal(packet.begin(), packet.end(), framed.begin() + 4),
              "TCP size prefix");
    } else {
        check(framed == packet, "UDP datagram differs from the packet");
    }
}

// The type letters expected to come back as an argument's type. Any other type text is expected to
// leave an argument whose type is empty, so a letter newly supported by buildMessage has to be
// added here too.
constexpr std::string_view handledLetters = "sihfdbTFN";

void checkMessage(const vantrel::Destinations& options) {
    osc::OSCMessage message;
    try {
        message = vantrel::buildMessage(options.Address, options.Args, options.Types);
    } catch (const vantrel::Failure&) {
        return;  // a refused argument text: nothing would be sent
    }
    check(message.Address == options.Address, "message address");
    check(message.Args.size() == options.Args.size(), "one argument per --arg text");
    for (std::size_t i = 0; i < message.Args.size(); ++i) {
        // Types pair with arguments by position, and an argument beyond the end of the type list
        // is text. With arguments "1,2" and types "i", the first is expected as "i" and the second
        // as "s". Surplus types are not looked at.
        const std::string given(i < options.Types.size() ? options.Types[i] : std::string_view("s"));
        // The length test guards given[0] and also rules out an empty type piece and longer ones
        // such as "si".
        const bool handled = given.size() == 1 && handledLetters.find(given[0]) != std::string_view::npos;
        check(message.Args[i].Type == (handled ? given : ""), "argument type", given);
        if (given == "s") {
            const auto* text = std::get_if<std::string>(&message.Args[i].Value);
            check(text != nullptr && *text == options.Args[i], "text argument changed");
        }
    }
    // The buffer has exactly the size that packetSize announces, so a result of any other length
    // shows that the size calculation and the encoder disagree. OSC pads its parts to four bytes,
    // hence the multiple of 4.
    osc::Bytes packet(osc::packetSize(message));
    const auto written = osc::encodeInto(message, packet);
    check(written && written->size() == packet.size() && packet.size() % 4 == 0, "packet length");
    checkFraming(message, packet, options);
}

// --- an independent reading of the command line --------------------------

// What a run should come to, read by the scanning and storing rules.
struct Expected {
    // Failure is the starting value, so expectedRun can return its half-filled result as soon as a
    // rule refuses a word. The outcome unsure means that the model takes no position and the run
    // is not compared.
    enum class Outcome { failure, help, action, unsure } outcome = Outcome::failure;
    vantrel::Destinations options;
};

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimAscii(std::string_view word) {
    while (!word.empty() && isAsciiSpace(word.front())) {
        word.remove_prefix(1);
    }
    while (!word.empty() && isAsciiSpace(word.back())) {
        word.remove_suffix(1);
    }
    return word;
}

// Whether trimming could depend on what counts as white space beyond ASCII.
bool trimIsPlain(std::string_view word) {
    // Looks at the first and last byte left after ASCII trimming. One of 0x80 or above could
    // belong to a wider white space character that the command would trim as well, so the model
    // does not judge such a word. Bytes in the middle cannot affect trimming, and an all-blank
    // word is plain.
    const std::string_view trimmed = trimAscii(word);
    return trimmed.empty() || (static_cast<unsigned char>(trimmed.front()) < 0x80 &&
                               static_cast<unsigned char>(trimmed.back()) < 0x80);
}

// A letter of Latin-1, the reading of a byte after a single dash.
bool isLatin1Letter(unsigned char c) {
    // 0xAA, 0xB5 and 0xBA are the letters ª, µ and º. 0xD7 and 0xF7 are the signs × and ÷, which
    // sit among the accented letters.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xAA || c == 0xB5 || c == 0xBA ||
           (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}

// Accepts these exact spellings and no other mix of case: "tRUE" gives nothing, which the caller
// must keep apart from false.
std::optional<bool> switchValue(std::string_view text) {
    for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
        if (text == yes) {
            return true;
        }
    }
    for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (text == no) {
            return false;
        }
    }
    return std::nullopt;
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    // Above every base in use, so one comparison with the base refuses both a foreign character
    // and a digit too large for it.
    return 99;
}

// The port reader: sign, base prefix (or a leading 0 for octal), digits with
// single underscores between them or after the prefix, 32-bit range.
std::optional<std::int32_t> portValue(std::string_view text) {
    // The sign comes off before the prefix is looked for, so "-0x10" reads as -16.
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) {
        text.remove_prefix(1);
    }
    int base = 10;
    bool prefix = false;
    if (text.size() >= 2 && text[0] == '0' &&
        std::string_view("xXoObB").find(text[1]) != std::string_view::npos) {
        base = (text[1] == 'x' || text[1] == 'X') ? 16 : (text[1] == 'o' || text[1] == 'O') ? 8 : 2;
        text.remove_prefix(2);
        prefix = true;
    } else if (text.size() >= 2 && text[0] == '0') {
        // The leading 0 stays in the text and counts as a digit. So "010" is 8, "0_7" is 7 and
        // "08" is refused, while a lone "0" stays decimal.
        base = 8;
    }
    std::int64_t value = 0;
    bool digits = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            // An underscore needs a digit or the base prefix before it and a digit of the base
            // after it. "1_000" and "0x_1f" pass; "_1", "1_" and "1__0" are refused.
            const bool before = i > 0 ? text[i - 1] != '_' : prefix;
            const bool after = i + 1 < text.size() && digitValue(text[i + 1]) < base;
            if (!before || !after) {
                return std::nullopt;
            }
            continue;
        }
        const int digit = digitValue(text[i]);
        if (digit >= base) {
            return std::nullopt;
        }
        // The cap keeps a long run of digits from overflowing 64 bits. At 2^40 the value is
        // already far outside 32 bits, and later digits leave it at the cap, so the range test
        // still refuses it.
        value = std::min<std::int64_t>(value * base + digit, std::int64_t{1} << 40);
        digits = true;
    }
    value = negative ? -value : value;
    // The range is tested after the sign is applied, so -2147483648 passes and 2147483648 does
    // not. Text without digits, such as "", "+" or "0x", is refused. Ports beyond 65535 pass,
    // since this stage limits the value to 32 bits only.
    if (!digits || value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// Empty pieces are kept: "a,,b" adds three pieces and "" adds one. Pieces go after those already
// there, so a repeated option extends its list, whereas a repeated host or port replaces the
// earlier value.
void appendPieces(std::vector<std::string_view>& list, std::string_view value) {
    for (;;) {
        const auto comma = value.find(',');
        list.emplace_back(value.substr(0, comma));
        if (comma == std::string_view::npos) {
            return;
        }
        value.remove_prefix(comma + 1);
    }
}

// Stores `value` for option `name`; false when the value is refused.
bool store(vantrel::Destinations& options, std::string_view name, std::string_view value) {
    if (name == "host") {
        options.Host = value;
    } else if (name == "address") {
        options.Address = value;
    } else if (name == "protocol") {
        if (value != "udp" && value != "tcp") {
            return false;
        }
        options.Protocol = value == "tcp" ? vantrel::Transport::tcp : vantrel::Transport::udp;
        return true;
    } else if (name == "port") {
        const auto port = portValue(value);
        if (!port) {
            return false;
        }
        options.Port = *port;
    } else if (name == "arg") {
        appendPieces(options.Args, value);
    } else if (name == "type") {
        appendPieces(options.Types, value);
    }
    return true;
}

// Reads the words once from left to right, storing options until a word ends the scan, then
// settles help and last the required options. That order is part of the rules: a bad option fails
// even when help was asked for, and help is answered without host, port or address.
Expected expectedRun(std::span<const std::string_view> words) {
    Expected expected;
    vantrel::Destinations& options = expected.options;
    std::vector<std::string_view> positional;
    bool help = false;
    bool host = false, port = false, address = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!trimIsPlain(words[i])) {
            return {Expected::Outcome::unsure, {}};
        }
        const std::string_view word = trimAscii(words[i]);
        // A blank word ends the scan and everything after it is dropped, not kept as positional.
        if (word.empty()) {
            break;
        }
        if (word == "--") {
            // Words after the stop are copied untrimmed, which matters when one of them turns out
            // to be the help topic.
            positional.insert(positional.end(), words.begin() + static_cast<long>(i) + 1, words.end());
            break;
        }
        if (word[0] != '-') {
            // The help word ends option scanning, so "help --port" takes "--port" as a topic.
            // Other bare words are set aside and the scan goes on.
            if (word == "help" || word == "h") {
                positional.push_back(word);
                positional.insert(positional.end(), words.begin() + static_cast<long>(i) + 1, words.end());
                break;
            }
            positional.push_back(word);
            continue;
        }
        // A lone dash is kept but the words after it are dropped, unlike after "--".
        if (word == "-") {
            positional.push_back(word);
            break;
        }
        const bool doubleDash = word.starts_with("--");
        // A single dash before something that is not a letter, as in "-5", makes the word and all
        // that follow positional. The byte is read unsigned because the letter table goes above
        // 0x7F. word[1] exists because "-" was handled above.
        if (!doubleDash && !isLatin1Letter(static_cast<unsigned char>(word[1]))) {
            positional.push_back(word);
            positional.insert(positional.end(), words.begin() + static_cast<long>(i) + 1, words.end());
            break;
        }
        std::string_view name = word.substr(doubleDash ? 2 : 1);
        const auto equals = name.find('=');
        const bool attached = equals != std::string_view::npos;
        const std::string_view value = attached ? name.substr(equals + 1) : std::string_view();
        name = name.substr(0, equals);
        // Switches take a value only through "=". "--slip false" turns slip on and leaves "false"
        // as a bare word, "--slip=0" turns it off, and "--slip=" counts as true.
        if (name == "help" || name == "h" || name == "slip") {
            const auto on = switchValue(value.empty() ? "true" : value);
            if (!on) {
                return expected;  // refused: a usage error
            }
            (name == "slip" ? options.Slip : help) = *on;
            continue;
        }
        if (name != "host" && name != "port" && name != "protocol" && name != "address" && name != "arg" &&
            name != "type") {
            return expected;  // unknown option
        }
        std::string_view given = value;
        if (given.empty()) {
            if (attached || i + 1 == words.size()) {
                return expected;  // no value
            }
            // The next word is consumed whatever it looks like, untrimmed and even if empty or
            // starting with a dash, so "--port -1" stores -1.
            given = words[++i];
        }
        if (!store(options, name, given)) {
            return expected;
        }
        // Records that the option was named, not that its value has text: an empty host given as
        // its own word meets the requirement.
        host = host || name == "host";
        port = port || name == "port";
        address = address || name == "address";
    }
    // A help request: its topic decides between a screen and a failure.
    std::optional<std::size_t> topic;
    if (help) {
        // After a help switch the topic is the first bare word. After the help word it is the
        // second, since the first is the help word itself.
        topic = 0;
    } else if (!positional.empty() && (positional[0] == "help" || positional[0] == "h")) {
        topic = 1;
    }
    if (topic) {
        if (*topic >= positional.size()) {
            return {Expected::Outcome::help, {}};
        }
        const std::string_view word = positional[*topic];
        // A topic copied untrimmed may carry blanks, and the model does not claim how the command
        // reads those.
        if (trimAscii(word) != word) {
            return {Expected::Outcome::unsure, {}};
        }
        const bool known = word == "help" || word == "h";
        return {known ? Expected::Outcome::help : Expected::Outcome::failure, {}};
    }
    if (!host || !port || !address) {
        return expected;  // missing options
    }
    expected.outcome = Expected::Outcome::action;
    return expected;
}

// A run that neither failed nor reached the action is taken to have shown help.
struct Run {
    bool failed = false;
    std::optional<vantrel::Destinations> given;  // what the action got, if it ran
};

Run run(std::span<const std::string_view> words) {
    Run result;
    try {
        vantrel::runCommand(words, [&](const vantrel::Destinations& options) {
            check(!result.given.has_value(), "the action ran twice");
            // The copied lists still view the caller's words, so those words must outlive the Run.
            result.given = options;
        });
    } catch (const vantrel::Failure&) {
        // The action must come last: a failure reported after it would mean that a message had
        // gone out on a refused command line.
        check(!result.given.has_value(), "a failure after the action ran");
        result.failed = true;
    }
    return result;
}

const char* outcomeName(Expected::Outcome outcome) {
    switch (outcome) {
        case Expected::Outcome::failure:
            return "a failure";
        case Expected::Outcome::help:
            return "a help screen";
        case Expected::Outcome::action:
            return "the action";
        case Expected::Outcome::unsure:
            return "?";
    }
    return "?";
}

void checkAgainstModel(std::span<const std::string_view> words, const Run& actual) {
    const Expected expected = expectedRun(words);
    if (expected.outcome == Expected::Outcome::unsure) {
        return;
    }
    const Expected::Outcome outcome = actual.given    ? Expected::Outcome::action
                                      : actual.failed ? Expected::Outcome::failure
                                                      : Expected::Outcome::help;
    check(outcome == expected.outcome, "the run came to",
          std::string(outcomeName(outcome)) + " instead of " + outcomeName(expected.outcome));
    // Values are compared for runs that acted; after a failure the expected options may be half
    // filled.
    if (actual.given) {
        check(sameOptions(*actual.given, expected.options),
              "the stored values differ from the rules' reading");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::keepReportChannel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto words = wordsOf({reinterpret_cast<const char*>(data), size});
    const Run actual = run(words);
    checkAgainstModel(words, actual);
    const auto& options = actual.given;
    if (!options) {
        return 0;
    }
    // The action runs only once host, port and address were each given by name.
    for (const char* name : {"host", "port", "address"}) {
        // These looser checks do not rest on the model, so they also cover the runs where it was
        // unsure.
        check(someWordHolds(words, name), "the action ran without", name);
    }
    check(someWordHolds(words, "protocol") || options->Protocol == vantrel::Transport::udp,
          "tcp without a protocol word");
    check(!options->Slip || someWordHolds(words, "slip"), "slip set without a slip word");
    for (const auto* list : {&options->Args, &options->Types}) {
        check(std::none_of(list->begin(), list->end(),
                           [](std::string_view piece) { return piece.find(',') != std::string_view::npos; }),
              "a list piece holds a comma");
    }
    // Storing is faithful: the plainest words for these values store them again.
    const std::vector<std::string> plain = plainWords(*options);
    // Both these views and the lists in `again` point into `plain`, which therefore has to live
    // until the comparison is done.
    const std::vector<std::string_view> plainViews(plain.begin(), plain.end());
    const auto again = run(plainViews).given;
    check(again.has_value() && sameOptions(*again, *options), "the plain command line stores other values");
    checkMessage(*options);
    return 0;
}
