// Framing: the bytes that carry one OSC packet over the chosen transport.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cmd/vantrel/transport.h"
#include "osc/diagnostics.h"
#include "osc/framing.h"
#include "osc/types.h"

namespace vantrel {

// SLIP byte values (RFC 1055), as the osc library's frame writers use them.
using osc::slip::END;
using osc::slip::ESC;
using osc::slip::ESC_END;
using osc::slip::ESC_ESC;

// How a packet travels: as it is (no framing: one UDP datagram), after a
// 4-byte big-endian size (a TCP stream), or SLIP-framed (either transport).
using PacketFraming = std::optional<osc::Framing>;

PacketFraming framingFor(Transport transport, bool slip) noexcept;

// END, the bytes with END and ESC escaped, END: the osc library's SLIP frame.
std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> bytes);

// The packet of `message` framed as `framing` says, its diagnostic lines
// given to `sink` as each argument is reached; the packet is written in
// place after the size prefix, and copied only into a SLIP frame.
std::vector<std::uint8_t> framedPacket(const osc::OSCMessage& message, PacketFraming framing,
                                       osc::DiagnosticSink sink = osc::DiagnosticSink::standardOutput());

}  // namespace vantrel
