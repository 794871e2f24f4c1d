// The plain form of readPacket, for the tests that hold its quick check to
// the same results. Internal to the library: no interface, and may change in
// any release.
#pragma once

#include <cstdint>
#include <span>

#include "osc/reader.h"

namespace osc::reading {

// readPacket with every packet checked by the one full checker, which names
// the first fault; readPacket gives the same result for every packet.
VANTREL_OSC_API Result<PacketView> readPacketPlain(std::span<const std::uint8_t> bytes,
                                                   ReadLimits limits = {}) noexcept;

}  // namespace osc::reading
