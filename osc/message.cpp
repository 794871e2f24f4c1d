#include "osc/message.h"

#include <unistd.h>

#include <span>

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
// Inlined, like everything that takes the builder's cursor, so that the
// cursor stays in registers.
template <class Out>
[[gnu::always_inline]] inline void writeTypeTags(Out& out, std::span<const OSCArg> args, std::size_t length) {
    for (const auto& arg : args) {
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

// Nearly always every Type is one letter and the tags fit the builder's
// stage as it is: then they go in by one tight loop without bounds checks.
template <class Out>
void writeTypeTags(Out& out, std::span<const OSCArg> args) {
    std::uint8_t* const tags = out.window(1 + args.size() + 4);
    if (tags == nullptr) {
        *out.room(1) = ',';
        writeTypeTags(out, args, 1);
        return;
    }
    std::uint8_t* at = tags;
    *at++ = ',';
    for (std::size_t index = 0; index < args.size(); ++index) {
        const auto& type = args[index].Type;
        if (type.size() != 1) {
            out.advance(static_cast<std::size_t>(at - tags));
            writeTypeTags(out, args.subspan(index), static_cast<std::size_t>(at - tags));
            return;
        }
        *at++ = static_cast<std::uint8_t>(type[0]);
    }
    const auto length = static_cast<std::size_t>(at - tags);
    wire::putUint32(at, 0);
    out.advance(wire::stringSize(length));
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
    writeTypeTags(out, std::span<const OSCArg>(message.Args));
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
