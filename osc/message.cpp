#include "osc/message.h"

#include <unistd.h>

#include "osc/osc.h"
#include "osc/wire.h"

namespace osc {
namespace {

// The type-tag text is "," followed by every Type text whole, so its length
// is known without building it.
std::size_t typeTagLength(const OSCMessage& message) {
    std::size_t length = 1;
    for (const auto& arg : message.Args) {
        length += arg.Type.size();
    }
    return length;
}

std::uint8_t* putTypeTags(std::uint8_t* out, const OSCMessage& message) {
    const auto* start = out;
    *out++ = ',';
    for (const auto& arg : message.Args) {
        out = wire::putBytes(out, {reinterpret_cast<const std::uint8_t*>(arg.Type.data()), arg.Type.size()});
    }
    const auto length = static_cast<std::size_t>(out - start);
    return wire::putZeros(out, wire::stringSize(length) - length);
}

}  // namespace

std::size_t packetSize(const OSCMessage& message) {
    return wire::stringSize(message.Address.size()) + wire::stringSize(typeTagLength(message)) +
           argsSize(message.Args);
}

Bytes encodePacket(const OSCMessage& message, int diagnosticFd) {
    // Sized once; every section is written straight into place, and the
    // diagnostic lines go out while the argument data is written, after the
    // address and the type tags.
    Bytes packet(packetSize(message));
    auto* out = wire::putString(packet.data(), message.Address);
    out = putTypeTags(out, message);
    writeArgs(out, message.Args, diagnosticFd);
    return packet;
}

Bytes OSCMessage::ToBytes() const {
    return encodePacket(*this, STDOUT_FILENO);
}

}  // namespace osc
