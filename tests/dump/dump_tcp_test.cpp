// vantrel-dump's TCP side as a user meets it: peers that hold every slot
// without sending a packet do not lock senders out; a bad SLIP frame is one
// error line, with the stream's offset and bytes, and the stream goes on;
// empty packets are skipped in silence under TCP and UDP alike; --idle
// counts from the last packet.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "dump/helpers.h"

namespace {

using namespace dump_tests;
using testing_support::Bytes;
using testing_support::fromHex;
using testing_support::slipFramed;
using testing_support::tcpFramed;

// "/n" ,i n
Bytes numbered(int n) {
    auto packet = fromHex("2f6e0000 2c690000 00000000");
    packet[11] = static_cast<std::uint8_t>(n);
    return packet;
}

Bytes joined(std::vector<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// 64 connections that only connect, or send only END bytes, or only sizes
// of 0: each send of vantrel still gets through and is printed.
TEST(DumpTcp, IdlePeersInEverySlotDoNotLockSendersOut) {
    DumpRun dump({"--port", "0", "--protocol", "tcp"});
    std::vector<std::unique_ptr<TcpPeer>> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<TcpPeer>(dump.port()));
        if (i % 3 == 1)
            idle.back()->write(fromHex("c0 c0 c0"));
        else if (i % 3 == 2)
            idle.back()->write(fromHex("00000000 00000000"));
    }
    constexpr int sends = 5;
    for (int n = 0; n < sends; ++n)
        vantrelSend(dump.port(), "tcp", {"--address", "/n", "--arg", std::to_string(n), "--type", "i"});
    for (int n = 0; n < sends; ++n) {
        const auto line = dump.nextLine();
        ASSERT_TRUE(line.has_value()) << "message " << n << " missing";
        EXPECT_EQ(withoutTime(*line), "/n i " + std::to_string(n));
    }
    dump.signal(SIGTERM);
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_NE(run.err.find("5 messages printed, 0 malformed"), std::string::npos) << run.err;
}

// A bad SLIP escape drops that frame alone: the frames after it on the same
// connection are printed, and the error line names the stream's byte and
// shows the bytes from there.
TEST(DumpTcp, ABadSlipFrameIsOneLineAndTheStreamGoesOn) {
    for (const std::string framing : {"detected", "--slip"}) {
        SCOPED_TRACE(framing);
        std::vector<std::string> args{"--port", "0", "--protocol", "tcp", "--count", "2"};
        if (framing == "--slip")
            args.push_back("--slip");
        DumpRun dump(args);
        TcpPeer peer(dump.port());
        peer.write(joined({fromHex("2f61 db00 2f c0"), slipFramed(numbered(1)), slipFramed(numbered(2))}));
        const auto run = dump.finish();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(linesOf(run.out).size(), 2U) << run.out;
        EXPECT_EQ(withoutTime(linesOf(run.out).back()), "/n i 2");
        EXPECT_TRUE(std::regex_search(
            run.err,
            std::regex(
                "vantrel-dump: malformed packet from 127\\.0\\.0\\.1:[0-9]+ \\(tcp\\): SLIP escape byte "
                "followed by neither ESC_END nor ESC_ESC at byte 2 of the stream: db002fc0 c02f6e00 002c6900 "
                "00000000 01c0c02f "
                "6e00002c 69000000 000002c0\n")))
            << run.err;
        EXPECT_NE(run.err.find("2 messages printed, 1 malformed"), std::string::npos) << run.err;
    }
}

// An empty UDP datagram, a size of 0 on a stream and the empty frames
// between END bytes hold no message: nothing is printed or reported.
TEST(DumpTcp, EmptyPacketsAreSkippedInSilenceOnEveryTransport) {
    for (const std::string transport : {"udp", "tcp", "slip"}) {
        SCOPED_TRACE(transport);
        DumpRun dump({"--port", "0", "--count", "1", "--protocol", transport == "udp" ? "udp" : "tcp"});
        if (transport == "udp") {
            sendDatagram("127.0.0.1", dump.port(), {});
            sendDatagram("127.0.0.1", dump.port(), numbered(7));
        } else {
            TcpPeer peer(dump.port());
            peer.write(transport == "tcp" ? joined({fromHex("00000000"), tcpFramed(numbered(7))})
                                          : joined({fromHex("c0 c0 c0"), slipFramed(numbered(7))}));
            EXPECT_TRUE(peer.closedByPeer());
        }
        const auto run = dump.finish();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(withoutTime(run.out), "/n i 7\n");
        EXPECT_EQ(run.err.find("malformed packet"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("1 message printed, 0 malformed"), std::string::npos) << run.err;
    }
}

// Packets 0.4 s apart keep a run with --idle 1 going past 1 s from its
// start; only the quiet after the last one ends it.
TEST(DumpTcp, IdleTimeCountsFromTheLastPacket) {
    for (const std::string transport : {"udp", "tcp"}) {
        SCOPED_TRACE(transport);
        DumpRun dump({"--port", "0", "--idle", "1", "--protocol", transport});
        std::unique_ptr<TcpPeer> peer;
        if (transport == "tcp")
            peer = std::make_unique<TcpPeer>(dump.port());
        constexpr int packets = 4;
        for (int n = 0; n < packets; ++n) {
            if (peer)
                peer->write(tcpFramed(numbered(n)));
            else
                sendDatagram("127.0.0.1", dump.port(), numbered(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        const auto run = dump.finish();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(linesOf(run.out).size(), static_cast<std::size_t>(packets)) << run.out << run.err;
    }
}

}  // namespace
