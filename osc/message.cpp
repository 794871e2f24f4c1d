#include "osc/message.h"

#include <span>

#include "osc/detail/argtable.h"
#include "osc/detail/wire.h"

namespace osc {
namespace {

// The type-tag string: "," and every Type text whole, in list order, as an
// OSC-string, written straight from the arguments. Nearly every Type is one
// letter, which goes in by a single store.
std::uint8_t* putTypeTags(std::uint8_t* out, std::span<const OSCArg> args, std::size_t tagLength) {
    wire::putUint32(out + wire::stringSize(tagLength) - 4, 0);
    std::uint8_t* at = out;
    *at++ = ',';
    for (const auto& arg : args) {
        if (arg.Type.size() == 1) {
            *at++ = static_cast<std::uint8_t>(arg.Type[0]);
        } else {
            at = wire::putBytes(at, wire::bytesOf(arg.Type));
        }
    }
    return out + wire::stringSize(tagLength);
}

struct Sizes {
    std::size_t tagLength;  // "," and the Type texts, without padding
    std::size_t packet;
};

// One pass over the arguments for both the type-tag length and the data.
Sizes sizesOf(const OSCMessage& message) {
    const detail::AtomSize sizer;
    std::size_t tagLength = 1;
    std::size_t dataSize = 0;
    for (const auto& arg : message.Args) {
        tagLength += arg.Type.size();
        dataSize += detail::atomOf(arg, sizer);
    }
    return {tagLength, wire::stringSize(message.Address.size()) + wire::stringSize(tagLength) + dataSize};
}

// The packet at `out`, which holds sizes.packet bytes: address, type tags,
// then the argument data with its diagnostic lines, in that order.
std::uint8_t* putPacket(std::uint8_t* out, const OSCMessage& message, std::size_t tagLength,
                        DiagnosticSink sink) {
    std::uint8_t* at = wire::putString(out, message.Address);
    at = putTypeTags(at, message.Args, tagLength);
    return detail::writeArgsAt(at, message.Args, sink);
}

}  // namespace

std::size_t packetSize(const OSCMessage& message) {
    return sizesOf(message).packet;
}

std::span<std::uint8_t> encodeInto(const OSCMessage& message, std::span<std::uint8_t> out,
                                   DiagnosticSink sink) {
    const Sizes sizes = sizesOf(message);
    if (out.size() < sizes.packet) {
        return {};
    }
    putPacket(out.data(), message, sizes.tagLength, sink);
    return out.first(sizes.packet);
}

// Sized, allocated once, and written as encodeInto writes (its check of the
// room is all that is left out, since the room is made to measure).
Bytes OSCMessage::ToBytes() const {
    const Sizes sizes = sizesOf(*this);
    Bytes packet(sizes.packet);
    putPacket(packet.data(), *this, sizes.tagLength, DiagnosticSink::standardOutput());
    return packet;
}

}  // namespace osc
