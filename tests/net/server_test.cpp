// Replies over every transport and the Server that joins a receiver, a
// dispatcher and a loop: what a peer gets back on a loopback socket of the
// test's own, byte for byte, and what each failure says.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net_support.h"
#include "osc/framing.h"
#include "osc/reader.h"
#include "oscnet/address.h"
#include "oscnet/descriptor.h"
#include "oscnet/internal.h"
#include "oscnet/origin.h"
#include "oscnet/platform/sockets.h"
#include "oscnet/platform/wakeup.h"
#include "oscnet/server.h"
#include "oscnet/tcp_listener.h"
#include "support/dispatch_packets.h"

namespace {

using namespace std::chrono_literals;
using net_testing::Bytes;
using net_testing::take;
using osc::net::ConnectionId;
using osc::net::Descriptor;
using osc::net::Origin;
using osc::net::StreamFraming;

// How a test's own client frames what it writes on TCP, or UDP.
enum class Way { udp, sizePrefix, slip };

Bytes framed(Way way, const Bytes& packet) {
    if (way == Way::slip) {
        return osc::slipEncode(packet);
    }
    if (way == Way::sizePrefix) {
        Bytes frame(osc::sizePrefixLength + packet.size());
        (void)osc::sizePrefixEncodeInto(packet, frame);
        return frame;
    }
    return packet;
}

Bytes message(const std::string& address, const std::string& text) {
    return osc::OSCMessage{address, {osc::arg(text)}}.ToBytes();
}

// The first string argument of a message, or "".
std::string textOf(const osc::MessageView& message) {
    for (const auto& argument : message) {
        if (const auto* text = std::get_if<std::string_view>(&argument.Value)) {
            return std::string(*text);
        }
    }
    return "";
}

namespace platform = osc::net::platform;

// Whether `socket` has something to read (or its end) within `wait`.
bool readableWithin(osc::net::SocketHandle socket, std::chrono::milliseconds wait) {
    std::vector<pollfd> polled{{socket, POLLIN, 0}};
    return platform::pollDescriptors(polled, static_cast<int>(wait.count())) == 1;
}

// What `socket` has to read now, into `chunk`, without waiting: the count,
// 0 at the end of the stream, -1 when nothing waits.
std::ptrdiff_t receiveNow(osc::net::SocketHandle socket, Bytes& chunk) {
    return readableWithin(socket, 0ms) ? platform::receiveSome(socket, chunk.data(), chunk.size()) : -1;
}

// A plain loopback socket: a UDP one bound to a free port, or a TCP
// connection; every read waits at most five seconds, against a hang.
class Client {
  public:
    Client(Way way, std::uint16_t port) : way_(way) {
        const bool udp = way == Way::udp;
        socket_ = Descriptor(platform::openSocket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, false));
        EXPECT_TRUE(platform::connectTo(socket_.fd(), osc::net::ipv4Loopback(port))) << platform::lastError();
    }
    void send(const Bytes& packet) {
        const Bytes frame = framed(way_, packet);
        ASSERT_EQ(platform::sendSome(socket_.fd(), frame.data(), frame.size(), true),
                  static_cast<std::ptrdiff_t>(frame.size()));
    }
    // The next datagram; on TCP exactly `size` bytes of the stream.
    Bytes receive(std::size_t size = 65536) {
        Bytes got(size);
        std::size_t have = 0;
        while (have < size && readableWithin(socket_.fd(), 5s)) {
            const auto n = platform::receiveSome(socket_.fd(), got.data() + have, size - have);
            if (n <= 0) {
                break;
            }
            have += static_cast<std::size_t>(n);
            if (way_ == Way::udp) {
                break;
            }
        }
        got.resize(have);
        return got;
    }
    [[nodiscard]] osc::net::SocketHandle fd() const { return socket_.fd(); }
    // Closes the connection with a reset (RST), not an orderly end.
    void reset() {
        const linger abort{1, 0};
        EXPECT_TRUE(platform::setOptionBytes(socket_.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort));
        socket_.close();
    }

  private:
    Way way_;
    Descriptor socket_;
};

// A write's error for a peer that reset its connection.
bool peerWentAway(int error) {
#if defined(_WIN32)
    return error == WSAECONNRESET || error == WSAECONNABORTED;
#else
    return error == EPIPE || error == ECONNRESET;
#endif
}

int errorOf(const osc::net::Status& status) {
    return status.ok() ? 0 : status.error().SystemError;
}

// A Server running on a thread of its own (Server::start()) until the test
// ends.
class Running {
  public:
    explicit Running(osc::net::Server& server) : server_(server) { EXPECT_TRUE(server_.start().ok()); }
    ~Running() {
        server_.stop();
        EXPECT_TRUE(server_.join().ok());
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

  private:
    osc::net::Server& server_;
};

// Each message is answered with "/ack <its address>"; "/keep" keeps its
// origin, and "/to-kept" is answered through that kept copy instead.
void answerEachMessage(osc::net::Server& server, std::optional<Origin>& kept) {
    server.dispatcher().setFallback([&kept](const osc::MessageView& in, osc::TimeTag, const Origin& origin) {
        if (in.address() == "/keep") {
            kept = origin;
        }
        const bool toKept = in.address() == "/to-kept" && kept;
        const Bytes answer = message("/ack", std::string(in.address()));
        EXPECT_TRUE(osc::net::reply(toKept ? *kept : origin, answer).ok());
        return true;
    });
}

struct ReplyCase {
    const char* Name;
    StreamFraming ServerFraming;
    Way ClientWay;
};

class Replies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, GoBackTheWayThePacketCameFramedAsThePeerFrames) {
    osc::net::ServerOptions options;
    options.Host = "127.0.0.1";
    options.Transports = osc::net::Transports::both;
    options.Tcp.Framing = GetParam().ServerFraming;
    auto server = take(osc::net::Server::open(options));
    ASSERT_EQ(server.udp()->port(), server.tcp()->port());
    std::optional<Origin> kept;
    answerEachMessage(server, kept);
    const Way way = GetParam().ClientWay;
    Client first(way, server.port());
    Client second(way, server.port());
    {
        Running running(server);
        // The answer is framed as the question was: its exact frame.
        const Bytes answer = message("/ack", "/mixer/1/fader");
        first.send(message("/mixer/1/fader", "x"));
        EXPECT_EQ(first.receive(framed(way, answer).size()), framed(way, answer));
        // A kept origin still leads back to its own peer once others came.
        first.send(message("/keep", ""));
        const Bytes keptAnswer = framed(way, message("/ack", "/keep"));
        EXPECT_EQ(first.receive(keptAnswer.size()), keptAnswer);
        second.send(message("/to-kept", ""));
        const Bytes toKept = framed(way, message("/ack", "/to-kept"));
        EXPECT_EQ(first.receive(toKept.size()), toKept);
    }
    EXPECT_EQ(server.counters().Packets, 3U);
}

INSTANTIATE_TEST_SUITE_P(
    EveryTransport, Replies,
    ::testing::Values(ReplyCase{"udp", StreamFraming::detect, Way::udp},
                      ReplyCase{"detectedSizePrefix", StreamFraming::detect, Way::sizePrefix},
                      ReplyCase{"detectedSlip", StreamFraming::detect, Way::slip},
                      ReplyCase{"fixedSizePrefix", StreamFraming::sizePrefix, Way::sizePrefix},
                      ReplyCase{"fixedSlip", StreamFraming::slip, Way::slip}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Server, AKeptConnectionIsWrittenToLaterThroughThePostedCallOnTheLoopsThread) {
    osc::net::ServerOptions options;
    options.Host = "127.0.0.1";
    options.Transports = osc::net::Transports::tcp;
    auto server = take(osc::net::Server::open(options));
    std::atomic<ConnectionId> kept{0};
    server.dispatcher().add("/subscribe", [&](const osc::MessageView&, osc::TimeTag, const Origin& origin) {
        kept = origin.Connection;
        return true;
    });
    Client peer(Way::slip, server.port());
    Running running(server);
    peer.send(message("/subscribe", ""));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (kept == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_NE(kept, 0U);
    // Another thread hands the write to the loop's thread, long after the
    // packet's handler returned.
    const Bytes update = message("/update", "later");
    std::promise<int> sent;
    server.loop().post([&] { sent.set_value(errorOf(server.tcp()->send(kept, update))); });
    EXPECT_EQ(sent.get_future().get(), 0);
    EXPECT_EQ(peer.receive(osc::slipEncode(update).size()), osc::slipEncode(update));
}

TEST(Server, TakesBothTransportsOnOnePortNumberAndCountsWhatItDrops) {
    osc::net::ServerOptions options;
    options.Host = "127.0.0.1";
    options.Transports = osc::net::Transports::both;
    options.Udp.MaxPacketSize = 64;
    auto server = take(osc::net::Server::open(options));
    std::vector<std::string> heard;
    server.dispatcher().add("/heard", [&](const osc::MessageView& in, osc::TimeTag, const Origin& origin) {
        heard.push_back(textOf(in) + (origin.Transport == osc::net::Transport::tcp ? " tcp" : " udp"));
        return true;
    });
    Client udp(Way::udp, server.port());
    Client tcp(Way::sizePrefix, server.port());
    udp.send(message("/heard", "a"));
    tcp.send(message("/heard", "b"));
    udp.send(Bytes{'n', 'o', 't', 0});                   // unreadable
    tcp.send(Bytes{'#', 'b', 'a', 'd'});                 // unreadable
    udp.send(message("/heard", std::string(100, 'x')));  // longer than the largest read
    while (server.counters().Packets + server.counters().Truncated < 5) {
        ASSERT_TRUE(server.runFor(50ms).ok());
    }
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"a udp", "b tcp"}));
    const auto counters = server.counters();
    EXPECT_EQ(counters.Packets, 4U);
    EXPECT_EQ(counters.Unreadable, 2U);
    EXPECT_EQ(counters.Truncated, 1U);
    EXPECT_EQ(counters.ReceiveErrors, 0U);
}

// A bundle whose time is ahead waits for it with HoldBundles set, and is
// dispatched on arrival without; a message beside it goes at once either way.
TEST(Server, HoldsABundleAheadUntilItsTimeOnlyWhenAskedTo) {
    for (const bool hold : {true, false}) {
        SCOPED_TRACE(hold ? "held" : "on arrival");
        osc::net::ServerOptions options;
        options.Host = "127.0.0.1";
        if (hold) {
            options.HoldBundles = osc::net::HoldLimits{};
        }
        auto server = take(osc::net::Server::open(options));
        std::vector<std::string> heard;
        std::chrono::system_clock::time_point bundleHeardAt{};
        server.dispatcher().setFallback([&](const osc::MessageView& in, osc::TimeTag, const Origin&) {
            heard.emplace_back(in.address());
            if (in.address() == "/later") {
                bundleHeardAt = std::chrono::system_clock::now();
            }
            return true;
        });
        const auto due = std::chrono::system_clock::now() + 300ms;
        Client peer(Way::udp, server.port());
        peer.send(packets::bundle(osc::TimeTag::fromTimePoint(due).Ntp, {packets::message("/later")}));
        peer.send(packets::message("/now"));
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (heard.size() < 2 && std::chrono::steady_clock::now() < end) {
            ASSERT_TRUE(server.runFor(20ms).ok());
        }
        if (hold) {
            EXPECT_EQ(heard, (std::vector<std::string>{"/now", "/later"}));
            EXPECT_GE(bundleHeardAt, due);
            EXPECT_EQ(server.counters().Held.Held, 1U);
            EXPECT_EQ(server.counters().Held.Released, 1U);
        } else {
            EXPECT_EQ(heard, (std::vector<std::string>{"/later", "/now"}));
            EXPECT_LT(bundleHeardAt, due);
            EXPECT_EQ(server.counters().Held.Held, 0U);
        }
    }
}

TEST(Server, OneTransportAloneAndAPortTakenFails) {
    osc::net::ServerOptions options;
    options.Host = "127.0.0.1";
    options.Transports = osc::net::Transports::tcp;
    auto tcpOnly = take(osc::net::Server::open(options));
    EXPECT_EQ(tcpOnly.udp(), nullptr);
    ASSERT_NE(tcpOnly.tcp(), nullptr);
    EXPECT_NE(tcpOnly.port(), 0);
    // Both on a number whose TCP side is taken: the error is the listener's.
    options.Port = tcpOnly.port();
    options.Transports = osc::net::Transports::both;
    const auto taken = osc::net::Server::open(options);
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().Network, osc::net::Network::tcp);
    EXPECT_EQ(taken.error().SystemError, platform::addressInUse);
}

// ---- The listener alone, driven on the test's thread ----

osc::net::TcpListener listenFor(std::vector<ConnectionId>& opened,
                                osc::net::TcpListenerOptions options = {}) {
    return take(osc::net::TcpListener::listen(
        "127.0.0.1", 0, options,
        [](std::span<const std::uint8_t>, const osc::net::Endpoint&, ConnectionId) {},
        [&opened](const osc::net::ConnectionEvent& event) {
            if (event.Kind == osc::net::ConnectionEventKind::opened) {
                opened.push_back(event.Connection);
            }
        }));
}

// Steps until `done` holds, at most five seconds.
template <class Done>
bool stepUntil(osc::net::TcpListener& listener, Done done) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end || !listener.step(10ms).ok()) {
            return false;
        }
    }
    return true;
}

TEST(TcpListenerSend, APeerThatDoesNotReadFillsItsBoundedQueueAndThenIsRefusedCounted) {
    osc::net::TcpListenerOptions options;
    options.Framing = StreamFraming::sizePrefix;
    options.MaxQueuedBytes = 64 * 1024;
    std::vector<ConnectionId> opened;
    auto listener = listenFor(opened, options);
    Client peer(Way::sizePrefix, listener.port());
    ASSERT_TRUE(stepUntil(listener, [&] { return !opened.empty(); }));

    // Frames of distinct bytes, so that a frame cut or repeated shows.
    Bytes accepted;
    int refusal = 0;
    for (int index = 0; index < 10'000 && refusal == 0; ++index) {
        const Bytes packet =
            message("/fill", std::string(1000 + index % 7, static_cast<char>('a' + index % 26)));
        const auto sent = listener.send(opened[0], packet);
        refusal = errorOf(sent);
        if (sent.ok()) {
            const Bytes frame = framed(Way::sizePrefix, packet);
            accepted.insert(accepted.end(), frame.begin(), frame.end());
        }
        ASSERT_TRUE(listener.step(0ms).ok());  // never waits for the peer
        ASSERT_LE(listener.queuedBytes(), options.MaxQueuedBytes);
    }
    EXPECT_EQ(refusal, ENOBUFS);
    EXPECT_EQ(listener.sendsRefused(), 1U);
    EXPECT_GT(listener.queuedBytes(), 0U);

    // Once the peer reads, the queue drains through the steps: every
    // accepted frame arrives whole and in order, the refused one not at all.
    Bytes got;
    Bytes chunk(65536);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (got.size() < accepted.size() && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(listener.step(0ms).ok());
        const auto n = receiveNow(peer.fd(), chunk);
        if (n > 0) {
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        }
    }
    EXPECT_EQ(listener.queuedBytes(), 0U);
    EXPECT_TRUE(got == accepted) << got.size() << " of " << accepted.size() << " bytes";
    // With the queue empty, a writable socket wakes nobody: a loop watching
    // fd() (or, without epoll, every one of descriptors()) would spin if it did.
    ASSERT_TRUE(listener.step(0ms).ok());
    EXPECT_FALSE(readableWithin(listener.fd(), 0ms));
    for (const osc::net::WatchedDescriptor& watched : listener.descriptors()) {
        EXPECT_FALSE(watched.WantWrite) << "descriptor " << watched.Fd;
    }
}

// A peer that sends its last request and ends its half of the stream still
// reads the answers: what was queued for it goes out, every frame whole,
// before the listener closes the connection.
TEST(TcpListenerSend, APeerThatEndsItsStreamStillGetsEveryQueuedFrameWhole) {
    osc::net::TcpListenerOptions options;
    options.Framing = StreamFraming::sizePrefix;
    options.MaxQueuedBytes = 64 * 1024;
    std::vector<ConnectionId> opened;
    auto listener = listenFor(opened, options);
    Client peer(Way::sizePrefix, listener.port());
    ASSERT_TRUE(stepUntil(listener, [&] { return !opened.empty(); }));

    Bytes accepted;
    for (int index = 0; listener.queuedBytes() < options.MaxQueuedBytes / 2; ++index) {
        ASSERT_LT(index, 100'000) << "the socket never filled";
        const Bytes packet = message("/fill", std::string(999, static_cast<char>('a' + index % 26)));
        ASSERT_TRUE(listener.send(opened[0], packet).ok());
        const Bytes frame = framed(Way::sizePrefix, packet);
        accepted.insert(accepted.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(platform::shutdownWriting(peer.fd()));
    // The listener reads the end of the stream while the peer reads nothing.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(listener.step(5ms).ok());
    }
    Bytes got;
    Bytes chunk(65536);
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (bool ended = false; !ended && std::chrono::steady_clock::now() < end;) {
        ASSERT_TRUE(listener.step(0ms).ok());
        const auto n = receiveNow(peer.fd(), chunk);
        ended = n == 0;
        if (n > 0) {
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        }
    }
    EXPECT_TRUE(got == accepted) << got.size() << " of " << accepted.size() << " bytes";
    EXPECT_EQ(listener.connectionCount(), 0U);
    EXPECT_EQ(listener.queuedBytes(), 0U);
}

TEST(TcpListenerSend, FailsWithItsStatedErrorAndNeverRaisesSigpipe) {
    std::vector<ConnectionId> opened;
    auto listener = listenFor(opened);  // framing detected
    Client peer(Way::slip, listener.port());
    ASSERT_TRUE(stepUntil(listener, [&] { return !opened.empty(); }));
    const ConnectionId id = opened[0];
    const Bytes packet = message("/a", "b");

    EXPECT_EQ(errorOf(listener.send(id, packet)), EINVAL) << "no first byte yet: framing unknown";
    EXPECT_EQ(errorOf(listener.send(id + 100, packet)), ENOTCONN) << "never opened";
    EXPECT_EQ(errorOf(osc::net::reply(Origin{}, packet)), ENOTCONN) << "no way back";

    peer.send(message("/first", ""));
    ASSERT_TRUE(stepUntil(listener, [&] { return listener.send(id, packet).ok(); }));
    EXPECT_EQ(peer.receive(osc::slipEncode(packet).size()), osc::slipEncode(packet));

    // The peer resets: the write fails with the socket's error, not a signal,
    // and so does every send after it until the listener sees the stream end.
    peer.reset();
    std::this_thread::sleep_for(50ms);
    const int failed = errorOf(listener.send(id, packet));
    EXPECT_TRUE(peerWentAway(failed)) << failed;
    // Once it has closed, the kept id names no connection.
    ASSERT_TRUE(stepUntil(listener, [&] { return listener.connectionCount() == 0; }));
    EXPECT_EQ(errorOf(listener.send(id, packet)), ENOTCONN);
    EXPECT_EQ(listener.sendsRefused(), 0U);
}

}  // namespace
