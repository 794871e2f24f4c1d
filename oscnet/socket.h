// Socket helpers that every transport shares: opening, binding, the
// non-blocking switch, this end's address.
#pragma once

#include <cstdint>

#include "osc/result.h"
#include "oscnet/descriptor.h"
#include "oscnet/endpoint.h"
#include "oscnet/error.h"
#include "oscnet/export.h"

namespace osc::net {
inline namespace v0_3 {

/// How bindSocket prepares a socket before it binds.
/// Thread safety: a plain value.
struct BindOptions {
    /// SO_REUSEADDR: for TCP, a restarted listener takes its port at once;
    /// for UDP, several sockets may share a multicast group's port.
    bool ReuseAddress = false;
    /// IPV6_V6ONLY for an IPv6 socket: off, the socket also takes IPv4
    /// (dual-stack), whatever the system's default is.
    bool V6Only = false;
    /// SO_BROADCAST (UDP).
    bool Broadcast = false;
    /// The listen backlog (TCP only).
    int Backlog = 128;
};

/// A new socket of `family` (AF_INET, AF_INET6) for `network`, close-on-exec
/// and non-blocking. The error is a listen error on `network`.
/// Thread safety: may run on any thread.
[[nodiscard]] VANTREL_OSC_NET_API osc::Result<Descriptor, NetError> openSocket(int family, Network network);

/// A socket bound to `local` (port 0: a free port that the system picks),
/// non-blocking and close-on-exec; under TCP also listening. The error is a
/// listen error ("listen udp 127.0.0.1:9000: Address already in use").
/// Thread safety: may run on any thread.
[[nodiscard]] VANTREL_OSC_NET_API osc::Result<Descriptor, NetError> bindSocket(
    const Endpoint& local, Network network, const BindOptions& options = {});

/// Switches O_NONBLOCK of `fd` on or off (under Winsock, FIONBIO of the
/// SOCKET `fd`); the error's Operation is setOption.
[[nodiscard]] VANTREL_OSC_NET_API Status setNonBlocking(SocketHandle fd, bool on);

/// The address the system gave this end of `fd` (getsockname), or an empty
/// Endpoint (Length 0) when it gives none.
[[nodiscard]] VANTREL_OSC_NET_API Endpoint localEndpoint(SocketHandle fd) noexcept;

/// The port of an IPv4 or IPv6 endpoint, in host order.
[[nodiscard]] VANTREL_OSC_NET_API std::uint16_t endpointPort(const Endpoint& endpoint) noexcept;

}  // namespace v0_3
}  // namespace osc::net
