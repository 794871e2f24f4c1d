// The two transports the command sends over.
#pragma once

#include <string_view>

namespace vantrel {

enum class Transport { udp, tcp };

// The network name of `transport` ("udp", "tcp"), as --protocol gives it and
// as it reads in failure texts.
constexpr std::string_view networkName(Transport transport) noexcept {
    return transport == Transport::tcp ? "tcp" : "udp";
}

}  // namespace vantrel
