// Receiver addresses as people write them ("host:port", OSC URLs) and the
// socket addresses they stand for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "osc/result.h"
#include "oscnet/endpoint.h"
#include "oscnet/error.h"
#include "oscnet/export.h"

namespace osc::net {
inline namespace v0_3 {

/// A host and a port read from text: the host without its brackets, with
/// its zone ("fe80::1%eth0") when it has one.
/// Thread safety: a plain value.
struct HostPort {
    /// The host as written, without brackets; empty when the text had none.
    std::string Host;
    /// The port number.
    std::uint16_t Port = 0;
};

/// Reads "host:port": "127.0.0.1:9000", "name:9000", "[::1]:9000",
/// "[fe80::1%lo]:9000", ":9000" (empty host). The port is decimal, 0 to
/// 65535, with an optional sign and leading zeros ("-0", "+080"); nothing
/// else names a port. The error (Operation::dial over `network`) names the
/// fault and the text: missingPort, tooManyColons (an IPv6 address needs
/// brackets), missingBracket, unexpectedOpenBracket, unexpectedCloseBracket,
/// invalidPort (Subject: the port text).
/// Thread safety: may run on any thread.
[[nodiscard]] VANTREL_OSC_NET_API osc::Result<HostPort, NetError> readHostPort(std::string_view text,
                                                                               Network network);

/// What the socket addresses are for, which decides what an empty or
/// unspecified host means.
enum class Purpose {
    /// A destination: the empty host and the unspecified addresses (`0.0.0.0`,
    /// `::`, `::%ffff:0.0.0.0`) are this machine, 127.0.0.1, as the vantrel
    /// command has always taken them.
    dial,
    /// A local address to bind: the empty host is every local address,
    /// [::] and then 0.0.0.0; addresses are taken as written.
    bind,
};

/// The socket addresses `host` stands for at `port`, in the resolver's
/// order. IP literals (with a zone, by name or number) are taken as they
/// are; an IPv4-mapped IPv6 address is the IPv4 address it carries. Any
/// other host goes to the system's resolver (getaddrinfo), which may block
/// and may ask the network: call it where that is allowed. A failed lookup
/// is AddressFault::lookup, with the resolver's code and errno.
/// Thread safety: may run on any thread (getaddrinfo is thread-safe).
[[nodiscard]] VANTREL_OSC_NET_API osc::Result<std::vector<Endpoint>, NetError> resolve(
    const std::string& host, std::uint16_t port, Network network, Purpose purpose = Purpose::dial);

/// An OSC URL: osc.udp://host:port/ or osc.tcp://host:port/.
/// Thread safety: a plain value.
struct OscUrl {
    /// The network of the scheme: udp for "osc.udp", tcp for "osc.tcp".
    net::Network Network = net::Network::udp;
    /// The host and port after "://", as readHostPort reads them.
    HostPort Address;
    /// What follows the port, from its "/" on ("/" when nothing does).
    std::string Path;
};

/// Reads an OSC URL as OSC programs print and accept it: the scheme
/// "osc.udp" or "osc.tcp" (any case), "://", host:port as readHostPort reads
/// it, then an optional path. Anything else is AddressFault::invalidUrl
/// (Subject: the URL); the host and port give readHostPort's errors.
/// Thread safety: may run on any thread.
[[nodiscard]] VANTREL_OSC_NET_API osc::Result<OscUrl, NetError> readUrl(std::string_view url);

}  // namespace v0_3
}  // namespace osc::net
