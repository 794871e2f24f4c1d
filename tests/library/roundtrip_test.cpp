// One model both ways: packets of the packet writer read, made owning and
// written again give the same bytes, for every letter and nesting and for
// seeded random messages and bundles; the encoder's packets (the letters its
// records know) come back byte for byte through the owning message too.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "library_support.h"
#include "osc/reader.h"
#include "osc/writer.h"
#include "random_messages.h"

namespace {

using library_tests::hex;
using osc::PacketWriter;

// Writes what was read: each message through its owning form, each bundle
// opened and closed around its elements.
void writeBack(const osc::PacketView& packet, PacketWriter& writer) {
    if (const auto* message = std::get_if<osc::MessageView>(&packet)) {
        writer.message(osc::toMessage(*message));
        return;
    }
    const auto& bundle = std::get<osc::BundleView>(packet);
    writer.openBundle(bundle.time());
    for (const auto element : bundle) {
        writeBack(element, writer);
    }
    writer.closeBundle();
}

// The bytes of `packet` read and written back, or the fault as text.
std::string readAndWriteBack(std::span<const std::uint8_t> packet) {
    const auto read = osc::readPacket(packet);
    if (!read) {
        return "read: " + std::string(osc::describe(read.error().Code)) + " at " +
               std::to_string(read.error().Offset);
    }
    std::vector<std::uint8_t> buffer(packet.size() + 64);
    PacketWriter writer(buffer);
    writeBack(read.value(), writer);
    return hex(writer.close());
}

TEST(RoundTrip, EveryLetterAndNestingComesBackByteForByte) {
    const std::uint8_t blob[] = {9, 8, 7, 6, 5};
    std::array<std::uint8_t, 512> buffer{};
    PacketWriter writer(buffer);
    const auto everyLetter = [&] {
        writer.int32(INT32_MIN)
            .float32(-0.0f)
            .string("")
            .blob({})
            .blob(blob)
            .int64(INT64_MAX)
            .timeTag(osc::TimeTag{0xffff'ffff'ffff'fffe})
            .float64(-1e300)
            .symbol("abcd")
            .character(0xffff'fffe)
            .color({255, 0, 128, 1})
            .midi({1, 0xb0, 7, 127})
            .boolean(true)
            .boolean(false)
            .nil()
            .impulse()
            .openArray()
            .openArray()
            .closeArray()
            .openArray()
            .string("in")
            .closeArray()
            .closeArray();
    };
    writer.openBundle(osc::TimeTag{5}).openMessage("/every");
    everyLetter();
    writer.closeMessage().openBundle(osc::TimeTag{6}).openBundle().closeBundle().openMessage("");
    everyLetter();
    writer.closeMessage().closeBundle().openMessage("/empty").closeMessage();
    const auto packet = writer.close();
    ASSERT_TRUE(packet.ok()) << hex(packet);
    EXPECT_EQ(readAndWriteBack(packet.value()), hex(packet.value()));
}

TEST(RoundTrip, RandomMessagesAndBundlesComeBackByteForByte) {
    library_tests::OwningMessageMaker maker(31);
    std::vector<std::uint8_t> buffer(4096);
    for (int round = 0; round < 2000; ++round) {
        const auto message = maker.message();
        const auto written = osc::encodeInto(message, buffer);
        ASSERT_TRUE(written.ok()) << hex(written);
        const std::vector<std::uint8_t> packet(written->begin(), written->end());
        EXPECT_EQ(readAndWriteBack(packet), hex(packet));
        const auto read = osc::readPacket(packet);
        ASSERT_TRUE(read.ok());
        const auto owned = osc::toMessage(std::get<osc::MessageView>(read.value()));
        EXPECT_EQ(owned.Address, message.Address);
        ASSERT_EQ(owned.Args.size(), message.Args.size());
        for (std::size_t i = 0; i < owned.Args.size(); ++i) {
            EXPECT_EQ(owned.Args[i].Tag, message.Args[i].Tag) << round << " " << i;
        }

        // A bundle of three, the middle one a bundle of two.
        PacketWriter writer(buffer);
        writer.openBundle(osc::TimeTag{maker.bits()}).message(maker.message());
        writer.openBundle(osc::TimeTag{maker.bits()})
            .message(maker.message())
            .message(maker.message())
            .closeBundle();
        writer.message(maker.message());
        const auto bundle = writer.close();
        ASSERT_TRUE(bundle.ok()) << hex(bundle);
        const std::vector<std::uint8_t> bundleBytes(bundle->begin(), bundle->end());
        EXPECT_EQ(readAndWriteBack(bundleBytes), hex(bundleBytes));
    }
}

// The encoder's letters (i h f d s b r T F N I): its packets read, made
// owning and written by the packet writer are the bytes ToBytes gave.
TEST(RoundTrip, TheEncodersPacketsComeBackThroughTheOwningMessage) {
    library_tests::MessageMaker maker(32);
    for (int round = 0; round < 2000; ++round) {
        const auto message = maker.message();
        const auto packet = message.ToBytes();
        EXPECT_EQ(readAndWriteBack(packet), hex(packet)) << round;
    }
    EXPECT_EQ(readAndWriteBack(library_tests::workedExample().ToBytes()), library_tests::workedExampleHex);
}

}  // namespace
