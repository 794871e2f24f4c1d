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

// The same packet after `headroom` (at most 8) zero bytes that the caller
// fills with a frame header, such as the TCP size prefix, so that framing
// needs no second buffer.
Bytes encodePacket(const OSCMessage& message, int diagnosticFd, std::size_t headroom);

}  // namespace osc
