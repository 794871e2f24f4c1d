// Encoding a whole OSC message.
#pragma once

#include <cstddef>

#include "osc/types.h"

namespace osc {

// How many bytes message.ToBytes() returns.
std::size_t packetSize(const OSCMessage& message);

// ToBytes with the diagnostic lines sent to `diagnosticFd` instead of
// standard output.
Bytes encodePacket(const OSCMessage& message, int diagnosticFd);

}  // namespace osc
