// What vantrel-dump does with what it cannot read: one error line (sender,
// fault, byte offset, first bytes) and the next good message still printed,
// over UDP and in TCP streams; random damage counted exactly; a flood
// summarised; a broken stream closes its own connection only; SLIP frames
// in a datagram each judged alone.
#include <gtest/gtest.h>

#include <signal.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "dump/helpers.h"
#include "osc/error.h"
#include "osc/reader.h"

namespace {

using namespace dump_tests;
using osc::ErrorCode;
using testing_support::Bytes;
using testing_support::fromHex;
using testing_support::hex;
using testing_support::oscString;
using testing_support::streamFramed;

// Sends broken OSC packets to a running vantrel-dump and checks its printed messages, error lines
// and closing tally. Packets are built from hex and strings by joined and intMessage; a DumpRun
// starts the program on a port the system picks, and datagrams or a TcpPeer carry the bytes to it.
// The table test matches each fault against a pattern from errorLine, while the random test takes
// its expected counts from osc::readPacket. Each test calls finish after its sending is done, as
// the exit status and the whole error text come from there.
Bytes joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The number is written as a big-endian int32 whose upper two bytes are fixed at zero, so only 0
// to 65535 come through unchanged. For example 299, the last marker of the random test, becomes 00
// 00 01 2b.
Bytes intMessage(const std::string& address, int value) {
    return joined(
        {oscString(address), oscString(",i"),
         fromHex(hex({0, 0, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}))});
}

struct Hostile {
    std::string name;
    std::string bytes;  // hex
    ErrorCode code;
    // Counted from 0 at the start of the whole packet, also for a fault inside a bundle's element:
    // in FaultInsideElement the bad tag is at 16 (head) + 4 (size) + 4 (address) + 1 (comma) = 25.
    std::size_t offset;
};

// Both heads end in a space so that rows can append hex directly. They must stay above hostiles:
// globals of one file are initialised in the order they are defined, and the rows are built from
// them.
const std::string address = "2f 61 00 00 ";
// Sixteen bytes, the #bundle string with its zero and an eight-byte time tag, so the first
// element's size is at byte 16 and its content starts at byte 20.
const std::string bundleHead = "23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 01 ";

// A bad size is reported where the size field starts, not where the data ends: BlobSizePastEnd
// claims 5 bytes where 4 follow, ElementSizePastEnd 12 where 8 follow, and ff ff ff fc is -4 as an
// int32. No row is longer than the 32 bytes that errorLine shows.
const std::vector<Hostile> hostiles = {
    {"AddressWithoutZero", "2f 61 62 63", ErrorCode::unterminatedString, 0},
    {"AddressPaddingNotZero", "2f 61 00 01 2c 00 00 00", ErrorCode::nonZeroPadding, 3},
    {"NoTypeTags", address, ErrorCode::missingTypeTags, 4},
    {"UnknownTag", address + "2c 69 78 00 00 00 00 01", ErrorCode::unknownTag, 6},
    {"AtomCutShort", address + "2c 69 00 00 00 00", ErrorCode::truncated, 8},
    {"BlobSizePastEnd", address + "2c 62 00 00 00 00 00 05 01 02 03 04", ErrorCode::sizePastEnd, 8},
    {"NegativeBlobSize", address + "2c 62 00 00 ff ff ff fc", ErrorCode::sizePastEnd, 8},
    {"ArrayNeverClosed", address + "2c 5b 69 00 00 00 00 01", ErrorCode::unbalancedArray, 5},
    {"TrailingBytes", address + "2c 69 00 00 00 00 00 01 00 00 00 02", ErrorCode::trailingBytes, 12},
    {"ElementSizeNotMultipleOf4", bundleHead + "00 00 00 07 2f 61 00 00 2c 00 00 00",
     ErrorCode::elementSizeNotMultipleOf4, 16},
    {"ElementSizePastEnd", bundleHead + "00 00 00 0c 2f 61 00 00 2c 00 00 00", ErrorCode::elementSizePastEnd,
     16},
    {"FaultInsideElement", bundleHead + "00 00 00 08 2f 61 00 00 2c 78 00 00", ErrorCode::unknownTag, 25},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Hostile's namespace;
// without it a failure would print the parameter as raw bytes.
void PrintTo(const Hostile& c, std::ostream* out) {
    *out << c.name;
}

// The error line for `packet` from 127.0.0.1 over `protocol`.
std::regex errorLine(const Hostile& c, const std::string& protocol) {
    const Bytes packet = fromHex(c.bytes);
    std::string shown;
    // At most 32 bytes are shown, with a space before every fourth one but the first: 2f 61 00 00
    // 2c 00 becomes 2f610000 2c00.
    for (std::size_t i = 0; i < packet.size() && i < 32; ++i) {
        shown += (i > 0 && i % 4 == 0 ? " " : "");
        shown += hex({packet[i]});
    }
    // The description is plain text going into a pattern, so its special characters get a
    // backslash; in the replacement, $& stands for the character matched.
    const std::string what =
        std::regex_replace(std::string(osc::describe(c.code)), std::regex(R"re([()\[\].*+?"])re"), R"(\$&)");
    return std::regex("vantrel-dump: malformed packet from 127\\.0\\.0\\.1:[0-9]+ \\(" + protocol +
                      "\\): " + what + " at byte " + std::to_string(c.offset) + " of " +
                      std::to_string(packet.size()) + ": " + shown + "\n");
}

class HostilePacket : public testing::TestWithParam<Hostile> {};

TEST_P(HostilePacket, IsOneErrorLineAndTheNextMessageIsPrinted) {
    const Bytes packet = fromHex(GetParam().bytes);
    for (const std::string transport : {"udp", "tcp", "slip"}) {
        SCOPED_TRACE(transport);
        // The malformed packet must not use up the count of 1, or the program would end before
        // /good. For slip the program is only told tcp and has to recognise the framing by itself.
        DumpRun dump({"--port", "0", "--count", "1", "--protocol", transport == "udp" ? "udp" : "tcp"});
        if (transport == "udp") {
            sendDatagram("127.0.0.1", dump.port(), packet);
            sendDatagram("127.0.0.1", dump.port(), intMessage("/good", 1));
        } else {
            TcpPeer peer(dump.port());
            const bool slip = transport == "slip";
            peer.write(joined({streamFramed(packet, slip), streamFramed(intMessage("/good", 1), slip)}));
            EXPECT_TRUE(peer.closedByPeer());
        }
        const auto run = dump.finish();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(withoutTime(run.out), "/good i 1\n");
        EXPECT_TRUE(std::regex_search(run.err, errorLine(GetParam(), transport == "udp" ? "udp" : "tcp")))
            << run.err;
        EXPECT_NE(run.err.find("1 message printed, 1 malformed"), std::string::npos) << run.err;
    }
}

// GoogleTest allows only letters, digits and underscores in these names and needs them unique,
// which binds the name of any new row.
INSTANTIATE_TEST_SUITE_P(Table, HostilePacket, testing::ValuesIn(hostiles),
                         [](const auto& info) { return info.param.name; });

// Valid packets damaged at random: each damaged packet is printed if the
// reader takes it and counted as malformed if not, and the marker message
// after each is always printed. The error lines are held to the flood limit,
// and what they leave out is said.
TEST(RandomDamage, EveryMarkerPrintedAndEveryFaultCounted) {
    const std::vector<Bytes> originals = {
        joined({oscString("/mixer/fader1"), oscString(",fsb"), fromHex("3f400000"), oscString("text"),
                fromHex("00000003 01020300")}),
        joined({oscString("#bundle"), fromHex("00000000 00000001 00000010"), intMessage("/in", 5)}),
    };
    for (const std::string transport : {"udp", "tcp"}) {
        SCOPED_TRACE(transport);
        // Seeded afresh for each transport, so udp and tcp get the same damaged packets and a
        // failure can be repeated.
        std::mt19937 random(20261221);
        DumpRun dump({"--port", "0", "--protocol", transport});
        std::optional<TcpPeer> peer;
        if (transport == "tcp")
            peer.emplace(dump.port());
        std::size_t malformed = 0;
        std::size_t printed = 0;
        constexpr int rounds = 300;
        for (int round = 0; round < rounds; ++round) {
            Bytes damaged = originals[random() % originals.size()];
            // One to three bytes are overwritten. A new byte may equal the old one or hit the same
            // place twice, so a packet can come through unchanged; the reader's verdict below
            // decides what is expected.
            for (unsigned flips = 1 + random() % 3; flips > 0; --flips)
                damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
            // One packet in four is also cut, to between 0 and size - 1 bytes.
            if (random() % 4 == 0)
                damaged.resize(random() % damaged.size());
            const auto read = osc::readPacket(damaged);
            if (damaged.empty()) {
                // an empty datagram, or a size of 0, is no packet at all
            } else if (!read) {
                ++malformed;
            } else if (const auto* bundle = std::get_if<osc::BundleView>(&*read)) {
                // A bundle adds one printed message for each of its elements, and none if it has
                // no elements.
                printed += static_cast<std::size_t>(std::distance(bundle->begin(), bundle->end()));
            } else {
                ++printed;
            }
            if (peer) {
                // Damage is done before framing, so the size in front is right for the damaged
                // bytes and the stream stays in step for the marker.
                peer->write(joined({testing_support::tcpFramed(damaged),
                                    testing_support::tcpFramed(intMessage("/mark", round))}));
            } else {
                sendDatagram("127.0.0.1", dump.port(), damaged);
                sendDatagram("127.0.0.1", dump.port(), intMessage("/mark", round));
            }
        }
        // Every marker, in order.
        for (int next = 0; next < rounds;) {
            const auto line = dump.nextLine();
            if (!line) {
                ADD_FAILURE() << "marker " << next << " missing";
                break;
            }
            if (withoutTime(*line) == "/mark i " + std::to_string(next))
                ++next;
        }
        peer.reset();
        dump.signal(SIGTERM);
        const auto run = dump.finish();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.err.find(std::to_string(rounds + printed) + " messages printed, " +
                               std::to_string(malformed) + " malformed"),
                  std::string::npos)
            << run.err;
        // The error lines and the summaries of those left out add up.
        std::size_t shown = 0;
        std::size_t leftOut = 0;
        // The optional s matches both "1 more error line" and "2 more error lines".
        const std::regex summary("\\.\\.\\. ([0-9]+) more error lines? left out");
        for (const auto& line : linesOf(run.err)) {
            std::smatch found;
            if (line.find("malformed packet from") != std::string::npos)
                ++shown;
            else if (std::regex_search(line, found, summary))
                leftOut += std::stoul(found[1]);
        }
        EXPECT_EQ(shown + leftOut, malformed) << run.err;
        // Without this the sum above would also hold if no line were ever held back.
        EXPECT_GT(leftOut, 0U) << "a flood of " << malformed << " bad packets was printed in full";
    }
}

TEST(BrokenStream, ClosesItsOwnConnectionOnly) {
    DumpRun dump({"--port", "0", "--protocol", "tcp", "--count", "1"});
    TcpPeer good(dump.port());
    TcpPeer bad(dump.port());
    bad.write(fromHex("10 00 00 00 2f 61 00 00"));  // 256 MiB announced, past the largest packet
    // The good connection writes only after this one is closed. Written earlier, its message would
    // reach the count of 1, and the program's end could close the bad connection instead.
    EXPECT_TRUE(bad.closedByPeer());
    good.write(testing_support::tcpFramed(intMessage("/still", 2)));
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(withoutTime(run.out), "/still i 2\n");
    EXPECT_TRUE(std::regex_search(
        run.err, std::regex("malformed packet from 127\\.0\\.0\\.1:[0-9]+ \\(tcp\\): "
                            "packet larger than allowed \\(connection closed\\) at byte 0 of "
                            "the stream: 10000000 2f610000\n")))
        << run.err;
}

// SLIP frames in one UDP datagram under --slip: a bad escape and a frame
// still open at the datagram's end are one line each, at the datagram's
// byte, and the good frame between them is printed.
TEST(SlipDatagram, EachBadFrameIsOneLineAndTheGoodOnesArePrinted) {
    // The run ends after a second of silence, not by count, because a bad frame still follows the
    // one good message.
    DumpRun dump({"--port", "0", "--slip", "--idle", "1"});
    // In SLIP c0 ends a frame and db starts an escape. The bad escape is at byte 3, the message
    // fills bytes 7 to 18, and the frame after the c0 at 19 opens at byte 20 and runs out at the
    // total of 23.
    const Bytes datagram = joined({fromHex("c0 2f61 db00 c0 c0"), intMessage("/n", 7), fromHex("c0 2f6200")});
    sendDatagram("127.0.0.1", dump.port(), datagram);
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(withoutTime(run.out), "/n i 7\n");
    // Both lines show the datagram from its first byte, whichever frame was at fault.
    const std::string bytes = ": c02f61db 00c0c02f 6e00002c 69000000 000007c0 2f6200\n";
    EXPECT_TRUE(std::regex_search(
        run.err, std::regex("malformed packet from 127\\.0\\.0\\.1:[0-9]+ \\(udp\\): SLIP escape byte "
                            "followed by neither ESC_END nor ESC_ESC at byte 3 of 23" +
                            bytes)))
        << run.err;
    EXPECT_TRUE(
        std::regex_search(run.err, std::regex("malformed packet from 127\\.0\\.0\\.1:[0-9]+ \\(udp\\): "
                                              "SLIP frame still open at the end of the input at byte 20 "
                                              "of 23" +
                                              bytes)))
        << run.err;
    EXPECT_NE(run.err.find("1 message printed, 2 malformed"), std::string::npos) << run.err;
}

}  // namespace
