// oscpack's own osc::TimeTag and osc::MidiMessage, made in a translation unit
// of their own, since oscpack declares its types in namespace osc too.
#pragma once

#include <cstdint>

namespace testing_support {

// The values of oscpack's two types constructed from `value`.
std::uint64_t oscpackTimeTag(std::uint64_t value);
std::uint32_t oscpackMidiMessage(std::uint32_t value);

}  // namespace testing_support
