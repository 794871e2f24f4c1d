// Stream framing: the SLIP and size-prefix encoders' bytes, and the decoders
// over tables of streams, each fed whole and in every chunk size, giving the
// same packets and errors.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "osc/framing.h"
#include "packet_bytes.h"

namespace {

using library_tests::Bytes;
using library_tests::fromHex;
using library_tests::hex;
using osc::ErrorCode;

// The decoder tests turn a stream into one ordered list of strings through decodeStream, so a
// single comparison covers packet bytes, their order and the offset of each error. For the tables,
// expectSameInEveryChunkSize repeats that with a new decoder for each chunk length, which exposes
// results that depend on where the input is split. The encoder tests compare bytes and errors
// directly. The last two tests call feed by hand to see what the list hides: how much was
// consumed, where a packet's bytes lie, and what finish reports and resets.
std::string eventOf(const osc::Error& error) {
    return std::string(osc::describe(error.Code)) + " at " + std::to_string(error.Offset);
}

// Everything a decoder finds in `stream` fed `chunk` bytes at a time, then
// the end of the stream: each packet as hex, each error as "text at offset".
template <class Decoder>
std::vector<std::string> decodeStream(Decoder& decoder, const Bytes& stream, std::size_t chunk) {
    std::vector<std::string> events;
    for (std::size_t start = 0; start < stream.size(); start += chunk) {
        std::span<const std::uint8_t> input(stream.data() + start, std::min(chunk, stream.size() - start));
        // One feed gives at most one packet or error and may leave part of the chunk unread, so
        // the rest is offered again until none is left.
        while (!input.empty()) {
            const auto step = decoder.feed(input);
            if (step.Packet && step.Packet->ok()) {
                // The packet may lie in the decoder's own buffer, so it is turned into text before
                // the next feed can reuse that memory.
                const auto packet = step.Packet->value();
                events.push_back(hex(Bytes(packet.begin(), packet.end())));
            } else if (step.Packet) {
                events.push_back(eventOf(step.Packet->error()));
            }
            // A step may consume nothing only when it hands over a packet or an error; with
            // neither, the same input would come round again unchanged.
            EXPECT_TRUE(step.Consumed != 0 || step.Packet) << "no progress";
            input = input.subspan(step.Consumed);
        }
    }
    // finish is where a frame still open shows up, so its error, if there is one, comes last in
    // the list.
    if (const auto end = decoder.finish(); !end) {
        events.push_back(eventOf(end.error()));
    }
    return events;
}

// One table row: the stream is hex text, and the events are written just as decodeStream gives
// them.
struct StreamCase {
    const char* name;
    std::string stream;
    std::vector<std::string> events;
    // Sixteen bytes hold the packets of the rows that leave this out; the rows that set 2 or 4 do
    // so to reach the limit.
    std::size_t bufferSize = 16;
};

// Builds the expected text with the same eventOf as the decoder's side, so the rows fix codes and
// offsets but not the wording of describe.
std::string error(ErrorCode code, std::size_t offset) {
    return eventOf({code, offset});
}

template <class Decoder>
void expectSameInEveryChunkSize(const StreamCase& c) {
    const auto stream = fromHex(c.stream);
    // The last length feeds the stream whole. The lower bound of 1 gives an empty stream one pass,
    // in which only finish is called.
    for (std::size_t chunk = 1; chunk <= std::max<std::size_t>(stream.size(), 1); ++chunk) {
        // Buffer and decoder are new for each length, so nothing carries over. The buffer comes
        // first because the decoder works in it and must not outlive it.
        std::vector<std::uint8_t> buffer(c.bufferSize);
        Decoder decoder(buffer);
        EXPECT_EQ(decodeStream(decoder, stream, chunk), c.events) << c.name << ", chunks of " << chunk;
    }
}

TEST(Slip, EncodesWithEndBeforeAndAfterAndEscapes) {
    const Bytes packet = fromHex("01 c0 02 db 03");
    EXPECT_EQ(hex(osc::slipEncode(packet)), "c0 01 db dc 02 db dd 03 c0");
    // Five packet bytes, one more for each of the two escaped ones, and an END on both sides: 5 +
    // 2 + 2 = 9.
    EXPECT_EQ(osc::slipFrameSize(packet), 9u);
    EXPECT_EQ(hex(osc::slipEncode(Bytes{})), "c0 c0");

    // One byte short of the nine needed. The error carries both numbers, 8 and 9, and the zeros
    // checked below show that the refusal comes before the first write.
    std::uint8_t small[8] = {};
    const auto refused = osc::slipEncodeInto(packet, small);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), (osc::Error{ErrorCode::bufferTooSmall, 8, 9}));
    EXPECT_EQ(hex(Bytes(small, small + 8)), "00 00 00 00 00 00 00 00");
}

TEST(Slip, DecodesEveryStreamTheSameInAnyChunks) {
    // Offsets count from the start of the stream. A bad escape is placed at its ESC byte: in "c0
    // 01 db 05" that is 2. A frame too long is placed at the first byte that does not fit, or at
    // the ESC that begins it, and an open frame at its first byte after END. After an error,
    // decoding resumes at the next END.
    const StreamCase cases[] = {
        {"double END", "c0 01 02 c0 c0 03 c0", {"01 02", "03"}},
        {"single END", "01 02 c0 03 c0", {"01 02", "03"}},
        {"empty frames skipped", "c0 c0 c0 01 c0 c0 c0", {"01"}},
        {"escapes", "c0 db dc db dd c0", {"c0 db"}},
        {"bad escape, then the next frame",
         "c0 01 db 05 02 c0 03 c0",
         {error(ErrorCode::badEscape, 2), "03"}},
        {"escape right before END", "c0 01 db c0 04 c0", {error(ErrorCode::badEscape, 2), "04"}},
        {"frame longer than the buffer, then the next",
         "c0 01 02 03 c0 04 c0",
         {error(ErrorCode::packetTooLarge, 3), "04"},
         2},
        {"escaped byte past the buffer", "c0 01 02 db dc c0", {error(ErrorCode::packetTooLarge, 3)}, 2},
        {"frame open at the end", "c0 01 c0 02 03", {"01", error(ErrorCode::unterminatedFrame, 3)}},
        {"escape open at the end", "c0 db", {error(ErrorCode::unterminatedFrame, 1)}},
        // A frame dropped after its error has had its one error: the end of
        // the stream inside it adds none.
        {"end inside a frame dropped for a bad escape", "c0 01 db 05 02", {error(ErrorCode::badEscape, 2)}},
        {"end inside a frame dropped for its length",
         "c0 01 02 03 04",
         {error(ErrorCode::packetTooLarge, 3)},
         2},
        {"nothing but END", "c0", {}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        expectSameInEveryChunkSize<osc::SlipDecoder>(c);
    }
}

TEST(Slip, ReadsBackWhatItEncodedAndWhatSingleEndSendersSend) {
    // The fixed seed gives the same packets on each run, so a failure can be repeated.
    std::mt19937 random(15);
    std::vector<Bytes> packets;
    Bytes doubleEnd;
    Bytes singleEnd;
    for (int i = 0; i < 200; ++i) {
        // Lengths run from 1 to 40. Zero is left out because the decoder skips empty frames, and
        // the expected list would then hold one packet too many.
        Bytes packet(1 + random() % 40);
        for (auto& byte : packet) {
            // END and ESC often, so that escapes meet chunk edges.
            byte = std::array<std::uint8_t, 4>{0xc0, 0xdb, 0xdc,
                                               static_cast<std::uint8_t>(random())}[random() % 4];
        }
        const auto frame = osc::slipEncode(packet);
        doubleEnd.insert(doubleEnd.end(), frame.begin(), frame.end());
        // Leaving out the leading END makes the closing END of one frame the only mark before the
        // next.
        singleEnd.insert(singleEnd.end(), frame.begin() + 1, frame.end());
        packets.push_back(std::move(packet));
    }
    std::vector<std::string> expected;
    for (const auto& packet : packets) {
        expected.push_back(hex(packet));
    }
    for (const auto* stream : {&doubleEnd, &singleEnd}) {
        // The largest chunk exceeds either stream: 200 frames of at most 82 bytes come to 16400,
        // so it feeds everything at once.
        for (const std::size_t chunk : {1u, 3u, 7u, 64u, 100000u}) {
            // Exactly the longest packet. An escaped frame can be twice as long, so this passes
            // only if the limit counts decoded bytes.
            std::vector<std::uint8_t> buffer(40);
            osc::SlipDecoder decoder(buffer);
            EXPECT_EQ(decodeStream(decoder, *stream, chunk), expected) << "chunks of " << chunk;
        }
    }
}

TEST(SizePrefix, WritesTheSizeBigEndianBeforeThePacket) {
    std::uint8_t out[8] = {};
    const Bytes packet = fromHex("2c 00 00 00");
    const auto framed = osc::sizePrefixEncodeInto(packet, out);
    ASSERT_TRUE(framed.ok());
    EXPECT_EQ(hex(Bytes(framed->begin(), framed->end())), "00 00 00 04 2c 00 00 00");

    // Four bytes of prefix and four of packet need 8, so a room of 7 is one short.
    EXPECT_EQ(osc::sizePrefixEncodeInto(packet, std::span(out, 7)).error(),
              (osc::Error{ErrorCode::bufferTooSmall, 7, 8}));
    // Only a 64-bit size_t can name a packet too large for the prefix.
    if constexpr (sizeof(std::size_t) > 4) {
        EXPECT_EQ(osc::writeSizePrefix(static_cast<std::size_t>(0x1'0000'0000ULL), out).error(),
                  (osc::Error{ErrorCode::packetTooLarge, 0}));
    }
    // The largest size that 32 bits hold. writeSizePrefix takes only the number, so no packet of
    // that length has to exist.
    const auto largest = osc::writeSizePrefix(0xffff'ffffULL, out);
    ASSERT_TRUE(largest.ok());
    EXPECT_EQ(hex(Bytes(largest->begin(), largest->end())), "ff ff ff ff");
    EXPECT_EQ(osc::writeSizePrefix(1, std::span(out, 3)).error(),
              (osc::Error{ErrorCode::bufferTooSmall, 3, 4}));
}

TEST(SizePrefix, DecodesEveryStreamTheSameInAnyChunks) {
    // Errors are placed at the start of the size field they belong to: after a first packet of 4 +
    // 4 bytes, the refused size is at 8. Unlike SLIP, an empty frame counts as a packet and gives
    // an empty string.
    const StreamCase cases[] = {
        {"two packets",
         "00 00 00 04 2c 00 00 00 00 00 00 08 01 02 03 04 05 06 07 08",
         {"2c 00 00 00", "01 02 03 04 05 06 07 08"}},
        {"empty packet", "00 00 00 00 00 00 00 01 09", {"", "09"}},
        {"packet the size of the buffer", "00 00 00 02 01 02", {"01 02"}, 2},
        // The stream cannot be followed past a size it will not take: the
        // packet after it is never looked for.
        {"size larger than the buffer",
         "00 00 00 04 01 02 03 04 00 00 00 05 01 02 03 04 05 00 00 00 01 09",
         {"01 02 03 04", error(ErrorCode::packetTooLarge, 8)},
         4},
        {"hostile size", "ff ff ff ff 00", {error(ErrorCode::packetTooLarge, 0)}},
        {"size field cut short", "00 00 00 01 07 00 00", {"07", error(ErrorCode::truncated, 5)}},
        {"packet cut short", "00 00 00 04 01 02", {error(ErrorCode::truncated, 0)}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        expectSameInEveryChunkSize<osc::SizePrefixDecoder>(c);
    }
}

// A packet that lies whole in the input is given where it lies, uncopied;
// one split across inputs is given from the decoder's buffer. Either way the
// bytes are the packet's.
TEST(SizePrefix, GivesAPacketThatArrivesWholeWithoutCopyingIt) {
    // The fill value makes a write into the buffer visible, which the comparison after the first
    // feed relies on.
    std::vector<std::uint8_t> buffer(8, 0xee);
    osc::SizePrefixDecoder decoder(buffer);
    const auto stream = fromHex("00 00 00 04 2c 00 00 00 00 00 00 02 05 06");

    const auto whole = decoder.feed(stream);
    ASSERT_TRUE(whole.Packet && whole.Packet->ok());
    EXPECT_EQ(whole.Consumed, 8u);
    EXPECT_EQ(whole.Packet->value().data(), stream.data() + 4);
    EXPECT_EQ(whole.Packet->value().size(), 4u);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(8, 0xee)) << "the whole packet was copied";

    // Bytes 8 to 12 are the second size field and the first of its two packet bytes, so the packet
    // is split and has to be gathered in the buffer.
    const auto head = decoder.feed(std::span(stream).subspan(8, 5));
    EXPECT_EQ(head.Consumed, 5u);
    EXPECT_FALSE(head.Packet);
    const auto tail = decoder.feed(std::span(stream).subspan(13));
    ASSERT_TRUE(tail.Packet && tail.Packet->ok());
    EXPECT_EQ(tail.Packet->value().data(), buffer.data());
    EXPECT_EQ(hex(Bytes(tail.Packet->value().begin(), tail.Packet->value().end())), "05 06");
    const auto end = decoder.finish();
    ASSERT_TRUE(end.ok());
    // finish gives the count of bytes taken since the start: 8 + 5 + 1 = 14.
    EXPECT_EQ(end.value(), stream.size());
}

TEST(SizePrefix, StopsAtAHostileSizeAndStartsAfreshAfterTheEnd) {
    std::vector<std::uint8_t> buffer(8);
    osc::SizePrefixDecoder decoder(buffer);
    const auto hostile = fromHex("7f ff ff ff 00 00 00 01");
    const auto refused = decoder.feed(hostile);
    // Only the size field is taken; the four bytes after it are left for the caller to offer
    // again.
    EXPECT_EQ(refused.Consumed, 4u);
    EXPECT_TRUE(decoder.stopped());
    // A stopped decoder still consumes its input, without a packet or a second error, so a loop
    // like the one in decodeStream comes to its end.
    const auto ignored = decoder.feed(std::span(hostile).subspan(4));
    EXPECT_EQ(ignored.Consumed, 4u);
    EXPECT_FALSE(ignored.Packet);
    // The refused size was already reported by feed, so finish succeeds. Its count includes the
    // four ignored bytes, and it clears the stopped state for the next stream.
    const auto end = decoder.finish();
    ASSERT_TRUE(end.ok());
    EXPECT_EQ(end.value(), hostile.size());
    EXPECT_FALSE(decoder.stopped());
    const auto next = fromHex("00 00 00 01 05");
    EXPECT_EQ(decodeStream(decoder, next, 5), std::vector<std::string>{"05"});
}

}  // namespace
