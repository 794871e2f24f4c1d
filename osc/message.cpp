/*
 * Turns an OSC message into packet bytes, either in a buffer the caller lends or in a new byte
 * list. Sizing comes first: detail::packetSizeOf gives the length, and detail::putPacket then
 * writes into a range of that length. The four encodeInto overloads meet in encodeSized and differ
 * only in where the size and the sink come from.
 */
#include "osc/message.h"

#include "osc/detail/layout.h"

namespace osc {
inline namespace v0_3 {
namespace {

Result<std::span<std::uint8_t>> encodeSized(const OSCMessage& message, std::size_t size, DiagnosticSink sink,
                                            std::span<std::uint8_t> out) {
    // Tested before putPacket runs, so a refusal leaves both the buffer and the sink untouched: 20
    // bytes of room for a 24-byte packet give an error holding 20 and 24.
    if (out.size() < size) {
        return Error{ErrorCode::bufferTooSmall, out.size(), size};
    }
    detail::putPacket(out.data(), message, out.data() + size, sink);
    return out.first(size);
}

}  // namespace

std::size_t packetSize(const OSCMessage& message) noexcept {
    return detail::packetSizeOf(message);
}

MeasuredMessage::MeasuredMessage(const OSCMessage& message) noexcept
    : message_(&message), packetSize_(detail::packetSizeOf(message)) {}

Result<std::span<std::uint8_t>> encodeInto(const OSCMessage& message, std::span<std::uint8_t> out) noexcept {
    return encodeInto(message, DiagnosticSink::discard(), out);
}

Result<std::span<std::uint8_t>> encodeInto(const OSCMessage& message, DiagnosticSink sink,
                                           std::span<std::uint8_t> out) {
    return encodeSized(message, detail::packetSizeOf(message), sink, out);
}

Result<std::span<std::uint8_t>> encodeInto(const MeasuredMessage& measured,
                                           std::span<std::uint8_t> out) noexcept {
    return encodeInto(measured, DiagnosticSink::discard(), out);
}

Result<std::span<std::uint8_t>> encodeInto(const MeasuredMessage& measured, DiagnosticSink sink,
                                           std::span<std::uint8_t> out) {
    // The size is the one stored at construction; had the message grown since, the room check
    // would pass on a stale length.
    return encodeSized(measured.message(), measured.packetSize(), sink, out);
}

// Sized, allocated once, and written as encodeInto writes (its check of the
// room is all that is left out, since the room is made to measure).
Bytes OSCMessage::ToBytes() const {
    Bytes packet(detail::packetSizeOf(*this));
    detail::putPacket(packet.data(), *this, packet.data() + packet.size(), DiagnosticSink::standardOutput());
    return packet;
}

}  // namespace v0_3
}  // namespace osc
