// Bundles: their bytes (header, time tag, sized elements, nesting), the
// caller-buffer form with its diagnostic lines, and random bundles read back
// by the packet reader.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "library_support.h"
#include "osc/bundle.h"
#include "osc/reader.h"
#include "packet_bytes.h"
#include "random_messages.h"

namespace {

using library_tests::Bytes;
using library_tests::fromHex;
using library_tests::hex;
using library_tests::KeptLines;
using osc::Bundle;
using osc::BundleElement;
using osc::OSCMessage;

// Checks bundle encoding against hand-written hex and by reading back. Small bundles go through
// ToBytes and through encodeInto on a caller's buffer, with a short buffer and mismatched
// arguments among the cases. Random bundles have no expected hex, so they are encoded, parsed by
// readPacket and walked by expectSame beside the tree they came from.
OSCMessage fader(const char* address, float level) {
    return {address, {{level, "f"}}};
}

const char* const fader1Hex = "2f 6d 69 78 65 72 2f 66 61 64 65 72 31 00 00 00 2c 66 00 00 3f 40 00 00";
const char* const fader2Hex = "2f 6d 69 78 65 72 2f 66 61 64 65 72 32 00 00 00 2c 66 00 00 3e 80 00 00";

TEST(Bundle, EncodesHeaderTimeTagAndSizedElements) {
    const Bundle bundle{osc::TimeTag::immediately(),
                        {fader("/mixer/fader1", 0.75f), fader("/mixer/fader2", 0.25f)}};
    // Each size field reads 0x18, or 24: 16 bytes for the padded address, 4 for the tags and 4 for
    // the float. The size field does not count itself, hence the 4 + 24 per element below.
    const std::string expected = std::string("23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 01 00 00 00 18 ") +
                                 fader1Hex + " 00 00 00 18 " + fader2Hex;
    EXPECT_EQ(hex(bundle.ToBytes()), expected);
    EXPECT_EQ(osc::packetSize(bundle), 16u + 2 * (4 + 24));

    // Eight bytes more than the 72 needed, so the hex comparison also shows that the returned span
    // ends where the packet does.
    std::uint8_t out[80];
    const auto written = osc::encodeInto(bundle, out);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written->data(), out);
    EXPECT_EQ(hex(written), expected);
}

TEST(Bundle, NestsBundlesAndKeepsAnEmptyOne) {
    const Bundle empty{osc::TimeTag{0x0000'0001'8000'0000U}, {}};
    EXPECT_EQ(hex(empty.ToBytes()), "23 62 75 6e 64 6c 65 00 00 00 00 01 80 00 00 00");
    // The nested bundle is a bare 16-byte header, giving size 0x10, and the message with no
    // address or arguments still takes 8 bytes: four zeros and a padded comma.
    const Bundle outer{osc::TimeTag::immediately(), {empty, OSCMessage{"", {}}}};
    EXPECT_EQ(hex(outer.ToBytes()),
              "23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 01 "
              "00 00 00 10 23 62 75 6e 64 6c 65 00 00 00 00 01 80 00 00 00 "
              "00 00 00 08 00 00 00 00 2c 00 00 00");
}

TEST(Bundle, TakesItsTimeFromTheSystemClock) {
    using namespace std::chrono;
    // The clock counts from 1970 and the time tag from 1900, so 2,208,988,800 seconds are added;
    // the fraction is in units of 2^-32 seconds.
    const auto time = system_clock::time_point{seconds(1'700'000'000) + milliseconds(250)};
    const Bundle bundle{osc::TimeTag::fromTimePoint(time), {}};
    // 1,700,000,000 s after 1970 is 3,908,988,800 (e8 fe 6f 80) s after 1900; a quarter is 2^30.
    EXPECT_EQ(hex(bundle.ToBytes()), "23 62 75 6e 64 6c 65 00 e8 fe 6f 80 40 00 00 00");
}

TEST(Bundle, ReportsABufferTooSmallBeforeWritingOrReportingAnything) {
    // A text under the letter i is left out of the packet, so the message is 8 bytes and the
    // bundle 16 + 4 + 8 = 28. It would also cost a diagnostic line, which makes the empty text
    // below meaningful.
    const Bundle bundle{osc::TimeTag::immediately(), {OSCMessage{"/a", {{std::string("x"), "i"}}}}};
    KeptLines lines;
    // One byte short, and zeroed so that any write would show: a bundle starts with 23, not 00.
    std::uint8_t out[27] = {};
    ASSERT_EQ(osc::packetSize(bundle), 28u);
    EXPECT_EQ(osc::encodeInto(bundle, lines, out).error(),
              (osc::Error{osc::ErrorCode::bufferTooSmall, 27, 28}));
    EXPECT_EQ(lines.text, "");
    EXPECT_EQ(hex(Bytes(out, out + sizeof out)), hex(Bytes(sizeof out, 0)));
    EXPECT_EQ(osc::encodeInto(bundle, lines, {}).error(),
              (osc::Error{osc::ErrorCode::bufferTooSmall, 0, 28}));
}

TEST(Bundle, GivesEachMessagesLinesInElementOrder) {
    const Bundle inner{osc::TimeTag::immediately(), {OSCMessage{"/b", {{1.0f, "s"}}}}};
    // Every argument here mismatches its letter or has an unhandled one. The nested bundle sits
    // between two messages, so its line must come between theirs.
    const Bundle bundle{
        osc::TimeTag::immediately(),
        {OSCMessage{"/a", {{std::string("x"), "i"}, {1, "x"}}}, inner, OSCMessage{"/c", {{true, "b"}}}}};
    KeptLines lines;
    // Sized exactly by packetSize, so the equality with ToBytes at the end also confirms that size
    // when arguments are dropped.
    std::vector<std::uint8_t> out(osc::packetSize(bundle));
    ASSERT_TRUE(osc::encodeInto(bundle, lines, out).ok());
    const std::string expected =
        "OSC arg had integer type but non-integer value.\nunhandled osc type: x.\n"
        "OSC arg had string type but non-string value.\nOSC arg had blob type but non-blob value.\n";
    EXPECT_EQ(lines.text, expected);

    testing::internal::CaptureStdout();
    const auto bytes = bundle.ToBytes();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(bytes, out);
}

// A random bundle of random messages and nested bundles, `depth` levels at most.
Bundle randomBundle(library_tests::MessageMaker& maker, std::mt19937& random, int depth) {
    Bundle bundle{osc::TimeTag{(std::uint64_t{random()} << 32) | random()}, {}};
    const auto count = random() % 5;
    for (std::uint32_t i = 0; i < count; ++i) {
        // At depth 1 only messages are added, which ends the recursion; above that, about one
        // element in three is a bundle.
        if (depth > 1 && random() % 3 == 0) {
            bundle.Elements.emplace_back(randomBundle(maker, random, depth - 1));
        } else {
            bundle.Elements.emplace_back(maker.message());
        }
    }
    return bundle;
}

// Walks the parsed packet and the source element together, calling itself for nested bundles. A
// failed ASSERT returns from the current call only, so the caller goes on to the next sibling.
void expectSame(const osc::PacketView& read, const BundleElement& element) {
    if (const auto* message = std::get_if<OSCMessage>(&element.Content)) {
        const auto* view = std::get_if<osc::MessageView>(&read);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->address(), message->Address);
        const std::vector<osc::ArgumentView> args(view->begin(), view->end());
        ASSERT_EQ(args.size(), message->Args.size());
        for (std::size_t i = 0; i < args.size(); ++i) {
            EXPECT_TRUE(
                library_tests::sameArgument(args[i], library_tests::expectedArgument(message->Args[i])));
        }
        return;
    }
    const auto& bundle = std::get<Bundle>(element.Content);
    const auto* view = std::get_if<osc::BundleView>(&read);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->time(), bundle.Time);
    // Must come before the loop: with equal counts, next cannot be advanced past the end of the
    // view.
    ASSERT_EQ(static_cast<std::size_t>(std::distance(view->begin(), view->end())), bundle.Elements.size());
    auto next = view->begin();
    for (const auto& inner : bundle.Elements) {
        expectSame(*next++, inner);
    }
}

TEST(Bundle, ReadsBackRandomBundles) {
    library_tests::MessageMaker maker(16);
    std::mt19937 random(16);
    for (int round = 0; round < 500; ++round) {
        const auto bundle = randomBundle(maker, random, 4);
        // ToBytes prints its diagnostic lines to standard output. Nothing may appear here, since a
        // dropped argument would make the argument counts differ on reading back.
        testing::internal::CaptureStdout();
        const auto bytes = bundle.ToBytes();
        ASSERT_EQ(testing::internal::GetCapturedStdout(), "");
        const auto read = osc::readPacket(bytes, {4});
        ASSERT_TRUE(read.ok()) << "round " << round << ": " << osc::describe(read.error().Code) << " at "
                               << read.error().Offset;
        // Failures inside expectSame do not name the round, so the trace adds it.
        SCOPED_TRACE(round);
        expectSame(read.value(), bundle);
    }
}

}  // namespace
