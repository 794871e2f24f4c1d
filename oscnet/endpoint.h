/// \file
/// One socket address: of a receiver, a sender, or this end of a connection.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <string>

#include "oscnet/export.h"

namespace osc::net {
inline namespace v0_3 {

/// An IPv4 or IPv6 socket address as the system gives and takes it.
/// Thread safety: a plain value.
struct Endpoint {
    sockaddr_storage Storage{};  ///< the address, of any family
    socklen_t Length = 0;        ///< how many bytes of Storage the address takes

    /// AF_INET, AF_INET6, or AF_UNSPEC (0) for no address.
    [[nodiscard]] int family() const noexcept { return Storage.ss_family; }
    /// The address, as the socket calls take it.
    [[nodiscard]] const sockaddr* address() const noexcept {
        return reinterpret_cast<const sockaddr*>(&Storage);
    }
    /// The address, for a socket call to fill in.
    [[nodiscard]] sockaddr* address() noexcept { return reinterpret_cast<sockaddr*>(&Storage); }
};

/// "127.0.0.1:9000", "[::1]:9000", "[fe80::1%lo]:9000" (the zone by name when
/// the interface exists, else by number).
[[nodiscard]] VANTREL_OSC_NET_API std::string endpointText(const Endpoint& endpoint);

}  // namespace v0_3
}  // namespace osc::net
