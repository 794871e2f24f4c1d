#include "cmd/vantrel/framing.h"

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

PacketFraming framingFor(Transport transport, bool slip) noexcept {
    if (slip) {
        return osc::Framing::slip;
    }
    if (transport == Transport::tcp) {
        return osc::Framing::sizePrefix;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> bytes) {
    return osc::slipEncode(bytes);
}

std::vector<std::uint8_t> framedPacket(const osc::OSCMessage& message, PacketFraming framing,
                                       osc::DiagnosticSink sink) {
    // The packet is sized once, for its buffer, and encoded after room for
    // its prefix, so that it is never copied into a second buffer.
    const std::size_t header = framing == osc::Framing::sizePrefix ? osc::sizePrefixLength : 0;
    const osc::MeasuredMessage measured(message);
    std::vector<std::uint8_t> framed(header + measured.packetSize());
    static_cast<void>(osc::encodeInto(measured, sink, std::span(framed).subspan(header)));
    if (framing == osc::Framing::sizePrefix) {
        putSizePrefix(measured.packetSize(), framed);
    } else if (framing == osc::Framing::slip) {
        return slipEncode(framed);
    }
    return framed;
}

}  // namespace vantrel
