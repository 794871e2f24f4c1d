// The network library against its peers on loopback: liblo's oscsend and
// oscdump, and the vantrel command, over UDP and TCP; and the TCP client's
// frames as a receiver of the test's own reads them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "net_support.h"
#include "osc/framing.h"
#include "osc/reader.h"
#include "oscnet/tcp_client.h"
#include "oscnet/udp.h"
#include "support/messages.h"
#include "support/oscdump.h"
#include "support/process.h"
#include "support/receivers.h"

namespace {

using net_testing::Bytes;
using net_testing::packet;
using net_testing::take;
using osc::net::Framing;
using osc::net::TcpClient;
using osc::net::UdpReceiver;
using osc::net::UdpSender;

// The first datagram to arrive, read as a message: "address tags".
std::string firstMessage(UdpReceiver& receiver) {
    // The wait is bounded at 5 seconds, so a datagram that never comes turns into a text the
    // caller's comparison shows, not into a hang.
    pollfd waiting{receiver.fd(), POLLIN, 0};
    if (::poll(&waiting, 1, 5000) != 1) {
        return "nothing arrived";
    }
    const auto batch = take(receiver.receive());
    if (batch.empty()) {
        return "an empty batch";
    }
    const auto read = osc::readPacket(batch[0].Bytes);
    // A packet can be valid and still hold something other than a message. Checking the
    // alternative first keeps the std::get below from throwing.
    if (!read || !std::holds_alternative<osc::MessageView>(*read)) {
        return "not a message";
    }
    const auto& message = std::get<osc::MessageView>(*read);
    return std::string(message.address()) + " " + std::string(message.typeTags());
}

TEST(Peers, OscsendAndTheCommandReachTheReceiver) {
    // Port 0 lets the kernel pick a free port. The socket is bound before either sender starts, so
    // a datagram sent before firstMessage() polls waits in the socket's queue.
    auto receiver = take(UdpReceiver::bind("127.0.0.1:0"));
    const std::string port = std::to_string(receiver.port());
    const auto sent =
        testing_support::runProgram({"oscsend", "127.0.0.1", port, "/liblo/sent", "ifs", "1", "2.5", "x"});
    ASSERT_EQ(sent.exitStatus, 0) << sent.err;
    EXPECT_EQ(firstMessage(receiver), "/liblo/sent ifs");

    const auto ran = testing_support::runVantrel(testing_support::sendWords(
        receiver.port(), "udp", {"--address", "/vantrel/sent", "--arg", "3", "--type", "i"}));
    ASSERT_EQ(ran.exitStatus, 0) << ran.err;
    EXPECT_EQ(firstMessage(receiver), "/vantrel/sent i");
}

TEST(Peers, OscdumpReadsWhatTheSenderSendsSingleAndBatched) {
    testing_support::OscDump dump(testing_support::Transport::udp);
    auto sender = take(UdpSender::dial("127.0.0.1:" + std::to_string(dump.port())));
    ASSERT_TRUE(sender.send(packet(1)));
    // The batch holds spans, not copies, so both packets need names that live until sendBatch()
    // has returned. A temporary from packet(2) would be gone by then.
    const Bytes second = packet(2);
    const Bytes third = packet(3);
    const std::vector<std::span<const std::uint8_t>> batch = {second, third};
    EXPECT_EQ(take(sender.sendBatch(batch)), 2u);
    EXPECT_EQ(dump.nextMessage(), "/test/1 i 1");
    EXPECT_EQ(dump.nextMessage(), "/test/2 i 2");
    EXPECT_EQ(dump.nextMessage(), "/test/3 i 3");
}

TEST(Peers, OscdumpReadsSizePrefixedFramesOfOnePersistentConnection) {
    testing_support::OscDump dump(testing_support::Transport::tcp);
    // The client is dialled once, outside the loop, so all three frames share one stream and
    // oscdump has to find each boundary from the size prefix alone.
    auto client = take(TcpClient::dial("127.0.0.1:" + std::to_string(dump.port()), Framing::sizePrefix));
    for (int index = 0; index < 3; ++index) {
        ASSERT_TRUE(client.send(packet(index)));
    }
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(dump.nextMessage(), "/test/" + std::to_string(index) + " i " + std::to_string(index));
    }
}

TEST(TcpClient, SendsEveryFrameAndEndsGracefully) {
    for (const Framing framing : {Framing::sizePrefix, Framing::slip}) {
        testing_support::TcpReceiver receiver;
        auto client = take(TcpClient::dial(":" + std::to_string(receiver.port()), framing));
        Bytes expected;
        for (int index = 0; index < 3; ++index) {
            const Bytes message = packet(index);
            ASSERT_TRUE(client.send(message));
            // The expected bytes are framed here and not taken from the client. For the size
            // prefix, the buffer is first made exactly prefix plus message long, and the encoder
            // then fills it in place.
            const Bytes frame = framing == Framing::slip ? osc::slipEncode(message) : [&] {
                Bytes prefixed(osc::sizePrefixLength + message.size());
                (void)osc::sizePrefixEncodeInto(message, prefixed);
                return prefixed;
            }();
            expected.insert(expected.end(), frame.begin(), frame.end());
        }
        // A SLIP frame with END and ESC inside it.
        const Bytes awkward = {0x2f, 0xc0, 0xdb, 0x00};
        ASSERT_TRUE(client.send(awkward));
        if (framing == Framing::slip) {
            const Bytes frame = osc::slipEncode(awkward);
            expected.insert(expected.end(), frame.begin(), frame.end());
        } else {
            // With a size prefix nothing is escaped: the length 4 as a big-endian int32, then the
            // four bytes as they are, 0xc0 and 0xdb included.
            expected.insert(expected.end(), {0, 0, 0, 4, 0x2f, 0xc0, 0xdb, 0x00});
        }
        ASSERT_TRUE(client.finish());
        EXPECT_EQ(receiver.received(), expected);
    }
}

TEST(TcpClient, QueuedFramesWaitForAReceiverThatDoesNotReadAndArriveWhole) {
    int port = 0;
    const int listener = testing_support::smallWindowListener(4096, port);
    auto client = take(TcpClient::dial("127.0.0.1:" + std::to_string(port), Framing::sizePrefix));
    // The dial has already succeeded by now, because the kernel completes the handshake for a
    // listening socket before accept is called. From here on the accepted socket stays unread
    // until the reader starts.
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    Bytes expected;
    const Bytes message(1000, 0x2f);
    for (int index = 0; index < 500; ++index) {
        ASSERT_TRUE(client.queue(message));
        // The prefix is 1000 in big-endian: 3 * 256 + 0xe8 (232). The 500 frames come to 500 *
        // 1004 = 502,000 bytes, far more than the small window takes in at once.
        expected.insert(expected.end(), {0, 0, 0x03, 0xe8});
        expected.insert(expected.end(), message.begin(), message.end());
    }
    // Nothing reads yet: the socket has taken what it can and queue() did not wait.
    ASSERT_GT(client.pending(), 0u);
    // Reading has to go on beside the flushing below. On one thread, readStream() would wait for
    // an end of stream that is sent only after the last flush.
    std::future<testing_support::StreamRead> read =
        std::async(std::launch::async, [connection] { return testing_support::readStream(connection); });
    // One flush() may leave bytes pending when the socket fills up again, so each round waits for
    // room first. The 10 second limit turns a stuck connection into a failure.
    while (client.pending() > 0) {
        pollfd writable{client.fd(), POLLOUT, 0};
        ASSERT_EQ(::poll(&writable, 1, 10000), 1);
        ASSERT_TRUE(client.flush());
    }
    ::shutdown(client.fd(), SHUT_WR);
    // The future is ready only when the reader has finished, which the shutdown of the sending
    // side above brings about.
    const auto got = read.get();
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.bytes.size(), expected.size());
    // The vectors are compared inside EXPECT_TRUE so that a mismatch does not print half a million
    // bytes. The size check before it gives the useful number.
    EXPECT_TRUE(got.bytes == expected);
    ::close(connection);
    ::close(listener);
}

TEST(TcpClient, ADialToNobodyIsTheCommandsDialError) {
    // The port comes from a helper and is not a fixed number, so the expected text below is built
    // from it too. The wording must match exactly, down to the system's own reason at the end.
    const int port = testing_support::closedPort();
    auto client = TcpClient::dial("127.0.0.1:" + std::to_string(port), Framing::sizePrefix);
    ASSERT_FALSE(client);
    EXPECT_EQ(osc::net::describe(client.error()),
              "dial tcp 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

}  // namespace
