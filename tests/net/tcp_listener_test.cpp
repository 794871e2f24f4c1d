// The TCP listener against real senders (liblo's oscsend and SLIP sender, the
// vantrel command) and against peers that misbehave: bad and oversized
// frames, resets, stalls, too many connections, descriptors running out.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/listener_harness.h"
#include "oscnet/loop.h"
#include "support/child_exit.h"
#include "support/process.h"

namespace {

using namespace listener_harness;
using osc::ErrorCode;
using osc::net::ConnectionEventKind;
using osc::net::StreamFraming;
using testing_support::fromHex;

// "/a/b" ,i 42
const Bytes abMessage = fromHex("2f612f62 00000000 2c690000 0000002a");

// "/a/b" ,i n
Bytes abWith(int n) {
    auto packet = fromHex("2f612f62 00000000 2c690000 00000000");
    // The argument is a big-endian int32 in bytes 12 to 15, and only its lowest byte is set, so n
    // must lie in 0 to 255. abWith(42) equals abMessage.
    packet[15] = static_cast<std::uint8_t>(n);
    return packet;
}

osc::net::TcpListenerOptions withFraming(StreamFraming framing, std::size_t maxPacket = 1024) {
    osc::net::TcpListenerOptions options;
    options.Framing = framing;
    options.MaxPacketSize = maxPacket;
    return options;
}

// One sender program against one framing setting. Send runs the program to its end and gives back
// its result; Expected lists the packets in the order of arrival.
struct SenderCase {
    const char* Name;
    StreamFraming Framing;
    std::function<testing_support::RunResult(int port)> Send;
    std::vector<Bytes> Expected;
};

TEST(TcpListener, TakesEachSenderWithItsFramingFixedOrDetected) {
    const auto oscsend = [](int port) {
        return testing_support::runProgram(
            {"oscsend", "osc.tcp://127.0.0.1:" + std::to_string(port), "/a/b", "i", "42"});
    };
    const auto liblo = [](int port) {
        return testing_support::runProgram({LO_SLIP_SENDER, std::to_string(port), "/a/b", "3"});
    };
    // A maker of senders: it returns the function that SenderCase stores. `slip` is captured by
    // value because the returned function outlives this call.
    const auto vantrel = [](bool slip) {
        return [slip](int port) {
            std::vector<std::string> args{
                "--protocol", "tcp",  "--host", "127.0.0.1", "--port", std::to_string(port),
                "--address",  "/a/b", "--arg",  "42",        "--type", "i"};
            if (slip) {
                args.emplace_back("--slip");
            }
            return testing_support::runVantrel(args);
        };
    };
    // The sender was asked for three messages, and their arguments count up from 0, so a lost,
    // repeated or reordered packet shows in the comparison.
    const std::vector<Bytes> threeFromLiblo{abWith(0), abWith(1), abWith(2)};
    const std::vector<SenderCase> cases{
        {"oscsend, size prefix detected", StreamFraming::detect, oscsend, {abMessage}},
        {"oscsend, size prefix fixed", StreamFraming::sizePrefix, oscsend, {abMessage}},
        {"liblo SLIP detected", StreamFraming::detect, liblo, threeFromLiblo},
        {"liblo SLIP fixed", StreamFraming::slip, liblo, threeFromLiblo},
        {"vantrel, size prefix detected", StreamFraming::detect, vantrel(false), {abMessage}},
        {"vantrel, size prefix fixed", StreamFraming::sizePrefix, vantrel(false), {abMessage}},
        {"vantrel --slip detected", StreamFraming::detect, vantrel(true), {abMessage}},
        {"vantrel --slip fixed", StreamFraming::slip, vantrel(true), {abMessage}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh listener for each case means that the first connection opened is the one this
        // sender made.
        RunningListener listener(withFraming(c.Framing));
        const auto sent = c.Send(listener.port());
        EXPECT_EQ(sent.exitStatus, 0) << sent.err;
        const auto id = listener.opened(0);
        // The closing is looked at before the packets: once a connection has ended nothing more
        // can be added to its list, so the comparison sees the final one.
        EXPECT_EQ(listener.closingOf(id).Kind, ConnectionEventKind::ended);
        EXPECT_EQ(listener.record().packetsOf(id), c.Expected);
    }
}

// The peer is told as it connected: over IPv6, and an IPv4 peer of a
// listener on every address (a dual-stack socket) as its IPv4 address.
TEST(TcpListener, TellsThePeerOverEitherFamily) {
    struct Case {
        const char* Name;
        const char* ListenOn;
        const char* SendTo;
        const char* PeerPrefix;
    };
    const Case cases[] = {
        {"IPv6 loopback", "::1", "[::1]", "[::1]:"},
        {"every address, an IPv4 peer", "", "127.0.0.1", "127.0.0.1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RunningListener listener(withFraming(StreamFraming::detect), c.ListenOn);
        const auto sent = testing_support::runVantrel({"--protocol", "tcp", "--host", c.SendTo, "--port",
                                                       std::to_string(listener.port()), "--address", "/a/b",
                                                       "--arg", "42", "--type", "i"});
        EXPECT_EQ(sent.exitStatus, 0) << sent.err;
        const auto id = listener.opened(0);
        EXPECT_EQ(listener.closingOf(id).Kind, ConnectionEventKind::ended);
        // One copy of the record serves the checks below, so the packets and the peer are read
        // from the same moment.
        const auto record = listener.record();
        EXPECT_EQ(record.packetsOf(id), std::vector<Bytes>{abMessage});
        // rfind with position 0 tests for a prefix. The rest of the text is the peer's port, which
        // the kernel picks anew for each connection.
        EXPECT_EQ(osc::net::endpointText(record.Events.front().Peer).rfind(c.PeerPrefix, 0), 0U)
            << osc::net::endpointText(record.Events.front().Peer);
    }
}

// One stream that a connection sends, and how the listener must take it.
struct StreamCase {
    const char* Name;
    StreamFraming Framing;
    Bytes Stream;
    std::vector<Bytes> Packets;  // given to the handler
    ConnectionEventKind Closed;
    std::optional<osc::Error> Fault;  // of the first badFrame event
    const char* Shown = "";           // the bytes that event showed, in hex
};

// Every case runs beside a well-behaved connection, which keeps its packets
// and stays open whatever the faulty one does. A SLIP stream goes on after a
// bad frame; a size-prefixed one, or one that ends inside a frame, closes.
TEST(TcpListener, AFaultClosesOnlyItsConnection) {
    constexpr std::size_t maxPacket = 32;
    const Bytes largest(maxPacket, '/');
    const Bytes oneOver(maxPacket + 1, '/');
    const auto good = sizePrefixed(abMessage);
    const std::vector<StreamCase> cases{
        {"size prefix at the maximum",
         StreamFraming::sizePrefix,
         sizePrefixed(largest),
         {largest},
         ConnectionEventKind::ended,
         std::nullopt},
        {"size prefix over the maximum",
         StreamFraming::sizePrefix,
         concat(concat(good, sizePrefixed(oneOver)), good),
         {abMessage},
         ConnectionEventKind::badFrame,
         osc::Error{ErrorCode::packetTooLarge, 20},
         "00000021 2f2f2f2f 2f2f2f2f 2f2f2f2f 2f2f2f2f 2f2f2f2f 2f2f2f2f 2f2f2f2f"},
        {"SLIP at the maximum",
         StreamFraming::slip,
         slipFramed(largest),
         {largest},
         ConnectionEventKind::ended,
         std::nullopt},
        {"SLIP over the maximum, then a good frame",
         StreamFraming::slip,
         concat(concat(slipFramed(abMessage), slipFramed(oneOver)), slipFramed(abWith(7))),
         {abMessage, abWith(7)},
         ConnectionEventKind::ended,
         osc::Error{ErrorCode::packetTooLarge, 18 + 1 + 32},
         "2fc0c02f 612f6200 0000002c 69000000 000007c0"},
        {"SLIP bad escape, then good frames",
         StreamFraming::detect,
         concat(concat(fromHex("2f61 db00 2f c0"), slipFramed(abWith(3))), slipFramed(abWith(4))),
         {abWith(3), abWith(4)},
         ConnectionEventKind::ended,
         osc::Error{ErrorCode::badEscape, 2},
         "db002fc0 c02f612f 62000000 002c6900 00000000 03c0c02f 612f6200 0000002c"},
        {"SLIP escape cut by END, then a good frame",
         StreamFraming::slip,
         concat(fromHex("2f db c0"), slipFramed(abWith(5))),
         {abWith(5)},
         ConnectionEventKind::ended,
         osc::Error{ErrorCode::badEscape, 1},
         "dbc0c02f 612f6200 0000002c 69000000 000005c0"},
        {"garbage detected as a huge size prefix",
         StreamFraming::detect,
         fromHex("ff ff ff ff 00 01"),
         {},
         ConnectionEventKind::badFrame,
         osc::Error{ErrorCode::packetTooLarge, 0},
         "ffffffff 0001"},
        {"size-prefixed stream ending inside a packet",
         StreamFraming::detect,
         Bytes(good.begin(), good.end() - 1),
         {},
         ConnectionEventKind::badFrame,
         osc::Error{ErrorCode::truncated, 0},
         "00000010 2f612f62 00000000 2c690000 000000"},
        {"SLIP stream ending inside a frame",
         StreamFraming::detect,
         abMessage,
         {},
         ConnectionEventKind::badFrame,
         osc::Error{ErrorCode::unterminatedFrame, 0},
         "2f612f62 00000000 2c690000 0000002a"},
        {"SLIP without a leading END, as liblo sends",
         StreamFraming::detect,
         concat(concat(abMessage, {0xC0}), concat(abWith(7), {0xC0})),
         {abMessage, abWith(7)},
         ConnectionEventKind::ended,
         std::nullopt},
        {"SLIP starting with a bundle",
         StreamFraming::detect,
         concat(fromHex("23 62 75 6e"), {0xC0}),
         {fromHex("23 62 75 6e")},
         ConnectionEventKind::ended,
         std::nullopt},
        {"an empty size-prefixed packet is skipped",
         StreamFraming::detect,
         concat(fromHex("00000000"), good),
         {abMessage},
         ConnectionEventKind::ended,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RunningListener listener(withFraming(c.Framing, maxPacket));
        const int bystander = connectTo(listener.port());
        const auto bystanderId = listener.opened(0);
        const auto bystanderFrame = c.Framing == StreamFraming::slip ? slipFramed(abMessage) : good;
        ASSERT_TRUE(sendAll(bystander, bystanderFrame));

        const int faulty = connectTo(listener.port());
        const auto faultyId = listener.opened(1);
        ASSERT_TRUE(sendAll(faulty, c.Stream));
        ::shutdown(faulty, SHUT_WR);
        const auto closed = listener.closingOf(faultyId);
        EXPECT_EQ(closed.Kind, c.Closed) << describe(closed.Kind);
        const auto record = listener.record();
        const auto* bad = record.first(
            faultyId, [](const RecordedEvent& event) { return event.Kind == ConnectionEventKind::badFrame; });
        EXPECT_EQ(bad != nullptr ? bad->Frame : std::nullopt, c.Fault);
        if (bad != nullptr) {
            EXPECT_EQ(bad->Shown, fromHex(c.Shown));
            EXPECT_EQ(bad->SeenOffset, bad->Frame->Offset);
            EXPECT_EQ(bad->Open, c.Closed != ConnectionEventKind::badFrame);
        }
        EXPECT_EQ(record.packetsOf(faultyId), c.Packets);
        ::close(faulty);

        ASSERT_TRUE(sendAll(bystander, bystanderFrame));
        EXPECT_TRUE(listener.waitFor([&](const Record& r) { return r.packetsOf(bystanderId).size() == 2; }));
        EXPECT_EQ(listener.record().closing(bystanderId), nullptr);
        ::close(bystander);
    }
}

TEST(TcpListener, AResetInTheMiddleOfAFrameClosesThatConnectionAlone) {
    RunningListener listener(withFraming(StreamFraming::detect));
    const int bystander = connectTo(listener.port());
    const auto bystanderId = listener.opened(0);
    const int faulty = connectTo(listener.port());
    const auto faultyId = listener.opened(1);

    const auto frame = sizePrefixed(abMessage);
    // Nine of the 20 bytes: the whole prefix and the first five bytes of the message, so a frame
    // is open when the reset comes.
    ASSERT_TRUE(sendAll(faulty, Bytes(frame.begin(), frame.begin() + 9)));
    ASSERT_TRUE(sendAll(bystander, frame));
    // The faulty peer's bytes were sent before the bystander's, and the reset waits until the
    // bystander's packet has been handled. A reset sent at once could overtake the half frame,
    // since it discards unread data.
    ASSERT_TRUE(listener.waitFor([&](const Record& r) { return r.packetsOf(bystanderId).size() == 1; }));
    resetClose(faulty);

    const auto closed = listener.closingOf(faultyId);
    // A reset is told apart from an orderly end: the kind is `failed`, not `ended` or `badFrame`,
    // and the system's error comes with it although a frame was open.
    EXPECT_EQ(closed.Kind, ConnectionEventKind::failed);
    EXPECT_EQ(closed.SystemError, ECONNRESET);
    ASSERT_TRUE(sendAll(bystander, frame));
    EXPECT_TRUE(listener.waitFor([&](const Record& r) { return r.packetsOf(bystanderId).size() == 2; }));
    EXPECT_TRUE(listener.record().packetsOf(faultyId).empty());
    ::close(bystander);
}

TEST(TcpListener, RefusesSettingsItCannotHonour) {
    struct Case {
        const char* Name;
        StreamFraming Framing;
        std::size_t MaxPacket;
        std::size_t MaxConnections;
        bool Accepted;
    };
    // Detection goes by the first byte. A size up to 0x22FFFFFF starts with at most 0x22, one
    // below '#' (0x23), the first character of a bundle; '/' (0x2f) lies higher still. From
    // 0x23000000 on, the same first byte could mean either framing, so the setting is refused.
    // With a fixed framing nothing has to be told apart.
    const Case cases[] = {
        {"detection at the largest unambiguous maximum", StreamFraming::detect, 0x22FFFFFF, 4, true},
        {"detection one past it, where '#' could start a size", StreamFraming::detect, 0x23000000, 4, false},
        {"a fixed size prefix has no such limit", StreamFraming::sizePrefix, 0x23000000, 4, true},
        {"no packet size", StreamFraming::slip, 0, 4, false},
        {"no connections", StreamFraming::slip, 64, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto options = withFraming(c.Framing, c.MaxPacket);
        options.MaxConnections = c.MaxConnections;
        const auto listening =
            osc::net::TcpListener::listen("127.0.0.1", 0, options, [](auto, const auto&, auto) {});
        EXPECT_EQ(listening.ok(), c.Accepted);
        if (!listening) {
            // Refused settings come back in the form of a system error, EINVAL, and the text names
            // the address as it was asked for, port 0 included.
            EXPECT_EQ(listening.error().SystemError, EINVAL);
            EXPECT_EQ(osc::net::describe(listening.error()), "listen tcp 127.0.0.1:0: Invalid argument");
        }
    }
}

TEST(TcpListener, AConnectionOverTheLimitIsClosedAtOnceWhenToldToRefuse) {
    auto options = withFraming(StreamFraming::detect);
    options.MaxConnections = 2;
    options.WhenFull = osc::net::WhenFull::refuse;
    RunningListener listener(options);
    const int first = connectTo(listener.port());
    const int second = connectTo(listener.port());
    listener.opened(1);
    const int third = connectTo(listener.port());
    char byte = 0;
    EXPECT_EQ(::recv(third, &byte, 1, 0), 0);  // closed by the listener
    EXPECT_TRUE(listener.waitFor([](const Record& r) { return r.count(ConnectionEventKind::refused) == 1; }));

    ASSERT_TRUE(sendAll(first, sizePrefixed(abMessage)));
    ASSERT_TRUE(sendAll(second, slipFramed(abMessage)));
    EXPECT_TRUE(listener.waitFor([](const Record& r) { return r.Packets.size() == 2; }));
    for (const int fd : {first, second, third}) {
        ::close(fd);
    }
}

// A peer that trickles the bytes of a frame it never ends is closed when the
// frame has been open too long, one that sends nothing when it has been idle
// too long; meanwhile a well-behaved connection's packets come through.
TEST(TcpListener, ClosesStalledConnectionsAtTheCallersTimeouts) {
    auto options = withFraming(StreamFraming::detect);
    // The two limits are far apart, so the event kind tells which one acted. The slow peer sends a
    // byte every 20 ms and is never idle for 2 s, yet its frame stays open beyond 300 ms.
    options.PartialFrameTimeout = 300ms;
    options.IdleTimeout = 2s;
    RunningListener listener(options);
    const int silent = connectTo(listener.port());
    const auto silentId = listener.opened(0);
    const int slow = connectTo(listener.port());
    const auto slowId = listener.opened(1);
    const int good = connectTo(listener.port());
    const auto goodId = listener.opened(2);

    // Shared with the sending thread, hence atomic. It is set before the join so that the thread
    // does not go on to its thousandth byte.
    std::atomic<bool> stopTrickle{false};
    std::thread trickle([&] {
        // A packet of 1,024 bytes, which at this pace would take 20 s.
        const Bytes prefix{0x00, 0x00, 0x04, 0x00};
        for (std::size_t i = 0; i < 1000 && !stopTrickle; ++i) {
            // The first four bytes announce 0x0400 = 1024, exactly the maximum set by
            // withFraming(), so the frame is accepted as valid and only its slowness can close it.
            const std::uint8_t byte = i < prefix.size() ? prefix[i] : '/';
            // Once the listener has closed this connection, sending fails. MSG_NOSIGNAL makes that
            // an error return, where SIGPIPE would end the whole test program.
            if (::send(slow, &byte, 1, MSG_NOSIGNAL) != 1) {
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(sendAll(good, sizePrefixed(abWith(i))));
        // Each packet is awaited before the next is sent: after packet i there must be i + 1, so a
        // stall caused by the two bad peers would show here.
        ASSERT_TRUE(listener.waitFor([&](const Record& r) { return r.packetsOf(goodId).size() == 1U + i; }));
    }
    EXPECT_EQ(listener.closingOf(slowId).Kind, ConnectionEventKind::partialTimeout);
    EXPECT_EQ(listener.closingOf(silentId).Kind, ConnectionEventKind::idleTimeout);
    stopTrickle = true;
    trickle.join();
    for (const int fd : {silent, slow, good}) {
        ::close(fd);
    }
}

// A frame trickled in a byte at a time, each byte well inside the limit of
// the one before, is still closed at the limit from its first byte: the
// close comes while the trickle goes on, long before its last byte.
TEST(TcpListener, AFrameTrickledInIsTimedFromItsFirstByte) {
    auto options = withFraming(StreamFraming::sizePrefix);
    options.PartialFrameTimeout = 300ms;
    RunningListener listener(options);
    const int client = connectTo(listener.port());
    const auto id = listener.opened(0);
    const Bytes frame = sizePrefixed(abMessage);  // never whole: its last byte is held back
    std::size_t sent = 0;
    for (; sent + 1 < frame.size(); ++sent) {
        if (::send(client, &frame[sent], 1, MSG_NOSIGNAL) != 1) {
            break;  // closed: the limit was kept
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(listener.closingOf(id).Kind, ConnectionEventKind::partialTimeout);
    EXPECT_LT(sent + 1, frame.size())
        << "the trickle went on to its end: the limit was counted from each read";
    ::close(client);
}

// The partial-frame limit counts a frame from its first byte across reads,
// a SLIP frame dropped after a bad escape as well, up to its END; the END
// bytes and packets of size 0 that only frame nothing are no partial frame.
TEST(TcpListener, ThePartialFrameLimitTimesFramesNotFramingBytes) {
    struct Case {
        const char* Name;
        std::vector<Bytes> Reads;  // sent 50 ms apart
        bool TimesOut;
    };
    const auto prefixed = sizePrefixed(abMessage);
    const Bytes firstPart(prefixed.begin(), prefixed.begin() + 6);
    const Bytes secondPart(prefixed.begin() + 6, prefixed.begin() + 10);
    const std::vector<Case> cases{
        {"a size-prefixed frame split across reads, then quiet", {firstPart, secondPart}, true},
        {"a SLIP frame split across reads, then quiet", {fromHex("c0 2f61"), fromHex("2f62")}, true},
        {"a whole frame, then the start of one", {concat(prefixed, firstPart)}, true},
        {"a SLIP frame dropped after a bad escape, its END not come", {fromHex("2f db 00 2f")}, true},
        {"a SLIP frame, then END bytes", {slipFramed(abMessage), fromHex("c0 c0 c0")}, false},
        {"END bytes only", {fromHex("c0 c0"), fromHex("c0")}, false},
        {"packets of size 0 only", {fromHex("00000000 00000000"), fromHex("00000000")}, false},
        {"a bad escape ended by END", {fromHex("2f db 00 2f c0")}, false},
    };
    auto options = withFraming(StreamFraming::detect);
    options.PartialFrameTimeout = 300ms;
    RunningListener listener(options);
    std::vector<int> clients;
    std::vector<osc::net::ConnectionId> ids;
    while (clients.size() < cases.size()) {
        clients.push_back(connectTo(listener.port()));
        ids.push_back(listener.opened(ids.size()));
    }
    for (std::size_t read = 0; read < 2; ++read) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (read < cases[i].Reads.size()) {
                ASSERT_TRUE(sendAll(clients[i], cases[i].Reads[read]));
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].TimesOut) {
            SCOPED_TRACE(cases[i].Name);
            EXPECT_EQ(listener.closingOf(ids[i]).Kind, ConnectionEventKind::partialTimeout);
        }
    }
    std::this_thread::sleep_for(600ms);  // twice the limit past the last byte: nothing else closes
    const auto record = listener.record();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!cases[i].TimesOut) {
            SCOPED_TRACE(cases[i].Name);
            EXPECT_EQ(record.closing(ids[i]), nullptr);
            const auto frame = cases[i].Reads.front().front() == 0 ? prefixed : slipFramed(abMessage);
            ASSERT_TRUE(sendAll(clients[i], frame));
            EXPECT_TRUE(listener.waitFor([&](const Record& r) { return !r.packetsOf(ids[i]).empty(); }));
        }
    }
    for (const int fd : clients) {
        ::close(fd);
    }
}

// Slots held by peers that only connect, or send only END bytes or packets
// of size 0, do not lock a sender out: each new connection takes the slot of
// the oldest of them, the others stay, and every message arrives.
TEST(TcpListener, IdlePeersInEverySlotDoNotLockASenderOut) {
    constexpr std::size_t slots = 6;
    auto options = withFraming(StreamFraming::detect);
    options.MaxConnections = slots;
    RunningListener listener(options);
    std::vector<int> idle;
    std::vector<osc::net::ConnectionId> idleIds;
    for (std::size_t i = 0; i < slots; ++i) {
        idle.push_back(connectTo(listener.port()));
        idleIds.push_back(listener.opened(i));
        if (i % 3 == 1) {
            ASSERT_TRUE(sendAll(idle.back(), fromHex("c0 c0 c0")));
        } else if (i % 3 == 2) {
            ASSERT_TRUE(sendAll(idle.back(), fromHex("00000000 00000000")));
        }
    }
    constexpr int sends = 8;
    for (int n = 0; n < sends; ++n) {
        const auto sent = testing_support::runVantrel({"--protocol", "tcp", "--host", "127.0.0.1", "--port",
                                                       std::to_string(listener.port()), "--address", "/a/b",
                                                       "--arg", std::to_string(n), "--type", "i"});
        EXPECT_EQ(sent.exitStatus, 0) << sent.err;
    }
    ASSERT_TRUE(listener.waitFor([&](const Record& r) { return r.Packets.size() == sends; }));
    const auto record = listener.record();
    for (int n = 0; n < sends; ++n) {
        EXPECT_EQ(record.Packets[static_cast<std::size_t>(n)].Packet, abWith(n));
    }
    EXPECT_EQ(record.count(ConnectionEventKind::refused), 0U);
    const auto evicted = record.count(ConnectionEventKind::evicted);
    EXPECT_GE(evicted, 1U);
    for (std::size_t i = 0; i < slots; ++i) {
        const auto* closed = record.closing(idleIds[i]);
        // The oldest go first; the rest stay open.
        EXPECT_EQ(closed != nullptr, i < evicted) << i;
        if (closed != nullptr) {
            EXPECT_EQ(closed->Kind, ConnectionEventKind::evicted);
            EXPECT_EQ(describe(closed->Kind), "evicted");
        }
    }
    for (const int fd : idle) {
        ::close(fd);
    }
}

// While any connection has never given a packet, a new one evicts the
// oldest of those; only when all have, the one whose last packet is oldest.
TEST(TcpListener, ADeliveringConnectionIsNeverEvictedForAnIdleOne) {
    auto options = withFraming(StreamFraming::detect);
    options.MaxConnections = 3;
    RunningListener listener(options);
    std::vector<int> clients;
    std::vector<osc::net::ConnectionId> ids;
    const auto open = [&] {
        clients.push_back(connectTo(listener.port()));
        ids.push_back(listener.opened(ids.size()));
        return clients.size() - 1;
    };
    std::size_t delivered = 0;
    const auto deliver = [&](std::size_t client) {
        ASSERT_TRUE(sendAll(clients[client], sizePrefixed(abWith(static_cast<int>(client)))));
        ++delivered;
        ASSERT_TRUE(listener.waitFor([&](const Record& r) { return r.Packets.size() == delivered; }));
    };
    const auto evictions = [&] {
        std::vector<osc::net::ConnectionId> evicted;
        for (const auto& event : listener.record().Events) {
            if (event.Kind == ConnectionEventKind::evicted) {
                evicted.push_back(event.Connection);
            }
        }
        return evicted;
    };
    const auto a = open();
    deliver(a);
    const auto b = open();
    const auto c = open();
    deliver(c);
    std::vector<osc::net::ConnectionId> expected{ids[b]};
    for (int more = 0; more < 4; ++more) {
        const auto next = open();
        ASSERT_TRUE(listener.waitFor(
            [&](const Record& r) { return r.count(ConnectionEventKind::evicted) > 0U + more; }));
        if (more < 3) {
            expected.push_back(ids[next]);  // evicted by the one after it
        }
    }
    EXPECT_EQ(evictions(), expected);
    deliver(a);
    deliver(c);
    deliver(clients.size() - 1);
    open();  // all three have delivered: a's last packet is the oldest
    ASSERT_TRUE(
        listener.waitFor([&](const Record& r) { return r.count(ConnectionEventKind::evicted) == 5; }));
    expected.push_back(ids[a]);
    EXPECT_EQ(evictions(), expected);
    for (const int fd : clients) {
        ::close(fd);
    }
}

// A loop that watches fd() alone, and calls step(0) when it is readable,
// gets packets and timeouts alike; a handler may disconnect.
TEST(TcpListener, RunsFromALoopThatWatchesItsDescriptor) {
    auto options = withFraming(StreamFraming::detect);
    options.PartialFrameTimeout = 200ms;
    osc::net::Loop loop;
    std::vector<ConnectionEventKind> closings;
    std::size_t packets = 0;
    // Declared before the listener exists because the packet handler needs it to disconnect. It is
    // filled in before the loop runs, so the handler never finds it null.
    std::unique_ptr<osc::net::TcpListener> listener;
    auto listening = osc::net::TcpListener::listen(
        "127.0.0.1", 0, options,
        [&](auto, const auto&, osc::net::ConnectionId connection) {
            ++packets;
            listener->disconnect(connection);  // the second packet in the same read is not given
        },
        [&](const osc::net::ConnectionEvent& event) {
            if (event.Kind != ConnectionEventKind::opened) {
                closings.push_back(event.Kind);
            }
            // The stop comes at the second closing, one for each connection made below. The
            // `opened` events are left out of the count.
            if (closings.size() == 2) {
                loop.stop();
            }
        });
    ASSERT_TRUE(listening) << describe(listening.error());
    listener = std::make_unique<osc::net::TcpListener>(std::move(listening.value()));
    osc::net::serve(loop, *listener,
                    [](const osc::net::NetError& error) { ADD_FAILURE() << describe(error); });

    const int port = osc::net::endpointPort(listener->localEndpoint());
    const int twoPackets = connectTo(port);
    // Both packets go out in one send so that they can be read together. The count of 1 checked
    // below shows that the disconnect in the handler held back the second.
    ASSERT_TRUE(sendAll(twoPackets, concat(sizePrefixed(abMessage), sizePrefixed(abMessage))));
    const int halfFrame = connectTo(port);
    // A size of 0x10 = 16 followed by a single byte of the packet: the frame stays open until the
    // 200 ms limit closes the connection.
    ASSERT_TRUE(sendAll(halfFrame, fromHex("00 00 00 10 2f")));
    ASSERT_TRUE(loop.runFor(60s));

    EXPECT_EQ(packets, 1U);
    // Which connection closes first is not fixed, so the kinds are sorted. The expected list
    // therefore has to follow the order of the enum's values.
    std::sort(closings.begin(), closings.end());
    EXPECT_EQ(closings, (std::vector<ConnectionEventKind>{ConnectionEventKind::partialTimeout,
                                                          ConnectionEventKind::disconnected}));
    ::close(twoPackets);
    ::close(halfFrame);
}

// An event handler that throws on a timeout leaves step() as a packet
// handler's exception does; the connections after the one it was told of
// still time out, for a loop that watches fd() alone.
TEST(TcpListener, TimeoutsGoOnAfterAnEventHandlerThrows) {
    auto options = withFraming(StreamFraming::detect);
    options.IdleTimeout = 100ms;
    osc::net::Loop loop;
    std::vector<ConnectionEventKind> closings;
    auto listening = osc::net::TcpListener::listen(
        "127.0.0.1", 0, options, [](auto, const auto&, auto) {},
        [&](const osc::net::ConnectionEvent& event) {
            if (event.Kind == ConnectionEventKind::opened) {
                return;
            }
            closings.push_back(event.Kind);
            if (closings.size() == 2) {
                loop.stop();
            } else {
                throw std::runtime_error("from the event handler");
            }
        });
    ASSERT_TRUE(listening) << describe(listening.error());
    auto& listener = listening.value();
    std::size_t thrown = 0;
    osc::net::watchListener(loop, listener, [&] {
        try {
            static_cast<void>(listener.step(0ms));
        } catch (const std::runtime_error&) {
            ++thrown;
        }
    });
    const int port = osc::net::endpointPort(listener.localEndpoint());
    const int first = connectTo(port);
    const int second = connectTo(port);
    ASSERT_TRUE(loop.runFor(5s));

    EXPECT_EQ(thrown, 1U);
    EXPECT_EQ(closings, (std::vector<ConnectionEventKind>{ConnectionEventKind::idleTimeout,
                                                          ConnectionEventKind::idleTimeout}));
    ::close(first);
    ::close(second);
}

// A listener in a child process of its own, which reports what it saw as
// lines of text on a pipe.
class ChildListener {
  public:
    // Runs `body` in the child with the pipe's writing end; the child ends
    // when it returns.
    explicit ChildListener(const std::function<void(int out)>& body) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            body(ends[1]);
            testing_support::endChild(0);
        }
        ::close(ends[1]);
        output_ = ends[0];
    }
    ~ChildListener() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }
    ChildListener(const ChildListener&) = delete;
    ChildListener& operator=(const ChildListener&) = delete;

    // The next line, or "" when none comes before a time only a hang exceeds.
    std::string line() {
        std::string text;
        char byte = 0;
        pollfd ready{output_, POLLIN, 0};
        // One byte at a time, so that text after the line feed stays in the pipe for the next
        // call. If the pipe ends or the time runs out within a line, the part read so far is
        // returned.
        while (::poll(&ready, 1, 120000) == 1 && ::read(output_, &byte, 1) == 1) {
            if (byte == '\n') {
                return text;
            }
            text.push_back(byte);
        }
        return text;
    }
    // The child's exit status; -1 when a signal ended it.
    int wait() {
        int status = 0;
        ::waitpid(std::exchange(pid_, -1), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
};

void writeLine(int out, const std::string& text) {
    const auto line = text + "\n";
    if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        testing_support::endChild(3);  // the test reads no report and fails
    }
}

// Leaves exactly `free` descriptors to open: fills the holes below the
// highest open one, then lowers the soft limit just above it.
void leaveDescriptors(int free) {
    // Starts at 2 for the standard streams. The entries "." and ".." turn into 0 through atoi and
    // change nothing. The listing's own descriptor is counted too, although it is closed before
    // the filling starts.
    int highest = 2;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            highest = std::max(highest, std::atoi(entry->d_name));
        }
        ::closedir(folder);
    }
    int filler = -1;
    // open gives the lowest free number, so repeating it fills the holes from below. With 7 as the
    // highest and 5 free, it takes 5, then 8, and stops. The descriptors stay open on purpose.
    do {
        filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    } while (filler >= 0 && filler < highest);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The limit is one more than the highest number allowed. With 8 as the highest in use and 3 to
    // leave, it becomes 12, so 9, 10 and 11 can still be opened. The hard limit stays as it was
    // read.
    limit.rlim_cur = static_cast<rlim_t>(std::max(highest, filler) + 1 + free);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Raises this process's soft descriptor limit to `wanted`, if the hard limit
// allows it.
bool raiseDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur >= wanted) {
        return true;
    }
    // The soft limit cannot go above the hard one. RLIM_INFINITY is tested by itself because it
    // means no limit and is not a number to compare with.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
        return false;
    }
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// With only a few descriptors left, connections past them are each taken
// with the reserved descriptor and closed, one event apiece, rather than left
// to make accept fail over and over; and once descriptors are free again the
// listener accepts as before.
TEST(TcpListener, WhenDescriptorsRunOutItShedsConnectionsAndGoesOn) {
    constexpr int connections = 12;
    ChildListener child([](int out) {
        bool gotPacket = false;
        auto listening = osc::net::TcpListener::listen(
            "127.0.0.1", 0, withFraming(StreamFraming::detect),
            [&](std::span<const std::uint8_t> packet, const auto&, auto) {
                gotPacket = Bytes(packet.begin(), packet.end()) == abMessage;
            },
            [&](const osc::net::ConnectionEvent& event) {
                if (event.Kind == ConnectionEventKind::opened) {
                    writeLine(out, "opened");
                } else if (event.Kind == ConnectionEventKind::ended) {
                    writeLine(out, "ended");
                } else if (event.Kind == ConnectionEventKind::descriptorsExhausted) {
                    // A connection counts as shed only if the event names its peer, which means it
                    // was really accepted, and gives EMFILE as the reason. "stuck" is a line the
                    // parent does not accept, so it fails the test.
                    writeLine(out, event.Peer.Length != 0 && event.SystemError == EMFILE ? "shed" : "stuck");
                }
            });
        if (!listening) {
            writeLine(out, "listen failed");
            return;
        }
        auto& listener = listening.value();
        writeLine(out, "port " + std::to_string(osc::net::endpointPort(listener.localEndpoint())));
        // This comes after listen(), so the listener's own descriptors are already open and the
        // three left are for what follows.
        leaveDescriptors(3);
        // Shorter than the 120 seconds that line() waits, so a child that gets no packet can still
        // say so before the parent gives up.
        const auto giveUp = std::chrono::steady_clock::now() + 100s;
        while (!gotPacket && std::chrono::steady_clock::now() < giveUp) {
            static_cast<void>(listener.step(100ms));
        }
        writeLine(out, gotPacket ? "packet" : "no packet");
    });
    const auto portLine = child.line();
    ASSERT_EQ(portLine.rfind("port ", 0), 0U) << portLine;
    const int port = std::stoi(portLine.substr(5));

    std::vector<int> clients;
    // All twelve connect while the child has only a few descriptors. The kernel completes the
    // handshakes by itself, so connecting succeeds even for those that will be shed.
    for (int i = 0; i < connections; ++i) {
        clients.push_back(connectTo(port));
        ASSERT_GE(clients.back(), 0);
    }
    int opened = 0;
    int shed = 0;
    // Each connection must give exactly one line, opened or shed, and the loop ends when the two
    // add up to 12. Any other line, or "" after a timeout, stops the test.
    while (opened + shed < connections) {
        const auto line = child.line();
        ASSERT_TRUE(line == "opened" || line == "shed")
            << "'" << line << "' after " << opened << " opened, " << shed << " shed";
        (line == "opened" ? opened : shed) += 1;
    }
    // Only the extremes are ruled out. How the twelve divide depends on the descriptors in use at
    // each moment, so no exact split is asked for.
    EXPECT_GE(opened, 1);
    EXPECT_GE(shed, 1);
    // Each shed connection was closed by the listener.
    int closedByListener = 0;
    for (const int fd : clients) {
        pollfd ready{fd, POLLIN, 0};
        char byte = 0;
        // The poll does not wait, so a connection still open with nothing to read counts 0 and
        // never reaches recv, which would block on it. A recv of 0 means the other side has
        // closed.
        closedByListener += ::poll(&ready, 1, 0) == 1 && ::recv(fd, &byte, 1, 0) == 0 ? 1 : 0;
    }
    for (const int fd : clients) {
        ::close(fd);
    }
    // Reading one "ended" for each opened connection shows that the listener has noticed the
    // closings before the late client connects. It also clears these lines out of the way of the
    // ones expected next.
    for (int ended = 0; ended < opened; ++ended) {
        ASSERT_EQ(child.line(), "ended");
    }
    // Free again: the next connection is served.
    const int late = connectTo(port);
    ASSERT_TRUE(sendAll(late, sizePrefixed(abMessage)));
    // "opened" comes from the event handler and "packet" from the line after the child's loop, so
    // this order also shows that the loop ended because of the packet.
    EXPECT_EQ(child.line(), "opened");
    EXPECT_EQ(child.line(), "packet");
    ::close(late);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_LE(closedByListener, shed);
}

// 1,000 connections at once from another process: a quarter each send
// size-prefixed and SLIP packets, a quarter garbage, a quarter half a frame
// and then nothing. Every packet of the good ones arrives once and intact;
// the garbage closes size-prefixed connections and leaves SLIP ones open.
TEST(TcpListener, GoodConnectionsLoseNothingAmongAThousandWithBadOnes) {
    constexpr int connections = 1000;
    constexpr int rounds = 10;
    constexpr int goodOnes = connections / 2;
    constexpr int badOnes = connections / 4;
    if (!raiseDescriptorLimit(connections + 200)) {
        GTEST_SKIP() << "RLIMIT_NOFILE's hard limit is below " << connections + 200;
    }
    // "/good" ,ii connection round
    const auto goodPacket = [](int connection, int round) {
        auto packet = fromHex("2f676f6f 64000000 2c696900 00000000 00000000");
        for (int i = 0; i < 4; ++i) {
            packet[12 + i] = static_cast<std::uint8_t>(connection >> (24 - 8 * i));
            packet[16 + i] = static_cast<std::uint8_t>(round >> (24 - 8 * i));
        }
        return packet;
    };
    ChildListener child([&](int out) {
        std::vector<int> seen(connections * rounds, 0);
        int good = 0;
        int unexpected = 0;
        int badFrames = 0;
        auto options = withFraming(StreamFraming::detect);
        options.MaxConnections = connections + 10;
        options.Backlog = connections;
        auto listening = osc::net::TcpListener::listen(
            "127.0.0.1", 0, options,
            [&](std::span<const std::uint8_t> packet, const auto&, auto) {
                const Bytes bytes(packet.begin(), packet.end());
                const int connection = bytes.size() == 20 ? (bytes[14] << 8) | bytes[15] : 0;
                const int round = bytes.size() == 20 ? bytes[19] : 0;
                if (connection < connections && round < rounds && bytes == goodPacket(connection, round) &&
                    seen[connection * rounds + round]++ == 0) {
                    ++good;
                } else {
                    ++unexpected;
                }
            },
            [&](const osc::net::ConnectionEvent& event) {
                badFrames += event.Kind == ConnectionEventKind::badFrame ? 1 : 0;
            });
        if (!listening) {
            writeLine(out, "listen failed");
            return;
        }
        auto& listener = listening.value();
        writeLine(out, "port " + std::to_string(osc::net::endpointPort(listener.localEndpoint())));
        const auto giveUp = std::chrono::steady_clock::now() + 110s;
        while ((good < goodOnes * rounds || badFrames < badOnes) &&
               std::chrono::steady_clock::now() < giveUp) {
            static_cast<void>(listener.step(100ms));
        }
        writeLine(out, std::to_string(good) + " good, " + std::to_string(unexpected) + " unexpected, " +
                           std::to_string(badFrames) + " bad frames, " +
                           std::to_string(listener.connectionCount()) + " open");
    });
    const auto portLine = child.line();
    ASSERT_EQ(portLine.rfind("port ", 0), 0U) << portLine;
    const int port = std::stoi(portLine.substr(5));

    std::vector<int> clients;
    for (int i = 0; i < connections; ++i) {
        clients.push_back(connectTo(port));
        ASSERT_GE(clients.back(), 0) << "connection " << i;
    }
    const auto half = sizePrefixed(goodPacket(0, 0));
    for (int i = 0; i < connections; ++i) {
        switch (i % 4) {
            case 2:  // garbage: a size far over the maximum, or a bad SLIP escape
                ASSERT_TRUE(sendAll(
                    clients[i], i % 8 == 2 ? fromHex("7f 00 00 00 01 02") : fromHex("2f 67 61 72 db 00 c0")));
                break;
            case 3:  // half a frame, then nothing
                ASSERT_TRUE(sendAll(clients[i], Bytes(half.begin(), half.begin() + 10)));
                break;
            default:
                break;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < connections; i += 4) {
            ASSERT_TRUE(sendAll(clients[i], sizePrefixed(goodPacket(i, round))));
            ASSERT_TRUE(sendAll(clients[i + 1], slipFramed(goodPacket(i + 1, round))));
        }
    }
    const auto summary = child.line();
    EXPECT_EQ(summary, std::to_string(goodOnes * rounds) + " good, 0 unexpected, " + std::to_string(badOnes) +
                           " bad frames, " + std::to_string(connections - badOnes / 2) + " open");
    for (const int fd : clients) {
        ::close(fd);
    }
    EXPECT_EQ(child.wait(), 0);
}

}  // namespace
