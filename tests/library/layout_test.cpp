// Random packets of every size against the OSC 1.0 layout written out the
// slow, obvious way: ToBytes and encodeInto give exactly those bytes, and
// packetSize their length.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "osc/message.h"

namespace {

using osc::Bytes;
using osc::OSCMessage;

// Most significant byte first: with `bytes` 4 the shifts are 24, 16, 8 and 0, so 5 goes in as 00
// 00 00 05. Bits above the asked width are dropped, and `bytes` must lie between 1 and 8.
void appendWord(Bytes& out, std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void appendPadded(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    // The loop body runs before the test, so a text gets at least one zero: "abc" gets one, "abcd"
    // gets four. The test measures the whole of `out`, so the text must start at a multiple of 4.
    do {
        out.push_back(0);
    } while (out.size() % 4 != 0);
}

// Needs two passes over the arguments, since all the tags stand before the first byte of data. A
// type text goes into the tags whole, so "ii" adds two letters for one argument.
Bytes plainLayout(const OSCMessage& message) {
    Bytes out;
    appendPadded(out, message.Address);
    std::string tags = ",";
    for (const auto& arg : message.Args) {
        tags += arg.Type;
    }
    appendPadded(out, tags);
    for (const auto& arg : message.Args) {
        // Only a value under its own letter has data here.
        static constexpr std::string_view ownLetter[std::variant_size_v<osc::ArgValue>] = {
            "", "s", "i", "h", "", "f", "d", "b", "", ""};
        // The table is indexed by the variant's alternative. A string under "ii" fails the
        // comparison with "s" and adds no data, and so does `true` under "T", whose entry is
        // blank.
        if (arg.Type != ownLetter[arg.Value.index()]) {
            continue;
        }
        if (const auto* number = std::get_if<std::int32_t>(&arg.Value)) {
            appendWord(out, static_cast<std::uint32_t>(*number), 4);
        } else if (const auto* number = std::get_if<std::int64_t>(&arg.Value)) {
            appendWord(out, static_cast<std::uint64_t>(*number), 8);
        } else if (const auto* number = std::get_if<float>(&arg.Value)) {
            appendWord(out, std::bit_cast<std::uint32_t>(*number), 4);
        } else if (const auto* number = std::get_if<double>(&arg.Value)) {
            appendWord(out, std::bit_cast<std::uint64_t>(*number), 8);
        } else if (const auto* text = std::get_if<std::string>(&arg.Value)) {
            appendPadded(out, *text);
        } else if (const auto* blob = std::get_if<Bytes>(&arg.Value)) {
            appendWord(out, blob->size(), 4);
            out.insert(out.end(), blob->begin(), blob->end());
            // Unlike a text, a blob has no terminator, so the test comes first: 4 bytes get no
            // padding and 5 get three zeros. The count written before it leaves the padding out.
            while (out.size() % 4 != 0) {
                out.push_back(0);
            }
        }
    }
    return out;
}

// Up to `maxArgs` arguments of random kinds, some under a letter that leaves
// their data out; texts and blobs up to `maxLength` bytes.
OSCMessage randomMessage(std::mt19937& random, std::size_t maxArgs, std::size_t maxLength) {
    std::uniform_int_distribution<std::size_t> length(0, maxLength);
    std::uniform_int_distribution<int> kind(0, 7);
    // At most 39 characters, and fewer when `maxLength` is smaller. An empty address can come up
    // too, and still takes four zero bytes.
    OSCMessage message{std::string(length(random) % 40, 'a'), {}};
    const std::size_t count = std::uniform_int_distribution<std::size_t>(0, maxArgs)(random);
    for (std::size_t index = 0; index < count; ++index) {
        switch (kind(random)) {
            case 0:
                message.Args.push_back({static_cast<std::int32_t>(random()), "i"});
                break;
            case 1:
                // Dividing by 7 mostly leaves a fraction, which fills the low mantissa bytes as
                // well as the high ones.
                message.Args.push_back({static_cast<double>(random()) / 7, "d"});
                break;
            case 2:
                // The letter moves from 'b' to 'u' with the argument's position, so a text that
                // lands in the wrong place shows up as wrong bytes. The address uses 'a', which is
                // outside that range.
                message.Args.push_back(
                    {std::string(length(random), static_cast<char>('b' + index % 20)), "s"});
                break;
            case 3:
                message.Args.push_back({Bytes(length(random), static_cast<std::uint8_t>(index)), "b"});
                break;
            case 4:
                // The shift carries the 32 random bits past bit 31, so both halves of the 8-byte
                // field are put to use.
                message.Args.push_back({static_cast<std::int64_t>(random()) << 20, "h"});
                break;
            case 5:
                message.Args.push_back({static_cast<float>(random()) / 3, "f"});
                break;
            case 6:
                // An odd draw puts the text under "ii", which gives two tags and no data; an even
                // draw keeps it under "s" with its data.
                message.Args.push_back(
                    {std::string(length(random) % 5, 'q'), length(random) % 2 ? "ii" : "s"});
                break;
            default:
                message.Args.push_back({true, "T"});
                break;
        }
    }
    return message;
}

TEST(Layout, EveryPacketHasThePlainLayout) {
    // The fixed seed repeats the same messages on every run, so the shape and round in a failure
    // text are enough to find the message again.
    std::mt19937 random(20261220);
    // Few long atoms, many short ones, and many type tags.
    const struct {
        std::size_t maxArgs;
        std::size_t maxLength;
    } shapes[] = {{4, 3000}, {40, 100}, {300, 9}, {1500, 2}};
    for (const auto& shape : shapes) {
        for (int round = 0; round < 100; ++round) {
            const OSCMessage message = randomMessage(random, shape.maxArgs, shape.maxLength);
            const Bytes expected = plainLayout(message);
            ASSERT_EQ(osc::packetSize(message), expected.size()) << shape.maxArgs << " args, round " << round;
            // Arguments under "ii" make ToBytes print diagnostic lines. The capture keeps them out
            // of the test's output, and the text is dropped because only the bytes matter here.
            testing::internal::CaptureStdout();
            const Bytes packet = message.ToBytes();
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(packet, expected) << shape.maxArgs << " args, round " << round;
            // The three spare bytes tell the packet's length apart from the buffer's, and the 0x55
            // filler exposes a padding byte that was never set to zero.
            Bytes buffer(expected.size() + 3, 0x55);
            const auto written = osc::encodeInto(message, buffer);
            ASSERT_TRUE(written.ok());
            ASSERT_EQ(Bytes(written->begin(), written->end()), expected)
                << shape.maxArgs << " args, round " << round;
        }
    }
}

}  // namespace
