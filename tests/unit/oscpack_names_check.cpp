// A program that links oscpack beside this library. oscpack also declares
// osc::TimeTag and osc::MidiMessage, whose inline default constructors leave
// their value unset; the linker keeps one copy of an inline function per
// name, so this library's types must not have the same names at link time,
// or a default TimeTag could come out of oscpack's constructor instead of
// being "immediately". Both files are built without optimisation, where the
// constructors are real functions, and oscpack's file is linked first.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "osc/timetag.h"
#include "osc/value.h"
#include "unit/oscpack_names.h"

namespace {

// A default-constructed T in memory that held other bytes before.
template <class T>
T* defaultInDirtyMemory(unsigned char* room) {
    std::memset(room, 0xab, sizeof(T));
    return new (room) T;
}

TEST(OscpackBeside, EachLibraryKeepsItsOwnDefaults) {
    EXPECT_EQ(testing_support::oscpackTimeTag(7), 7u);
    EXPECT_EQ(testing_support::oscpackMidiMessage(9), 9u);

    alignas(osc::TimeTag) unsigned char tagRoom[sizeof(osc::TimeTag)];
    EXPECT_EQ(defaultInDirtyMemory<osc::TimeTag>(tagRoom)->Ntp, osc::TimeTag::immediately().Ntp);
    alignas(osc::MidiMessage) unsigned char midiRoom[sizeof(osc::MidiMessage)];
    EXPECT_EQ(*defaultInDirtyMemory<osc::MidiMessage>(midiRoom), osc::MidiMessage{});
}

}  // namespace
