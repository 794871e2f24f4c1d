// The layout of one message's packet, shared by the message and bundle
// encoders: its sizes, worked out in one pass over the arguments, and the
// writing of the packet into room already checked.
//
// Internal to the library: no interface, and may change in any release. It
// is installed only because public inline code may come to use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "osc/detail/argtable.h"
#include "osc/detail/wire.h"
#include "osc/diagnostics.h"
#include "osc/types.h"

namespace osc::detail {

struct MessageSizes {
    std::size_t TagLength = 1;  // "," and the Type texts, without padding
    std::size_t Packet = 0;
};

// One pass over the arguments for both the type-tag length and the data.
inline MessageSizes sizesOf(const OSCMessage& message) {
    const AtomSize sizer;
    std::size_t tagLength = 1;
    std::size_t dataSize = 0;
    for (const auto& arg : message.Args) {
        tagLength += arg.Type.size();
        dataSize += atomOf(arg, sizer);
    }
    return {tagLength, wire::stringSize(message.Address.size()) + wire::stringSize(tagLength) + dataSize};
}

// The type-tag length alone: what the writing needs to know, a sum over the
// Type texts that reads no value.
inline std::size_t tagLengthOf(std::span<const OSCArg> args) {
    std::size_t tagLength = 1;
    for (const auto& arg : args) {
        tagLength += arg.Type.size();
    }
    return tagLength;
}

// The type-tag string: "," and every Type text whole, in list order, as an
// OSC-string, written straight from the arguments. Nearly every Type is one
// letter, which goes in by a single store.
inline std::uint8_t* putTypeTags(std::uint8_t* out, std::span<const OSCArg> args, std::size_t tagLength) {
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

// The packet at `out`, which has room for all of it: address, type tags,
// then the argument data with its diagnostic lines, in that order. Returns
// the end of the packet.
inline std::uint8_t* putPacket(std::uint8_t* out, const OSCMessage& message, std::size_t tagLength,
                               DiagnosticSink sink) {
    std::uint8_t* at = wire::putString(out, message.Address);
    at = putTypeTags(at, message.Args, tagLength);
    return writeArgsAt(at, message.Args, sink);
}

}  // namespace osc::detail
