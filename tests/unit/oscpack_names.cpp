#include "unit/oscpack_names.h"

#include <oscpack/osc/OscTypes.h>

#include <new>

namespace testing_support {

// Default construction first, so that oscpack's inline default constructors
// are emitted here, then the value.
std::uint64_t oscpackTimeTag(std::uint64_t value) {
    osc::TimeTag tag;
    tag = osc::TimeTag(value);
    return tag.value;
}

std::uint32_t oscpackMidiMessage(std::uint32_t value) {
    osc::MidiMessage message;
    message = osc::MidiMessage(value);
    return message.value;
}

}  // namespace testing_support
