// The layout of one message's packet, shared by the message and bundle
// encoders: its size, worked out in one pass over the arguments, and the
// writing of the packet into room already checked, which needs no size.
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

// One pass over the arguments: the packet's size, as ToBytes and encodeInto
// make it.
inline std::size_t packetSizeOf(const OSCMessage& message) {
    const AtomSize sizer;
    std::size_t tagLength = 1;
    std::size_t dataSize = 0;
    for (const auto& arg : message.Args) {
        tagLength += arg.Type.size();
        dataSize += atomOf(arg, sizer);
    }
    return wire::stringSize(message.Address.size()) + wire::stringSize(tagLength) + dataSize;
}

// The type-tag string: "," and every Type text whole, in list order, then its
// 1 to 4 zero bytes, written straight from the arguments with no need to know
// its length first. Nearly every Type is one letter, which goes in by a
// single store. The padding is one 4-byte store of zeros where the buffer
// goes on for 4 bytes (what it covers past the string is written over
// later), else byte by byte up to `limit`, the end of the buffer.
inline std::uint8_t* putTypeTags(std::uint8_t* out, std::span<const OSCArg> args, const std::uint8_t* limit) {
    std::uint8_t* at = out;
    *at++ = ',';
    for (const auto& arg : args) {
        if (arg.Type.size() == 1) {
            *at++ = static_cast<std::uint8_t>(arg.Type[0]);
        } else {
            at = wire::putBytes(at, wire::bytesOf(arg.Type));
        }
    }
    std::uint8_t* const end = out + wire::stringSize(static_cast<std::size_t>(at - out));
    if (limit - at >= 4) {
        wire::putUint32(at, 0);
        return end;
    }
    while (at != end) {
        *at++ = 0;
    }
    return end;
}

// The packet at `out`, which has room for all of it before `limit`, the end
// of the buffer: address, type tags, then the argument data with its
// diagnostic lines, in that order. Returns the end of the packet. The
// writing needs no size: each part starts where the one before it ended.
inline std::uint8_t* putPacket(std::uint8_t* out, const OSCMessage& message, const std::uint8_t* limit,
                               DiagnosticSink sink) {
    std::uint8_t* at = wire::putString(out, message.Address);
    at = putTypeTags(at, message.Args, limit);
    return writeArgsAt(at, message.Args, sink);
}

}  // namespace osc::detail
