// Where a packet came from, and the way back: the sender's address and the
// socket or connection that a reply goes out through.
#pragma once

#include <cstdint>
#include <span>

#include "oscnet/endpoint.h"
#include "oscnet/error.h"
#include "oscnet/export.h"

namespace osc::net {
inline namespace v0_3 {

class UdpReceiver;
class TcpListener;

/// Names one accepted connection: 1 for the first, counting up, never
/// reused by a listener. Zero names none.
using ConnectionId = std::uint64_t;

/// The transport a packet came over, and so the way its reply goes.
enum class Transport : std::uint8_t {
    none,  ///< not known: no reply is possible
    udp,   ///< a datagram to a UdpReceiver; the reply is a datagram from its socket
    tcp,   ///< a packet of a TcpListener's connection; the reply is a frame on it
};

/// Where a packet came from, as the receivers of this library fill it in and
/// a Dispatcher passes it, unread, to every handler.
///
/// A copy may be kept after the handler returns (a scheduler of held bundles
/// keeps copies): it holds the sender's address by value, a pointer to the
/// receiver and, for TCP, the connection's id. Nothing in it is allocated.
/// The pointer is valid while that receiver or listener lives where it was
/// when the packet came: neither moved nor destroyed (a Server keeps both
/// in place for its whole life). A kept TCP origin whose connection has
/// closed since gives ENOTCONN on reply(); a later connection never takes
/// its id.
///
/// A default-constructed Origin (Transport::none) names no way back:
/// reply() fails on it. Code that receives by other means fills `Sender`
/// alone, or nothing.
/// Thread safety: a plain value; what reply() through it may do is the
/// receiver's rule (see reply()).
struct Origin {
    /// The sender: the datagram's source, or the connection's peer (an IPv4
    /// peer of a dual-stack socket as its IPv4 address). Empty (Length 0)
    /// when not known.
    Endpoint Sender{};
    /// How the packet came, and so which of the fields below are set.
    net::Transport Transport = net::Transport::none;
    /// The connection, for Transport::tcp; zero otherwise.
    ConnectionId Connection = 0;
    /// The receiving socket, for Transport::udp.
    const UdpReceiver* Udp = nullptr;
    /// The listener that accepted the connection, for Transport::tcp.
    TcpListener* Tcp = nullptr;

    /// A datagram from `sender` to `receiver`.
    [[nodiscard]] static Origin udp(const Endpoint& sender, const UdpReceiver& receiver) noexcept {
        Origin origin;
        origin.Sender = sender;
        origin.Transport = net::Transport::udp;
        origin.Udp = &receiver;
        return origin;
    }
    /// A packet from `peer` on `listener`'s connection `connection`.
    [[nodiscard]] static Origin tcp(const Endpoint& peer, TcpListener& listener,
                                    ConnectionId connection) noexcept {
        Origin origin;
        origin.Sender = peer;
        origin.Transport = net::Transport::tcp;
        origin.Connection = connection;
        origin.Tcp = &listener;
        return origin;
    }
    /// Whether reply() has a way back to try (it may still fail).
    [[nodiscard]] bool canReply() const noexcept {
        return (Transport == net::Transport::udp && Udp != nullptr) ||
               (Transport == net::Transport::tcp && Tcp != nullptr && Connection != 0);
    }
};

/// Sends `packet` back to where `origin` says it came from, the same way it
/// came:
/// - UDP: one datagram from the receiving socket to the sender, so that the
///   sender sees it come from the port it sent to (UdpReceiver::sendTo).
///   Never blocks; a full send buffer is a write error (EAGAIN).
/// - TCP: one frame on the connection, framed as the peer frames its own
///   (size prefix or SLIP, a detected framing included), through
///   TcpListener::send(): what the socket takes now is written, the rest
///   waits in the connection's bounded queue. Fails with ENOBUFS (counted,
///   TcpListener::sendsRefused()) when the queue has no room for the whole
///   frame, and with ENOTCONN once the connection has closed.
/// - An Origin without a way back (canReply() false) gives a write error
///   with ENOTCONN and sends nothing.
///
/// Never raises SIGPIPE. The error is a write error (Operation::write).
/// Thread safety: a UDP reply may run on any thread while the receiver
/// lives (UdpReceiver::sendTo); a TCP reply only on the thread that drives
/// the listener (the loop's), as every call of a TcpListener.
[[nodiscard]] VANTREL_OSC_NET_API Status reply(const Origin& origin, std::span<const std::uint8_t> packet);

}  // namespace v0_3
}  // namespace osc::net
