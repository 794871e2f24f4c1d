// How a TCP send ends when the receiver sends bytes of its own, as some
// consoles do: a greeting on accept, or a reply to every read. Whatever the
// receiver sends, the whole message must reach it before the connection
// ends, and the run may report success only then; a receiver that resets
// before it has read everything is a failed write. Each case runs with the
// size prefix and with SLIP framing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/decoder.h"
#include "support/messages.h"
#include "support/outcomes.h"
#include "support/process.h"
#include "support/receivers.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;

// A message of many 64-bit integer arguments, the words that send it and
// what an independent decoder reads in it.
struct LargeMessage {
    Words words;
    Bytes packet;
    std::string decoded;
};

// `count` "h" arguments with the values 0 to 9 in turn, in list words short
// enough for the system's limit on one word.
LargeMessage integers(const std::string& address, std::size_t count) {
    constexpr std::size_t piecesPerWord = 60000;
    LargeMessage message{{"--address", address}, oscString(address), address + " ,"};
    Bytes data;
    std::string tags = ",";
    for (std::size_t first = 0; first < count; first += piecesPerWord) {
        std::string values;
        std::string types;
        for (std::size_t n = first; n < std::min(count, first + piecesPerWord); ++n) {
            const char digit = static_cast<char>('0' + n % 10);
            values += values.empty() ? "" : ",";
            values += digit;
            types += types.empty() ? "h" : ",h";
            tags += 'h';
            data.insert(data.end(), {0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(n % 10)});
        }
        message.words.insert(message.words.end(), {"--arg", values, "--type", types});
    }
    const Bytes tagString = oscString(tags);
    message.packet.insert(message.packet.end(), tagString.begin(), tagString.end());
    message.packet.insert(message.packet.end(), data.begin(), data.end());
    message.decoded += std::string(count, 'h');
    for (std::size_t n = 0; n < count; ++n) {
        message.decoded += " h:" + std::to_string(n % 10);
    }
    return message;
}

// 131,020 bytes once size-prefixed, and about 1.9 MB.
const LargeMessage& smallMessage() {
    static const LargeMessage message = integers("/closing/greeting/131020", 14554);
    return message;
}
const LargeMessage& largeMessage() {
    static const LargeMessage message = integers("/closing/large", 211111);
    return message;
}

enum class Manner {
    greetThenReadLate,  // sends a greeting on accept, reads 0.2 s later
    replyToEveryRead,   // answers every read with a few bytes
    closeOnceComplete,  // closes as soon as the whole frame is in
    resetHalfway,       // resets once it has read half the frame
};

// A TCP receiver on 127.0.0.1 that takes one connection and deals with it in
// its manner. The frame's size tells it when the message is complete or half
// read.
class TalkingReceiver {
  public:
    TalkingReceiver(Manner manner, std::size_t frameSize) {
        fd_ = loopbackListener(port_);
        outcome_ =
            std::async(std::launch::async, [this, manner, frameSize] { return serve(manner, frameSize); });
    }
    ~TalkingReceiver() {
        if (outcome_.valid()) {
            outcome_.wait();
        }
        ::close(fd_);
    }
    TalkingReceiver(const TalkingReceiver&) = delete;
    TalkingReceiver& operator=(const TalkingReceiver&) = delete;

    int port() const { return port_; }

    // What the receiver read, and whether the sender ended the stream.
    StreamRead outcome() { return outcome_.get(); }

  private:
    StreamRead serve(Manner manner, std::size_t frameSize) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) {
            return {};
        }
        const int conn = ::accept(fd_, nullptr, nullptr);
        // Its own bytes must never stop the receiver: it neither waits for
        // room to send them nor dies of a connection the sender has closed.
        const auto say = [conn](const std::string& text) {
            (void)::send(conn, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        };
        StreamRead stream;
        switch (manner) {
            case Manner::greetThenReadLate:
                say("hello from the receiver\n");
                std::this_thread::sleep_for(200ms);
                stream = readStream(conn, {.idle = 10s});
                break;
            case Manner::replyToEveryRead:
                stream = readStream(conn, {.idle = 10s, .afterEachRead = [&] { say("ok\n"); }});
                break;
            case Manner::closeOnceComplete:
                stream = readStream(conn, {.idle = 10s, .limit = frameSize});
                break;
            case Manner::resetHalfway: {
                stream = readStream(conn, {.idle = 10s, .limit = frameSize / 2});
                const linger resetOnClose{1, 0};
                ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
                break;
            }
        }
        ::close(conn);
        return stream;
    }

    int fd_ = -1;
    int port_ = 0;
    std::future<StreamRead> outcome_;
};

struct Exchange {
    const char* name;
    Manner manner;
    const LargeMessage& (*message)();
    bool slip;
};

std::string exchangeName(const Exchange& exchange) {
    return std::string(exchange.name) + (exchange.slip ? "Slip" : "SizePrefix");
}

void PrintTo(const Exchange& value, std::ostream* out) {
    *out << exchangeName(value);
}

// Runs the send of the case's message to its receiver.
RunResult sendTo(const TalkingReceiver& receiver, const Exchange& exchange) {
    Words words = exchange.message().words;
    if (exchange.slip) {
        words.push_back("--slip");
    }
    return runVantrel(sendWords(receiver.port(), "tcp", words));
}

class Closing : public testing::TestWithParam<Exchange> {};

TEST_P(Closing, TheWholeMessageArrivesBeforeTheRunSucceeds) {
    const Exchange& exchange = GetParam();
    const LargeMessage& message = exchange.message();
    const Bytes frame = streamFramed(message.packet, exchange.slip);
    TalkingReceiver receiver(exchange.manner, frame.size());
    const RunResult run = sendTo(receiver, exchange);
    expectCleanEnd(run, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    const StreamRead got = receiver.outcome();
    if (exchange.manner != Manner::closeOnceComplete) {
        EXPECT_TRUE(got.ended) << "the stream did not end after the message: reset, or no end in time";
    }
    ASSERT_EQ(got.bytes.size(), frame.size());
    EXPECT_TRUE(got.bytes == frame)
        << "first difference at byte "
        << std::mismatch(got.bytes.begin(), got.bytes.end(), frame.begin()).first - got.bytes.begin();
    const auto decoded = decodeWithLiblo(unframe(got.bytes, exchange.slip));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(*decoded == message.decoded)
        << "liblo read another message, " << decoded->size() << " bytes of text";
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, Closing,
    testing::Values(Exchange{"GreetingThenLateRead131KB", Manner::greetThenReadLate, smallMessage, false},
                    Exchange{"GreetingThenLateRead131KB", Manner::greetThenReadLate, smallMessage, true},
                    Exchange{"GreetingThenLateRead1900KB", Manner::greetThenReadLate, largeMessage, false},
                    Exchange{"GreetingThenLateRead1900KB", Manner::greetThenReadLate, largeMessage, true},
                    Exchange{"ReplyToEveryRead", Manner::replyToEveryRead, largeMessage, false},
                    Exchange{"ReplyToEveryRead", Manner::replyToEveryRead, largeMessage, true},
                    Exchange{"CloseOnceComplete", Manner::closeOnceComplete, largeMessage, false},
                    Exchange{"CloseOnceComplete", Manner::closeOnceComplete, largeMessage, true}),
    [](const auto& info) { return exchangeName(info.param); });

// The program cannot know whether a receiver that reset had read the whole
// message, so the reset is a failed write even when it comes after the
// write has handed over every byte.
class ClosingReset : public testing::TestWithParam<Exchange> {};

TEST_P(ClosingReset, IsAFailedWrite) {
    const Exchange& exchange = GetParam();
    const Bytes frame = streamFramed(exchange.message().packet, exchange.slip);
    TalkingReceiver receiver(exchange.manner, frame.size());
    const RunResult run = sendTo(receiver, exchange);
    // The reset may meet the write, the end of the sending side or the wait
    // for the receiver's end; each names the reset itself.
    expectWriteFailure(run, "tcp", receiver.port(), "Connection reset by peer|Broken pipe");
    EXPECT_EQ(receiver.outcome().bytes.size(), frame.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Receivers, ClosingReset,
                         testing::Values(Exchange{"ResetHalfway", Manner::resetHalfway, largeMessage, false},
                                         Exchange{"ResetHalfway", Manner::resetHalfway, largeMessage, true}),
                         [](const auto& info) { return exchangeName(info.param); });

TEST(LargeMessages, HaveTheSizesTheCasesName) {
    EXPECT_EQ(tcpFramed(smallMessage().packet).size(), 131020u);
    EXPECT_EQ(tcpFramed(largeMessage().packet).size(), 1900024u);
    EXPECT_EQ(decodeWithLiblo(integers("/i", 11).packet), integers("/i", 11).decoded);
    EXPECT_EQ(hex(integers("/i", 2).packet),
              "2f 69 00 00 2c 68 68 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01");
}

}  // namespace
