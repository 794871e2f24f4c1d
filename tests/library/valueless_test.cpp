// Elements and arguments left valueless by an exception that the caller
// caught during an emplace: every encoder, the noexcept ones first, writes
// them as nothing and returns. Each case is held against the same packet
// with the valueless part left out (a bundle element) or holding no value
// (an argument, which then fits no letter), so what nothing means is the
// encoder's own answer for those.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_support.h"
#include "osc/bundle.h"
#include "osc/message.h"
#include "osc/osc.h"
#include "osc/writer.h"

namespace {

using library_tests::hex;
using library_tests::KeptLines;
using osc::Bundle;
using osc::OSCArg;
using osc::OSCMessage;

struct Refused {};

// Converts to T only by throwing, so that emplace<T> of it fails after the
// variant has given up what it held (where the library does so).
template <class T>
struct ThrowingSource {
    operator T() const { throw Refused{}; }  // NOLINT: converting is the point
};

// Whether `variant` is valueless after an emplace of T that threw.
template <class T, class Variant>
bool emptiedByException(Variant& variant) {
    try {
        variant.template emplace<T>(ThrowingSource<T>{});
    } catch (const Refused&) {
    }
    return variant.valueless_by_exception();
}

OSCMessage fader(const char* address, float level) {
    return {address, {{level, "f"}}};
}

// What the caller-buffer bundle encoders give for `bundle`, which must agree.
struct BundleBytes {
    std::string packet;
    std::size_t size;
    std::vector<std::string> lines;
};

BundleBytes encodedEveryWay(const Bundle& bundle) {
    const std::size_t size = osc::packetSize(bundle);
    std::vector<std::uint8_t> out(size);
    const std::string quiet = hex(osc::encodeInto(bundle, out));
    KeptLines lines;
    const std::string withSink = hex(osc::encodeInto(bundle, lines, out));
    EXPECT_EQ(quiet, withSink);
    return {quiet, size, lines.lines};
}

TEST(Valueless, BundleElementsAreLeftOutWhereverTheyAre) {
    struct Case {
        const char* name;
        std::size_t emptied;  // index into the top level, or nested when `inner`
        bool inner;
        bool asBundle;  // the failed emplace is of a Bundle, else of a message
    };
    const Case cases[] = {
        {"first of three, as a message", 0, false, false},
        {"last of three, as a bundle", 2, false, true},
        {"the nested bundle itself", 1, false, true},
        {"inside the nested bundle", 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bundle nested{osc::TimeTag{5}, {fader("/in/a", 0.5f), fader("/in/b", 1.0f)}};
        Bundle bundle{osc::TimeTag::immediately(), {fader("/a", 0.75f), nested, fader("/c", 0.25f)}};
        Bundle expected = bundle;
        auto& owner = c.inner ? std::get<Bundle>(bundle.Elements[1].Content).Elements : bundle.Elements;
        auto& expectedOwner =
            c.inner ? std::get<Bundle>(expected.Elements[1].Content).Elements : expected.Elements;
        auto& content = owner[c.emptied].Content;
        const bool valueless =
            c.asBundle ? emptiedByException<Bundle>(content) : emptiedByException<OSCMessage>(content);
        ASSERT_TRUE(valueless);
        expectedOwner.erase(expectedOwner.begin() + static_cast<std::ptrdiff_t>(c.emptied));

        const BundleBytes got = encodedEveryWay(bundle);
        const BundleBytes want = encodedEveryWay(expected);
        EXPECT_EQ(got.packet, want.packet);
        EXPECT_EQ(got.size, want.size);
        EXPECT_TRUE(got.lines.empty());
        EXPECT_EQ(hex(bundle.ToBytes()), want.packet);
    }
}

TEST(Valueless, BundleOfOnlyValuelessElementsIsAnEmptyBundle) {
    Bundle bundle{osc::TimeTag{1}, {fader("/a", 1.0f), fader("/b", 2.0f)}};
    for (auto& element : bundle.Elements) {
        ASSERT_TRUE(emptiedByException<OSCMessage>(element.Content));
    }
    const std::string empty = "23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 01";
    EXPECT_EQ(encodedEveryWay(bundle).packet, empty);
    EXPECT_EQ(hex(bundle.ToBytes()), empty);
}

// An argument of the encoding layer whose value was lost, under each letter
// and a type text the table does not know. libstdc++ never leaves this
// variant valueless (its alternatives are never left so there); libc++ does.
TEST(Valueless, ArgumentsAreWrittenAsValuesThatFitNoLetter) {
    OSCArg probe{std::int32_t{1}, "i"};
    if (!emptiedByException<std::string>(probe.Value)) {
        GTEST_SKIP() << "this standard library keeps the old value of an argument when an emplace throws";
    }
    for (const char* type : {"i", "h", "f", "d", "s", "b", "r", "T", "N", "xy"}) {
        SCOPED_TRACE(type);
        OSCMessage message{"/v", {{0.5f, "f"}, {std::int32_t{7}, type}, {std::int32_t{9}, "i"}}};
        OSCMessage expected = message;
        expected.Args[1].Value = std::monostate{};
        ASSERT_TRUE(emptiedByException<std::string>(message.Args[1].Value));

        EXPECT_EQ(osc::packetSize(message), osc::packetSize(expected));
        EXPECT_EQ(osc::MeasuredMessage(message).packetSize(), osc::packetSize(expected));
        EXPECT_EQ(osc::argsSize(message.Args), osc::argsSize(expected.Args));

        std::vector<std::uint8_t> out(osc::packetSize(expected));
        const std::string want = hex(osc::encodeInto(expected, out));
        EXPECT_EQ(hex(osc::encodeInto(message, out)), want);
        EXPECT_EQ(hex(osc::encodeInto(osc::MeasuredMessage(message), out)), want);
        KeptLines lines;
        KeptLines expectedLines;
        EXPECT_EQ(hex(osc::encodeInto(message, lines, out)),
                  hex(osc::encodeInto(expected, expectedLines, out)));
        EXPECT_EQ(lines.lines, expectedLines.lines);

        std::vector<std::uint8_t> data(osc::argsSize(expected.Args));
        const std::string wantData = hex(osc::writeArgs(expected.Args, data));
        EXPECT_EQ(hex(osc::writeArgs(message.Args, data)), wantData);
        KeptLines argLines;
        EXPECT_EQ(hex(osc::argsToBuffer(message.Args, argLines)), wantData);
        EXPECT_EQ(argLines.lines, expectedLines.lines);

        const Bundle bundle{osc::TimeTag::immediately(), {message}};
        const Bundle expectedBundle{osc::TimeTag::immediately(), {expected}};
        const BundleBytes inBundle = encodedEveryWay(bundle);
        const BundleBytes expectedInBundle = encodedEveryWay(expectedBundle);
        EXPECT_EQ(inBundle.packet, expectedInBundle.packet);
        EXPECT_EQ(inBundle.lines, expectedInBundle.lines);
    }
}

// The reader's owning form: a lost value fits no data letter (tagMismatch)
// and the letters without data go by their tag alone, as with no value.
TEST(Valueless, OwningValuesAreWrittenAsValuesThatFitNoLetter) {
    osc::Value probe{'i', std::int32_t{1}};
    if (!emptiedByException<std::string>(probe.Data)) {
        GTEST_SKIP() << "this standard library keeps the old value of an argument when an emplace throws";
    }
    for (const char tag : std::string_view("ihfdsSbtrmcTFNI")) {
        SCOPED_TRACE(tag);
        osc::Message message{"/v", {osc::Value{'i', std::int32_t{3}}, osc::Value{tag, std::int32_t{7}}}};
        osc::Message expected = message;
        expected.Args[1].Data = std::monostate{};
        ASSERT_TRUE(emptiedByException<std::string>(message.Args[1].Data));
        std::uint8_t out[64];
        std::uint8_t expectedOut[64];
        EXPECT_EQ(hex(osc::encodeInto(message, out)), hex(osc::encodeInto(expected, expectedOut)));
    }
}

}  // namespace
