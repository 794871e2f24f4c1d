// The UDP sender and receiver on loopback ports of the tests' own: batches,
// senders' addresses, replies from the receiver's port, datagrams too large
// for the buffer, the kernel's drop count, the receive buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "net_support.h"
#include "oscnet/dial.h"
#include "oscnet/platform/sockets.h"
#include "oscnet/platform/wakeup.h"
#include "oscnet/socket.h"
#include "oscnet/udp.h"

namespace {

using net_testing::Bytes;
using net_testing::packet;
using net_testing::take;
using osc::net::Datagram;
using osc::net::ReceiverOptions;
using osc::net::UdpReceiver;
using osc::net::UdpSender;

bool readable(osc::net::SocketHandle fd, int milliseconds = 2000) {
    std::vector<pollfd> waiting{{fd, POLLIN, 0}};
    return osc::net::platform::pollDescriptors(waiting, milliseconds) == 1;
}

// One datagram waiting on `socket`, as its bytes.
Bytes receiveOne(osc::net::SocketHandle socket) {
    Bytes got(100);
    const auto size = osc::net::platform::receiveSome(socket, got.data(), got.size());
    got.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return got;
}

// Everything that arrives until `count` datagrams are in or none comes for
// two seconds, as copies.
struct Arrived {
    std::vector<Bytes> packets;
    std::vector<std::string> senders;
    std::vector<Datagram> truncated;
};

// Whole and truncated datagrams both count towards the total, so a test that expects two of each
// asks for 4. The two-second wait starts afresh before each receive, and a batch is taken whole,
// so the result can exceed the count.
Arrived collect(UdpReceiver& receiver, std::size_t count) {
    Arrived arrived;
    while (arrived.packets.size() + arrived.truncated.size() < count && readable(receiver.fd())) {
        for (const Datagram& datagram : take(receiver.receive())) {
            if (datagram.Truncated) {
                // No sender is recorded here, which keeps packets and senders paired: index i in
                // one belongs to index i in the other.
                arrived.truncated.push_back(datagram);
                continue;
            }
            arrived.packets.emplace_back(datagram.Bytes.begin(), datagram.Bytes.end());
            arrived.senders.push_back(osc::net::endpointText(datagram.Sender));
        }
    }
    return arrived;
}

// A batch of thousands needs a receive buffer larger than rmem_max allows
// an unprivileged process on many systems: datagrams lost while the kernel
// gave less than was asked for are the buffer's doing, not the sender's.
// Where the system counts no drops, any loss with a smaller buffer may be
// the buffer's.
bool cappedBufferLost(const UdpReceiver& receiver, const ReceiverOptions& asked) {
    return (!receiver.dropsKnown() || receiver.drops() != 0) &&
           receiver.receiveBufferSize() < 2 * asked.ReceiveBufferSize;
}

// The receive buffer a batch of thousands needs. The portable backend asks
// for it with SO_RCVBUF alone, which stops at rmem_max; on this Linux test
// machine the test forces it itself where it may, so that the sender's
// batches are checked on that backend too.
void forceReceiveBuffer([[maybe_unused]] const UdpReceiver& receiver, [[maybe_unused]] int bytes) {
#ifdef VANTREL_NET_PORTABLE
    static_cast<void>(::setsockopt(receiver.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes));
#endif
}

// The size a cut datagram of `real` bytes is reported with: its own on
// Linux; elsewhere, where the receive call does not tell it, one more than
// the largest read, what filled the slot.
std::size_t reportedCutSize(std::size_t real, const ReceiverOptions& options) {
#ifdef VANTREL_NET_DATAGRAM_A_CALL
    static_cast<void>(real);
    return options.MaxPacketSize + 1;
#else
    static_cast<void>(options);
    return real;
#endif
}

// The host is pasted in unchanged, so an IPv6 literal must bring its own brackets, as in "[::1]".
std::string loopbackAddress(const UdpReceiver& receiver, const std::string& host = "127.0.0.1") {
    return host + ":" + std::to_string(receiver.port());
}

TEST(UdpReceiver, PortZeroTakesAFreePortAndReportsIt) {
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0"));
    EXPECT_NE(receiver.port(), 0);
    EXPECT_EQ(osc::net::endpointText(receiver.local()), loopbackAddress(receiver));
    auto second = UdpReceiver::bind(receiver.local());
    ASSERT_FALSE(second);
    EXPECT_EQ(osc::net::describe(second.error()),
              "listen udp " + loopbackAddress(receiver) + ": " +
                  osc::net::platform::errorText(osc::net::platform::addressInUse));
}

TEST(UdpReceiver, NothingWaitingIsAnEmptyBatchAtOnce) {
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0"));
    // There is deliberately no wait before this call: a receive that blocked would hang the test
    // here.
    EXPECT_TRUE(take(receiver.receive()).empty());
}

TEST(UdpReceiver, ABatchSentInOneCallArrivesInOrderWithItsSender) {
    ReceiverOptions options;
    options.BatchSize = 4;
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0", options));
    auto sender = take(UdpSender::dial(loopbackAddress(receiver)));
    std::vector<Bytes> sent;
    for (int index = 0; index < 10; ++index) {
        sent.push_back(packet(index));
    }
    // The spans point into the packets that sent owns, so they are built once it is full, and it
    // must stay untouched until the send returns.
    std::vector<std::span<const std::uint8_t>> views(sent.begin(), sent.end());
    EXPECT_EQ(take(sender.sendBatch(views)), sent.size());
    ASSERT_TRUE(readable(receiver.fd()));
    // Ten datagrams waiting: a batch holds at most BatchSize of them.
    EXPECT_EQ(take(receiver.receive()).size(), 4u);
    // Ten sent less the four already taken leaves six, which at four a batch needs at least two
    // more receives.
    const Arrived rest = collect(receiver, 6);
    EXPECT_EQ(rest.packets, std::vector<Bytes>(sent.begin() + 4, sent.end()));
    for (const auto& from : rest.senders) {
        EXPECT_EQ(from, osc::net::endpointText(sender.local()));
    }
}

TEST(UdpReceiver, DualStackTakesBothFamiliesAndNamesIpv4SendersAsIpv4) {
    auto receiver = take(UdpReceiver::bind(":0"));
    auto v4 = take(UdpSender::dial(loopbackAddress(receiver)));
    auto v6 = take(UdpSender::dial(loopbackAddress(receiver, "[::1]")));
    ASSERT_TRUE(v4.send(packet(4)));
    ASSERT_TRUE(v6.send(packet(6)));
    const Arrived arrived = collect(receiver, 2);
    ASSERT_EQ(arrived.packets.size(), 2u);
    EXPECT_EQ(arrived.senders[0], osc::net::endpointText(v4.local()));
    EXPECT_EQ(arrived.senders[0].rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(arrived.senders[1], osc::net::endpointText(v6.local()));

    // A reply to the IPv4 sender leaves the dual-stack socket as IPv4.
    const Bytes answer = packet(44);
    Datagram to;
    to.Sender = v4.local();
    ASSERT_TRUE(receiver.reply(to, answer));
    ASSERT_TRUE(readable(v4.fd()));
    EXPECT_EQ(receiveOne(v4.fd()), answer);
}

TEST(UdpReceiver, Ipv6OnlyRefusesIpv4) {
    ReceiverOptions options;
    options.Family = osc::net::Family::ipv6;
    auto receiver = take(UdpReceiver::bind(":0", options));
    int v6only = 0;
    ASSERT_TRUE(osc::net::platform::intOption(receiver.fd(), IPPROTO_IPV6, IPV6_V6ONLY, v6only));
    EXPECT_EQ(v6only, 1);
    options.Family = osc::net::Family::ipv4;
    EXPECT_EQ(take(UdpReceiver::bind(":0", options)).local().family(), AF_INET);
}

TEST(UdpReceiver, AReplyComesFromTheReceiversOwnPort) {
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0"));
    // A connected sender takes datagrams from the port it dialed only.
    auto sender = take(UdpSender::dial(loopbackAddress(receiver)));
    ASSERT_TRUE(sender.send(packet(1)));
    ASSERT_TRUE(readable(receiver.fd()));
    const auto batch = take(receiver.receive());
    ASSERT_EQ(batch.size(), 1u);
    const Bytes answer = packet(2);
    ASSERT_TRUE(receiver.reply(batch[0], answer));
    ASSERT_TRUE(readable(sender.fd()));
    EXPECT_EQ(receiveOne(sender.fd()), answer);
}

// The port unreachable that a reply to a sender that has gone brings back
// (ECONNREFUSED; under Winsock WSAECONNRESET, unless told otherwise) fails
// no receive: the next datagram is read as if nothing had happened.
TEST(UdpReceiver, AReplyToASenderThatHasGoneFailsNoLaterReceive) {
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0"));
    osc::net::Endpoint gone;
    {
        auto closed = take(UdpReceiver::bind("127.0.0.1:0"));
        gone = closed.local();
    }
    for (int reply = 0; reply < 3; ++reply) {
        ASSERT_TRUE(receiver.sendTo(gone, packet(reply)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // for the ICMP to come back
    EXPECT_TRUE(take(receiver.receive()).empty());
    auto sender = take(UdpSender::dial(loopbackAddress(receiver)));
    ASSERT_TRUE(sender.send(packet(9)));
    const Arrived arrived = collect(receiver, 1);
    EXPECT_EQ(arrived.packets, std::vector<Bytes>{packet(9)});
}

TEST(UdpReceiver, ADatagramLargerThanTheBufferIsReportedNotRead) {
    ReceiverOptions options;
    options.MaxPacketSize = 16;
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0", options));
    auto sender = take(UdpSender::dial(loopbackAddress(receiver)));
    const Bytes fits(16, 0x2f);
    const Bytes tooLong(17, 0x2f);
    const Bytes huge(65507, 0x2f);
    ASSERT_TRUE(sender.send(tooLong));
    ASSERT_TRUE(sender.send(fits));
    ASSERT_TRUE(sender.send(huge));
    ASSERT_TRUE(sender.send(fits));
    const Arrived arrived = collect(receiver, 4);
    EXPECT_EQ(arrived.packets, (std::vector<Bytes>{fits, fits}));
    ASSERT_EQ(arrived.truncated.size(), 2u);
    EXPECT_EQ(arrived.truncated[0].Size, reportedCutSize(17, options));
    EXPECT_EQ(arrived.truncated[1].Size, reportedCutSize(65507, options));
    EXPECT_TRUE(arrived.truncated[0].Bytes.empty());
    EXPECT_EQ(receiver.truncations(), 2u);
}

TEST(UdpReceiver, TheKernelsDropsAreCounted) {
    ReceiverOptions options;
    options.ReceiveBufferSize = 4096;
    options.BatchSize = 64;
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0", options));
    auto sender = take(UdpSender::dial(loopbackAddress(receiver)));
    constexpr std::size_t sent = 500;
    const Bytes datagram = packet(7);
    // Nothing reads during this loop, so the small receive buffer overflows. The sends still
    // succeed, because UDP does not tell the sender about a full receiver.
    for (std::size_t index = 0; index < sent; ++index) {
        ASSERT_TRUE(sender.send(datagram));
    }
    // The full count can't be reached once datagrams are lost, so this ends through the two-second
    // silence, with the queue drained.
    const Arrived arrived = collect(receiver, sent);
    EXPECT_LT(arrived.packets.size(), sent);
    // Each datagram must be either received or counted as dropped, with none missing and none
    // counted twice.
    EXPECT_EQ(arrived.packets.size() + receiver.drops(), sent);
    // The next datagram carries the count; it stays the same.
    const auto before = receiver.drops();
    ASSERT_TRUE(sender.send(datagram));
    EXPECT_EQ(collect(receiver, 1).packets.size(), 1u);
    EXPECT_EQ(receiver.drops(), before);
}

// Linux counts what it drops; the portable backend says it cannot, rather
// than claim none were lost from a flood that overflowed the buffer.
TEST(UdpReceiver, DropsAreKnownExactlyWhereTheSystemCountsThem) {
    ReceiverOptions options;
    options.ReceiveBufferSize = 4096;
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0", options));
    auto sender = take(UdpSender::dial(loopbackAddress(receiver)));
    constexpr std::size_t sent = 500;
    for (std::size_t index = 0; index < sent; ++index) {
        ASSERT_TRUE(sender.send(packet(7)));
    }
    const Arrived arrived = collect(receiver, sent);
    ASSERT_LT(arrived.packets.size(), sent);
#ifdef VANTREL_NET_DATAGRAM_A_CALL
    EXPECT_FALSE(receiver.dropsKnown());
    EXPECT_EQ(receiver.drops(), 0u);
#else
    EXPECT_TRUE(receiver.dropsKnown());  // the count itself: the tests below
#endif
}

TEST(UdpReceiver, DropsAreCountedOnceOverSeveralOverflows) {
    ReceiverOptions options;
    options.ReceiveBufferSize = 4096;
    options.BatchSize = 64;
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0", options));
    auto sender = take(UdpSender::dial(loopbackAddress(receiver)));
    const Bytes datagram = packet(7);
    const auto send = [&](std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) {
            ASSERT_TRUE(sender.send(datagram));
        }
    };
    // Each round overflows the buffer, then one more datagram comes after the
    // drain and carries the kernel's stamp. From the second round on, the
    // datagrams queued before the buffer fills carry the earlier stamp again,
    // several of them in one batch: none of them is a new drop.
    constexpr std::size_t flood = 500;
    std::uint64_t dropped = 0;
    for (int round = 0; round < 2; ++round) {
        send(flood);
        const Arrived arrived = collect(receiver, flood);
        ASSERT_LT(arrived.packets.size(), flood) << "round " << round;
        dropped += flood - arrived.packets.size();
        EXPECT_EQ(receiver.drops(), dropped) << "round " << round;
        send(1);
        EXPECT_EQ(collect(receiver, 1).packets.size(), 1u);
        EXPECT_EQ(receiver.drops(), dropped) << "round " << round << ", after the stamp";
    }
}

TEST(UdpReceiver, TheReceiveBufferIsWhatWasAskedForAndTheKernelSaysSo) {
    ReceiverOptions options;
    options.ReceiveBufferSize = 8 << 20;
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0", options));
    // Linux doubles the size for its bookkeeping; without the privilege to
    // force it, the size stops at rmem_max.
    const int given = receiver.receiveBufferSize();
    // The request is 8388608 bytes, so a forced size reads back as 16777216. With an rmem_max of
    // 212992, it would be 425984, which the second condition accepts.
    EXPECT_TRUE(given == 2 * options.ReceiveBufferSize || given < options.ReceiveBufferSize) << given;
    EXPECT_GT(given, 0);
}

TEST(UdpSender, ABatchLargerThanOneSystemCallArrivesWholeAndInOrder) {
    // sendmmsg takes at most 1,024 datagrams a call: two full calls and 300
    // datagrams more, through bookkeeping sized for one call.
    ReceiverOptions options;
    options.ReceiveBufferSize = 32 << 20;
    options.BatchSize = 256;
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0", options));
    forceReceiveBuffer(receiver, options.ReceiveBufferSize);
    auto sender = take(UdpSender::dial(loopbackAddress(receiver)));
    std::vector<Bytes> sent;
    for (int index = 0; index < 2 * 1024 + 300; ++index) {
        sent.push_back(packet(index));
    }
    const std::vector<std::span<const std::uint8_t>> views(sent.begin(), sent.end());
    ASSERT_EQ(take(sender.sendBatch(views)), sent.size());
    const Arrived arrived = collect(receiver, sent.size());
    if (cappedBufferLost(receiver, options)) {
        GTEST_SKIP() << "receive buffer of " << receiver.receiveBufferSize() << " bytes, too small";
    }
    ASSERT_EQ(receiver.drops(), 0u);
    ASSERT_EQ(arrived.packets.size(), sent.size());
    EXPECT_TRUE(arrived.packets == sent);
    // A smaller batch afterwards reuses the bookkeeping and sends only itself.
    ASSERT_EQ(take(sender.sendBatch(std::span(views).first(3))), 3u);
    EXPECT_EQ(collect(receiver, 3).packets, std::vector<Bytes>(sent.begin(), sent.begin() + 3));
}

TEST(UdpSender, APacketTooLargeForUdpEndsTheBatchAfterThePacketsBeforeIt) {
    // The packet that fails is in the second system call, behind packets
    // that call has already taken.
    ReceiverOptions options;
    options.ReceiveBufferSize = 32 << 20;
    options.BatchSize = 256;
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0", options));
    forceReceiveBuffer(receiver, options.ReceiveBufferSize);
    auto sender = take(UdpSender::dial(loopbackAddress(receiver)));
    std::vector<Bytes> sent;
    for (int index = 0; index < 1024 + 6; ++index) {
        sent.push_back(packet(index));
    }
    constexpr std::size_t failing = 1024 + 3;
    sent[failing] = Bytes(65508, 0x2f);  // one byte past the largest IPv4 datagram
    const std::vector<std::span<const std::uint8_t>> views(sent.begin(), sent.end());
    const auto result = sender.sendBatch(views);
    ASSERT_FALSE(result) << "sent " << result.value();
    EXPECT_EQ(osc::net::describe(result.error()),
              "write udp " + osc::net::endpointText(sender.local()) + "->" + loopbackAddress(receiver) +
                  ": " + osc::net::platform::errorText(osc::net::platform::messageTooLarge));
    const Arrived arrived = collect(receiver, failing);
    if (cappedBufferLost(receiver, options)) {
        GTEST_SKIP() << "receive buffer of " << receiver.receiveBufferSize() << " bytes, too small";
    }
    ASSERT_EQ(receiver.drops(), 0u);
    EXPECT_TRUE(arrived.packets == std::vector<Bytes>(sent.begin(), sent.begin() + failing))
        << arrived.packets.size() << " arrived";
    // Nothing after the failing packet was sent.
    EXPECT_FALSE(readable(receiver.fd(), 100));
}

TEST(UdpSender, ABroadcastAddressDials) {
    // Linux refuses to connect a UDP socket to a broadcast address unless SO_BROADCAST is set, so
    // success depends on that option. No datagram is sent.
    auto sender = UdpSender::dial("255.255.255.255:9");
    ASSERT_TRUE(sender) << osc::net::describe(sender.error());
}

TEST(UdpSender, SendingToAClosedPortIsAWriteError) {
    int port = 0;
    {
        auto gone = take(UdpReceiver::bind("127.0.0.1:0"));
        port = gone.port();
    }
    auto sender = take(UdpSender::dial("127.0.0.1:" + std::to_string(port)));
    ASSERT_TRUE(sender.send(packet(1)));
    // The port's refusal comes back as ICMP and fails a later send.
    osc::net::Status later = osc::net::done;
    for (int attempt = 0; attempt < 50 && later; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        later = sender.send(packet(2));
    }
    ASSERT_FALSE(later);
    EXPECT_EQ(osc::net::describe(later.error()),
              "write udp " + osc::net::endpointText(sender.local()) + "->127.0.0.1:" + std::to_string(port) +
                  ": " + osc::net::platform::errorText(osc::net::platform::connectionRefused));
}

}  // namespace
