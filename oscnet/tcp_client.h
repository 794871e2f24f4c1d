// OSC over one TCP connection: a persistent client that sends framed packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "osc/framing.h"
#include "osc/result.h"
#include "oscnet/dial.h"
#include "oscnet/error.h"
#include "oscnet/export.h"

namespace osc::net {
inline namespace v0_3 {

/// How packets are framed on a stream: the codec's osc::Framing, a 4-byte
/// big-endian size before each one (OSC 1.0), or SLIP (OSC 1.1).
using Framing = osc::Framing;

/// Sends any number of packets over one TCP connection, each as one frame.
/// send() blocks until the stream has taken every byte of the frame; queue()
/// and flush() are the non-blocking way, for a program's own loop. No write
/// raises SIGPIPE. The frame buffer grows to the largest frame once and is
/// reused.
/// Thread safety: one object from one thread at a time.
class VANTREL_OSC_NET_API TcpClient {
  public:
    /// Dials "host:port" as the vantrel command does (dial(): dual-stack
    /// fallback, the empty host being 127.0.0.1).
    [[nodiscard]] static osc::Result<TcpClient, NetError> dial(std::string_view address, Framing framing);
    /// Takes a connection that dial() or dialEndpoints() gave over TCP.
    TcpClient(Connection connection, Framing framing) noexcept
        : connection_(std::move(connection)), framing_(framing) {}

    /// One packet as one frame. A packet of 2^32 bytes or more cannot be
    /// size-prefixed: a write error (EMSGSIZE) before anything is written.
    [[nodiscard]] Status send(std::span<const std::uint8_t> packet);

    /// Non-blocking: frames `packet` after the bytes still pending and writes
    /// what the socket takes now, without waiting; the rest stays pending.
    /// The pending bytes have no bound of their own: a caller that queues
    /// faster than the receiver reads watches pending().
    [[nodiscard]] Status queue(std::span<const std::uint8_t> packet);
    /// Non-blocking step: writes what the socket takes now of the pending
    /// bytes. Call it when fd() is writable (POLLOUT) while pending() > 0.
    [[nodiscard]] Status flush();
    /// Bytes queued and not yet taken by the socket.
    [[nodiscard]] std::size_t pending() const noexcept { return outgoing_.size() - written_; }
    /// The graceful end: shuts the writing side down and reads until the
    /// receiver closes, so that a receiver that closes at once does not lose
    /// the last frames to a reset (Connection::finish()). Optional: dropping
    /// the client closes the socket at once instead.
    /// Pending bytes are written first, blocking.
    [[nodiscard]] Status finish();

    /// The socket's descriptor (a SOCKET value under Winsock), to poll for
    /// POLLOUT; still owned by the client.
    [[nodiscard]] SocketHandle fd() const noexcept { return connection_.fd(); }
    /// How each packet is framed on the stream.
    [[nodiscard]] Framing framing() const noexcept { return framing_; }
    /// The connection the frames go over (its ends, for texts and logs).
    [[nodiscard]] const Connection& connection() const noexcept { return connection_; }

  private:
    [[nodiscard]] osc::Result<std::span<const std::uint8_t>, NetError> frame(
        std::span<const std::uint8_t> packet);
    [[nodiscard]] Status writePending(bool wait);

    Connection connection_;
    Framing framing_;
    std::vector<std::uint8_t> frame_;
    std::vector<std::uint8_t> outgoing_;  // queued frames, from written_ on still pending
    std::size_t written_ = 0;
};

}  // namespace v0_3
}  // namespace osc::net
