/*
 * Wraps the network library's address calls and turns their results into variants that hold either
 * the value or the failure's text. The host and port that readAddress() gives are what
 * resolveHost() takes.
 */
#include "cmd/vantrel/address.h"

#include <utility>

namespace vantrel {

NetError failureOf(const osc::net::NetError& error) {
    return NetError{osc::net::describe(error)};
}

std::variant<ReceiverAddress, NetError> readAddress(std::string_view address, Transport transport) {
    auto read = osc::net::readHostPort(address, transport);
    if (!read) {
        return failureOf(read.error());
    }
    return ReceiverAddress{std::move(read.value().Host), read->Port};
}

std::variant<std::vector<Endpoint>, NetError> resolveHost(const std::string& host, std::uint16_t port,
                                                          Transport transport) {
    auto resolved = osc::net::resolve(host, port, transport, osc::net::Purpose::dial);
    if (!resolved) {
        return failureOf(resolved.error());
    }
    return std::move(resolved.value());
}

std::string netAddress(std::string_view host, std::int32_t port) {
    // The host is joined as it stands, with no brackets added: "::1" and 9000 give "::1:9000".
    return std::string(host) + ":" + std::to_string(port);
}

}  // namespace vantrel
