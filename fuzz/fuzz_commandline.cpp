// The whole command line on any words: the input is cut at zero bytes into
// argument words and run through scanning, storing and the required check.
// In place of the send, the action checks what it was given and the message
// that it would build, encode and frame; no socket is ever opened.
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
#include "cmd/vantrel/output.h"
#include "cmd/vantrel/sending.h"
#include "osc/message.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "finding: %s %s\n", what, detail.c_str());
    std::abort();
}

void check(bool holds, const char* what, const std::string& detail = {}) {
    if (!holds) {
        fail(what, detail);
    }
}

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

bool someWordHolds(std::span<const std::string_view> words, std::string_view name) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return word.find(name) != std::string_view::npos; });
}

std::string join(const std::vector<std::string>& pieces) {
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        text += (i == 0 ? "" : ",") + pieces[i];
    }
    return text;
}

// The plainest command line that stores exactly `options`.
std::vector<std::string> plainWords(const vantrel::Destinations& options) {
    std::vector<std::string> words = {
        "--host",     options.Host,     "--port",    std::to_string(options.Port),
        "--protocol", options.Protocol, "--address", options.Address};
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

bool sameOptions(const vantrel::Destinations& a, const vantrel::Destinations& b) {
    return a.Host == b.Host && a.Port == b.Port && a.Protocol == b.Protocol && a.Address == b.Address &&
           a.Args == b.Args && a.Types == b.Types && a.Slip == b.Slip;
}

// SLIP framing undone, or nothing when the frame is malformed.
std::optional<osc::Bytes> unslip(const osc::Bytes& framed) {
    if (framed.size() < 2 || framed.front() != vantrel::END || framed.back() != vantrel::END) {
        return std::nullopt;
    }
    osc::Bytes bytes;
    for (std::size_t i = 1; i + 1 < framed.size(); ++i) {
        if (framed[i] == vantrel::END) {
            return std::nullopt;
        }
        if (framed[i] != vantrel::ESC) {
            bytes.push_back(framed[i]);
            continue;
        }
        if (++i + 1 >= framed.size() || (framed[i] != vantrel::ESC_END && framed[i] != vantrel::ESC_ESC)) {
            return std::nullopt;
        }
        bytes.push_back(framed[i] == vantrel::ESC_END ? vantrel::END : vantrel::ESC);
    }
    return bytes;
}

void checkFraming(const osc::Bytes& packet, const vantrel::Destinations& options) {
    const osc::Bytes framed = vantrel::frame(packet, options.Protocol, options.Slip);
    if (options.Slip) {
        check(unslip(framed) == packet, "SLIP framing does not undo to the packet");
    } else if (options.Protocol == "tcp") {
        const std::uint32_t size =
            static_cast<std::uint32_t>(framed[0]) << 24 | framed[1] << 16 | framed[2] << 8 | framed[3];
        check(framed.size() == packet.size() + 4 && size == packet.size() &&
                  std::equal(packet.begin(), packet.end(), framed.begin() + 4),
              "TCP size prefix");
    } else {
        check(framed == packet, "UDP datagram differs from the packet");
    }
}

constexpr std::string_view handledLetters = "sihfdbTFN";

void checkMessage(const vantrel::Destinations& options, int discard) {
    osc::OSCMessage message;
    try {
        message = vantrel::buildMessage(options.Address, options.Args, options.Types);
    } catch (const vantrel::Failure&) {
        return;  // a refused argument text: nothing would be sent
    }
    check(message.Address == options.Address, "message address");
    check(message.Args.size() == options.Args.size(), "one argument per --arg text");
    for (std::size_t i = 0; i < message.Args.size(); ++i) {
        const std::string given = i < options.Types.size() ? options.Types[i] : "s";
        const bool handled = given.size() == 1 && handledLetters.find(given[0]) != std::string_view::npos;
        check(message.Args[i].Type == (handled ? given : ""), "argument type", given);
        if (given == "s") {
            const auto* text = std::get_if<std::string>(&message.Args[i].Value);
            check(text != nullptr && *text == options.Args[i], "text argument changed");
        }
    }
    const osc::Bytes packet = osc::encodePacket(message, discard);
    check(packet.size() % 4 == 0 && packet.size() == osc::packetSize(message), "packet length");
    checkFraming(packet, options);
}

class Discard {
  public:
    Discard() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
    ~Discard() { ::close(fd_); }
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Runs the command on `words`; returns the options the action got, if it ran.
std::optional<vantrel::Destinations> run(std::span<const std::string_view> words) {
    std::optional<vantrel::Destinations> given;
    try {
        vantrel::runCommand(words, [&](const vantrel::Destinations& options) {
            check(!given.has_value(), "the action ran twice");
            given = options;
        });
    } catch (const vantrel::Failure&) {
        check(!given.has_value(), "a failure after the action ran");
    }
    return given;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Discard discard;
    const auto words = wordsOf({reinterpret_cast<const char*>(data), size});
    const auto options = run(words);
    if (!options) {
        return 0;
    }
    // The action runs only once host, port and address were each given by name.
    for (const char* name : {"host", "port", "address"}) {
        check(someWordHolds(words, name), "the action ran without", name);
    }
    check(options->Protocol == "udp" || options->Protocol == "tcp", "protocol", options->Protocol);
    check(!options->Slip || someWordHolds(words, "slip"), "slip set without a slip word");
    for (const auto* list : {&options->Args, &options->Types}) {
        check(std::none_of(list->begin(), list->end(),
                           [](const std::string& piece) { return piece.find(',') != std::string::npos; }),
              "a list piece holds a comma");
    }
    // Storing is faithful: the plainest words for these values store them again.
    const std::vector<std::string> plain = plainWords(*options);
    const std::vector<std::string_view> plainViews(plain.begin(), plain.end());
    const auto again = run(plainViews);
    check(again.has_value() && sameOptions(*again, *options), "the plain command line stores other values");
    checkMessage(*options, discard.fd());
    return 0;
}
