// The receiver's address: reading "host:port" and resolving the host into
// socket addresses.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cmd/vantrel/transport.h"
#include "oscnet/endpoint.h"

namespace vantrel {

// A failure of the socket client, with its full text ("dial udp: address
// ::1:9000: too many colons in address", "write tcp 127.0.0.1:5->...: ...").
struct NetError {
    std::string text;
};

// One socket address of the receiver (or of this end of a connection).
using osc::net::Endpoint;
using osc::net::endpointText;

// The receiver's address as read from "host:port": the host without its
// brackets, and a port in 0 to 65535.
struct ReceiverAddress {
    std::string host;
    std::uint16_t port = 0;
};

// Reads `address` for a dial over `transport`; the error is the dial
// failure, such as "dial udp: address ::1:9000: too many colons in address"
// or "dial tcp: address -1: invalid port".
std::variant<ReceiverAddress, NetError> readAddress(std::string_view address, Transport transport);

// The socket addresses that `host` stands for, in the resolver's order: the
// empty host and the unspecified addresses are 127.0.0.1, IP literals are
// taken as they are and anything else is looked up. The error is the dial
// failure ("dial udp: lookup <name>: no such host").
std::variant<std::vector<Endpoint>, NetError> resolveHost(const std::string& host, std::uint16_t port,
                                                          Transport transport);

// "host:port", the port in decimal.
std::string netAddress(std::string_view host, std::int32_t port);

}  // namespace vantrel
