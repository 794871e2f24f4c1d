// Every newer call of the encoder and the framing writers that can fail, in
// one table: each error it can give, with the byte where the fault is and the
// size needed, and beside it the same call given room, which writes at the
// front of the buffer. The stream decoders' errors are in
// stream_framing_test's tables.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "library_support.h"
#include "osc/all.h"

namespace {

using library_tests::hex;
using osc::Error;
using osc::ErrorCode;

using Written = osc::Result<std::span<std::uint8_t>>;

const osc::OSCMessage message{"/a", {osc::arg(1), osc::arg("xyz")}};  // 16 bytes
const osc::Bundle bundle{osc::TimeTag::immediately(), {message}};     // 16 + 4 + 16
const std::vector<std::uint8_t> packet = {0xc0, 1, 2};                // SLIP frame: 6 bytes

struct FailureCase {
    const char* call;
    std::function<Written(std::span<std::uint8_t>)> write;
    std::size_t room;  // the buffer it is given
    Error expected;
};

TEST(Failures, EveryCallThatCanFailGivesItsErrorWithOffsetAndNeededAndWritesNothing) {
    const osc::MeasuredMessage measured(message);
    const auto discard = osc::DiagnosticSink::discard();
    const FailureCase cases[] = {
        {"encodeInto(message, out)",
         [&](auto out) { return osc::encodeInto(message, out); },
         15,
         {ErrorCode::bufferTooSmall, 15, 16}},
        {"encodeInto(message, sink, out)",
         [&](auto out) { return osc::encodeInto(message, discard, out); },
         0,
         {ErrorCode::bufferTooSmall, 0, 16}},
        {"encodeInto(measured, out)",
         [&](auto out) { return osc::encodeInto(measured, out); },
         12,
         {ErrorCode::bufferTooSmall, 12, 16}},
        {"encodeInto(bundle, out)",
         [&](auto out) { return osc::encodeInto(bundle, out); },
         35,
         {ErrorCode::bufferTooSmall, 35, 36}},
        {"writeArgs(args, out)",
         [&](auto out) { return osc::writeArgs(message.Args, out); },
         7,
         {ErrorCode::bufferTooSmall, 7, 8}},
        {"slipEncodeInto(packet, out)",
         [&](auto out) { return osc::slipEncodeInto(packet, out); },
         5,
         {ErrorCode::bufferTooSmall, 5, 6}},
        {"writeSizePrefix(size, out)",
         [&](auto out) { return osc::writeSizePrefix(3, out); },
         3,
         {ErrorCode::bufferTooSmall, 3, 4}},
        {"sizePrefixEncodeInto(packet, out), no room for the prefix",
         [&](auto out) { return osc::sizePrefixEncodeInto(packet, out); },
         2,
         {ErrorCode::bufferTooSmall, 2, 7}},
        {"sizePrefixEncodeInto(packet, out), no room for the packet",
         [&](auto out) { return osc::sizePrefixEncodeInto(packet, out); },
         6,
         {ErrorCode::bufferTooSmall, 6, 7}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> buffer(c.room, 0xaa);
        const auto refused = c.write(buffer);
        ASSERT_FALSE(refused.ok()) << c.call;
        EXPECT_EQ(refused.error(), c.expected) << c.call << ": " << hex(refused);
        EXPECT_EQ(buffer, std::vector<std::uint8_t>(c.room, 0xaa)) << c.call << " wrote into the buffer";

        std::vector<std::uint8_t> roomy(c.expected.Needed + 3, 0xaa);
        const auto written = c.write(roomy);
        ASSERT_TRUE(written.ok()) << c.call << ": " << hex(written);
        EXPECT_EQ(written->data(), roomy.data()) << c.call;
        EXPECT_EQ(written->size(), c.expected.Needed) << c.call;
    }
}

// A size that no 32-bit field can hold: the fault is the size field itself.
// Only a 64-bit size_t can name one, and only writeSizePrefix can be given one
// without that many bytes in memory.
TEST(Failures, APacketTooLargeForTheSizePrefixIsRefusedAtTheField) {
    if constexpr (sizeof(std::size_t) > 4) {
        std::uint8_t out[4] = {};
        EXPECT_EQ(osc::writeSizePrefix(static_cast<std::size_t>(0x1'0000'0000ULL), out).error(),
                  (Error{ErrorCode::packetTooLarge, 0}));
    } else {
        GTEST_SKIP() << "a 32-bit size_t cannot name a size of 2^32";
    }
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
