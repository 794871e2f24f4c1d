/*
 * Formats a socket address as host:port text, with brackets around an IPv6 host so that its own
 * colons stay apart from the one before the port.
 */
#include "oscnet/endpoint.h"

#include "oscnet/platform/sockets.h"

namespace osc::net {
inline namespace v0_3 {

std::string endpointText(const Endpoint& endpoint) {
    char text[INET6_ADDRSTRLEN + 16] = {};
    std::string result;
    if (endpoint.family() == AF_INET) {
        const auto& v4 = *reinterpret_cast<const sockaddr_in*>(&endpoint.Storage);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        result.append(text);
        return result.append(":").append(std::to_string(ntohs(v4.sin_port)));
    }
    // Any family but AF_INET is read as IPv6, so a default Endpoint, all zeros, gives "[::]:0".
    const auto& v6 = *reinterpret_cast<const sockaddr_in6*>(&endpoint.Storage);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    result.append("[").append(text);
    if (v6.sin6_scope_id != 0) {
        const std::string name = platform::interfaceName(v6.sin6_scope_id);
        // An empty name falls back to the index: scope 3 without a name gives "%3".
        result.append("%").append(name.empty() ? std::to_string(v6.sin6_scope_id) : name);
    }
    return result.append("]:").append(std::to_string(ntohs(v6.sin6_port)));
}

}  // namespace v0_3
}  // namespace osc::net
