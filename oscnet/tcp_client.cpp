/*
 * Frames packets and writes them to one TCP connection, either blocking or as far as the socket
 * takes them. frame() builds each frame in frame_; send() writes it straight out, while queue()
 * appends it to outgoing_. writePending() drains that buffer for queue(), flush(), send() and
 * finish(), with written_ marking how far it got.
 */
#include "oscnet/tcp_client.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "osc/framing.h"
#include "oscnet/platform/sockets.h"

namespace osc::net {
inline namespace v0_3 {

osc::Result<TcpClient, NetError> TcpClient::dial(std::string_view address, Framing framing) {
    auto dialed = net::dial(Network::tcp, address);
    if (!dialed) {
        return dialed.error();
    }
    return TcpClient(std::move(dialed.value()), framing);
}

// The result is a view into frame_, so the next call overwrites it; callers write or copy it
// first.
osc::Result<std::span<const std::uint8_t>, NetError> TcpClient::frame(std::span<const std::uint8_t> packet) {
    if (framing_ == Framing::slip) {
        frame_.resize(osc::slipFrameSize(packet));
        return std::span<const std::uint8_t>(osc::slipEncodeInto(packet, frame_).value());
    }
    // Checked before frame_ is resized, because the size prefix has only 32 bits.
    if (packet.size() > std::numeric_limits<std::uint32_t>::max()) {
        return connection_.writeError(platform::messageTooLarge);
    }
    frame_.resize(osc::sizePrefixLength + packet.size());
    return std::span<const std::uint8_t>(osc::sizePrefixEncodeInto(packet, frame_).value());
}

Status TcpClient::send(std::span<const std::uint8_t> packet) {
    // Queued bytes go first: the socket may have taken only part of a queued frame, and a new
    // frame written now would land inside it.
    if (auto flushed = writePending(true); !flushed) {
        return flushed;
    }
    const auto framed = frame(packet);
    if (!framed) {
        return framed.error();
    }
    return connection_.write(framed.value());
}

Status TcpClient::queue(std::span<const std::uint8_t> packet) {
    // Framing comes first, so a packet that cannot be framed leaves the queue untouched.
    const auto framed = frame(packet);
    if (!framed) {
        return framed.error();
    }
    // What was written is dropped from the front before the buffer grows.
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(written_));
    // Reset together with the erase: with 60 of 100 bytes written, 40 remain and start at index 0.
    written_ = 0;
    outgoing_.insert(outgoing_.end(), framed.value().begin(), framed.value().end());
    return writePending(false);
}

Status TcpClient::flush() {
    return writePending(false);
}

Status TcpClient::finish() {
    if (auto flushed = writePending(true); !flushed) {
        return flushed;
    }
    return connection_.finish();
}

Status TcpClient::writePending(bool wait) {
    while (written_ < outgoing_.size()) {
        const std::ptrdiff_t sent =
            platform::sendSome(fd(), outgoing_.data() + written_, outgoing_.size() - written_, wait);
        if (sent < 0) {
            const int error = platform::lastError();
            if (error == platform::interrupted) {
                continue;
            }
            // A full socket is no failure here; written_ keeps the position for the next call.
            if (!wait && error == platform::wouldBlock) {
                return done;
            }
            return connection_.writeError(error);
        }
        written_ += static_cast<std::size_t>(sent);
    }
    outgoing_.clear();
    written_ = 0;
    return done;
}

}  // namespace v0_3
}  // namespace osc::net
