// The plain form of readPacket, for the tests that hold its wide text steps
// to the same results. Internal to the library: no interface, and may change
// in any release.
#pragma once

#include <cstdint>
#include <span>

#include "osc/reader.h"

namespace osc::reading {

// readPacket's one check with its texts read four bytes a step; readPacket
// gives the same result for every packet.
VANTREL_OSC_API Result<PacketView> readPacketPlain(std::span<const std::uint8_t> bytes,
                                                   ReadLimits limits = {}) noexcept;

}  // namespace osc::reading
