// Socket-address helpers shared by the library's units; not installed.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "oscnet/endpoint.h"
#include "oscnet/error.h"
#include "oscnet/platform/sockets.h"

namespace osc::net {
inline namespace v0_3 {

// Takes the port in host byte order but the address already in network order, as in_addr holds it;
// only the port is swapped.
inline Endpoint ipv4Endpoint(in_addr address, std::uint16_t port) noexcept {
    Endpoint endpoint;
    auto& v4 = *reinterpret_cast<sockaddr_in*>(&endpoint.Storage);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr = address;
    endpoint.Length = sizeof v4;
    return endpoint;
}

// An IPv4 address from its value in host order (Winsock's in_addr is a
// union, which no braces fill with one number).
inline in_addr ipv4Address(std::uint32_t value) noexcept {
    in_addr address{};
    address.s_addr = htonl(value);
    return address;
}

inline Endpoint ipv4Loopback(std::uint16_t port) noexcept {
    return ipv4Endpoint(ipv4Address(INADDR_LOOPBACK), port);
}

// An IPv4-mapped IPv6 address is the IPv4 address it carries.
inline Endpoint ipv6Endpoint(const in6_addr& address, std::uint32_t scope, std::uint16_t port) noexcept {
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        in_addr v4{};
        std::memcpy(&v4, address.s6_addr + 12, sizeof v4);
        return ipv4Endpoint(v4, port);
    }
    Endpoint endpoint;
    auto& v6 = *reinterpret_cast<sockaddr_in6*>(&endpoint.Storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    v6.sin6_addr = address;
    v6.sin6_scope_id = scope;
    endpoint.Length = sizeof v6;
    return endpoint;
}

// The IPv4 address `endpoint` as an IPv6 socket (dual-stack) takes it.
inline Endpoint v4Mapped(const Endpoint& endpoint) noexcept {
    // The family is not checked: the caller must pass an AF_INET endpoint.
    const auto& v4 = *reinterpret_cast<const sockaddr_in*>(&endpoint.Storage);
    Endpoint mapped;
    auto& v6 = *reinterpret_cast<sockaddr_in6*>(&mapped.Storage);
    v6.sin6_family = AF_INET6;
    // Both fields are in network order, so the port is copied without a swap.
    v6.sin6_port = v4.sin_port;
    // Bytes 0 to 9 must be zero in a mapped address, and are, since Endpoint zeroes its storage.
    v6.sin6_addr.s6_addr[10] = 0xff;
    v6.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(v6.sin6_addr.s6_addr + 12, &v4.sin_addr, sizeof v4.sin_addr);
    mapped.Length = sizeof v6;
    return mapped;
}

// Fault stays none, which makes describe() take its reason from SystemError. The caller passes
// errno as a value, saved before another call can change it.
inline NetError systemError(Operation operation, Network network, std::string endpoint, int error) {
    NetError failure;
    failure.Operation = operation;
    failure.Network = network;
    failure.Endpoint = std::move(endpoint);
    failure.SystemError = error;
    return failure;
}

}  // namespace v0_3
}  // namespace osc::net
