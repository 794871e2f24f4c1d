// The message writer: the same packets as encodeInto, straight from values;
// every fault a value, with its offset, and nothing past the buffer's end.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "library_support.h"
#include "osc/error.h"
#include "osc/message.h"
#include "osc/writer.h"

// The earlier writer is tested as long as it is kept.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using library_tests::hex;
using osc::Error;
using osc::ErrorCode;
using osc::MessageWriter;

const std::uint8_t blob[] = {1, 2, 3};

void writeWorkedExample(MessageWriter& writer) {
    writer.openMessage("/mix/ch/3", 6)
        .int32(-2)
        .float32(0.25f)
        .string("hi")
        .boolean(true)
        .blob(blob)
        .int64(1);
}

// Every letter the writer has, beside the record that encodeInto reads.
void writeEveryLetter(MessageWriter& writer) {
    writer.openMessage("/every/letter", 11)
        .int32(-7)
        .int64(INT64_MIN)
        .float32(-0.0f)
        .float64(0.1)
        .string("text")
        .blob({})
        .color({1, 2, 3, 4})
        .boolean(true)
        .boolean(false)
        .nil()
        .impulse();
}

const osc::OSCMessage everyLetter{"/every/letter",
                                  {{std::int32_t{-7}, "i"},
                                   {std::int64_t{INT64_MIN}, "h"},
                                   {-0.0f, "f"},
                                   {0.1, "d"},
                                   {std::string("text"), "s"},
                                   {osc::Bytes{}, "b"},
                                   {osc::OSCColor{1, 2, 3, 4}, "r"},
                                   {true, "T"},
                                   {false, "F"},
                                   {std::monostate{}, "N"},
                                   {std::monostate{}, "I"}}};

TEST(MessageWriter, WritesWhatEncodeIntoWrites) {
    std::array<std::uint8_t, 64> buffer{};
    MessageWriter writer(buffer);
    writeWorkedExample(writer);
    EXPECT_EQ(hex(writer.closeMessage()), library_tests::workedExampleHex);
    EXPECT_EQ(writer.error(), std::nullopt);

    std::array<std::uint8_t, 128> expected{};
    const auto packet = osc::encodeInto(everyLetter, expected);
    std::array<std::uint8_t, 128> larger{};
    MessageWriter roomy(larger);
    writeEveryLetter(roomy);
    EXPECT_EQ(hex(roomy.closeMessage()), hex(packet));

    std::vector<std::uint8_t> floats(4096);
    MessageWriter many(floats);
    osc::OSCMessage record{"/mixer/levels", {}};
    many.openMessage("/mixer/levels", 64);
    for (int index = 0; index < 64; ++index) {
        many.float32(static_cast<float>(index) * 0.125f - 4.0f);
        record.Args.push_back(osc::arg(static_cast<float>(index) * 0.125f - 4.0f));
    }
    EXPECT_EQ(hex(many.closeMessage()), hex(record.ToBytes()));
}

// Every buffer shorter than the packet: the first atom that does not fit is
// the error, at the offset where it would have gone, and nothing is written
// past the end.
TEST(MessageWriter, EveryShortBufferIsAnErrorAndNothingPastItsEnd) {
    std::array<std::uint8_t, 128> reference{};
    const std::size_t size = osc::encodeInto(everyLetter, reference)->size();
    // Where each atom starts: address 16, tags 16, then i h f d s b r.
    const std::size_t atomStarts[] = {32, 36, 44, 48, 56, 64, 68, 72};
    for (std::size_t room = 0; room < size; ++room) {
        std::vector<std::uint8_t> backing(size + 8, 0xaa);
        MessageWriter writer{std::span<std::uint8_t>(backing).first(room)};
        writeEveryLetter(writer);
        EXPECT_TRUE(writer.closeMessage().empty()) << room;
        const auto error = writer.error();
        ASSERT_TRUE(error.has_value()) << room;
        EXPECT_EQ(error->Code, ErrorCode::bufferTooSmall) << room;
        // The address and the tags must fit first; then the atom that ends
        // past the room.
        std::size_t expectedOffset = 0;
        for (std::size_t index = 0; index + 1 < std::size(atomStarts) && room >= 32; ++index) {
            if (atomStarts[index + 1] > room) {
                expectedOffset = atomStarts[index];
                break;
            }
        }
        EXPECT_EQ(error->Offset, expectedOffset) << room;
        EXPECT_EQ(std::vector<std::uint8_t>(backing.begin() + static_cast<long>(room), backing.end()),
                  std::vector<std::uint8_t>(size + 8 - room, 0xaa))
            << room;
    }
}

TEST(MessageWriter, ArgumentCountsThatDifferAreErrors) {
    std::array<std::uint8_t, 64> buffer{};
    MessageWriter writer(buffer);
    // Fewer: found at close, where the first missing letter goes.
    writer.openMessage("/a", 3).int32(1).int32(2);
    EXPECT_TRUE(writer.closeMessage().empty());
    EXPECT_EQ(writer.error(), (Error{ErrorCode::argumentCountMismatch, 7}));
    // More: found at the argument with no letter left, and what follows is
    // not written.
    writer.openMessage("/a", 1).int32(1).int32(2).string("late");
    EXPECT_TRUE(writer.closeMessage().empty());
    EXPECT_EQ(writer.error(), (Error{ErrorCode::argumentCountMismatch, 6}));
    // A new message forgets the fault.
    writer.openMessage("/a", 0);
    EXPECT_EQ(hex(writer.closeMessage()), "2f 61 00 00 2c 00 00 00");
    EXPECT_EQ(writer.error(), std::nullopt);
    // Arguments before any openMessage.
    MessageWriter unopened(buffer);
    unopened.float32(1.0f);
    EXPECT_TRUE(unopened.closeMessage().empty());
    EXPECT_EQ(unopened.error(), (Error{ErrorCode::argumentCountMismatch, 0}));
}

TEST(MessageWriter, AnArgumentCountBeyondTheBufferIsTooSmallNotAWrap) {
    std::array<std::uint8_t, 64> buffer{};
    MessageWriter writer(buffer);
    writer.openMessage("/a", SIZE_MAX).int32(1);
    EXPECT_TRUE(writer.closeMessage().empty());
    EXPECT_EQ(writer.error(), (Error{ErrorCode::bufferTooSmall, 0}));
    writer.openMessage("/a", 1).string(std::string(200, 'x'));
    EXPECT_EQ(writer.error(), (Error{ErrorCode::bufferTooSmall, 8}));
}

TEST(Errors, EveryCodeHasAShortTextWithoutALineFeed) {
    for (const auto code :
         {ErrorCode::bufferTooSmall, ErrorCode::argumentCountMismatch, ErrorCode::blobTooLarge}) {
        const auto text = osc::describe(code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), std::string_view::npos) << text;
    }
}

}  // namespace
