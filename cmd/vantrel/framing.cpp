#include "cmd/vantrel/framing.h"

#include <string>

#include "cmd/vantrel/failure.h"
#include "cmd/vantrel/output.h"
#include "osc/detail/wire.h"
#include "osc/message.h"

namespace vantrel {
namespace {

constexpr std::size_t prefixLength = 4;

// A packet of 2^32 bytes or more cannot be described by the prefix; the
// command line cannot hold one, so it is refused rather than mislabelled.
std::uint32_t sizePrefix(std::size_t packetSize) {
    if (packetSize > UINT32_MAX) {
        throw Failure("packet of " + std::to_string(packetSize) +
                      " bytes is too large for the TCP size prefix");
    }
    return static_cast<std::uint32_t>(packetSize);
}

}  // namespace

Framing framingFor(Transport transport, bool slip) noexcept {
    if (slip) {
        return Framing::slip;
    }
    return transport == Transport::tcp ? Framing::sizePrefix : Framing::none;
}

std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> bytes) {
    std::size_t size = bytes.size() + 2;
    for (const auto byte : bytes) {
        size += (byte == END || byte == ESC) ? 1 : 0;
    }
    std::vector<std::uint8_t> encodedBytes;
    encodedBytes.reserve(size);
    encodedBytes.push_back(END);
    for (const auto byteToEncode : bytes) {
        if (byteToEncode == END) {
            encodedBytes.push_back(ESC);
            encodedBytes.push_back(ESC_END);
        } else if (byteToEncode == ESC) {
            encodedBytes.push_back(ESC);
            encodedBytes.push_back(ESC_ESC);
        } else {
            encodedBytes.push_back(byteToEncode);
        }
    }
    encodedBytes.push_back(END);
    return encodedBytes;
}

std::vector<std::uint8_t> frame(std::span<const std::uint8_t> packet, Framing framing) {
    switch (framing) {
        case Framing::slip:
            return slipEncode(packet);
        case Framing::sizePrefix: {
            std::vector<std::uint8_t> framed(prefixLength + packet.size());
            osc::wire::putBytes(osc::wire::putUint32(framed.data(), sizePrefix(packet.size())), packet);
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
    std::vector<std::uint8_t> framed(prefixLength + packetSize);
    osc::encodeInto(message, std::span(framed).subspan(prefixLength), osc::DiagnosticSink::standardOutput());
    osc::wire::putUint32(framed.data(), sizePrefix(packetSize));
    return framed;
}

}  // namespace vantrel
