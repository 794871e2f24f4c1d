#include "osc/message.h"

#include "osc/detail/layout.h"

namespace osc {
namespace {

Result<std::span<std::uint8_t>> encodeSized(const OSCMessage& message, std::size_t tagLength,
                                            std::size_t size, DiagnosticSink sink,
                                            std::span<std::uint8_t> out) {
    if (out.size() < size) {
        return Error{ErrorCode::bufferTooSmall, out.size(), size};
    }
    detail::putPacket(out.data(), message, tagLength, sink);
    return out.first(size);
}

}  // namespace

std::size_t packetSize(const OSCMessage& message) noexcept {
    return detail::sizesOf(message).Packet;
}

MeasuredMessage::MeasuredMessage(const OSCMessage& message) noexcept : message_(&message) {
    const auto sizes = detail::sizesOf(message);
    tagLength_ = sizes.TagLength;
    packetSize_ = sizes.Packet;
}

Result<std::span<std::uint8_t>> encodeInto(const OSCMessage& message, std::span<std::uint8_t> out) noexcept {
    return encodeInto(message, DiagnosticSink::discard(), out);
}

Result<std::span<std::uint8_t>> encodeInto(const OSCMessage& message, DiagnosticSink sink,
                                           std::span<std::uint8_t> out) {
    const auto sizes = detail::sizesOf(message);
    return encodeSized(message, sizes.TagLength, sizes.Packet, sink, out);
}

Result<std::span<std::uint8_t>> encodeInto(const MeasuredMessage& measured,
                                           std::span<std::uint8_t> out) noexcept {
    return encodeInto(measured, DiagnosticSink::discard(), out);
}

Result<std::span<std::uint8_t>> encodeInto(const MeasuredMessage& measured, DiagnosticSink sink,
                                           std::span<std::uint8_t> out) {
    return encodeSized(measured.message(), measured.tagLength(), measured.packetSize(), sink, out);
}

// Sized, allocated once, and written as encodeInto writes (its check of the
// room is all that is left out, since the room is made to measure).
Bytes OSCMessage::ToBytes() const {
    const auto sizes = detail::sizesOf(*this);
    Bytes packet(sizes.Packet);
    detail::putPacket(packet.data(), *this, sizes.TagLength, DiagnosticSink::standardOutput());
    return packet;
}

}  // namespace osc
