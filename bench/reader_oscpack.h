// oscpack's side of the reader benchmark.
#pragma once

#include <cstdint>
#include <span>

namespace bench {

// Every argument's value of the message in `packet` folded into one number,
// read through oscpack's unchecked accessors, its fastest way; 0 when oscpack
// refuses the packet.
std::uint64_t foldOscpack(std::span<const std::uint8_t> packet);

// The bundle of two fader messages written by oscpack into `buffer`.
std::span<const std::uint8_t> oscpackBundle(std::span<char> buffer);

}  // namespace bench
