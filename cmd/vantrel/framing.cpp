#include "cmd/vantrel/framing.h"

#include <algorithm>
#include <string>

#include "cmd/vantrel/failure.h"
#include "cmd/vantrel/output.h"
#include "osc/message.h"

namespace vantrel {
namespace {

// Writes the size prefix of a packet of `packetSize` bytes at the front of
// `out` through the library's writer. A packet of 2^32 bytes or more cannot be
// described by the prefix; the command line cannot hold one, so it is refused
// rather than mislabelled.
void putSizePrefix(std::size_t packetSize, std::span<std::uint8_t> out) {
    if (!osc::writeSizePrefix(packetSize, out)) {
        throw Failure("packet of " + std::to_string(packetSize) +
                      " bytes is too large for the TCP size prefix");
    }
}

}  // namespace

Framing framingFor(Transport transport, bool slip) noexcept {
    if (slip) {
        return Framing::slip;
    }
    return transport == Transport::tcp ? Framing::sizePrefix : Framing::none;
}

std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> bytes) {
    return osc::slipEncode(bytes);
}

std::vector<std::uint8_t> frame(std::span<const std::uint8_t> packet, Framing framing) {
    switch (framing) {
        case Framing::slip:
            return slipEncode(packet);
        case Framing::sizePrefix: {
            std::vector<std::uint8_t> framed(osc::sizePrefixLength + packet.size());
            putSizePrefix(packet.size(), framed);
            std::copy(packet.begin(), packet.end(), framed.begin() + osc::sizePrefixLength);
            return framed;
        }
        case Framing::none:
            break;
    }
    return {packet.begin(), packet.end()};
}

std::vector<std::uint8_t> framedPacket(const osc::OSCMessage& message, Framing framing) {
    if (framing != Framing::sizePrefix) {
        const osc::Bytes packet = message.ToBytes();
        return framing == Framing::slip ? slipEncode(packet) : packet;
    }
    // The packet is encoded after room for its prefix, so it is never
    // copied into a second buffer.
    const std::size_t packetSize = osc::packetSize(message);
    std::vector<std::uint8_t> framed(osc::sizePrefixLength + packetSize);
    osc::encodeInto(message, std::span(framed).subspan(osc::sizePrefixLength),
                    osc::DiagnosticSink::standardOutput());
    putSizePrefix(packetSize, framed);
    return framed;
}

}  // namespace vantrel
