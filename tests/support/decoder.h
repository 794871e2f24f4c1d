// An independent OSC decoder (liblo) that reads packets back for the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The packet as liblo reads it: the address, the type tags, then one word per
// argument: "i:-2", "h:1", "f:3e800000" (bit pattern), "d:3fd0000000000000",
// "s:hi", "b:010203", "r:01020304", or the bare letter for T, F, N and I. All
// separated by single spaces. Nothing when liblo rejects the packet.
std::optional<std::string> decodeWithLiblo(const std::vector<std::uint8_t>& packet);

}  // namespace testing_support
