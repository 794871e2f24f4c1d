// vantrel-dump's TCP side as a user meets it: peers that hold every slot
// without sending a packet do not lock senders out; a bad SLIP frame is one
// error line, with the stream's offset and bytes, and the stream goes on;
// empty packets are skipped in silence under TCP and UDP alike; --idle
// counts from the last packet; a reset, an incomplete frame, an eviction and
// descriptors running out are one line each, naming the peer.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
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
        // Gaps of 0.7 s against an idle time of 2 s: each gap is far inside
        // it on a loaded machine, and the four of them together far past it.
        DumpRun dump({"--port", "0", "--idle", "2", "--protocol", transport});
        std::unique_ptr<TcpPeer> peer;
        if (transport == "tcp")
            peer = std::make_unique<TcpPeer>(dump.port());
        constexpr int packets = 4;
        for (int n = 0; n < packets; ++n) {
            if (peer)
                peer->write(tcpFramed(numbered(n)));
            else
                sendDatagram("127.0.0.1", dump.port(), numbered(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
        const auto run = dump.finish();
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(linesOf(run.out).size(), static_cast<std::size_t>(packets)) << run.out << run.err;
    }
}

// Every stderr line of the run that names a peer by its port, as
// "vantrel-dump: <what> (127.0.0.1:<port>)<rest>": the port and the rest.
std::vector<std::pair<int, std::string>> peerLines(const std::string& err, const std::string& what) {
    std::vector<std::pair<int, std::string>> found;
    const std::regex line("vantrel-dump: " + what + R"( \(127\.0\.0\.1:([0-9]+)\)([^\n]*)\n)");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it)
        found.emplace_back(std::stoi((*it)[1].str()), (*it)[2].str());
    return found;
}

// Connections that fail quietly each give one line naming the peer: a reset
// with the system's reason, and a frame left incomplete (SLIP and sized)
// for the run's limit of 10 s, which --idle 13 outlasts.
TEST(DumpTcp, AResetAndAnIncompleteFrameAreOneLineEach) {
    DumpRun dump({"--port", "0", "--protocol", "tcp", "--idle", "13"});
    TcpPeer slip(dump.port());
    TcpPeer sized(dump.port());
    TcpPeer reset(dump.port());
    slip.write(fromHex("c0 2f6e0000"));
    sized.write(fromHex("00000010 2f6e0000"));
    reset.write(fromHex("00000010"));
    const int resetPort = reset.localPort();
    reset.reset();
    EXPECT_TRUE(slip.closedByPeer());
    EXPECT_TRUE(sized.closedByPeer());
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const auto failed = peerLines(run.err, "failed");
    ASSERT_EQ(failed.size(), 1U) << run.err;
    EXPECT_EQ(failed[0], std::make_pair(resetPort, std::string(": Connection reset by peer"))) << run.err;
    const auto incomplete = peerLines(run.err, "incomplete frame too long");
    ASSERT_EQ(incomplete.size(), 2U) << run.err;
    std::vector<int> ports{incomplete[0].first, incomplete[1].first};
    std::sort(ports.begin(), ports.end());
    std::vector<int> expected{slip.localPort(), sized.localPort()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ports, expected) << run.err;
    EXPECT_EQ(incomplete[0].second, "");
}

// With every slot held by a silent peer, the next connection takes the
// idlest one's slot: one line names the peer evicted.
TEST(DumpTcp, AnEvictedPeerIsOneLine) {
    DumpRun dump({"--port", "0", "--protocol", "tcp"});
    std::vector<std::unique_ptr<TcpPeer>> idle;
    std::vector<int> idlePorts;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<TcpPeer>(dump.port()));
        idlePorts.push_back(idle.back()->localPort());
    }
    // The last of them is accepted once a packet of its own is printed.
    idle.back()->write(tcpFramed(numbered(0)));
    ASSERT_TRUE(dump.nextLine().has_value());
    TcpPeer late(dump.port());
    late.write(tcpFramed(numbered(1)));
    const auto line = dump.nextLine();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(withoutTime(*line), "/n i 1");
    dump.signal(SIGTERM);
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const auto evicted = peerLines(run.err, "evicted");
    ASSERT_EQ(evicted.size(), 1U) << run.err;
    EXPECT_NE(std::find(idlePorts.begin(), idlePorts.end() - 1, evicted[0].first), idlePorts.end() - 1)
        << "not a silent peer: " << run.err;
    EXPECT_EQ(evicted[0].second, "");
}

// Descriptors run out while connections wait: from the first that cannot
// be given a descriptor on, each is taken and closed with one line and the
// system's reason, and the connections accepted before still deliver.
TEST(DumpTcp, DescriptorsRunningOutIsOneLineAConnection) {
    if (std::getenv("VANTREL_TEST_WRAPPER") != nullptr)
        GTEST_SKIP() << "a wrapper holds descriptors of its own";
    DumpRun dump({"--port", "0", "--protocol", "tcp", "--idle", "2"});
    // The lowest free descriptor is the one the next accept takes: a limit
    // just past it leaves room for one connection (and any descriptor that
    // the run opens or frees meanwhile).
    std::set<int> inUse;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(dump.pid()) + "/fd"))
        inUse.insert(std::stoi(entry.path().filename().string()));
    int lowestFree = 0;
    while (inUse.count(lowestFree) != 0)
        ++lowestFree;
    const std::string limit = std::to_string(lowestFree + 1);
    ASSERT_EQ(runProgram({"prlimit", "--pid", std::to_string(dump.pid()), "--nofile=" + limit + ":" + limit})
                  .exitStatus,
              0);
    std::vector<std::unique_ptr<TcpPeer>> peers;
    for (int i = 0; i < 8; ++i)
        peers.push_back(std::make_unique<TcpPeer>(dump.port()));
    peers.front()->write(tcpFramed(numbered(5)));
    const auto run = dump.finish();
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(withoutTime(run.out), "/n i 5\n");
    const auto exhausted = peerLines(run.err, "descriptors exhausted");
    ASSERT_GE(exhausted.size(), 1U) << run.err;
    ASSERT_LT(exhausted.size(), peers.size()) << run.err;
    const std::size_t accepted = peers.size() - exhausted.size();
    for (std::size_t i = 0; i < exhausted.size(); ++i)
        EXPECT_EQ(exhausted[i],
                  std::make_pair(peers[accepted + i]->localPort(), std::string(": Too many open files")))
            << run.err;
}

}  // namespace
