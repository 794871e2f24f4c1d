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

// The most room encodePacket leaves before a packet: enough for any frame
// header in use, such as the TCP size prefix.
inline constexpr std::size_t maxHeadroom = 8;

// The same packet after `headroom` zero bytes that the caller fills with a
// frame header, so that framing needs no second buffer. A headroom above
// maxHeadroom throws std::invalid_argument.
Bytes encodePacket(const OSCMessage& message, int diagnosticFd, std::size_t headroom);

}  // namespace osc
