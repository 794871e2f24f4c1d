// Bundles held to their time, on a clock the tests move by hand: which
// time tags are held and which go at once, release at the due time and not
// a tick before, the order of equal times, the queue full by count and by
// bytes under each policy, the horizon, nested bundles (by hand, and at
// random against a model of when each message is due), one budget for all
// the parts of a packet, the Origin kept, and no allocation for what is not
// held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/allocation_counter.h"
#include "oscnet/held_bundles.h"
#include "support/dispatch_packets.h"

namespace {

using osc::net::ConnectionId;
using osc::net::delayUntil;
using osc::net::Dispatcher;
using osc::net::HeldBundles;
using osc::net::HoldLimits;
using osc::net::Origin;
using osc::net::TimeTag;
using osc::net::WhenCannotHold;
using packets::bundle;
using packets::Bytes;
using packets::message;

constexpr std::uint64_t second = std::uint64_t{1} << 32;
// 4 January 2027, as the system clock would give it.
constexpr std::uint64_t start = std::uint64_t{3'992'601'600} << 32;

// A dispatcher that writes down, for every message, its first argument and
// the time tag it came with, and a queue on a clock the test sets.
struct Fixture {
    std::uint64_t now = start;
    Dispatcher dispatcher;
    HeldBundles held;
    std::vector<std::int32_t> got;
    std::vector<std::uint64_t> times;

    explicit Fixture(HoldLimits limits = {}) : held(limits, [this] { return TimeTag{now}; }) {
        dispatcher.add("/m", [this](const osc::MessageView& m, TimeTag time, const Origin&) {
            got.push_back(*(*m.begin()).asInt32());
            times.push_back(time.Ntp);
            return true;
        });
    }

    HeldBundles::Arrival arrive(const Bytes& packet, const Origin& origin = {}) {
        auto arrival = held.dispatchOrHold(dispatcher, packet, origin);
        EXPECT_TRUE(arrival.ok());
        return arrival.ok() ? *arrival : HeldBundles::Arrival{};
    }
    std::vector<std::int32_t> taken() { return std::exchange(got, {}); }
};

HoldLimits limitsOf(std::size_t bundles, std::size_t bytes, WhenCannotHold policy,
                    std::chrono::seconds horizon = std::chrono::hours(1)) {
    HoldLimits limits;
    limits.Bundles = bundles;
    limits.Bytes = bytes;
    limits.Policy = policy;
    limits.Horizon = horizon;
    return limits;
}

Bytes m(std::int32_t value) {
    return message("/m", {value});
}

TEST(HeldBundles, HoldsWhatIsAheadAndDispatchesTheRestAtOnce) {
    struct Case {
        const char* name;
        std::uint64_t time;
        bool held;
    };
    const std::vector<Case> cases{
        {"immediately", 1, false},
        {"time tag 0", 0, false},
        {"a second ago", start - second, false},
        {"now", start, false},
        {"one tick ahead", start + 1, true},
        {"a minute ahead", start + 60 * second, true},
        {"the last tag of the era, beyond the horizon", ~std::uint64_t{0}, false},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        Fixture fixture;
        const auto arrival = fixture.arrive(bundle(one.time, {m(1), m(2)}));
        EXPECT_EQ(arrival.Held, one.held ? 1U : 0U);
        EXPECT_EQ(fixture.held.size(), one.held ? 1U : 0U);
        EXPECT_EQ(fixture.taken(),
                  (one.held ? std::vector<std::int32_t>{} : std::vector<std::int32_t>{1, 2}));
        EXPECT_EQ(arrival.Dispatched.Calls, one.held ? 0U : 2U);
    }
    Fixture fixture;
    fixture.arrive(m(7));
    EXPECT_EQ(fixture.taken(), std::vector<std::int32_t>{7}) << "a message outside a bundle goes at once";
    EXPECT_FALSE(fixture.held.dispatchOrHold(fixture.dispatcher, Bytes{'#', 'b'}).ok());
    const auto cut = bundle(start + second, {m(1)});
    EXPECT_FALSE(fixture.held.dispatchOrHold(fixture.dispatcher, std::span(cut).first(cut.size() - 1)).ok())
        << "a bundle that does not read is not held";
    EXPECT_EQ(fixture.held.size(), 0U);
}

TEST(HeldBundles, ReleasesABundleAtItsTimeNotATickBefore) {
    Fixture fixture;
    const std::uint64_t due = start + second / 2;
    fixture.arrive(bundle(due, {m(1)}));
    ASSERT_EQ(fixture.held.nextDue(), TimeTag{due});
    EXPECT_EQ(fixture.held.delayToNextDue(), std::chrono::milliseconds(500));

    fixture.now = due - 1;
    EXPECT_EQ(fixture.held.delayToNextDue(), std::chrono::nanoseconds(1))
        << "rounded up: no timer fires early";
    EXPECT_EQ(fixture.held.releaseDue(fixture.dispatcher).Bundles, 0U);
    EXPECT_TRUE(fixture.got.empty());

    fixture.now = due;
    const auto release = fixture.held.releaseDue(fixture.dispatcher);
    EXPECT_EQ(release.Bundles, 1U);
    EXPECT_EQ(release.Dispatched.Calls, 1U);
    EXPECT_EQ(fixture.taken(), std::vector<std::int32_t>{1});
    EXPECT_EQ(fixture.times, std::vector<std::uint64_t>{due}) << "the handler sees the bundle's own time";
    EXPECT_FALSE(fixture.held.nextDue().has_value());
    EXPECT_EQ(fixture.held.bytes(), 0U);
}

TEST(HeldBundles, DelayUntilCountsNtpFractionsInWholeNanosecondsRoundedUp) {
    const TimeTag now{start};
    EXPECT_EQ(delayUntil(TimeTag{start + 1}, now), std::chrono::nanoseconds(1));
    EXPECT_EQ(delayUntil(TimeTag{start + second}, now), std::chrono::seconds(1));
    EXPECT_EQ(delayUntil(TimeTag{start + second + 5}, now), std::chrono::nanoseconds(1'000'000'002));
    EXPECT_EQ(delayUntil(TimeTag{start - 1}, now), std::chrono::nanoseconds(0));
    EXPECT_EQ(delayUntil(TimeTag::immediately(), TimeTag{0}), std::chrono::nanoseconds(0));
    EXPECT_EQ(delayUntil(TimeTag{~std::uint64_t{0}}, TimeTag{2}),
              std::chrono::nanoseconds(4'294'967'296'000'000'000));
}

// The system clock's now against the NTP epoch: 2,208,988,800 s between
// 1900 and 1970.
TEST(HeldBundles, SystemNowIsTheSystemClockOnTheNtpEpoch) {
    const auto before = std::chrono::system_clock::now();
    const auto now = osc::net::systemNow();
    const auto after = std::chrono::system_clock::now();
    const auto unixSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    EXPECT_GE(now.Ntp >> 32, static_cast<std::uint64_t>(unixSeconds) + 2'208'988'800U);
    EXPECT_LE(now.toTimePoint(), after + std::chrono::nanoseconds(1));
}

// Bundles due at the same time go in the order they came, whatever the
// order of the times around them.
TEST(HeldBundles, KeepsArrivalOrderAmongEqualTimes) {
    Fixture fixture;
    std::mt19937 random(3);
    std::vector<std::pair<std::uint64_t, std::int32_t>> sent;
    for (std::int32_t i = 0; i < 300; ++i) {
        const auto due = start + 1 + std::uniform_int_distribution<std::uint64_t>(0, 4)(random);
        sent.emplace_back(due, i);
        fixture.arrive(bundle(due, {m(i)}));
    }
    // Sorted by time, then by arrival (std::sort on the pairs: a stable
    // sort's buffer would come from a nothrow new the counter does not count).
    std::sort(sent.begin(), sent.end());
    std::vector<std::int32_t> expected;
    for (const auto& [due, value] : sent) {
        expected.push_back(value);
    }
    fixture.now = start + 5;
    EXPECT_EQ(fixture.held.releaseDue(fixture.dispatcher).Bundles, 300U);
    EXPECT_EQ(fixture.taken(), expected);
}

TEST(HeldBundles, ReleasesAtMostWhatItIsAskedFor) {
    Fixture fixture;
    for (std::int32_t i = 0; i < 5; ++i) {
        fixture.arrive(bundle(start + 1, {m(i)}));
    }
    fixture.now = start + 1;
    EXPECT_EQ(fixture.held.releaseDue(fixture.dispatcher, 2).Bundles, 2U);
    EXPECT_EQ(fixture.taken(), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(fixture.held.releaseDue(fixture.dispatcher).Bundles, 3U);
}

// Many tiny bundles up to the count, then more; each policy counted.
TEST(HeldBundles, AFullQueueDispatchesAtOnceOrDropsAsItIsTold) {
    for (const auto policy : {WhenCannotHold::dispatchNow, WhenCannotHold::drop}) {
        SCOPED_TRACE(policy == WhenCannotHold::drop ? "drop" : "dispatch now");
        Fixture fixture(limitsOf(100, 1 << 20, policy));
        for (std::int32_t i = 0; i < 103; ++i) {
            fixture.arrive(bundle(start + 1, {m(i)}));
        }
        EXPECT_EQ(fixture.held.size(), 100U);
        const auto counts = fixture.held.counts();
        EXPECT_EQ(counts.Held, 100U);
        EXPECT_EQ(policy == WhenCannotHold::drop ? counts.DroppedWhenFull : counts.DispatchedWhenFull, 3U);
        EXPECT_EQ(policy == WhenCannotHold::drop ? counts.DispatchedWhenFull : counts.DroppedWhenFull, 0U);
        EXPECT_EQ(fixture.taken(),
                  (policy == WhenCannotHold::drop ? std::vector<std::int32_t>{}
                                                  : std::vector<std::int32_t>{100, 101, 102}));
        fixture.now = start + 1;
        EXPECT_EQ(fixture.held.releaseDue(fixture.dispatcher).Bundles, 100U);
        EXPECT_EQ(fixture.taken().size(), 100U);
        fixture.arrive(bundle(start + 2, {m(1)}));
        EXPECT_EQ(fixture.held.size(), 1U) << "room again once released";
    }
}

// A few huge bundles up to the bytes: the bytes held never pass the limit.
TEST(HeldBundles, NeverHoldsMoreBytesThanItsLimit) {
    const auto huge = [](std::uint64_t time, std::int32_t value) {
        return bundle(time, {message(packets::repeated("/m", "x", 30'000), {}), m(value)});
    };
    const auto size = huge(start + 1, 0).size();
    Fixture fixture(limitsOf(100, 2 * size + size / 2, WhenCannotHold::drop));
    std::size_t most = 0;
    for (std::int32_t i = 0; i < 4; ++i) {
        fixture.arrive(huge(start + 1 + static_cast<std::uint64_t>(i), i));
        most = std::max(most, fixture.held.bytes());
    }
    EXPECT_EQ(fixture.held.size(), 2U);
    EXPECT_EQ(most, 2 * size);
    EXPECT_EQ(fixture.held.counts().DroppedWhenFull, 2U);
    fixture.now = start + 1;
    fixture.held.releaseDue(fixture.dispatcher);
    EXPECT_EQ(fixture.held.bytes(), size);
    fixture.arrive(huge(start + 9, 9));
    EXPECT_EQ(fixture.held.bytes(), 2 * size);
    fixture.now = start + 9;
    fixture.held.releaseDue(fixture.dispatcher);
    EXPECT_EQ(fixture.taken(), (std::vector<std::int32_t>{0, 1, 9}));
    EXPECT_EQ(fixture.held.bytes(), 0U);
}

TEST(HeldBundles, ABundleBeyondTheHorizonIsNotHeld) {
    for (const auto policy : {WhenCannotHold::dispatchNow, WhenCannotHold::drop}) {
        Fixture fixture(limitsOf(100, 1 << 20, policy, std::chrono::seconds(10)));
        fixture.arrive(bundle(start + 10 * second, {m(1)}));
        fixture.arrive(bundle(start + 10 * second + 1, {m(2)}));
        EXPECT_EQ(fixture.held.size(), 1U);
        EXPECT_EQ(fixture.held.counts().BeyondHorizon, 1U);
        EXPECT_EQ(fixture.taken(), (policy == WhenCannotHold::drop ? std::vector<std::int32_t>{}
                                                                   : std::vector<std::int32_t>{2}));
    }
}

// Inner bundles: one still ahead waits for its own time, one whose time
// is earlier than its outer's goes with it in its place, deeper ones too.
TEST(HeldBundles, HoldsAnInnerBundleAheadForItsOwnTime) {
    Fixture fixture;
    const std::uint64_t outer = start + second;
    const std::uint64_t later = start + 2 * second;
    const auto packet =
        bundle(outer, {m(1), bundle(later, {m(2), bundle(later + 1, {m(3)})}), bundle(outer - 5, {m(4)}),
                       bundle(1, {bundle(later, {m(5)}), m(6)}), m(7)});
    fixture.arrive(packet);
    EXPECT_EQ(fixture.held.bytes(), packet.size());

    fixture.now = outer;
    auto release = fixture.held.releaseDue(fixture.dispatcher);
    EXPECT_EQ(fixture.taken(), (std::vector<std::int32_t>{1, 4, 6, 7}));
    EXPECT_EQ(release.Held, 2U);
    EXPECT_EQ(fixture.held.size(), 2U);
    EXPECT_EQ(fixture.held.bytes(), packet.size()) << "the parts ahead are parts of the one copy";

    fixture.now = later;
    release = fixture.held.releaseDue(fixture.dispatcher);
    EXPECT_EQ(release.Bundles, 2U);
    EXPECT_EQ(release.Held, 1U);
    EXPECT_EQ(fixture.taken(), (std::vector<std::int32_t>{2, 5}));
    fixture.now = later + 1;
    fixture.held.releaseDue(fixture.dispatcher);
    EXPECT_EQ(fixture.taken(), std::vector<std::int32_t>{3});
    EXPECT_EQ(fixture.held.bytes(), 0U);
    EXPECT_EQ(fixture.times,
              (std::vector<std::uint64_t>{outer, outer - 5, 1, outer, later, later, later + 1}));
}

TEST(HeldBundles, ADueBundleLeavesItsPartsAheadBehindAndCopiesOnlyThen) {
    Fixture fixture;
    const auto packet = bundle(1, {m(1), bundle(start + 3, {m(2)}), m(3)});
    const auto arrival = fixture.arrive(packet);
    EXPECT_EQ(arrival.Held, 1U);
    EXPECT_EQ(fixture.taken(), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(fixture.held.bytes(), packet.size());
    fixture.now = start + 3;
    fixture.held.releaseDue(fixture.dispatcher);
    EXPECT_EQ(fixture.taken(), std::vector<std::int32_t>{2});

    // With no room, the part ahead goes in its place, or not at all.
    for (const auto policy : {WhenCannotHold::dispatchNow, WhenCannotHold::drop}) {
        Fixture full(limitsOf(0, 1 << 20, policy));
        const auto done = full.arrive(packet);
        EXPECT_EQ(done.Dropped, policy == WhenCannotHold::drop ? 1U : 0U);
        EXPECT_EQ(full.taken(), (policy == WhenCannotHold::drop ? std::vector<std::int32_t>{1, 3}
                                                                : std::vector<std::int32_t>{1, 2, 3}));
        EXPECT_EQ(full.held.bytes(), 0U);
    }
}

// Every part of a packet draws on one budget, so a packet held in parts
// reaches exactly as many handlers as it would have on arrival once the
// holding is paid for, to the step, and the dispatcher's own limits are
// back afterwards.
TEST(HeldBundles, ThePartsOfAPacketShareOneBudget) {
    std::vector<Bytes> now, ahead;
    for (std::int32_t i = 0; i < 40; ++i) {
        now.push_back(m(i));
        ahead.push_back(m(100 + i));
    }
    const auto split = [&](std::uint64_t innerTime) {
        auto elements = now;
        elements.push_back(bundle(innerTime, ahead));
        return bundle(1, elements);
    };
    Fixture arrival;
    const auto whole = arrival.arrive(split(1)).Dispatched;
    const osc::net::DispatchLimits tight{whole.Steps * 3 / 4, 4096};

    arrival.dispatcher.setLimits(tight);
    const auto onArrival = arrival.arrive(split(1)).Dispatched;
    ASSERT_GT(onArrival.TooCostly, 0U);

    // The copy of the packet without its part ahead, and the holding of that part.
    const auto holding =
        HeldBundles::copyCost(split(1).size()) + HeldBundles::holdCost(bundle(1, ahead).size());
    const osc::net::DispatchLimits paid{tight.Steps + holding, tight.Calls};
    Fixture held;
    held.dispatcher.setLimits(paid);
    const auto first = held.arrive(split(start + 1)).Dispatched;
    EXPECT_EQ(held.dispatcher.limits().Steps, paid.Steps);
    held.now = start + 1;
    const auto second = held.held.releaseDue(held.dispatcher).Dispatched;
    EXPECT_EQ(first.Calls + second.Calls, onArrival.Calls);
    EXPECT_EQ(first.Steps + second.Steps, onArrival.Steps + holding);
    EXPECT_EQ(second.TooCostly, onArrival.TooCostly);
    EXPECT_EQ(held.dispatcher.limits().Steps, paid.Steps);
}

// A part inside held parts is read again at each of their releases, and
// each holding is paid for: bundles nested as deep as a packet may hold,
// each ahead of the one around it, spend the budget of one packet, and
// the part that finds it spent goes out in its place, reaching no handler.
TEST(HeldBundles, NestedPartsAheadPayForEachHolding) {
    std::vector<Bytes> messages;
    for (std::int32_t i = 0; i < 200; ++i) {
        messages.push_back(m(i));
    }
    constexpr std::uint64_t second = std::uint64_t{1} << 32;
    Bytes nested = bundle(start + 7 * second, messages);
    for (std::uint64_t level = 6; level >= 1; --level) {
        nested = bundle(start + level * second, {nested});
    }
    const Bytes packet = bundle(1, {nested});
    Fixture fixture;
    fixture.dispatcher.setLimits({HeldBundles::copyCost(packet.size()) +
                                      HeldBundles::holdCost(nested.size()) +
                                      HeldBundles::copyCost(nested.size()),
                                  4096});
    std::size_t steps = fixture.arrive(packet).Dispatched.Steps;
    std::size_t released = 0;
    std::size_t tooCostly = 0;
    while (fixture.held.size() != 0) {
        fixture.now = fixture.held.nextDue()->Ntp;
        const auto release = fixture.held.releaseDue(fixture.dispatcher);
        released += release.Bundles;
        steps += release.Dispatched.Steps;
        tooCostly += release.Dispatched.TooCostly;
    }
    // The outermost part is held and copied without the next, which finds
    // the budget spent and goes out at once with all below it.
    EXPECT_EQ(released, 1U);
    EXPECT_EQ(steps, fixture.dispatcher.limits().Steps);
    EXPECT_EQ(tooCostly, messages.size());
    EXPECT_TRUE(fixture.taken().empty());
}

// The one place these tests know Origin's fields: an origin that names
// `marker` (as its connection), and the marker an origin names.
Origin originNaming(ConnectionId marker) {
    Origin origin;
    origin.Connection = marker;
    return origin;
}
ConnectionId markerOf(const Origin& origin) {
    return origin.Connection;
}

// Random packets of nested bundles, with times at, around and before
// their outer ones (and 0 and 1), against a model: a message is due at the
// latest time on its way down (0 and 1 as 0), and goes at its arrival when
// that has come, else at the first release at or after it. With room for
// everything, each message goes once, at exactly that time.
struct RandomPacket {
    Bytes bytes;
    std::vector<std::pair<std::int32_t, std::uint64_t>> dueOf;  // message, its due time
};

Bytes randomBundle(std::mt19937& random, std::uint64_t outer, std::uint64_t dueAbove, int depth,
                   std::int32_t& next, RandomPacket& packet) {
    const std::uint64_t near = std::max(outer, start - 3);  // around the outer's, or now
    const std::uint64_t choices[] = {0, 1, outer, near - 1, near + 1, near + 3, start - 2, start + 5};
    const auto time = choices[std::uniform_int_distribution<std::size_t>(0, 7)(random)];
    const auto due = std::max(dueAbove, time <= 1 ? 0 : time);
    std::vector<Bytes> elements;
    const auto count = std::uniform_int_distribution<int>(0, 3)(random);
    for (int i = 0; i < count; ++i) {
        if (depth < 3 && std::uniform_int_distribution<int>(0, 2)(random) == 0) {
            elements.push_back(randomBundle(random, time, due, depth + 1, next, packet));
        } else {
            packet.dueOf.emplace_back(next, due);
            elements.push_back(m(next++));
        }
    }
    return bundle(time, elements);
}

TEST(HeldBundles, DispatchesEachMessageAtItsTimeOnRandomNestedBundles) {
    std::mt19937 random(11);
    for (int round = 0; round < 30; ++round) {
        Fixture fixture(limitsOf(100'000, 100'000'000, WhenCannotHold::drop));
        std::vector<std::uint64_t> clockAt;  // the clock when each message went
        fixture.dispatcher.add("/m", [&](const osc::MessageView& message, TimeTag, const Origin&) {
            const auto id = static_cast<std::size_t>(*(*message.begin()).asInt32());
            clockAt.resize(std::max(clockAt.size(), id + 1), 0);
            EXPECT_EQ(clockAt[id], 0U) << "message " << id << " dispatched twice";
            clockAt[id] = fixture.now;
            return true;
        });
        std::int32_t next = 0;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> dueAndArrival;  // a message's
        std::vector<std::uint64_t> releases;                                 // the clock at each release
        for (int step = 0; step < 40; ++step) {
            RandomPacket packet;
            packet.bytes = randomBundle(random, fixture.now, 0, 0, next, packet);
            dueAndArrival.resize(static_cast<std::size_t>(next));
            for (const auto& [id, due] : packet.dueOf) {
                dueAndArrival[static_cast<std::size_t>(id)] = {due, fixture.now};
            }
            fixture.arrive(packet.bytes);
            fixture.now += std::uniform_int_distribution<std::uint64_t>(0, 2)(random);
            fixture.held.releaseDue(fixture.dispatcher);
            releases.push_back(fixture.now);
        }
        fixture.now = start + 100;
        fixture.held.releaseDue(fixture.dispatcher);
        releases.push_back(fixture.now);
        std::vector<std::uint64_t> expected;
        for (const auto& [due, arrival] : dueAndArrival) {
            expected.push_back(due <= arrival
                                   ? arrival
                                   : *std::find_if(releases.begin(), releases.end(),
                                                   [due = due](auto clock) { return clock >= due; }));
        }
        clockAt.resize(expected.size(), 0);
        EXPECT_EQ(clockAt, expected) << "round " << round;
        EXPECT_EQ(fixture.held.size(), 0U);
        EXPECT_EQ(fixture.held.bytes(), 0U);
        EXPECT_EQ(fixture.held.counts().DroppedWhenFull, 0U);
    }
}

// The same packets into a small queue: however they come, the bytes and
// bundles held stay within the limits, and with WhenCannotHold::dispatchNow every
// message is still dispatched once.
TEST(HeldBundles, StaysWithinItsLimitsOnRandomNestedBundles) {
    std::mt19937 random(5);
    for (const auto policy : {WhenCannotHold::dispatchNow, WhenCannotHold::drop}) {
        Fixture fixture(limitsOf(6, 400, policy));
        std::vector<int> times;
        fixture.dispatcher.add("/m", [&](const osc::MessageView& message, TimeTag, const Origin&) {
            const auto id = static_cast<std::size_t>(*(*message.begin()).asInt32());
            times.resize(std::max(times.size(), id + 1), 0);
            ++times[id];
            return true;
        });
        std::int32_t next = 0;
        for (int step = 0; step < 400; ++step) {
            RandomPacket packet;
            fixture.arrive(randomBundle(random, fixture.now, 0, 0, next, packet));
            ASSERT_LE(fixture.held.bytes(), 400U);
            ASSERT_LE(fixture.held.size(), 6U);
            fixture.now += std::uniform_int_distribution<std::uint64_t>(0, 1)(random);
            fixture.held.releaseDue(fixture.dispatcher);
        }
        fixture.now = start + 10'000;
        fixture.held.releaseDue(fixture.dispatcher);
        times.resize(static_cast<std::size_t>(next), 0);
        EXPECT_EQ(std::count_if(times.begin(), times.end(), [](int n) { return n > 1; }), 0);
        if (policy == WhenCannotHold::dispatchNow) {
            EXPECT_EQ(std::count(times.begin(), times.end(), 0), 0);
            EXPECT_GT(fixture.held.counts().DispatchedWhenFull, 0U);
        } else {
            EXPECT_GT(fixture.held.counts().DroppedWhenFull, 0U);
        }
    }
}

TEST(HeldBundles, KeepsThePacketsOriginForItsHandlers) {
    Fixture fixture;
    const ConnectionId first = 1;
    const ConnectionId second = 2;
    std::vector<ConnectionId> markers;
    fixture.dispatcher.add("/o", [&](const osc::MessageView&, TimeTag, const Origin& origin) {
        markers.push_back(markerOf(origin));
        return true;
    });
    fixture.arrive(bundle(start + 2, {message("/o")}), originNaming(first));
    fixture.arrive(bundle(1, {message("/o"), bundle(start + 1, {message("/o")})}), originNaming(second));
    fixture.now = start + 2;
    fixture.held.releaseDue(fixture.dispatcher);
    EXPECT_EQ(markers, (std::vector<ConnectionId>{second, second, first}));
}

// A throw from a handler ends that bundle's dispatch; the others stay, and
// the dispatcher has its own limits back.
TEST(HeldBundles, AThrowingHandlerLeavesTheQueueWhole) {
    Fixture fixture;
    fixture.dispatcher.add("/throw", [](const osc::MessageView&, TimeTag, const Origin&) -> bool {
        throw std::runtime_error("handler");
    });
    fixture.dispatcher.setLimits({5'000, 10});
    fixture.arrive(bundle(start + 1, {message("/throw"), m(1)}));
    fixture.arrive(bundle(start + 2, {m(2)}));
    fixture.now = start + 2;
    EXPECT_THROW(fixture.held.releaseDue(fixture.dispatcher), std::runtime_error);
    EXPECT_EQ(fixture.dispatcher.limits().Steps, 5'000U);
    EXPECT_EQ(fixture.held.size(), 1U);
    EXPECT_EQ(fixture.held.releaseDue(fixture.dispatcher).Bundles, 1U);
    EXPECT_EQ(fixture.taken(), std::vector<std::int32_t>{2});
}

// From a handler of its dispatcher, the queue neither holds nor releases:
// a bundle taken from it then would reach no handler.
TEST(HeldBundles, DoesNothingFromAHandlerOfItsDispatcher) {
    Fixture fixture;
    std::size_t released = 99;
    fixture.dispatcher.add("/inside", [&](const osc::MessageView&, TimeTag, const Origin&) {
        released = fixture.held.releaseDue(fixture.dispatcher).Bundles;
        return true;
    });
    fixture.arrive(bundle(start + 1, {m(1)}));
    fixture.now = start + 1;
    fixture.dispatcher.dispatch(message("/inside"));
    EXPECT_EQ(released, 0U);
    EXPECT_EQ(fixture.held.size(), 1U);
}

TEST(HeldBundles, AllocatesNothingForWhatItDoesNotHold) {
    Fixture fixture;
    const auto single = m(1);
    const auto due = bundle(1, {m(2), bundle(start, {m(3)})});
    fixture.got.reserve(1000);
    fixture.times.reserve(1000);
    fixture.arrive(due);
    const auto before = allocation_counter::allocations.load();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(fixture.held.dispatchOrHold(fixture.dispatcher, single).ok());
        ASSERT_TRUE(fixture.held.dispatchOrHold(fixture.dispatcher, due).ok());
    }
    EXPECT_EQ(allocation_counter::allocations.load(), before);
    EXPECT_EQ(fixture.got.size(), 302U);
}

}  // namespace
