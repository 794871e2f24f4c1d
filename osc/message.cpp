#include "osc/message.h"

#include <unistd.h>

#include "osc/argtable.h"
#include "osc/builder.h"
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

// The OSC-string of the type-tag text, written without building the text.
template <class Out>
void writeTypeTags(Out& out, const OSCMessage& message) {
    *out.room(1) = ',';
    std::size_t length = 1;
    for (const auto& arg : message.Args) {
        const std::size_t size = arg.Type.size();
        if (size == 1) {
            *out.room(1) = static_cast<std::uint8_t>(arg.Type[0]);
        } else {
            out.bytes(wire::bytesOf(arg.Type));
        }
        length += size;
    }
    out.zeros(wire::stringSize(length) - length);
}

}  // namespace

std::size_t packetSize(const OSCMessage& message) {
    return wire::stringSize(message.Address.size()) + wire::stringSize(typeTagLength(message)) +
           argsSize(message.Args);
}

Bytes encodePacket(const OSCMessage& message, int diagnosticFd, std::size_t headroom) {
    // Every section goes straight into place; the diagnostic lines go out
    // while the argument data is written, after the address and the type
    // tags. Only a packet too big for the builder's stage is sized first.
    PacketBuilder builder([&] { return headroom + packetSize(message); });
    auto out = builder.start(headroom);
    wire::writeString(out, message.Address);
    writeTypeTags(out, message);
    detail::writeArgsTo(out, message.Args, diagnosticFd);
    return builder.finish(out);
}

Bytes encodePacket(const OSCMessage& message, int diagnosticFd) {
    return encodePacket(message, diagnosticFd, 0);
}

Bytes OSCMessage::ToBytes() const {
    return encodePacket(*this, STDOUT_FILENO, 0);
}

}  // namespace osc
