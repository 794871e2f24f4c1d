// Each header is self-contained: this file includes one public header (and
// GoogleTest) and calls everything that header names, so that a header that
// leans on another one's includes fails to build here. The bundle header
// brings the message encoder with it; the framing header brings Result.
#include <gtest/gtest.h>

#include "osc/bundle.h"

namespace {

// The names of release 0.1 stay one release, deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static_assert(std::is_same_v<osc::OSCBundle, osc::Bundle>);
static_assert(std::is_same_v<osc::OSCTimeTag, osc::TimeTag>);
#pragma GCC diagnostic pop

TEST(HeaderAlone, TheBundleHeaderEncodesMessagesAndBundles) {
    const osc::OSCMessage message{"/a", {osc::arg(1)}};
    const osc::Bundle bundle{osc::TimeTag::immediately(), {message}};
    std::uint8_t out[64];

    ASSERT_EQ(osc::packetSize(message), 12u);
    const osc::Result<std::span<std::uint8_t>> written = osc::encodeInto(message, out);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written->size(), 12u);
    const osc::MeasuredMessage measured(message);
    EXPECT_EQ(osc::encodeInto(measured, osc::DiagnosticSink::discard(), out)->size(), 12u);

    ASSERT_EQ(osc::packetSize(bundle), 32u);
    EXPECT_EQ(osc::encodeInto(bundle, out)->size(), 32u);
    EXPECT_EQ(osc::encodeInto(bundle, std::span(out, 8)).error().Code, osc::ErrorCode::bufferTooSmall);
    EXPECT_FALSE(osc::describe(osc::ErrorCode::bufferTooSmall).empty());
}

}  // namespace
