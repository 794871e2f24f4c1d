// The listener's per-connection stream decoding without sockets: every
// framing fed in chunks of many sizes gives the same packets and faults, SLIP
// goes on at the next END after a bad frame, a size-prefixed stream stops,
// and the open frame is where the stream says.
#include "oscnet/stream_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "net/listener_harness.h"

namespace {

using listener_harness::concat;
using listener_harness::sizePrefixed;
using listener_harness::slipFramed;
using osc::ErrorCode;
using osc::net::StreamFraming;
using osc::net::internal::StreamDecoder;
using testing_support::Bytes;
using testing_support::fromHex;

// Twelve bytes with none equal to END or ESC, so a size-prefixed copy takes 4 + 12 = 16 bytes and
// a SLIP copy 1 + 12 + 1 = 14. The expected offsets 16 and 14 in the cases below rest on these
// lengths.
const Bytes first = fromHex("2f610000 2c690000 00000001");
const Bytes second = fromHex("2f620000 2c690000 00000002");

// The comparable part of a StreamFault; the bytes it shows are checked in decode() instead, since
// how many there are depends on the chunk size.
struct Fault {
    ErrorCode Code;
    // Counted from the start of the whole stream, not of the chunk being fed.
    std::size_t Offset;
    bool Fatal;
    bool operator==(const Fault&) const = default;
};

struct Decoded {
    std::vector<Bytes> Packets;
    std::vector<Fault> Faults;
    std::optional<std::size_t> OpenFrame;  // before finish()
};

// Feeds `stream` in chunks of `chunk` bytes and finishes it. Every fault shows
// the stream's bytes from its offset, as far as they were fed.
Decoded decode(StreamFraming framing, const Bytes& stream, std::size_t chunk, std::size_t maxPacket = 16) {
    // The decoder works in this buffer, so its size is the largest packet that passes: 16 bytes
    // unless the caller asks for more.
    Bytes buffer(maxPacket);
    StreamDecoder decoder(framing, buffer);
    Decoded decoded;
    const auto noteFault = [&](const osc::net::internal::StreamFault& fault, std::size_t fedEnd) {
        decoded.Faults.push_back({fault.Frame.Code, fault.Frame.Offset, fault.Fatal});
        // Holds only while the stream stays short after the fault's offset; the last test covers a
        // frame whose shown bytes begin later than its offset.
        EXPECT_EQ(fault.SeenOffset, fault.Frame.Offset);
        // The shown bytes run to the end of the chunk fed, not just to the faulty byte. With a bad
        // escape at offset 2 and chunks of 5, fedEnd is 5, which leaves 3 bytes before the cap
        // applies.
        EXPECT_EQ(fault.Seen.size(),
                  std::min(osc::net::internal::faultBytesShown, fedEnd - fault.SeenOffset));
        EXPECT_TRUE(std::equal(fault.Seen.begin(), fault.Seen.end(), stream.begin() + fault.SeenOffset));
    };
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const std::size_t end = std::min(stream.size(), at + chunk);
        std::span<const std::uint8_t> input(stream.data() + at, end - at);
        // One call may stop at a packet or a fault with input left over, so the rest is fed again.
        // Feeding goes on after a fatal fault too, which shows that no packet follows it; the loop
        // ends only because the decoder still consumes that input.
        while (!input.empty()) {
            const auto step = decoder.feed(input);
            input = input.subspan(step.Consumed);
            if (step.Packet) {
                decoded.Packets.emplace_back(step.Packet->begin(), step.Packet->end());
            }
            if (step.Fault) {
                noteFault(*step.Fault, end);
            }
        }
    }
    // Must be read before finish(), which reports the frame left open as a fault.
    decoded.OpenFrame = decoder.openFrameStart();
    if (const auto fault = decoder.finish()) {
        noteFault(*fault, stream.size());
    }
    return decoded;
}

struct Case {
    const char* Name;
    StreamFraming Framing;
    Bytes Stream;
    std::vector<Bytes> Packets;
    std::vector<Fault> Faults;
    std::optional<std::size_t> OpenFrame;
};

TEST(StreamDecoder, GivesTheSamePacketsAndFaultsInEveryChunkSize) {
    // One byte more than the 16 that decode() allows by default.
    const Bytes tooLarge(17, '/');
    // Offsets name the byte where the fault lies. A bad size prefix is placed at the prefix's
    // first byte, a bad escape at its db byte, and a SLIP frame too large at the first byte that
    // no longer fits: 14 for the frame before, 1 for END, 16 that fit, so 31. An open SLIP frame
    // starts at its first byte after END, and stays open even when its contents are already being
    // dropped.
    const std::vector<Case> cases{
        {"size prefix, with packets of size 0 between",
         StreamFraming::detect,
         concat(concat(fromHex("00000000"), sizePrefixed(first)),
                concat(fromHex("00000000"), sizePrefixed(second))),
         {first, second},
         {},
         std::nullopt},
        {"size prefix too large: nothing after it",
         StreamFraming::sizePrefix,
         concat(concat(sizePrefixed(first), sizePrefixed(tooLarge)), sizePrefixed(second)),
         {first},
         {{ErrorCode::packetTooLarge, 16, true}},
         std::nullopt},
        {"size prefix cut off",
         StreamFraming::detect,
         concat(sizePrefixed(first), fromHex("000000")),
         {first},
         {{ErrorCode::truncated, 16, true}},
         16},
        {"SLIP bad escape, then good frames",
         StreamFraming::detect,
         concat(concat(fromHex("2f61 db 01 2f c0"), slipFramed(first)), slipFramed(second)),
         {first, second},
         {{ErrorCode::badEscape, 2, false}},
         std::nullopt},
        {"SLIP frame too large, then good frames",
         StreamFraming::slip,
         concat(concat(slipFramed(first), slipFramed(tooLarge)), slipFramed(second)),
         {first, second},
         {{ErrorCode::packetTooLarge, 14 + 1 + 16, false}},
         std::nullopt},
        {"SLIP escape cut by END, frames without a leading END",
         StreamFraming::detect,
         concat(concat(fromHex("2f db c0"), first), concat(fromHex("c0"), concat(second, fromHex("c0")))),
         {first, second},
         {{ErrorCode::badEscape, 1, false}},
         std::nullopt},
        {"SLIP with END bytes after the last frame",
         StreamFraming::slip,
         concat(slipFramed(first), fromHex("c0 c0 c0")),
         {first},
         {},
         std::nullopt},
        {"SLIP ending inside a frame",
         StreamFraming::slip,
         concat(slipFramed(first), fromHex("2f 62")),
         {first},
         {{ErrorCode::unterminatedFrame, 14, true}},
         14},
        {"SLIP ending inside a dropped frame: no second fault",
         StreamFraming::slip,
         concat(slipFramed(first), fromHex("2f db 00 2f")),
         {first},
         {{ErrorCode::badEscape, 15, false}},
         14},
    };
    for (const auto& c : cases) {
        // Small chunks split prefixes and escapes between calls, while the stream's own size feeds
        // everything at once. A chunk of 0 would never advance through a stream that has bytes.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                                        std::size_t{7}, std::size_t{13}, c.Stream.size()}) {
            SCOPED_TRACE(std::string(c.Name) + ", chunks of " + std::to_string(chunk));
            const auto decoded = decode(c.Framing, c.Stream, chunk);
            EXPECT_EQ(decoded.Packets, c.Packets);
            EXPECT_EQ(decoded.Faults, c.Faults);
            EXPECT_EQ(decoded.OpenFrame, c.OpenFrame);
        }
    }
}

// A stream that ends inside a frame begun long before shows its last bytes.
TEST(StreamDecoder, AFrameCutOffLongAfterItBeganShowsTheLastBytes) {
    // The prefix announces 64 bytes, which just fits the buffer below, so the fault comes from the
    // missing 24 bytes and not from the size.
    Bytes stream = fromHex("00000040");
    for (int i = 0; i < 40; ++i) {
        // Every byte differs, so a window shifted by even one position fails the comparison.
        stream.push_back(static_cast<std::uint8_t>(i));
    }
    Bytes buffer(64);
    StreamDecoder decoder(StreamFraming::detect, buffer);
    for (std::size_t at = 0; at < stream.size(); at += 8) {
        std::span<const std::uint8_t> input(stream.data() + at, std::min<std::size_t>(8, stream.size() - at));
        while (!input.empty()) {
            input = input.subspan(decoder.feed(input).Consumed);
        }
    }
    const auto fault = decoder.finish();
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->Frame.Offset, 0U);
    // The stream is 4 + 40 = 44 bytes, so the window starts at 12 while the frame's offset stays
    // 0. Its 32 bytes arrived over five calls, the last of only 4 bytes, so the decoder has to
    // keep earlier input itself.
    EXPECT_EQ(fault->SeenOffset, stream.size() - 32);
    EXPECT_EQ(Bytes(fault->Seen.begin(), fault->Seen.end()), Bytes(stream.end() - 32, stream.end()));
}

}  // namespace
