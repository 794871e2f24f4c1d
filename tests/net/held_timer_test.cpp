// Held bundles served from a Loop's timer: released once their clock says
// they are due and never before, a bundle that arrives due earlier than
// the one waited for moves the timer forward, a burst goes a few at a time,
// and on the system clock a bundle ahead waits for its time, one that
// liblo sent over UDP too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <lo/lo.h>  // a peer of the Linux build: the Windows one has no liblo
#endif

#include "oscnet/held_timer.h"
#include "oscnet/serve.h"
#include "oscnet/udp.h"
#include "support/dispatch_packets.h"

namespace {

using osc::net::Dispatcher;
using osc::net::HeldBundles;
using osc::net::HeldBundleTimer;
using osc::net::HoldLimits;
using osc::net::Loop;
using osc::net::Origin;
using osc::net::TimeTag;
using packets::bundle;
using packets::message;

constexpr std::uint64_t start = std::uint64_t{3'992'601'600} << 32;

// A loop, a queue on a clock the test moves, and a dispatcher that writes
// down each message's argument and the clock when it came.
struct Served {
    std::uint64_t now = start;
    Loop loop;
    Dispatcher dispatcher;
    HeldBundles held{HoldLimits{}, [this] { return TimeTag{now}; }};
    std::vector<std::int32_t> got;
    std::vector<std::uint64_t> clockWhenGot;

    Served() {
        dispatcher.add("/m", [this](const osc::MessageView& m, TimeTag, const Origin&) {
            got.push_back(*(*m.begin()).asInt32());
            clockWhenGot.push_back(now);
            return true;
        });
    }
    void runGuarded() { ASSERT_TRUE(loop.runFor(std::chrono::seconds(20)).ok()); }
};

TEST(HeldBundleTimer, ReleasesWhenTheClockSaysSoAndNotBefore) {
    Served served;
    HeldBundleTimer timer(served.loop, served.held, served.dispatcher);
    // Due one and two ticks ahead: the timer fires at once and again each
    // round while the clock stands, and releases nothing until it moves.
    ASSERT_TRUE(timer.dispatchOrHold(bundle(start + 1, {message("/m", {1})})).ok());
    ASSERT_TRUE(timer.dispatchOrHold(bundle(start + 2, {message("/m", {2})})).ok());
    int rounds = 0;
    const auto ticker = served.loop.every(std::chrono::milliseconds(1), [&] {
        if (++rounds == 3) {
            served.now = start + 1;
        } else if (rounds == 6) {
            served.now = start + 2;
        } else if (rounds == 9) {
            served.loop.stop();
        }
    });
    served.runGuarded();
    served.loop.cancel(ticker);
    EXPECT_EQ(served.got, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(served.clockWhenGot, (std::vector<std::uint64_t>{start + 1, start + 2}));
    EXPECT_EQ(served.held.size(), 0U);
}

// A bundle an hour ahead arms the timer for an hour; one due sooner that
// arrives after it must not wait behind it.
TEST(HeldBundleTimer, ASoonerBundleMovesTheTimerForward) {
    Served served;
    HeldBundleTimer timer(served.loop, served.held, served.dispatcher);
    ASSERT_TRUE(timer.dispatchOrHold(bundle(start + (std::uint64_t{3000} << 32), {message("/m", {1})})).ok());
    ASSERT_TRUE(timer.dispatchOrHold(bundle(start + 1, {message("/m", {2})})).ok());
    served.now = start + 1;
    served.dispatcher.add("/m", [&](const osc::MessageView&, TimeTag, const Origin&) {
        served.loop.stop();
        return true;
    });
    served.runGuarded();
    EXPECT_EQ(served.got, std::vector<std::int32_t>{2});
    EXPECT_EQ(served.held.size(), 1U);
}

TEST(HeldBundleTimer, ReleasesABurstAFewAtATime) {
    Served served;
    for (std::int32_t i = 0; i < 50; ++i) {
        ASSERT_TRUE(
            served.held.dispatchOrHold(served.dispatcher, bundle(start + 1, {message("/m", {i})})).ok());
    }
    served.now = start + 1;
    HeldBundleTimer timer(served.loop, served.held, served.dispatcher, 8);
    std::vector<std::size_t> gotAtEachPost;
    // A post runs once per round, after the round's timers.
    std::function<void()> count = [&] {
        gotAtEachPost.push_back(served.got.size());
        if (served.got.size() == 50) {
            served.loop.stop();
        } else {
            served.loop.post(count);
        }
    };
    served.loop.post(count);
    served.runGuarded();
    ASSERT_FALSE(gotAtEachPost.empty());
    EXPECT_EQ(gotAtEachPost.front(), 8U);
    EXPECT_EQ(gotAtEachPost.back(), 50U);
    for (std::size_t i = 1; i < gotAtEachPost.size(); ++i) {
        EXPECT_LE(gotAtEachPost[i] - gotAtEachPost[i - 1], 8U);
    }
}

// The one test of the real clocks: a bundle 30 ms ahead by the system
// clock is dispatched once the system clock has reached its time tag.
TEST(HeldBundleTimer, OnTheSystemClockABundleWaitsForItsTime) {
    Loop loop;
    Dispatcher dispatcher;
    HeldBundles held;
    HeldBundleTimer timer(loop, held, dispatcher);
    const auto due = TimeTag::fromTimePoint(std::chrono::system_clock::now() + std::chrono::milliseconds(30));
    std::vector<std::chrono::system_clock::time_point> arrived;
    dispatcher.add("/m", [&](const osc::MessageView&, TimeTag, const Origin&) {
        arrived.push_back(std::chrono::system_clock::now());
        loop.stop();
        return true;
    });
    const auto arrival = timer.dispatchOrHold(bundle(due.Ntp, {message("/m", {1})}));
    ASSERT_TRUE(arrival.ok());
    EXPECT_EQ(arrival->Held, 1U);
    ASSERT_TRUE(loop.runFor(std::chrono::seconds(20)).ok());
    ASSERT_EQ(arrived.size(), 1U);
    EXPECT_GE(TimeTag::fromTimePoint(arrived[0]).Ntp, due.Ntp);
}

#if !defined(_WIN32)
// liblo's sender time-stamps a bundle 50 ms ahead; a receiver served by
// the loop holds it until the system clock has reached its time tag.
TEST(HeldBundleTimer, HoldsABundleThatLibloSentAhead) {
    Loop loop;
    Dispatcher dispatcher;
    HeldBundles held;
    HeldBundleTimer timer(loop, held, dispatcher);
    auto bound = osc::net::UdpReceiver::bind("127.0.0.1:0");
    ASSERT_TRUE(bound.ok());
    auto receiver = std::move(bound.value());
    std::vector<std::uint64_t> arrivedAt;
    std::vector<std::int32_t> values;
    dispatcher.add("/fader", "f", Dispatcher::Coercion::on,
                   [&](const osc::MessageView& message, TimeTag, const Origin&) {
                       arrivedAt.push_back(osc::net::systemNow().Ntp);
                       values.push_back(static_cast<std::int32_t>(*(*message.begin()).asFloat32()));
                       loop.stop();
                       return true;
                   });
    std::size_t heldOnArrival = 0;
    osc::net::serve(
        loop, receiver,
        [&](const osc::net::Datagram& datagram) {
            if (const auto arrival = timer.dispatchOrHold(datagram.Bytes)) {
                heldOnArrival += arrival->Held;
            }
        },
        [](const osc::net::NetError&) {});

    lo_timetag due;
    lo_timetag_now(&due);
    const std::uint64_t fiftyMs = (std::uint64_t{1} << 32) / 20;
    std::uint64_t dueNtp = (std::uint64_t{due.sec} << 32 | due.frac) + fiftyMs;
    due.sec = static_cast<std::uint32_t>(dueNtp >> 32);
    due.frac = static_cast<std::uint32_t>(dueNtp);
    lo_address to = lo_address_new("127.0.0.1", std::to_string(receiver.port()).c_str());
    lo_bundle bundle = lo_bundle_new(due);
    lo_message message = lo_message_new();
    lo_message_add_int32(message, 7);  // an i, to a handler that asks for f
    lo_bundle_add_message(bundle, "/fader", message);
    ASSERT_GT(lo_send_bundle(to, bundle), 0);
    lo_bundle_free_recursive(bundle);
    lo_address_free(to);

    ASSERT_TRUE(loop.runFor(std::chrono::seconds(20)).ok());
    EXPECT_EQ(heldOnArrival, 1U);
    ASSERT_EQ(arrivedAt.size(), 1U);
    EXPECT_GE(arrivedAt[0], dueNtp);
    EXPECT_EQ(values, std::vector<std::int32_t>{7});
    loop.unwatch(receiver.fd());
}
#endif

}  // namespace
