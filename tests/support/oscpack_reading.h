// What oscpack makes of a packet, every value read, in the words of the
// reader differential test: "/a ,if i:1 f:3f800000", a bundle as
// "#bundle <time> [ element ; ... ]".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// oscpack checks neither that a string ends before the packet does nor that a
// blob's size stays inside it: such values are not read, only marked.
inline constexpr const char* pastTheEnd = "<past the end>";

// Nothing when oscpack refuses the packet (by any exception on the way). It
// can crash on a damaged packet: run it apart where that may happen.
std::optional<std::string> readWithOscpack(const std::vector<std::uint8_t>& packet);

}  // namespace testing_support
