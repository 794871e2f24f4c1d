// What oscpack makes of a packet, every value read, in the words of the
// reader's differential test: kept apart from this library's headers, since
// oscpack declares its own types in namespace osc.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace testing_support {

// oscpack checks neither that a string ends before the packet does nor that a
// blob's size stays inside it: such values are not read, only marked.
inline constexpr const char* pastTheEnd = "<past the end>";

// oscpack's reading of the packet, or nothing when it refuses it (by any
// exception on the way).
std::optional<std::string> readWithOscpack(std::span<const std::uint8_t> packet);

}  // namespace testing_support
