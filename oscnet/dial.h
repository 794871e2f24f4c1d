// Dialing a receiver, and the connected socket that a dial gives.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "osc/result.h"
#include "oscnet/descriptor.h"
#include "oscnet/endpoint.h"
#include "oscnet/error.h"
#include "oscnet/export.h"

namespace osc::net {
inline namespace v0_3 {

/// A connected socket (UDP or TCP) to one receiver, blocking; closed when it
/// goes out of scope. Writes never raise SIGPIPE (MSG_NOSIGNAL).
/// Thread safety: one object from one thread at a time; distinct objects
/// from distinct threads.
class VANTREL_OSC_NET_API Connection {
  public:
    /// Takes over `socket`, already connected over `network` to `remote`
    /// (dial() makes one; this is for a socket connected some other way).
    Connection(Descriptor socket, Network network, const Endpoint& remote) noexcept;

    /// Hands over all of `bytes`: one datagram under UDP (even an empty
    /// one); under TCP, writing on after partial writes until every byte is
    /// accepted. The error is a write error naming both ends.
    [[nodiscard]] Status write(std::span<const std::uint8_t> bytes);

    /// Under TCP, ends the stream after what was written (shuts the writing
    /// side down) and reads until the receiver closes its side, discarding
    /// what it sends: closing with unread bytes, or while the receiver still
    /// sends, resets the connection and loses what the receiver has not read
    /// yet. A reset on the way is a write error, since nobody can tell how
    /// much arrived. Blocks until the peer closes; nothing to do under UDP.
    [[nodiscard]] Status finish();

    /// Closes the socket now; the result is ignored. Safe to call twice.
    void close() noexcept { socket_.close(); }

    /// The socket's descriptor (a SOCKET value under Winsock), still owned
    /// by the connection; noSocket (-1 under POSIX) once closed.
    [[nodiscard]] SocketHandle fd() const noexcept { return socket_.fd(); }
    /// The network it was dialed over.
    [[nodiscard]] Network network() const noexcept { return network_; }
    /// The socket's own address, asked of the system each time.
    [[nodiscard]] Endpoint local() const noexcept;
    /// The receiver's address, as dialed.
    [[nodiscard]] const Endpoint& remote() const noexcept { return remote_; }

    /// The write error for errno `error` (a WSA code under Winsock):
    /// "write tcp local->remote: reason".
    [[nodiscard]] NetError writeError(int error) const;

  private:
    Descriptor socket_;
    Network network_;
    Endpoint remote_;
};

/// How long a TCP dial waits on the first address family before it starts
/// on the other one as well.
inline constexpr std::chrono::milliseconds fallbackDelay{300};

/// Dials the first of `endpoints` that the system takes (UDP: the socket
/// allows broadcasts, so a broadcast address is taken too) or that completes
/// the handshake (TCP: the addresses of the first one's family in turn, the
/// other family joining in after `delay` or as soon as the first family has
/// failed). When none does, the failure of the first one tried. The socket
/// given is blocking and close-on-exec. A TCP dial waits as long as the
/// system's connect does; it sets no time limit of its own.
/// Thread safety: may run on any thread.
[[nodiscard]] VANTREL_OSC_NET_API osc::Result<Connection, NetError> dialEndpoints(
    Network network, std::span<const Endpoint> endpoints, std::chrono::milliseconds delay = fallbackDelay);

/// Reads `address` ("host:port"), resolves it for a dial (Purpose::dial:
/// the empty host and the unspecified addresses are 127.0.0.1) and dials it.
/// Every failure is a dial error.
/// Thread safety: may run on any thread.
[[nodiscard]] VANTREL_OSC_NET_API osc::Result<Connection, NetError> dial(Network network,
                                                                         std::string_view address);

}  // namespace v0_3
}  // namespace osc::net
