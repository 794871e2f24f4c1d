// The framing unit called directly: SLIP escaping, and whole messages framed
// for each framing, held against packets laid out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cmd/vantrel/framing.h"
#include "support/messages.h"
#include "support/receivers.h"

namespace {

using osc::Framing;
using testing_support::Bytes;
using testing_support::hex;

TEST(SlipEncode, EscapesOnlyEndAndEsc) {
    const Bytes bytes = {0xc0, 0xdb, 0xdc, 0xdd, 0x00};
    EXPECT_EQ(hex(vantrel::slipEncode(bytes)), "c0 db dc db dd dc dd 00 c0");
    EXPECT_EQ(hex(vantrel::slipEncode(Bytes{})), "c0 c0");
}

// The packet of address /f with one blob, by the wire rules.
Bytes blobPacket(const Bytes& blob) {
    Bytes packet = testing_support::oscString("/f");
    const Bytes tags = testing_support::oscString(",b");
    packet.insert(packet.end(), tags.begin(), tags.end());
    const auto size = static_cast<std::uint32_t>(blob.size());
    packet.insert(packet.end(), {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                 static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
    packet.insert(packet.end(), blob.begin(), blob.end());
    packet.resize((packet.size() + 3) / 4 * 4, 0);
    return packet;
}

// Blobs from empty to far larger than any buffer the encoder starts with,
// holding the bytes that SLIP escapes, alone, in runs and among all others.
TEST(Framing, EveryFramingAroundThePacket) {
    std::vector<Bytes> blobs = {{}, {0xc0, 0xdb, 0xdc, 0xdd}, Bytes(1000, 0xc0), Bytes(3, 0xdb)};
    for (const std::size_t size : {255u, 4096u, 65537u, 200000u}) {
        Bytes blob(size);
        for (std::size_t i = 0; i < size; ++i) {
            blob[i] = static_cast<std::uint8_t>(i * 7);
        }
        blobs.push_back(blob);
    }
    const struct {
        vantrel::PacketFraming framing;
        Bytes (*around)(const Bytes&);
    } framings[] = {
        {std::nullopt, [](const Bytes& packet) { return packet; }},
        {Framing::sizePrefix, testing_support::tcpFramed},
        {Framing::slip, testing_support::slipFramed},
    };
    for (const Bytes& blob : blobs) {
        const osc::OSCMessage message{"/f", {osc::OSCArg{blob, "b"}}};
        const Bytes packet = blobPacket(blob);
        for (const auto& [framing, around] : framings) {
            SCOPED_TRACE(testing::Message() << "a blob of " << blob.size() << " bytes, framing "
                                            << (framing ? static_cast<int>(*framing) : -1));
            const Bytes expected = around(packet);
            const Bytes framed = vantrel::framedPacket(message, framing);
            EXPECT_EQ(framed.size(), expected.size());
            EXPECT_TRUE(framed == expected);
        }
    }
}

}  // namespace
