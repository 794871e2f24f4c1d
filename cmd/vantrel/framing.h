// Framing: the bytes that carry one OSC packet over the chosen transport.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cmd/vantrel/transport.h"
#include "osc/types.h"

namespace vantrel {

// SLIP byte values (RFC 1055).
inline constexpr std::uint8_t END = 0xC0;
inline constexpr std::uint8_t ESC = 0xDB;
inline constexpr std::uint8_t ESC_END = 0xDC;
inline constexpr std::uint8_t ESC_ESC = 0xDD;

// How a packet travels: as it is (one UDP datagram), after a 4-byte
// big-endian size (a TCP stream), or SLIP-framed (either transport).
enum class Framing { none, sizePrefix, slip };

Framing framingFor(Transport transport, bool slip) noexcept;

// END, the bytes with END and ESC escaped, END.
std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> bytes);

// `packet` framed as `framing` says.
std::vector<std::uint8_t> frame(std::span<const std::uint8_t> packet, Framing framing);

// The packet of `message` (its ToBytes, diagnostic lines included) framed as
// `framing` says, built without a second copy of the packet where the
// framing allows it.
std::vector<std::uint8_t> framedPacket(const osc::OSCMessage& message, Framing framing);

}  // namespace vantrel
