// The packet writer: every letter and bundles nested in one pass, golden
// bytes written out by hand; every fault a result with its offset and the
// size needed, and nothing written past the buffer's end.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "library_support.h"
#include "osc/writer.h"
#include "packet_bytes.h"

namespace {

using library_tests::fromHex;
using library_tests::hex;
using library_tests::oscString;
using osc::Error;
using osc::ErrorCode;
using osc::PacketWriter;

// Scripts of writer calls run against fixed buffers, and what close() returns is compared as hex
// text with packets spelled out by hand. Two scripts, a message of many argument kinds and a
// bundle inside a bundle, serve both the golden comparisons and the run over shortened buffers; a
// table pairs each misuse with the Error it must leave. A fault is kept in the writer, so a script
// chains on regardless and close() delivers either the packet or the first fault. After close()
// the same writer starts a new packet at the front of its buffer, which two tests rely on.
const std::uint8_t threeBytes[] = {1, 2, 3};

// Every letter, and arrays nested, after openMessage with the given hint
// (none when SIZE_MAX): 22 type tags, so that the tags outgrow their first
// room twice when no hint is given.
void writeEveryLetter(PacketWriter& writer, std::size_t hint) {
    // SIZE_MAX only picks the overload without a hint; it is never passed on as a count.
    if (hint == SIZE_MAX) {
        writer.openMessage("/every");
    } else {
        writer.openMessage("/every", hint);
    }
    // The order here must match the tags and data in everyLetterHex. The inner array is left
    // empty, so that "[" directly before "]" is covered too.
    writer.int32(-7)
        .float32(-0.0f)
        .string("text")
        .blob(threeBytes)
        .int64(INT64_MIN)
        .timeTag(osc::TimeTag{0x0000'0001'0000'0002})
        .float64(0.1)
        .symbol("sym")
        .character(U'A')
        .color({1, 2, 3, 4})
        .midi({0, 0x90, 0x3c, 0x7f})
        .boolean(true)
        .boolean(false)
        .nil()
        .impulse()
        .openArray()
        .int32(5)
        .openArray()
        .closeArray()
        .closeArray();
}

const std::string everyLetterHex =
    oscString("/every") + " " + oscString(",ifsbhtdScrmTFNI[i[]]") +
    " ff ff ff f9  80 00 00 00  74 65 78 74 00 00 00 00  00 00 00 03 01 02 03 00"
    "  80 00 00 00 00 00 00 00  00 00 00 01 00 00 00 02  3f b9 99 99 99 99 99 9a"
    "  73 79 6d 00  00 00 00 41  01 02 03 04  00 90 3c 7f  00 00 00 05";

TEST(PacketWriter, WritesEveryLetterWhateverRoomItsTagsWereGiven) {
    // The round trip through fromHex evens out the spacing, so only the bytes are compared.
    const auto expected = hex(fromHex(everyLetterHex));
    // A hint may be too small, so that the tags must grow, or too large, as 100 is, so that unused
    // room must be closed up. Neither may show in the bytes.
    for (const std::size_t hint : {SIZE_MAX, std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4},
                                   std::size_t{21}, std::size_t{22}, std::size_t{100}}) {
        std::array<std::uint8_t, 256> buffer{};
        PacketWriter writer(buffer);
        writeEveryLetter(writer, hint);
        EXPECT_EQ(hex(writer.close()), expected) << "hint " << hint;
    }
}

// Around the counts where the tags' room is full: it holds 6 letters, then
// 14, then 30.
TEST(PacketWriter, ArgumentCountsAroundTheTagsRoomGiveThePlainLayout) {
    // 0 to 17 crosses the steps from 6 to 7 and from 14 to 15 letters, each time with data already
    // behind the tags.
    for (int count = 0; count <= 17; ++count) {
        std::string tags = ",";
        std::string data;
        for (int index = 0; index < count; ++index) {
            tags += 'i';
            // Only the low byte of the big-endian int32 varies, which holds because index stays
            // below 256.
            data += " 00 00 00 " + hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(index)});
        }
        // With 7 arguments this is 4 bytes of address, 12 of tags (a comma, 7 letters, zeros) and
        // 28 of data: 44. Room for 14 letters takes 16 bytes, 4 more than the tags need.
        const auto expected = fromHex(oscString("/n") + oscString(tags) + data);
        // In a roomy buffer, and in one of the packet's size, where the
        // tags' unused room must be given back for the data to fit.
        for (const std::size_t room : {std::size_t{256}, expected.size()}) {
            std::vector<std::uint8_t> buffer(room);
            PacketWriter writer(buffer);
            writer.openMessage("/n");
            for (int index = 0; index < count; ++index) {
                writer.int32(index);
            }
            EXPECT_EQ(hex(writer.close()), hex(expected)) << count << " in " << room;
        }
    }
}

// Each size counts the element after it but not its own four bytes. The inner bundle's 1c is 28: a
// header of 16, a size field of 4 and the 8 bytes of "/b". The whole packet is 80 bytes.
const std::string nestedBundleHex =
    "23 62 75 6e 64 6c 65 00  00 00 00 00 00 00 00 01"
    "  00 00 00 0c  2f 61 00 00 2c 69 00 00 00 00 00 01"
    "  00 00 00 1c  23 62 75 6e 64 6c 65 00  00 00 00 00 00 00 00 02"
    "    00 00 00 08  2f 62 00 00 2c 00 00 00"
    "  00 00 00 0c  2f 63 00 00 2c 66 00 00 3f 00 00 00";

// openBundle() without an argument gives the time tag 1, as the golden bytes show. "/c" comes
// after the inner bundle is closed, so a writer that failed to return to the outer bundle would
// put it in the wrong element.
void writeNestedBundle(PacketWriter& writer) {
    writer.openBundle()
        .openMessage("/a")
        .int32(1)
        .closeMessage()
        .openBundle(osc::TimeTag{2})
        .openMessage("/b")
        .closeMessage()
        .closeBundle()
        .openMessage("/c")
        .float32(0.5f)
        .closeMessage()
        .closeBundle();
}

TEST(PacketWriter, WritesNestedBundlesWithTheirSizesFilledIn) {
    std::array<std::uint8_t, 128> buffer{};
    PacketWriter writer(buffer);
    // This script closes everything itself, so close() has nothing left to end; the calls below
    // leave a message and two bundles open.
    writeNestedBundle(writer);
    EXPECT_EQ(hex(writer.close()), hex(fromHex(nestedBundleHex)));
    // close() closes what is still open, innermost first.
    writer.openBundle()
        .openMessage("/a")
        .int32(1)
        .closeMessage()
        .openBundle(osc::TimeTag{2})
        .openMessage("/b");
    // The outcome is the golden packet without "/c". The inner size is still 1c, which shows that
    // close() fills in the sizes of the bundles it ends, not only their contents.
    EXPECT_EQ(
        hex(writer.close()),
        hex(fromHex("23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 01 00 00 00 0c 2f 61 00 00 2c 69 00 00 "
                    "00 00 00 01 00 00 00 1c 23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 02 00 00 00 08 "
                    "2f 62 00 00 2c 00 00 00")));
}

// One row of the fault table: a script, the buffer it runs in and the one Error expected of it.
struct WriterFault {
    const char* name;
    // At least 8, since the test writes a packet of 8 bytes into the same buffer afterwards.
    std::size_t room;
    std::function<void(PacketWriter&)> write;
    // Code, offset and, for bufferTooSmall, the size needed. Offsets count in the packed layout:
    // after "/a" and one int32, a stray "]" is at 6, behind the 4 address bytes and ",i". A tag
    // that finds no room is placed at the end of the tags instead: ",iNN" needs 8 bytes where
    // ",iN" took 4, so the fault is at 8 and the packet would need 16.
    Error error;
};

// Every fault the writer keeps, with where it is and what was needed.
const WriterFault writerFaults[] = {
    {"nothing written", 64, [](PacketWriter&) {}, {ErrorCode::outOfOrder, 0}},
    {"an argument before any message", 64, [](PacketWriter& w) { w.int32(1); }, {ErrorCode::outOfOrder, 0}},
    {"a message closed that was never opened",
     64,
     [](PacketWriter& w) { w.closeMessage(); },
     {ErrorCode::outOfOrder, 0}},
    {"a bundle closed that was never opened",
     64,
     [](PacketWriter& w) { w.openMessage("/a").closeMessage().closeBundle(); },
     {ErrorCode::outOfOrder, 8}},
    {"a bundle closed while its message is open",
     64,
     [](PacketWriter& w) { w.openBundle().openMessage("/a").int32(1).closeBundle(); },
     {ErrorCode::outOfOrder, 32}},
    {"a bundle opened inside a message",
     64,
     [](PacketWriter& w) { w.openMessage("/a").int32(1).openBundle(); },
     {ErrorCode::outOfOrder, 12}},
    {"a second message at the top",
     64,
     [](PacketWriter& w) { w.openMessage("/a").closeMessage().openMessage("/b"); },
     {ErrorCode::outOfOrder, 8}},
    {"a stray ]",
     64,
     [](PacketWriter& w) { w.openMessage("/a").int32(1).closeArray(); },
     {ErrorCode::unbalancedArray, 6}},
    {"a [ never closed",
     64,
     [](PacketWriter& w) { w.openMessage("/a").int32(1).openArray().openArray().closeArray(); },
     {ErrorCode::unbalancedArray, 6}},
    {"bundles nested past the limit",
     512,
     [](PacketWriter& w) {
         // Nine bundles are opened and the ninth is refused. The outermost takes 16 bytes and each
         // nested one 4 for its size and 16 for its header, so eight end at 16 + 7 * 20 = 156, the
         // offset expected.
         for (int depth = 0; depth <= 8; ++depth) {
             w.openBundle();
         }
     },
     {ErrorCode::nestingTooDeep, 156}},
    {"a blob of 2^31 bytes",
     64,
     [](PacketWriter& w) {
         // The span claims 2^31 bytes but only three exist, so the writer has to refuse on the
         // length alone, before it copies. The length check also comes before the check for room,
         // or 64 bytes would give bufferTooSmall.
         w.openMessage("/a").int32(1).blob({threeBytes, std::size_t{0x8000'0000}});
     },
     {ErrorCode::blobTooLarge, 12}},
    {"a value whose data is not its tag's",
     64,
     [](PacketWriter& w) {
         // A float under the tag "i": the tag does not convert the value. Offset 8 is where its
         // data would have gone, after 4 bytes of address and 4 of tags.
         w.openMessage("/a").value({'i', 1.5f});
     },
     {ErrorCode::tagMismatch, 8}},
    {"a value of a tag the writer does not know",
     64,
     [](PacketWriter& w) {
         // No data accompanies the tag, so the letter itself is what gets refused.
         w.openMessage("/a").value({'x', std::monostate{}});
     },
     {ErrorCode::tagMismatch, 8}},
    {"a value outside a message",
     64,
     [](PacketWriter& w) { w.value(osc::Value::nil()); },
     {ErrorCode::outOfOrder, 0}},
    {"an address that does not fit",
     8,
     [](PacketWriter& w) { w.openMessage("/abcd"); },
     {ErrorCode::bufferTooSmall, 0, 12}},
    {"type tags that do not fit",
     8,
     [](PacketWriter& w) { w.openMessage("/abc"); },
     {ErrorCode::bufferTooSmall, 0, 12}},
    {"an atom that does not fit",
     11,
     [](PacketWriter& w) { w.openMessage("/a").int32(1); },
     {ErrorCode::bufferTooSmall, 8, 12}},
    {"a tag that finds no room",
     12,
     [](PacketWriter& w) { w.openMessage("/a").int32(1).nil().nil(); },
     {ErrorCode::bufferTooSmall, 8, 16}},
    {"a text that does not fit",
     15,
     [](PacketWriter& w) { w.openMessage("/a").string("hello"); },
     {ErrorCode::bufferTooSmall, 8, 16}},
    {"a bundle header that does not fit",
     15,
     [](PacketWriter& w) { w.openBundle(); },
     {ErrorCode::bufferTooSmall, 0, 16}},
    {"an element size field that does not fit",
     18,
     [](PacketWriter& w) { w.openBundle().openMessage("/a"); },
     {ErrorCode::bufferTooSmall, 16, 20}},
    {"a message in a bundle that does not fit",
     24,
     [](PacketWriter& w) { w.openBundle().openMessage("/a"); },
     {ErrorCode::bufferTooSmall, 20, 28}},
    {"the first fault, not a later one",
     64,
     [](PacketWriter& w) {
         // The "]" would be the first tag after the comma, at offset 4 + 1 = 5. The oversized blob
         // would be a fault of its own and must not replace it.
         w.openMessage("/a").closeArray().blob({threeBytes, std::size_t{0x8000'0000}});
     },
     {ErrorCode::unbalancedArray, 5}},
};

// GoogleTest finds this by argument-dependent lookup and names the row in a failure; without it
// the struct would be printed as raw bytes.
void PrintTo(const WriterFault& c, std::ostream* out) {
    *out << c.name;
}

class PacketWriterFault : public testing::TestWithParam<WriterFault> {};

TEST_P(PacketWriterFault, IsTheResultOfCloseWithItsOffset) {
    const auto& c = GetParam();
    // The writer is given only the first `room` bytes. The eight after them keep the pattern 0xaa,
    // so a write past the end shows up without leaving the vector.
    std::vector<std::uint8_t> backing(c.room + 8, 0xaa);
    PacketWriter writer{std::span<std::uint8_t>(backing).first(c.room)};
    c.write(writer);
    // Some faults, an empty packet or a "[" left open, can be known only at close(), so error()
    // may still be empty here. If it is set, it must already be the final one.
    if (writer.error()) {
        EXPECT_EQ(*writer.error(), c.error);
    }
    const auto written = writer.close();
    // Fatal, because reading error() from a result that holds a packet would make no sense.
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), c.error) << hex(written);
    EXPECT_EQ(std::vector<std::uint8_t>(backing.begin() + static_cast<long>(c.room), backing.end()),
              std::vector<std::uint8_t>(8, 0xaa));
    // The fault ends with the packet: the next one is written afresh.
    ASSERT_GE(c.room, 8U);
    // The smallest packet there is: "/" padded to 4 bytes and "," padded to 4. It is written with
    // the writer that just failed.
    EXPECT_EQ(hex(writer.openMessage("/").close()), "2f 00 00 00 2c 00 00 00");
}

// GoogleTest takes only letters, digits and underscores in these names, so "a stray ]" becomes
// "a_stray__". Row names must remain distinct after that replacement.
INSTANTIATE_TEST_SUITE_P(Table, PacketWriterFault, testing::ValuesIn(writerFaults), [](const auto& info) {
    std::string name;
    for (const char c : std::string(info.param.name)) {
        // The cast matters because std::isalnum is undefined for negative values, which a plain
        // char may have.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
});

// Every buffer shorter than the packet: a bufferTooSmall whose needed size
// is more than the room, nothing past the room, and at the full size the
// packet itself.
TEST(PacketWriter, EveryShortBufferIsTooSmallAndNothingIsWrittenPastIt) {
    const std::vector<std::function<void(PacketWriter&)>> scripts = {
        [](PacketWriter& w) { writeEveryLetter(w, SIZE_MAX); },
        [](PacketWriter& w) { writeNestedBundle(w); },
    };
    for (const auto& script : scripts) {
        // A roomy run first, to learn the packet's size and bytes for the shortened runs.
        std::array<std::uint8_t, 512> reference{};
        PacketWriter whole(reference);
        script(whole);
        const auto packet = whole.close();
        ASSERT_TRUE(packet.ok());
        const auto size = packet->size();
        for (std::size_t room = 0; room <= size; ++room) {
            // The backing is the same size for each room, so with a short room the watched area
            // also covers the bytes the full packet would have used.
            std::vector<std::uint8_t> backing(size + 8, 0xaa);
            PacketWriter writer{std::span<std::uint8_t>(backing).first(room)};
            script(writer);
            const auto written = writer.close();
            if (room == size) {
                EXPECT_EQ(hex(written), hex(packet.value()));
                continue;
            }
            ASSERT_FALSE(written.ok()) << room;
            EXPECT_EQ(written.error().Code, ErrorCode::bufferTooSmall) << room;
            EXPECT_GT(written.error().Needed, room) << room;
            // The needed size is what the packet takes up to the fault, so it may be less than the
            // whole. For the nested bundle in 79 bytes, the two bounds leave only 80.
            EXPECT_LE(written.error().Needed, size) << room;
            EXPECT_LE(written.error().Offset, room) << room;
            EXPECT_EQ(std::vector<std::uint8_t>(backing.begin() + static_cast<long>(room), backing.end()),
                      std::vector<std::uint8_t>(size + 8 - room, 0xaa))
                << room;
        }
    }
}

// The packet is 20 bytes: 4 of address, 8 of tags, 4 of int32 and 4 of symbol.
TEST(PacketWriter, EncodesAnOwningMessageAndRefusesOneThatDoesNotFit) {
    const osc::Message message{"/m",
                               {osc::Value::int32(1), osc::Value::symbol("s"), osc::Value::openArray(),
                                osc::Value::boolean(false), osc::Value::closeArray()}};
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(hex(osc::encodeInto(message, buffer)),
              hex(fromHex(oscString("/m") + oscString(",iS[F]") + "00 00 00 01" + oscString("s"))));
    // ",iS" fits four bytes with its zero, but "[" makes the tags need a second four, which would
    // start at offset 8; that brings the packet to 20, one more than the room.
    EXPECT_EQ(osc::encodeInto(message, std::span(buffer).first(19)).error(),
              (Error{ErrorCode::bufferTooSmall, 8, 20}));
    // An osc::Value can be built with a tag that contradicts its data, so encoding has to check
    // the pair.
    EXPECT_EQ(osc::encodeInto(osc::Message{"/m", {osc::Value{'s', std::int32_t{1}}}}, buffer).error(),
              (Error{ErrorCode::tagMismatch, 8}));
}

TEST(PacketWriter, ItsErrorCodesHaveShortTextsWithoutALineFeed) {
    for (const auto code : {ErrorCode::outOfOrder, ErrorCode::tagMismatch, ErrorCode::addressWithoutSlash}) {
        const auto text = osc::describe(code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find('\n'), std::string_view::npos) << text;
        // A code that shared bufferTooSmall's text would be caught here.
        EXPECT_NE(text, osc::describe(ErrorCode::bufferTooSmall));
    }
}

// The writer's speed choices give the bytes of their plain forms.
TEST(PacketWriter, ShortTextsAndShortMovesGiveThePlainFormsBytes) {
    const std::string text = "/abcdefghijklmnopqrstuvwxyz0123456789";
    // Lengths 0 to 37 meet each count of padding zeros several times; even the longest takes only
    // 40 of the 64 bytes.
    for (std::size_t length = 0; length <= text.size(); ++length) {
        std::array<std::uint8_t, 64> chosen;
        std::array<std::uint8_t, 64> plain;
        // With both arrays filled alike, comparing them whole finds missing padding zeros as well
        // as bytes written beyond the plain form's end.
        chosen.fill(0xaa);
        plain.fill(0xaa);
        const auto* chosenEnd =
            osc::writing::putShortString(chosen.data(), std::string_view(text).substr(0, length));
        const auto* plainEnd = osc::wire::putString(plain.data(), std::string_view(text).substr(0, length));
        EXPECT_EQ(chosenEnd - chosen.data(), plainEnd - plain.data()) << length;
        EXPECT_EQ(chosen, plain) << length;
    }
    // The largest case reads up to index 4 + 8 + 16 = 28, inside the 32 bytes.
    for (std::size_t size = 0; size <= 16; size += 4) {
        for (std::size_t by = 4; by <= 8; by += 4) {
            std::array<std::uint8_t, 32> chosen;
            for (std::size_t i = 0; i < chosen.size(); ++i) {
                // Each byte holds its own index, so a byte from the wrong place is visible.
                chosen[i] = static_cast<std::uint8_t>(i);
            }
            auto plain = chosen;
            osc::writing::moveShortDown(chosen.data() + 4, chosen.data() + 4 + by, size);
            // Source and target overlap when size exceeds by: 16 bytes moved down by 4 go from
            // 8..23 to 4..19. That calls for memmove, not memcpy, as the reference.
            std::memmove(plain.data() + 4, plain.data() + 4 + by, size);
            EXPECT_EQ(chosen, plain) << size << " by " << by;
        }
    }
}

}  // namespace
