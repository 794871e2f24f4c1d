/*
 * Leaves dialing to the network library and reshapes what comes back: an open connection is moved
 * out to the caller, who then owns it, and a failure becomes the command's text.
 */
#include "cmd/vantrel/connection.h"

#include <utility>

namespace vantrel {
namespace {

std::variant<Connection, NetError> commandResult(osc::Result<Connection, osc::net::NetError> dialed) {
    if (!dialed) {
        return failureOf(dialed.error());
    }
    return std::move(dialed.value());
}

}  // namespace

std::variant<Connection, NetError> dialEndpoints(Transport transport, std::span<const Endpoint> endpoints,
                                                 std::chrono::milliseconds delay) {
    return commandResult(osc::net::dialEndpoints(transport, endpoints, delay));
}

std::variant<Connection, NetError> dial(Transport transport, std::string_view address) {
    return commandResult(osc::net::dial(transport, address));
}

}  // namespace vantrel
