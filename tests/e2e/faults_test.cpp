// The binary against peers that misbehave: TCP receivers that reset, stop
// reading or read slowly while the largest message a command line can carry
// is written; standard output closed or a pipe without a reader; datagrams at
// and past the system's limit. Every run ends with status 0 or 2, never by a
// signal, and what arrives is exactly what was sent, or nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/messages.h"
#include "support/outcomes.h"
#include "support/process.h"
#include "support/receivers.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// One argument word may hold 131072 bytes with its terminating zero.
constexpr std::size_t largestWord = 131071;

// A TCP receiver written for one fault. Small segments and a small window
// keep the sender's buffers from absorbing the whole message, so its write
// is still under way while the receiver misbehaves.
class FaultyReceiver {
  public:
    enum class Fault {
        resetAtOnce,  // accept, reset as soon as the first bytes are in
        resetLater,   // accept, read nothing, reset after a while
        stopReading,  // accept, close the read side once bytes come, then close
        readSlowly,   // accept, read a little at a time, to the end
    };

    explicit FaultyReceiver(Fault fault) {
        fd_ = smallWindowListener(fault == Fault::resetLater ? 2048 : 4096, port_);
        received_ = std::async(std::launch::async, [this, fault] { return serve(fault); });
    }

    ~FaultyReceiver() {
        if (received_.valid()) {
            received_.wait();
        }
        ::close(fd_);
    }

    int port() const { return port_; }

    // What the receiver read before the connection ended.
    Bytes received() { return received_.get(); }

  private:
    Bytes serve(Fault fault) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) {
            return {};
        }
        const int conn = ::accept(fd_, nullptr, nullptr);
        Bytes bytes;
        switch (fault) {
            case Fault::resetAtOnce:
                // Waiting for the first bytes keeps a slow sender (under
                // valgrind) from meeting the reset in its dial instead.
                awaitData(conn);
                reset(conn);
                break;
            case Fault::resetLater:
                std::this_thread::sleep_for(300ms);
                reset(conn);
                break;
            case Fault::stopReading:
                awaitData(conn);
                ::shutdown(conn, SHUT_RD);
                std::this_thread::sleep_for(200ms);
                ::close(conn);  // with unread data queued: a reset
                break;
            case Fault::readSlowly:
                // 1 KiB a millisecond: the sender meets a full window again
                // and again.
                bytes = readStream(conn, {.idle = 10s,
                                          .chunk = 1024,
                                          .afterEachRead = [] { std::this_thread::sleep_for(1ms); }})
                            .bytes;
                ::close(conn);
                break;
        }
        return bytes;
    }

    static void awaitData(int conn) {
        pollfd in{conn, POLLIN, 0};
        ::poll(&in, 1, 10000);
    }

    static void reset(int conn) {
        const linger resetOnClose{1, 0};
        ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
        ::close(conn);
    }

    int fd_ = -1;
    int port_ = 0;
    std::future<Bytes> received_;
};

struct BrokenConnection {
    const char* name;
    FaultyReceiver::Fault fault;
    Words words;  // the message and its framing
};

void PrintTo(const BrokenConnection& value, std::ostream* out) {
    *out << value.name;
}

class TcpFaults : public testing::TestWithParam<BrokenConnection> {};

TEST_P(TcpFaults, AReceiverThatBreaksTheConnectionFailsTheWrite) {
    FaultyReceiver receiver(GetParam().fault);
    const auto run = runVantrel(sendWords(receiver.port(), "tcp", GetParam().words));
    expectWriteFailure(run, "tcp", receiver.port(), "Connection reset by peer|Broken pipe");
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, TcpFaults,
    testing::Values(BrokenConnection{"ResetAtOnce",
                                     FaultyReceiver::Fault::resetAtOnce,
                                     {"--address", "/big", "--arg", numberedText(largestWord)}},
                    BrokenConnection{"ResetWithoutReading",
                                     FaultyReceiver::Fault::resetLater,
                                     {"--address", "/big", "--arg", std::string(100000, 'x')}},
                    BrokenConnection{"ReadSideClosedUnderSlip",
                                     FaultyReceiver::Fault::stopReading,
                                     {"--slip", "--address", "/big", "--arg", numberedText(largestWord)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TcpReceivers, ASlowReaderGetsEveryByteInOrder) {
    const std::string text = numberedText(largestWord);
    FaultyReceiver receiver(FaultyReceiver::Fault::readSlowly);
    const auto run = runVantrel(sendWords(receiver.port(), "tcp", {"--address", "/big", "--arg", text}));
    expectCleanEnd(run, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const Bytes expected = tcpFramed(textPacket("/big", text));
    const Bytes got = receiver.received();
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "first difference at byte "
                                 << std::mismatch(got.begin(), got.end(), expected.begin()).first -
                                        got.begin();
}

// A datagram reaches its receiver whole or not at all. 65507 bytes is the
// most an IPv4 datagram carries; packets grow in steps of 4, so 65504 is the
// largest one and 65508 the first too large.
TEST(UdpFaults, ADatagramArrivesWholeOrFailsTheWrite) {
    const struct {
        std::size_t text;  // the length of the one text argument
        std::size_t packet;
        bool arrives;
    } cases[] = {{65495, 65504, true}, {65496, 65508, false}, {70000, 70012, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "a packet of " << c.packet << " bytes");
        const Bytes packet = textPacket("/a", numberedText(c.text));
        ASSERT_EQ(packet.size(), c.packet);
        UdpReceiver receiver;
        const auto run =
            runVantrel(sendWords(receiver.port(), "udp", {"--address", "/a", "--arg", numberedText(c.text)}));
        if (c.arrives) {
            expectCleanEnd(run, 0);
            const auto datagram = receiver.receive();
            ASSERT_TRUE(datagram.has_value());
            EXPECT_TRUE(*datagram == packet) << datagram->size() << " bytes";
        } else {
            expectWriteFailure(run, "udp", receiver.port(), "Message too long");
            EXPECT_FALSE(receiver.receive(200ms).has_value());
        }
    }
}

// Standard output that cannot be written changes nothing but the texts
// that are lost: the message still goes out and the status is the usual one.
// (The same over TCP, where the socket may take standard output's place, is
// one of the closed-stream cases of standard_streams_test.cpp.)
struct StdoutFault {
    const char* name;
    RunOptions options;
};

void PrintTo(const StdoutFault& value, std::ostream* out) {
    *out << value.name;
}

class BrokenStdout : public testing::TestWithParam<StdoutFault> {};

TEST_P(BrokenStdout, TheSendStillHappensOverUdp) {
    UdpReceiver receiver;
    // The unhandled type x writes two diagnostic lines before the send.
    const auto run = runVantrel(
        sendWords(receiver.port(), "udp", {"--address", "/a", "--type", "x,s", "--arg", "dropped,kept"}),
        GetParam().options);
    expectCleanEnd(run, 0);
    EXPECT_EQ(run.err, "");
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_TRUE(*datagram == textPacket("/a", "kept")) << hex(*datagram);
}

// "Write err" cannot be written, and must not go anywhere else either: with
// standard output closed, the socket could otherwise have taken its place.
TEST_P(BrokenStdout, AWriteFailureSendsNothingAndEndsWithStatus2) {
    UdpReceiver receiver;
    const auto run =
        runVantrel(sendWords(receiver.port(), "udp", {"--address", "/a", "--arg", numberedText(65496)}),
                   GetParam().options);
    expectCleanEnd(run, 2);
    EXPECT_EQ(run.err.rfind("panic: write udp 127.0.0.1:", 0), 0u) << run.err;
    const auto stray = receiver.receive(200ms);
    EXPECT_FALSE(stray.has_value()) << std::string(stray->begin(), stray->end());
}

TEST_P(BrokenStdout, AHelpScreenStillEndsWithStatus0) {
    for (const Words& words : {Words{"--help"}, Words{"help", "help"}}) {
        expectCleanEnd(runVantrel(words, GetParam().options), 0);
    }
}

TEST_P(BrokenStdout, FailuresStillReachStandardError) {
    const int port = closedPort();
    const auto dial = runVantrel(sendWords(port, "tcp", {"--address", "/a"}), GetParam().options);
    expectCleanEnd(dial, 2);
    EXPECT_EQ(dial.err.rfind("panic: dial tcp 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u) << dial.err;

    const auto usage = runVantrel({"--bogus"}, GetParam().options);
    expectCleanEnd(usage, 2);
    EXPECT_EQ(usage.err.rfind("Incorrect Usage: flag provided but not defined: -bogus\n\n", 0), 0u)
        << usage.err;

    const auto missing = runVantrel({}, GetParam().options);
    expectCleanEnd(missing, 2);
    EXPECT_EQ(missing.err.rfind("panic: Required flags \"host, port, address\" not set\n", 0), 0u)
        << missing.err;
}

INSTANTIATE_TEST_SUITE_P(Stdout, BrokenStdout,
                         testing::Values(StdoutFault{"Closed", {.closeStdout = true}},
                                         StdoutFault{"PipeWithoutReader", {.brokenStdout = true}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
