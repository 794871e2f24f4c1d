// oscpack's reading and bundle writing for the reader benchmark, kept apart
// from this library's headers, since oscpack declares its own types in
// namespace osc.
#pragma once

#include <cstdint>
#include <span>

namespace bench {

// Reads the message and folds every argument's value into one number, with
// oscpack's unchecked accessors; 0 when oscpack refuses the packet.
std::uint64_t foldOscpack(std::span<const std::uint8_t> packet);

// The bundle of the two fader messages, "immediately", written by oscpack's
// OutboundPacketStream into `buffer`.
std::span<const std::uint8_t> oscpackBundle(std::span<char> buffer);

}  // namespace bench
