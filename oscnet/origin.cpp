/*
 * Sends a reply over the origin's own transport, once canReply() has ruled out the null pointers
 * that the sends would dereference.
 */
#include "oscnet/origin.h"

#include <cerrno>

#include "oscnet/internal.h"
#include "oscnet/tcp_listener.h"
#include "oscnet/udp.h"

namespace osc::net {
inline namespace v0_3 {

Status reply(const Origin& origin, std::span<const std::uint8_t> packet) {
    if (!origin.canReply()) {
        // Transport::none is reported as udp, with empty text for an unknown sender.
        return systemError(Operation::write, origin.Transport == Transport::tcp ? Network::tcp : Network::udp,
                           origin.Sender.Length != 0 ? endpointText(origin.Sender) : std::string(), ENOTCONN);
    }
    if (origin.Transport == Transport::udp) {
        return origin.Udp->sendTo(origin.Sender, packet);
    }
    // Only tcp is left here, since canReply() refuses none.
    return origin.Tcp->send(origin.Connection, packet);
}

}  // namespace v0_3
}  // namespace osc::net
