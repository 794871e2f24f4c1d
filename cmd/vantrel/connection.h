// The connection to the receiver: the dial, the write and the close.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "cmd/vantrel/address.h"
#include "cmd/vantrel/transport.h"
#include "oscnet/descriptor.h"

namespace vantrel {

// An owned file descriptor, closed when it goes out of scope.
using Socket = osc::net::Descriptor;

// An open socket to the receiver; closed when it goes out of scope.
class Connection {
  public:
    Connection(Socket socket, Transport transport, Endpoint remote) noexcept;

    // Hands over all of `bytes`: one datagram under UDP; under TCP, writing
    // on after partial writes until every byte is accepted.
    std::optional<NetError> write(std::span<const std::uint8_t> bytes);

    // Under TCP, ends the stream after what was written and waits for the
    // receiver to close its side, discarding whatever it sends: closing with
    // unread bytes, or while the receiver still sends, resets the connection
    // and loses what the receiver has not read yet. A reset on the way is a
    // failed write, since nobody can tell how much of the message arrived.
    // Nothing to do under UDP.
    std::optional<NetError> finish();

    // Closes the socket now; the result is ignored. Safe to call twice.
    void close() noexcept { socket_.close(); }

    int fd() const noexcept { return socket_.fd(); }
    // The socket's own address, asked of the system when it is wanted (only
    // a failed write names it).
    Endpoint local() const noexcept;
    const Endpoint& remote() const noexcept { return remote_; }

  private:
    NetError writeError(int error) const;

    Socket socket_;
    Transport transport_;
    Endpoint remote_;
};

// How long a TCP dial waits on the first address family before it starts on
// the other one as well.
inline constexpr std::chrono::milliseconds fallbackDelay{300};

// Dials the first of `endpoints` that the system takes (UDP) or that
// completes the handshake (TCP, the other family joining in after `delay`);
// when none does, the failure of the first one tried.
std::variant<Connection, NetError> dialEndpoints(Transport transport, std::span<const Endpoint> endpoints,
                                                 std::chrono::milliseconds delay = fallbackDelay);

// Dials the receiver at `address` ("host:port") over `transport`.
std::variant<Connection, NetError> dial(Transport transport, std::string_view address);

}  // namespace vantrel
