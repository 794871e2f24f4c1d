// Packets of every size, the large ones above all: the encoder gathers small
// atoms in a stage on the stack and copies long data straight into the
// packet, so atoms that straddle the stage's end, texts and blobs longer than
// it and type tags too many for it must all come out as the plain layout.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "osc/message.h"
#include "osc/osc.h"
#include "support/decoder.h"

namespace {

using osc::Bytes;
using osc::OSCArg;
using osc::OSCMessage;

// The OSC 1.0 layout written the slow, obvious way.
void appendWord(Bytes& out, std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void appendPadded(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    do {
        out.push_back(0);
    } while (out.size() % 4 != 0);
}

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
            "", "s", "i", "", "", "", "d", "b", "", ""};
        if (arg.Type != ownLetter[arg.Value.index()]) {
            continue;
        }
        if (const auto* number = std::get_if<std::int32_t>(&arg.Value)) {
            appendWord(out, static_cast<std::uint32_t>(*number), 4);
        } else if (const auto* number = std::get_if<double>(&arg.Value)) {
            appendWord(out, std::bit_cast<std::uint64_t>(*number), 8);
        } else if (const auto* text = std::get_if<std::string>(&arg.Value)) {
            appendPadded(out, *text);
        } else if (const auto* blob = std::get_if<Bytes>(&arg.Value)) {
            appendWord(out, blob->size(), 4);
            out.insert(out.end(), blob->begin(), blob->end());
            while (out.size() % 4 != 0) {
                out.push_back(0);
            }
        }
    }
    return out;
}

// Up to `maxArgs` arguments of random kinds; texts and blobs up to
// `maxLength` bytes.
OSCMessage randomMessage(std::mt19937& random, std::size_t maxArgs, std::size_t maxLength) {
    std::uniform_int_distribution<std::size_t> length(0, maxLength);
    std::uniform_int_distribution<int> kind(0, 4);
    OSCMessage message{std::string(length(random) % 40, 'a'), {}};
    const std::size_t count = std::uniform_int_distribution<std::size_t>(0, maxArgs)(random);
    for (std::size_t index = 0; index < count; ++index) {
        switch (kind(random)) {
            case 0:
                message.Args.push_back({static_cast<std::int32_t>(random()), "i"});
                break;
            case 1:
                message.Args.push_back({static_cast<double>(random()) / 7, "d"});
                break;
            case 2:
                message.Args.push_back(
                    {std::string(length(random), static_cast<char>('b' + index % 20)), "s"});
                break;
            case 3:
                message.Args.push_back({Bytes(length(random), static_cast<std::uint8_t>(index)), "b"});
                break;
            default:
                message.Args.push_back({true, "T"});
                break;
        }
    }
    return message;
}

TEST(EncoderSizes, EveryPacketHasThePlainLayout) {
    std::mt19937 random(20261220);
    // Few long atoms, many short ones, and type tags longer than the stage.
    const struct {
        std::size_t maxArgs;
        std::size_t maxLength;
    } shapes[] = {{4, 3000}, {40, 100}, {300, 9}, {1500, 2}};
    for (const auto& shape : shapes) {
        for (int round = 0; round < 200; ++round) {
            const OSCMessage message = randomMessage(random, shape.maxArgs, shape.maxLength);
            const Bytes packet = message.ToBytes();
            ASSERT_EQ(packet, plainLayout(message)) << shape.maxArgs << " args, round " << round;
            ASSERT_EQ(packet.size(), osc::packetSize(message));
        }
    }
}

TEST(EncoderSizes, HeadroomComesBeforeTheSamePacket) {
    std::mt19937 random(7);
    for (int round = 0; round < 100; ++round) {
        const OSCMessage message = randomMessage(random, 20, 1500);
        const Bytes framed = osc::encodePacket(message, -1, 4);
        Bytes expected(4, 0);
        const Bytes plain = plainLayout(message);
        expected.insert(expected.end(), plain.begin(), plain.end());
        ASSERT_EQ(framed, expected) << "round " << round;
    }
}

TEST(EncoderSizes, HeadroomBeyondTheLargestFrameHeaderIsRefused) {
    const OSCMessage message{"/a", {{std::int32_t{1}, "i"}}};
    EXPECT_EQ(osc::encodePacket(message, -1, osc::maxHeadroom).size(), osc::maxHeadroom + 12);
    for (const std::size_t headroom : {osc::maxHeadroom + 1, std::size_t{2000}, SIZE_MAX}) {
        EXPECT_THROW(static_cast<void>(osc::encodePacket(message, -1, headroom)), std::invalid_argument)
            << headroom;
    }
}

// Around the stage's end: a text or a run of numbers that just fits or just
// does not, after an argument left out, and with or without a Type of two
// letters at the end. The packet keeps the plain layout and every
// diagnostic line comes out exactly once, in order.
TEST(EncoderSizes, PacketsAroundTheStageEndKeepTheirLinesOnce) {
    const std::string stringLine(osc::diagnostics::stringMismatch);
    const std::string unhandledLine = "unhandled osc type: ii.\n";
    for (const std::size_t headroom : {0, 8}) {
        for (const bool twoLetters : {false, true}) {
            for (std::size_t length = 960; length <= 1040; ++length) {
                OSCMessage text{"/edge", {{std::int32_t{1}, "s"}, {std::string(length, 't'), "s"}}};
                // Doubles of 8 bytes each: this many reach the same end.
                OSCMessage numbers{"/edge", {{std::int32_t{1}, "s"}}};
                for (std::size_t index = 0; index < length / 8; ++index) {
                    numbers.Args.push_back({static_cast<double>(index), "d"});
                }
                for (auto* message : {&text, &numbers}) {
                    message->Args.push_back({std::int32_t{7}, "i"});
                    if (twoLetters) {
                        message->Args.push_back({std::int32_t{7}, "ii"});
                    }
                    testing::internal::CaptureStdout();
                    const Bytes framed = osc::encodePacket(*message, STDOUT_FILENO, headroom);
                    const std::string lines = testing::internal::GetCapturedStdout();
                    Bytes expected(headroom, 0);
                    const Bytes plain = plainLayout(*message);
                    expected.insert(expected.end(), plain.begin(), plain.end());
                    ASSERT_EQ(framed, expected) << message->Args.size() << " args, length " << length;
                    ASSERT_EQ(lines, stringLine + (twoLetters ? unhandledLine : ""))
                        << message->Args.size() << " args, length " << length;
                }
            }
        }
    }
}

TEST(EncoderSizes, LibloReadsALargePacketBack) {
    OSCMessage message{"/big", {}};
    message.Args.push_back({std::string(1021, 'x'), "s"});
    message.Args.push_back({Bytes(70000, 0xab), "b"});
    message.Args.push_back({std::int32_t{-7}, "i"});
    const auto decoded = testing_support::decodeWithLiblo(message.ToBytes());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(
        *decoded, "/big ,sbi s:" + std::string(1021, 'x') + " b:" + [] {
            std::string hex;
            for (int index = 0; index < 70000; ++index) {
                hex += "ab";
            }
            return hex;
        }() + " i:-7");
}

}  // namespace
