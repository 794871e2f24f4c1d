// The packet reader: every tag read from hand-made bytes, bundles, a table of
// malformed packets with their errors, what it says of the packets that the
// encoder leaves data out of, and a seeded round trip through the encoder.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <type_traits>

#include "osc/detail/checking.h"
#include "osc/message.h"
#include "osc/reader.h"
#include "packet_bytes.h"
#include "random_messages.h"

namespace {

// The reader's names of release 0.1 stay one release, deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static_assert(std::is_same_v<osc::Argument, osc::ArgumentView>);
static_assert(std::is_same_v<osc::OSCMidiMessage, osc::MidiMessage>);
#pragma GCC diagnostic pop

using library_tests::Bytes;
using library_tests::expectedArgument;
using library_tests::fromHex;
using library_tests::MessageMaker;
using library_tests::oscString;
using library_tests::sameArgument;
using osc::ArgumentView;
using osc::ErrorCode;
using osc::OSCArg;
using osc::OSCMessage;

// Unwraps a read that should have given a message. EXPECT_TRUE records a failure with its error
// text but does not stop, and std::get throws if the packet was read as a bundle. The view handed
// back points into the packet's bytes, not into the Result, so the caller may pass a temporary
// Result but must keep the packet itself alive while it uses the view.
osc::MessageView messageOf(const osc::Result<osc::PacketView>& read) {
    EXPECT_TRUE(read.ok()) << osc::describe(read.error().Code) << " at " << read.error().Offset;
    return std::get<osc::MessageView>(read.value());
}

std::vector<ArgumentView> argumentsOf(const osc::MessageView& message) {
    return {message.begin(), message.end()};
}

// Checks the alternative held before taking it. On a mismatch the test is marked failed with the
// tag, and T{} is returned instead of letting std::get throw, so the remaining arguments are still
// compared.
template <class T>
T valueOf(const ArgumentView& argument) {
    EXPECT_TRUE(std::holds_alternative<T>(argument.Value)) << "tag " << argument.Tag;
    return std::holds_alternative<T>(argument.Value) ? std::get<T>(argument.Value) : T{};
}

// Copies the blob out of the packet into a vector, because std::span has no == to compare it with
// the expected bytes. A value that is no blob gives an empty vector after valueOf has recorded the
// failure.
std::vector<std::uint8_t> blobOf(const ArgumentView& argument) {
    const auto data = valueOf<std::span<const std::uint8_t>>(argument);
    return {data.begin(), data.end()};
}

TEST(Reader, ReadsTheWorkedExample) {
    // 48 bytes in all: the address takes 12 (9 characters and 3 zeros), the tags 8, then -2, 0.25
    // and "hi" take 4 each, the blob 8 (its size, 3 bytes and 1 of padding) and the 64-bit 1
    // another 8. "T" has a tag but no bytes, so "hi" is followed directly by the blob's size.
    const auto packet = fromHex(
        "2f 6d 69 78 2f 63 68 2f 33 00 00 00 2c 69 66 73 54 62 68 00 ff ff ff fe 3e 80 00 00 "
        "68 69 00 00 00 00 00 03 01 02 03 00 00 00 00 00 00 00 00 01");
    const auto message = messageOf(osc::readPacket(packet));
    EXPECT_EQ(message.address(), "/mix/ch/3");
    EXPECT_EQ(message.typeTags(), "ifsTbh");
    const auto args = argumentsOf(message);
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(valueOf<std::int32_t>(args[0]), -2);
    EXPECT_EQ(valueOf<float>(args[1]), 0.25f);
    EXPECT_EQ(valueOf<std::string_view>(args[2]), "hi");
    EXPECT_EQ(valueOf<bool>(args[3]), true);
    EXPECT_EQ(blobOf(args[4]), (Bytes{1, 2, 3}));
    EXPECT_EQ(valueOf<std::int64_t>(args[5]), 1);
}

TEST(Reader, ReadsEveryTagInCommonUse) {
    const auto packet = fromHex(oscString("/all") + oscString(",ifsbhtdScrmTFNI[i[]]") +
                                "00 00 00 07  c0 00 00 00  61 00 00 00  00 00 00 04 0a 0b 0c 0d "
                                "ff ff ff ff ff ff ff fe  00 00 00 02 80 00 00 00 "
                                "40 09 21 fb 54 44 2d 18  73 79 6d 62 6f 6c 00 00  00 00 00 41 "
                                "01 02 03 04  00 90 3c 7f  ff ff ff ff");
    const auto message = messageOf(osc::readPacket(packet));
    EXPECT_EQ(message.address(), "/all");
    const auto args = argumentsOf(message);
    // Brackets count as arguments of their own: the array "[i[]]" gives five entries, at 15 to 19,
    // not one nested value.
    ASSERT_EQ(args.size(), 20u);
    EXPECT_EQ(valueOf<std::int32_t>(args[0]), 7);
    EXPECT_EQ(valueOf<float>(args[1]), -2.0f);
    EXPECT_EQ(valueOf<std::string_view>(args[2]), "a");
    EXPECT_EQ(blobOf(args[3]), (Bytes{10, 11, 12, 13}));
    EXPECT_EQ(valueOf<std::int64_t>(args[4]), -2);
    EXPECT_EQ(valueOf<osc::TimeTag>(args[5]).Ntp, 0x0000'0002'8000'0000U);
    EXPECT_EQ(valueOf<double>(args[6]), 3.141592653589793);
    // "S" and "c" hold the same types as "s" and "i", a string_view and an int32_t, so the type of
    // the value cannot tell them apart and the tag is checked as well.
    EXPECT_EQ(args[7].Tag, 'S');
    EXPECT_EQ(valueOf<std::string_view>(args[7]), "symbol");
    EXPECT_EQ(args[8].Tag, 'c');
    EXPECT_EQ(valueOf<std::int32_t>(args[8]), 'A');
    EXPECT_EQ(valueOf<osc::OSCColor>(args[9]), (osc::OSCColor{1, 2, 3, 4}));
    EXPECT_EQ(valueOf<osc::MidiMessage>(args[10]), (osc::MidiMessage{0, 0x90, 0x3c, 0x7f}));
    EXPECT_EQ(valueOf<bool>(args[11]), true);
    EXPECT_EQ(valueOf<bool>(args[12]), false);
    const std::string_view dataless = "NI[";
    for (std::size_t i = 0; i < dataless.size(); ++i) {
        EXPECT_EQ(args[13 + i].Tag, dataless[i]);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(args[13 + i].Value));
    }
    EXPECT_EQ(valueOf<std::int32_t>(args[16]), -1);
    EXPECT_EQ(std::string({args[17].Tag, args[18].Tag, args[19].Tag}), "[]]");
    // The view counts what iterating gives, and -> reads where * does.
    EXPECT_EQ(message.size(), args.size());
    EXPECT_EQ(std::distance(message.begin(), message.end()), static_cast<std::ptrdiff_t>(args.size()));
    std::size_t at = 0;
    for (auto it = message.begin(); it != message.end(); ++it, ++at) {
        EXPECT_EQ(it->Tag, args[at].Tag);
        EXPECT_EQ(it->asString(), args[at].asString());
        EXPECT_EQ(it->asInt64(), args[at].asInt64());
    }
}

// The names of the typed accessors that give a value for `argument`: one
// for each letter (two letters share asString and asBool), none for the
// letters without data. Read and owning arguments alike.
template <class Argument>
std::string answering(const Argument& argument) {
    // Each accessor that answers adds its name and a space, so an argument that two of them
    // answered for would give "asInt32 asChar " and fail against a single expected name. An empty
    // string means that none answered.
    std::string names;
    const auto add = [&](const char* name, bool answers) { names += answers ? std::string(name) + " " : ""; };
    add("asInt32", argument.asInt32().has_value());
    add("asInt64", argument.asInt64().has_value());
    add("asFloat32", argument.asFloat32().has_value());
    add("asFloat64", argument.asFloat64().has_value());
    add("asString", argument.asString().has_value());
    add("asBlob", argument.asBlob().has_value());
    add("asTimeTag", argument.asTimeTag().has_value());
    add("asChar", argument.asChar().has_value());
    add("asColor", argument.asColor().has_value());
    add("asMidi", argument.asMidi().has_value());
    add("asBool", argument.asBool().has_value());
    return names;
}

TEST(Reader, TypedAccessAnswersForItsOwnLettersOnly) {
    const auto packet = fromHex(oscString("/all") + oscString(",ifsbhtdScrmTFNI[]") +
                                "00 00 00 07  c0 00 00 00  61 00 00 00  00 00 00 01 0a 00 00 00 "
                                "ff ff ff ff ff ff ff fe  00 00 00 02 80 00 00 00 "
                                "40 09 21 fb 54 44 2d 18  73 00 00 00  00 00 00 41 "
                                "01 02 03 04  00 90 3c 7f");
    const auto read = osc::readPacket(packet);
    const auto message = messageOf(read);
    const std::vector<std::string> expected = {
        "asInt32 ",   "asFloat32 ", "asString ", "asBlob ",  "asInt64 ", "asTimeTag ",
        "asFloat64 ", "asString ",  "asChar ",   "asColor ", "asMidi ",  "asBool ",
        "asBool ",    "",           "",          "",         ""};
    const auto args = argumentsOf(message);
    const auto owned = osc::toMessage(message);
    // Both sizes are asserted before the loop, since one index runs over args, owned.Args and
    // expected together and a shorter one would be read past its end.
    ASSERT_EQ(args.size(), expected.size());
    ASSERT_EQ(owned.Args.size(), expected.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        EXPECT_EQ(answering(args[i]), expected[i]) << args[i].Tag;
        EXPECT_EQ(answering(owned.Args[i]), expected[i]) << owned.Args[i].Tag;
        EXPECT_EQ(owned.Args[i].Tag, args[i].Tag);
    }
    EXPECT_EQ(owned.Address, "/all");
    // The values are taken in turn from the views and from the owning message, so the accessors of
    // both kinds are checked for what they return and not just for whether they answer.
    EXPECT_EQ(args[0].asInt32(), 7);
    EXPECT_EQ(args[1].asFloat32(), -2.0f);
    EXPECT_EQ(owned.Args[2].asString(), "a");
    EXPECT_EQ(Bytes(args[3].asBlob()->begin(), args[3].asBlob()->end()), Bytes{10});
    EXPECT_EQ(owned.Args[4].asInt64(), -2);
    EXPECT_EQ(args[5].asTimeTag(), osc::TimeTag{0x0000'0002'8000'0000U});
    EXPECT_EQ(owned.Args[6].asFloat64(), 3.141592653589793);
    EXPECT_EQ(args[7].asString(), "s");
    EXPECT_EQ(owned.Args[8].asChar(), U'A');
    EXPECT_EQ(args[9].asColor(), (osc::OSCColor{1, 2, 3, 4}));
    EXPECT_EQ(owned.Args[10].asMidi(), (osc::MidiMessage{0, 0x90, 0x3c, 0x7f}));
    EXPECT_EQ(args[11].asBool(), true);
    EXPECT_EQ(owned.Args[12].asBool(), false);
}

TEST(Reader, AnyAddressByDefaultASlashOnRequest) {
    const auto noSlash = fromHex(oscString("mixer") + oscString(","));
    EXPECT_EQ(messageOf(osc::readPacket(noSlash)).address(), "mixer");
    const auto slashed = fromHex(oscString("/mixer") + oscString(","));
    // The limits are the nesting depth and whether an address must begin with a slash. Only the
    // accepted case is here; the addresses refused under the same setting are in the table of
    // malformed packets.
    EXPECT_EQ(messageOf(osc::readPacket(slashed, {8, true})).address(), "/mixer");
}

// These texts end in a space so that they can be joined with more hex; fromHex skips spaces. They
// are built at start-up in the order they are defined, so they have to stay above the table of
// malformed packets, which is put together from them.
const std::string bundleHead = "23 62 75 6e 64 6c 65 00 ";  // "#bundle"
const std::string immediately = "00 00 00 00 00 00 00 01 ";

TEST(Reader, ReadsNestedBundlesInOrder) {
    // The sizes written into the packet have to match these texts. "/a", ",i" and the number take
    // 4 bytes each, 12 or 0c. The inner bundle adds 8 for its head, 8 for its time and 4 for a
    // size, which makes 32 or 20 in hex.
    const std::string first = oscString("/a") + oscString(",i") + "00 00 00 01";            // 12 bytes
    const std::string inner = bundleHead + "00 00 00 03 00 00 00 00 00 00 00 0c " + first;  // 32 bytes
    const std::string second = oscString("/b") + oscString(",");                            // 8 bytes
    const auto packet = fromHex(bundleHead + immediately + "00 00 00 0c " + first + "00 00 00 20 " + inner +
                                "00 00 00 08 " + second);
    const auto read = osc::readPacket(packet);
    ASSERT_TRUE(read.ok()) << osc::describe(read.error().Code) << " at " << read.error().Offset;
    // A reference into the Result, so read has to stay a named variable for as long as bundle is
    // used.
    const auto& bundle = std::get<osc::BundleView>(read.value());
    EXPECT_EQ(bundle.time(), osc::TimeTag::immediately());
    std::vector<osc::PacketView> elements(bundle.begin(), bundle.end());
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(std::get<osc::MessageView>(elements[0]).address(), "/a");
    const auto& nested = std::get<osc::BundleView>(elements[1]);
    EXPECT_EQ(nested.time().Ntp, 0x0000'0003'0000'0000U);
    ASSERT_EQ(std::distance(nested.begin(), nested.end()), 1);
    const auto nestedMessage = std::get<osc::MessageView>(*nested.begin());
    EXPECT_EQ(valueOf<std::int32_t>(*nestedMessage.begin()), 1);
    EXPECT_EQ(std::get<osc::MessageView>(elements[2]).address(), "/b");
    // A message whose type tags are a lone comma has no arguments, and iterating it ends where it
    // begins.
    EXPECT_EQ(std::get<osc::MessageView>(elements[2]).begin(), std::get<osc::MessageView>(elements[2]).end());
}

TEST(Reader, ReadsAnEmptyBundleAndAMessageWithEmptyTexts) {
    const auto bundle = fromHex(bundleHead + immediately);
    const auto read = osc::readPacket(bundle);
    ASSERT_TRUE(read.ok());
    const auto& view = std::get<osc::BundleView>(read.value());
    EXPECT_EQ(view.begin(), view.end());

    // An empty text still takes four bytes, its ending zero and three of padding. The first word
    // is therefore a whole address and the last a whole string argument.
    const auto emptyTexts = fromHex("00000000 2c730000 00000000");
    const auto message = messageOf(osc::readPacket(emptyTexts));
    EXPECT_EQ(message.address(), "");
    EXPECT_EQ(valueOf<std::string_view>(*message.begin()), "");
}

// A row of the table: a packet as hex, the limits to read it with, and the one error it must give.
// Most rows leave the two limits at their defaults.
struct Malformed {
    // Also becomes part of the test's name, with each character that is not a letter or digit
    // turned into "_". Two rows whose names differ only in such characters would clash.
    const char* name;
    std::string bytes;
    ErrorCode code;
    // Counted from the start of the whole packet, also for a fault inside a bundle. An element's
    // bytes begin at 20, after 8 of head, 8 of time and 4 of size; with a 4-byte address its tags
    // begin at 24, so the "x" in ",x" is at 25.
    std::size_t offset;
    // How many bundles may enclose one another, the outermost included: 1 takes a bundle but
    // refuses one inside it, at offset 20, and 0 refuses the packet's own bundle at offset 0.
    std::size_t maxBundleDepth = 8;
    bool requireSlash = false;
};

// With this address the tag text begins at 4, its first letter is at 5, and the data of a message
// with up to two tags begins at 8. The offsets in the table rest on this.
const std::string address = oscString("/a");  // 4 bytes
const std::string element = oscString("/a") + oscString(",");

// One packet per kind of fault, with where the fault starts.
const Malformed malformed[] = {
    {"empty packet", "", ErrorCode::truncated, 0},
    {"address without its zero byte", "2f 61 62 63", ErrorCode::unterminatedString, 0},
    {"address padding cut short", "2f 61 62 63 00", ErrorCode::truncated, 0},
    {"address padding not zero", "2f 61 00 01 2c 00 00 00", ErrorCode::nonZeroPadding, 3},
    {"no type tags at all", address, ErrorCode::missingTypeTags, 4},
    {"type tags without the comma", address + "69 00 00 00 00 00 00 01", ErrorCode::missingTypeTags, 4},
    {"type tags without their zero byte", address + "2c 69 69 69", ErrorCode::unterminatedString, 4},
    {"unknown tag", address + "2c 69 78 00 00 00 00 01", ErrorCode::unknownTag, 6},
    {"32-bit atom cut short", address + oscString(",i") + "00 00", ErrorCode::truncated, 8},
    {"32-bit atom one byte short at the end", address + oscString(",i") + "00 00 00", ErrorCode::truncated,
     8},
    {"32-bit atom one byte short before a string", address + oscString(",is") + "00 00 00",
     ErrorCode::truncated, 8},
    {"64-bit atom one byte short", address + oscString(",t") + "00 00 00 00 00 00 00", ErrorCode::truncated,
     8},
    {"64-bit atom cut short", address + oscString(",d") + "00 00 00 00", ErrorCode::truncated, 8},
    {"data missing after the first atom", address + oscString(",ff") + "00 00 00 00", ErrorCode::truncated,
     12},
    {"string argument without its zero byte", address + oscString(",s") + "61 62 63 64",
     ErrorCode::unterminatedString, 8},
    {"string argument padding not zero", address + oscString(",s") + "61 00 00 07", ErrorCode::nonZeroPadding,
     11},
    {"blob size past the end", address + oscString(",b") + "00 00 00 05 01 02 03 04", ErrorCode::sizePastEnd,
     8},
    {"negative blob size", address + oscString(",b") + "ff ff ff fc", ErrorCode::sizePastEnd, 8},
    {"blob size field cut short", address + oscString(",b") + "00 00", ErrorCode::truncated, 8},
    {"blob padding cut short", address + oscString(",b") + "00 00 00 03 01 02 03", ErrorCode::truncated, 8},
    {"blob padding not zero", address + oscString(",b") + "00 00 00 03 01 02 03 09",
     ErrorCode::nonZeroPadding, 15},
    {"array closed but never opened", address + oscString(",i]") + "00 00 00 01", ErrorCode::unbalancedArray,
     6},
    {"array opened but never closed", address + oscString(",[[i]") + "00 00 00 01",
     ErrorCode::unbalancedArray, 5},
    {"array opened again after one closed, never closed", address + oscString(",[][i") + "00 00 00 01",
     ErrorCode::unbalancedArray, 7},
    {"bytes after the last argument", address + oscString(",i") + "00 00 00 01 00 00 00 02",
     ErrorCode::trailingBytes, 12},
    {"data with no tag to call for it", address + oscString(",") + "00 00 00 01", ErrorCode::trailingBytes,
     8},
    {"bundle without its time tag", bundleHead + "00 00 00 00", ErrorCode::truncated, 8},
    {"bundle header alone", bundleHead, ErrorCode::truncated, 8},
    {"bundle element size cut short", bundleHead + immediately + "00 00", ErrorCode::truncated, 16},
    {"bundle element size not a multiple of 4", bundleHead + immediately + "00 00 00 07 " + element,
     ErrorCode::elementSizeNotMultipleOf4, 16},
    {"bundle element size past the end", bundleHead + immediately + "00 00 00 0c " + element,
     ErrorCode::elementSizePastEnd, 16},
    {"empty bundle element", bundleHead + immediately + "00 00 00 00", ErrorCode::truncated, 20},
    {"fault inside a bundle element", bundleHead + immediately + "00 00 00 08 " + address + "2c 78 00 00",
     ErrorCode::unknownTag, 25},
    {"bytes after a bundle element", bundleHead + immediately + "00 00 00 08 " + element + "00 00 00",
     ErrorCode::truncated, 28},
    {"bundle in a bundle past the limit",
     bundleHead + immediately + "00 00 00 10 " + bundleHead + immediately, ErrorCode::nestingTooDeep, 20, 1},
    {"bundle where no bundle is allowed", bundleHead + immediately, ErrorCode::nestingTooDeep, 0, 0},
    {"address without a slash, refused on request", oscString("a") + oscString(","),
     ErrorCode::addressWithoutSlash, 0, 8, true},
    {"empty address, refused on request", oscString("") + oscString(","), ErrorCode::addressWithoutSlash, 0,
     8, true},
    {"address without a slash in a bundle, refused on request",
     bundleHead + immediately + "00 00 00 08 " + element + " 00 00 00 08 " + oscString("b") + oscString(","),
     ErrorCode::addressWithoutSlash, 32, 8, true},
};

// GoogleTest finds this overload through the namespace of Malformed and calls it to show a
// parameter. Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const Malformed& c, std::ostream* out) {
    *out << c.name;
}

class MalformedPacket : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedPacket, IsRefusedWithItsErrorAndOffset) {
    const auto& c = GetParam();
    const auto bytes = fromHex(c.bytes);
    const auto read = osc::readPacket(bytes, {c.maxBundleDepth, c.requireSlash});
    // Stops here if the packet was read after all, since the next line asks for an error that a
    // successful result does not have.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), (osc::Error{c.code, c.offset}))
        << osc::describe(read.error().Code) << " at " << read.error().Offset;
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, and the names
// must be unique. The cast to unsigned char is needed because std::isalnum is undefined for
// negative values, which a plain char can hold.
INSTANTIATE_TEST_SUITE_P(Table, MalformedPacket, testing::ValuesIn(malformed), [](const auto& info) {
    std::string name;
    for (const char c : std::string(info.param.name)) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
});

TEST(Reader, BundlesNestUpToTheCallersLimit) {
    std::string packet = element;
    // Wraps the packet in one more bundle each round. Each wrapping adds 20 bytes, so the packet
    // grows from 8 to 28, 48 and 68. The size is written into the last byte of its field alone,
    // which holds as long as the wrapped packet stays under 256 bytes.
    for (int depth = 1; depth <= 3; ++depth) {
        const auto size = fromHex(packet).size();
        packet = bundleHead + immediately +
                 library_tests::hex(Bytes{0, 0, 0, static_cast<std::uint8_t>(size)}) + " " + packet;
    }
    const auto bytes = fromHex(packet);
    EXPECT_TRUE(osc::readPacket(bytes, {3}).ok());
    // Each bundle's element begins 20 bytes after the bundle itself, so the three start at 0, 20
    // and 40. With a limit of 2 the third one is refused, at its own first byte.
    EXPECT_EQ(osc::readPacket(bytes, {2}).error(), (osc::Error{ErrorCode::nestingTooDeep, 40}));
}

Bytes toBytesQuietly(const OSCMessage& message) {
    // The buffer gets exactly the size that packetSize states and starts out as zeros. The result
    // of encodeInto is dropped on purpose, as the callers pass messages with faults and look only
    // at the bytes.
    Bytes bytes(osc::packetSize(message));
    static_cast<void>(osc::encodeInto(message, bytes));
    return bytes;
}

// The encoder keeps the letter of an argument whose data it leaves out, so
// its packet calls for data that is not there.
TEST(Reader, RefusesWhatTheEncoderLeftDataOutOf) {
    struct Case {
        const char* name;
        OSCMessage message;
        osc::Error error;
    };
    // The address and the tags take 4 bytes each, so data left out of the first argument shows as
    // truncated at 8, while a letter the reader does not know is reported where it stands, at 5.
    // The two-letter type writes both letters into the tags but no data for either.
    const Case cases[] = {
        {"mismatched last argument", {"/a", {{std::string("x"), "i"}}}, {ErrorCode::truncated, 8}},
        {"letter outside the table", {"/a", {{std::int32_t{1}, "x"}}}, {ErrorCode::unknownTag, 5}},
        {"two-letter type", {"/a", {{std::int32_t{1}, "ii"}}}, {ErrorCode::truncated, 8}},
        {"colour letter without a colour", {"/a", {{1.0f, "r"}}}, {ErrorCode::truncated, 8}},
        // The next argument's data is read in place of the missing one, and the
        // packet comes out one atom short.
        {"mismatch before an argument", {"/a", {{true, "i"}, {1.0f, "f"}}}, {ErrorCode::truncated, 12}},
    };
    for (const auto& c : cases) {
        const auto bytes = toBytesQuietly(c.message);
        const auto read = osc::readPacket(bytes);
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.error(), c.error) << c.name;
    }
}

// Packets of the encoder that read, or fail, otherwise than the message they
// came from would suggest.
TEST(Reader, ReadsTheEncodersCornerCasesAsTheirBytesSay) {
    // An empty type text (reported by the encoder) adds no tag and no data:
    // the message reads with one argument fewer.
    const auto noType = toBytesQuietly({"/a", {{std::int32_t{1}, ""}, {std::int32_t{2}, "i"}}});
    EXPECT_EQ(messageOf(osc::readPacket(noType)).typeTags(), "i");
    // A zero byte inside a text ends it for every reader; what follows is padding that is not zero.
    const auto innerZero = osc::OSCMessage{"/a", {{std::string("a\0b", 3), "s"}}}.ToBytes();
    // The string begins at 8 with "a", its zero byte is at 9, and the "b" at 10 is the first byte
    // of what should be padding. The length of 3 given to std::string is needed; without it the
    // text would end at the zero.
    EXPECT_EQ(osc::readPacket(innerZero).error(), (osc::Error{ErrorCode::nonZeroPadding, 10}));
    // The address "#bundle" is taken for a bundle.
    const auto bundleAddress = osc::OSCMessage{"#bundle", {}}.ToBytes();
    // "#bundle" with its zero byte fills the first 8 bytes exactly as a bundle's head does. What
    // follows is the empty tag text of 4 bytes, too short for the 8 of a time tag.
    EXPECT_EQ(osc::readPacket(bundleAddress).error(), (osc::Error{ErrorCode::truncated, 8}));
}

TEST(Reader, ReadsBackRandomMessagesOfEveryEncodedLetter) {
    // The fixed seed gives the same messages on each run, so the round and argument number in a
    // failure are enough to find it again.
    MessageMaker maker(15);
    for (int round = 0; round < 2000; ++round) {
        const auto message = maker.message();
        testing::internal::CaptureStdout();
        const auto bytes = message.ToBytes();
        // Nothing may have been printed while encoding: a message that the encoder complains about
        // would not be expected to read back whole. The capture is ended here before the other
        // checks, as GoogleTest allows only one capture of stdout at a time.
        ASSERT_EQ(testing::internal::GetCapturedStdout(), "");
        const auto view = messageOf(osc::readPacket(bytes));
        ASSERT_EQ(view.address(), message.Address);
        const auto args = argumentsOf(view);
        ASSERT_EQ(args.size(), message.Args.size());
        for (std::size_t i = 0; i < args.size(); ++i) {
            ASSERT_TRUE(sameArgument(args[i], expectedArgument(message.Args[i])))
                << "round " << round << " argument " << i << " tag " << args[i].Tag;
        }
    }
}

// readPacket, which reads a message's head as one mask and texts sixteen
// and eight bytes a step, and its plain form, four bytes a step, give the
// same result: the same fault and offset, or the same views, a bundle's
// elements and theirs included.
void expectSameViews(const osc::PacketView& quick, const osc::PacketView& plain, const std::string& what) {
    // Checked first, so that the std::get calls on the plain result below cannot throw. An ASSERT
    // leaves only the function it stands in, which must return void; after a failure in one
    // element the caller's loop still goes on to the next.
    ASSERT_EQ(quick.index(), plain.index()) << what;
    if (const auto* message = std::get_if<osc::MessageView>(&quick)) {
        const auto& other = std::get<osc::MessageView>(plain);
        // Compares addresses in memory, not just characters: both views must point at the same
        // place in the same packet. An equal text found elsewhere in the packet would fail here.
        ASSERT_EQ(message->address().data(), other.address().data()) << what;
        ASSERT_EQ(message->address().size(), other.address().size()) << what;
        ASSERT_EQ(message->typeTags().data(), other.typeTags().data()) << what;
        ASSERT_EQ(message->typeTags().size(), other.typeTags().size()) << what;
        ASSERT_TRUE(message->begin() == other.begin()) << what;
        const auto args = argumentsOf(*message);
        const auto otherArgs = argumentsOf(other);
        ASSERT_EQ(args.size(), otherArgs.size()) << what;
        for (std::size_t i = 0; i < args.size(); ++i) {
            ASSERT_TRUE(sameArgument(args[i], otherArgs[i])) << what << " argument " << i;
        }
        return;
    }
    const auto& bundle = std::get<osc::BundleView>(quick);
    const auto& other = std::get<osc::BundleView>(plain);
    ASSERT_EQ(bundle.time(), other.time()) << what;
    const std::vector<osc::PacketView> elements(bundle.begin(), bundle.end());
    const std::vector<osc::PacketView> otherElements(other.begin(), other.end());
    ASSERT_EQ(elements.size(), otherElements.size()) << what;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // Recurses into nested bundles and adds the element's number to the text, so that a
        // failure reads as a path such as "cut to 60, element 1, element 0".
        expectSameViews(elements[i], otherElements[i], what + ", element " + std::to_string(i));
    }
}

void expectSameAsPlainForm(const Bytes& bytes, osc::ReadLimits limits, const std::string& what) {
    // Both forms read the very same vector. Reading a copy in one of them would make the pointer
    // comparisons of expectSameViews fail even for equal results.
    const auto quick = osc::readPacket(bytes, limits);
    const auto plain = osc::reading::readPacketPlain(bytes, limits);
    ASSERT_EQ(quick.ok(), plain.ok()) << what;
    if (!quick.ok()) {
        ASSERT_EQ(quick.error(), plain.error()) << what;
        return;
    }
    expectSameViews(quick.value(), plain.value(), what);
}

// A bundle of `elements`, each given its size.
Bytes bundleOf(const std::vector<Bytes>& elements) {
    Bytes bundle = fromHex("23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 01");
    for (const auto& element : elements) {
        const auto size = static_cast<std::uint32_t>(element.size());
        // The size goes in with its highest byte first, so an element of 12 bytes is preceded by
        // 00 00 00 0c. No padding is added: an element whose length is not a multiple of 4 would
        // make a bundle that the reader refuses.
        bundle.insert(bundle.end(),
                      {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                       static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
        bundle.insert(bundle.end(), element.begin(), element.end());
    }
    return bundle;
}

TEST(Reader, TheWideTextStepsAgreeWithThePlainForm) {
    for (const auto& c : malformed) {
        expectSameAsPlainForm(fromHex(c.bytes), {c.maxBundleDepth, c.requireSlash}, c.name);
    }
    // Random messages of every letter the encoder writes and of texts and
    // blobs of every length up to past two sixteen-byte steps, each cut short
    // at every size and with every byte set in turn to a zero, a "," and a
    // non-zero byte.
    MessageMaker maker(21);
    std::vector<Bytes> packets;
    // These fill the indexes 0 to 149, on which the loops that build bundles rely. The captured
    // output is thrown away here; only the bytes matter.
    for (int round = 0; round < 150; ++round) {
        testing::internal::CaptureStdout();
        packets.push_back(maker.message().ToBytes());
        testing::internal::GetCapturedStdout();
    }
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string text(length, 'x');
        // Each length adds two packets, the text at 150 + 2 * length and the blob at 151 + 2 *
        // length. The argument after the text or blob makes a step of the wrong size show, since
        // it would then be read from the wrong place.
        packets.push_back(OSCMessage{"/" + text, {{text, "s"}, {std::int32_t{1}, "i"}}}.ToBytes());
        packets.push_back(
            OSCMessage{"/b", {{std::vector<std::uint8_t>(length, 7), "b"}, {std::string("z"), "s"}}}
                .ToBytes());
    }
    // Bundles of such messages, the head of each element read as the
    // message's is, and a bundle nested in one.
    const std::size_t made = packets.size();
    // Pairs of random messages, 0 and 1, 3 and 4, up to 36 and 37. bundleOf has copied its
    // elements into a new packet before push_back can move the vector's storage.
    for (std::size_t first = 0; first + 2 < 40; first += 3) {
        packets.push_back(bundleOf({packets[first], packets[first + 1]}));
    }
    // The bound is the count from before any bundle was added; packets.size() would grow along and
    // let the bundles made here be wrapped again. The step of 5 is odd, so the pairs begin by
    // turns with a text and a blob: 150 and 151, then 155 and 156.
    for (std::size_t first = 150; first + 1 < made; first += 5) {  // the texts of every length
        packets.push_back(bundleOf({packets[first], packets[first + 1]}));
    }
    packets.push_back(bundleOf({packets[3], bundleOf({packets[4]}), packets[5]}));
    // Arrays, closed and not, after a message without them.
    const auto arrays = fromHex(oscString("/mixer/fader1") + oscString(",f[i]") + "3f 40 00 00 00 00 00 01");
    // The bundle made with this message is meant to fail, in its second element and after the
    // first has been read; both forms must then report the same fault at the same offset.
    const auto unclosed = fromHex(oscString("/mixer/fader1") + oscString(",[f") + "3f 40 00 00");
    packets.push_back(bundleOf({packets[6], arrays, packets[7]}));
    packets.push_back(bundleOf({packets[6], unclosed, packets[7]}));
    for (const auto& packet : packets) {
        for (const bool requireSlash : {false, true}) {
            const osc::ReadLimits limits{8, requireSlash};
            // Runs up to and including the full size, so the last round reads the packet
            // unchanged.
            for (std::size_t size = 0; size <= packet.size(); ++size) {
                // Copies the part that is kept into a vector of just that size. With a shorter
                // span over the whole packet, the bytes cut off would still be there for a wide
                // step to pick up.
                expectSameAsPlainForm(Bytes(packet.begin(), packet.begin() + static_cast<long>(size)), limits,
                                      "cut to " + std::to_string(size));
            }
            for (std::size_t at = 0; at < packet.size(); ++at) {
                // Where the byte falls decides what it spoils: a zero can end a text early, a
                // letter can take the place of an ending zero or of padding, and 0xff as the first
                // byte of a size makes it negative as a signed number.
                for (const std::uint8_t byte : {0x00, 0x2c, 0x41, 0xff}) {
                    auto changed = packet;
                    changed[at] = byte;
                    expectSameAsPlainForm(changed, limits, "byte " + std::to_string(at) + " set");
                }
            }
        }
    }
}

// The head's mask of zero bytes, one bit a byte, is the same from SSE2's
// sixteen-byte compares and from the eight-byte form of other machines,
// for every size from 16 on: bytes zero one in three, and nothing past the
// size's bytes set.
TEST(Reader, TheHeadMaskIsTheSameInBothForms) {
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        Bytes bytes(48);
        for (auto& byte : bytes) {
            byte = random() % 3 == 0 ? 0 : static_cast<std::uint8_t>(1 + random() % 255);
        }
        // The bytes past size stay in the buffer, about a third of them zero, so a form that
        // forgets to mask them out is caught. With size 20 and zeros at 3 and 25, only bit 3 may
        // be set.
        for (std::size_t size = 16; size <= bytes.size(); ++size) {
            std::uint64_t expected = 0;
            // The mask covers at most the first 32 bytes, so for the sizes from 33 to 48 it must
            // stay the same as for 32.
            for (std::size_t at = 0; at < std::min<std::size_t>(size, 32); ++at) {
                // Widened to 64 bits before the shift; a bool would be shifted as an int, where
                // bit 31 is the sign.
                expected |= std::uint64_t{bytes[at] == 0} << at;
            }
            ASSERT_EQ(osc::reading::headZeroMask(bytes.data(), size), expected) << size;
            ASSERT_EQ(osc::reading::headZeroMaskWords(bytes.data(), size), expected) << size;
        }
    }
}

// The iteration's step over a checked text, by the last byte of each word,
// and its plain form agree on texts of every length around a word.
TEST(Reader, TheTextStepAgreesWithThePlainForm) {
    for (std::size_t length = 0; length <= 17; ++length) {
        std::string text(length, 'x');
        // Eight bytes of 0xff follow the text. Zeros there could hide a step that runs past the
        // end of the text, as it would find a place to stop all the same.
        std::vector<std::uint8_t> bytes(osc::wire::stringSize(length) + 8, 0xff);
        osc::wire::putString(bytes.data(), text);
        // The two sides of a word boundary matter most: 3 characters and their zero fill one word,
        // giving 4, while 4 characters need a second word for the zero, giving 8.
        EXPECT_EQ(osc::reading::checkedStringSizeAt(bytes.data()), osc::wire::stringSize(length)) << length;
        EXPECT_EQ(osc::reading::checkedStringSizePlainAt(bytes.data()), osc::wire::stringSize(length))
            << length;
    }
}

TEST(TimeTag, ConvertsToAndFromTheSystemClock) {
    using namespace std::chrono;
    // 1970-01-01 is 2,208,988,800 s after the NTP epoch; half a second is 2^31.
    const auto unixEpochAndAHalf = system_clock::time_point{} + milliseconds(500);
    EXPECT_EQ(osc::TimeTag::fromTimePoint(unixEpochAndAHalf).Ntp,
              (std::uint64_t{2'208'988'800} << 32) | (1U << 31));
    // A nanosecond is a little over four steps of the 32-bit fraction, so it can survive the way
    // there and back. The negative one lies before 1970, in second 2,208,988,799 with a fraction
    // close to full, where rounding towards zero would pick the wrong second.
    for (const auto sinceEpoch : {nanoseconds(1), nanoseconds(1'734'000'000'123'456'789), nanoseconds(-1)}) {
        // Cut to the clock's own tick first, since system_clock may be coarser than a nanosecond;
        // on such a clock the single nanosecond becomes zero and the comparison still holds.
        const auto time = system_clock::time_point{duration_cast<system_clock::duration>(sinceEpoch)};
        EXPECT_EQ(osc::TimeTag::fromTimePoint(time).toTimePoint(), time);
    }
    // One second past the 1970 count with an empty fraction, which checks toTimePoint against a
    // known time and not just against fromTimePoint.
    EXPECT_EQ(osc::TimeTag{std::uint64_t{2'208'988'801} << 32}.toTimePoint(),
              system_clock::time_point{seconds(1)});
}

}  // namespace
