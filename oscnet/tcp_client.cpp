#include "oscnet/tcp_client.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include "osc/framing.h"

namespace osc::net {

osc::Result<TcpClient, NetError> TcpClient::dial(std::string_view address, Framing framing) {
    auto dialed = net::dial(Network::tcp, address);
    if (!dialed) {
        return dialed.error();
    }
    return TcpClient(std::move(dialed.value()), framing);
}

Status TcpClient::send(std::span<const std::uint8_t> packet) {
    if (framing_ == Framing::slip) {
        frame_.resize(osc::slipFrameSize(packet));
        const auto framed = osc::slipEncodeInto(packet, frame_);
        return connection_.write(framed.value());
    }
    if (packet.size() > std::numeric_limits<std::uint32_t>::max()) {
        return connection_.writeError(EMSGSIZE);
    }
    frame_.resize(osc::sizePrefixLength + packet.size());
    const auto framed = osc::sizePrefixEncodeInto(packet, frame_);
    return connection_.write(framed.value());
}

}  // namespace osc::net
