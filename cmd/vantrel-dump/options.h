// The command line of vantrel-dump: what to listen on, how to print, when to
// stop; and the exit statuses that every run ends with.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "oscnet/tcp_listener.h"

namespace vantrel::dump {

// Every way a run ends, as the help screen and the manual page list them.
inline constexpr int exitDone = 0;          // --count reached, --idle passed, SIGINT/SIGTERM, reader gone
inline constexpr int exitRunFailure = 1;    // standard output or the socket failed during the run
inline constexpr int exitUsage = 2;         // the command line is wrong
inline constexpr int exitCannotListen = 3;  // the socket could not be opened, bound or joined

enum class Protocol { udp, tcp };

// How a TCP connection's bytes are split into packets: the listener's choice
// of the codec's framings or detection; under UDP only SLIP can be chosen (a
// datagram of SLIP frames).
using Framing = osc::net::StreamFraming;

// text: oscdump's lines; json: JSON Lines; hex: each packet as a line of hex;
// raw: each message's bytes as they arrived, one after another, as oscdump -r
// writes them.
enum class OutputForm { text, json, hex, raw };

inline constexpr std::size_t defaultReceiveBuffer = std::size_t{8} << 20;

struct DumpOptions {
    std::string Host;  // a numeric IPv4 or IPv6 address, never a multicast one; empty: every interface
    std::uint16_t Port = 0;
    Protocol Transport = Protocol::udp;
    Framing StreamFraming = Framing::detect;
    OutputForm Form = OutputForm::text;
    std::uint64_t Count = 0;  // 0: no limit
    std::optional<std::chrono::milliseconds> Idle;
    std::optional<std::string> Filter;
    bool ShowSender = false;
    bool Strict = false;
    std::string Group;      // a multicast group to join; empty: none
    std::string Interface;  // the group's interface, by name or address; empty: the system's choice
    std::size_t ReceiveBuffer = defaultReceiveBuffer;
};

struct HelpRequest {};

// What is wrong with the command line, as one line for standard error.
struct UsageError {
    std::string Text;
};

using CommandLine = std::variant<DumpOptions, HelpRequest, UsageError>;

// Reads the words after the program path. An option is written with one or
// two dashes, its value attached with "=" or in the next word (taken
// unchanged); a switch takes no next word and is true unless "=false" (or
// "=0", "=f") says otherwise; a later value replaces an earlier one. One word
// that is no option is where to listen, as oscdump takes it: a port
// ("9000") or an OSC URL ("osc.udp://:9000", "osc.tcp://[::1]:9000",
// "osc.udp://224.0.1.9:9000"); it must agree with --port, --host and
// --protocol where they are given too. A multicast address as the host, in
// the URL or in --host, is the group to join, as --group names it.
CommandLine parseCommandLine(std::span<const std::string_view> words);

// Reads "1.5", "0.25", "30": whole milliseconds of a positive number of
// seconds up to a million.
std::optional<std::chrono::milliseconds> readSeconds(std::string_view text);

}  // namespace vantrel::dump
