// Network failures as values: what was being done, over which network, on
// which endpoint, and what the system or the resolver said.
//
// Thread safety: NetError is a plain value; distinct objects may be used from
// any threads at once, and one object may be read from several at once.
// describe() keeps no state and may be called from any thread at once.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "osc/result.h"
#include "oscnet/export.h"

namespace osc::net {
inline namespace v0_3 {

/// The two networks OSC travels over here.
enum class Network { udp, tcp };

/// "udp" or "tcp", as failure texts and URLs name them.
constexpr std::string_view networkName(Network network) noexcept {
    return network == Network::tcp ? "tcp" : "udp";
}

/// What was being done when a call failed. Reading and resolving the
/// address for a dial are part of the dial.
enum class Operation { dial, write, read, listen, receive, setOption };

/// Why an address text or a lookup gave no socket address; `none` when the
/// failure is the system's (NetError::SystemError).
enum class AddressFault {
    none,                    ///< the failure is the system's: see NetError::SystemError
    missingPort,             ///< no ":port" after the host, as in "no-port"
    tooManyColons,           ///< more colons than host:port allows, as in "::1:9000"
    missingBracket,          ///< a "[" without its "]", as in "[::1"
    unexpectedOpenBracket,   ///< a "[" where none belongs, as in "a[b:1"
    unexpectedCloseBracket,  ///< a "]" where none belongs, as in "a]:1"
    invalidPort,             ///< not a port 0 to 65535, as in "h:65536"; Subject is the port text
    lookup,                  ///< the resolver failed; see ResolverError
    noAddress,               ///< nothing to dial
    invalidUrl,              ///< not osc.udp://host:port/ or osc.tcp://host:port/
};

/// One failed network call.
/// Thread safety: a plain value.
struct NetError {
    /// What was being done.
    net::Operation Operation = net::Operation::dial;
    /// The network it was done over.
    net::Network Network = net::Network::udp;
    /// The socket address the call was on: "127.0.0.1:9000", or
    /// "local->remote" for a write; empty when there was none yet.
    std::string Endpoint;
    /// Why an address gave no socket address; none for a system failure.
    net::AddressFault Fault = net::AddressFault::none;
    /// The text that Fault is about: the address read, the port text, the
    /// host looked up. May be empty.
    std::string Subject;
    /// errno of the failed system call (under Winsock, its WSAGetLastError()
    /// code), 0 when there is none.
    int SystemError = 0;
    /// getaddrinfo's EAI_* code for a failed lookup (under Winsock, a WSA
    /// code), 0 otherwise.
    int ResolverError = 0;
};

/// The error as one line, the way the vantrel command prints it:
/// "dial udp: address ::1:9000: too many colons in address",
/// "dial udp: lookup name.test: no such host",
/// "dial tcp 127.0.0.1:9000: Connection refused",
/// "write tcp 127.0.0.1:40000->127.0.0.1:9000: Broken pipe".
/// Thread safety: may run on any threads at once (the system's text comes
/// from strerror_r, the resolver's from glibc's gai_strerror, whose texts are constant;
/// under Winsock both come from FormatMessageW, in UTF-8 without the line
/// end, or "Winsock error N" where Windows has no text).
[[nodiscard]] VANTREL_OSC_NET_API std::string describe(const NetError& error);

/// The result of a call that gives nothing but success or its failure.
using Status = osc::Result<std::monostate, NetError>;
/// Success of a Status.
inline constexpr std::monostate done{};

}  // namespace v0_3
}  // namespace osc::net
