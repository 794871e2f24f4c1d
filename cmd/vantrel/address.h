// The receiver's address, read and resolved by the network library; the
// command's failures carry the library error's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cmd/vantrel/transport.h"
#include "oscnet/address.h"
#include "oscnet/endpoint.h"

namespace vantrel {

// A failure of the socket client, with its full text ("dial udp: address
// ::1:9000: too many colons in address", "write tcp 127.0.0.1:5->...: ...").
struct NetError {
    std::string text;
};

NetError failureOf(const osc::net::NetError& error);

using osc::net::Endpoint;
using osc::net::endpointText;

// The receiver's address as read from "host:port".
struct ReceiverAddress {
    std::string host;
    std::uint16_t port = 0;
};

// Reads `address` for a dial over `transport` (osc::net::readHostPort).
std::variant<ReceiverAddress, NetError> readAddress(std::string_view address, Transport transport);

// The socket addresses that `host` stands for, for a dial: the empty host
// and the unspecified addresses are 127.0.0.1 (osc::net::resolve).
std::variant<std::vector<Endpoint>, NetError> resolveHost(const std::string& host, std::uint16_t port,
                                                          Transport transport);

// "host:port", the port in decimal.
std::string netAddress(std::string_view host, std::int32_t port);

}  // namespace vantrel
