// The connection to the receiver: the network library's dial, write and
// graceful end, with the command's failure texts.
#pragma once

#include <chrono>
#include <span>
#include <string_view>
#include <variant>

#include "cmd/vantrel/address.h"
#include "cmd/vantrel/transport.h"
#include "oscnet/descriptor.h"
#include "oscnet/dial.h"

namespace vantrel {

// An owned file descriptor, closed when it goes out of scope.
using Socket = osc::net::Descriptor;

// An open socket to the receiver; closed when it goes out of scope.
using Connection = osc::net::Connection;

using osc::net::fallbackDelay;

// osc::net::dialEndpoints, its failure as the command's text.
std::variant<Connection, NetError> dialEndpoints(Transport transport, std::span<const Endpoint> endpoints,
                                                 std::chrono::milliseconds delay = fallbackDelay);

// Dials the receiver at `address` ("host:port") over `transport`.
std::variant<Connection, NetError> dial(Transport transport, std::string_view address);

}  // namespace vantrel
