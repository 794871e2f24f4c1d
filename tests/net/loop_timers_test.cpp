// The loop's timers: their order, cancelling (a callback's own timer too),
// repeating timers and one that falls behind, timers made by callbacks, and
// a throwing callback that leaves the loop whole. No assertion is on time;
// runFor's limits only guard against a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net_support.h"
#include "oscnet/descriptor.h"
#include "oscnet/loop.h"
#include "oscnet/udp.h"

namespace {

using namespace std::chrono_literals;
using net_testing::packet;
using net_testing::take;
using osc::net::Loop;
using osc::net::TimerId;
using Clock = std::chrono::steady_clock;

constexpr auto guard = 30s;

// Counts the loop's rounds: a socket that is never read stays readable,
// so its step runs once in every round, before that round's timers.
struct RoundCounter {
    osc::net::UdpReceiver always = net_testing::alwaysReadable();
    int rounds = 0;
    explicit RoundCounter(Loop& loop) {
        loop.watch(always.fd(), [this] { ++rounds; });
    }
};

TEST(LoopTimers, FireInTheOrderOfTheirDeadlinesAndTiesInTheOrderMade) {
    Loop loop;
    std::string fired;
    loop.after(30ms, [&] { fired += 'a'; });
    loop.after(10ms, [&] { fired += 'b'; });
    loop.after(20ms, [&] { fired += 'c'; });
    loop.after(0ms, [&] { fired += 'd'; });
    loop.after(-5ms, [&] { fired += 'e'; });  // overdue: as good as due now
    loop.after(40ms, [&] {
        fired += '.';
        loop.stop();
    });
    ASSERT_TRUE(loop.runFor(guard));
    // d and e are both due at once; e's deadline is not pulled before d's.
    EXPECT_EQ(fired, "debca.");
}

TEST(LoopTimers, ACancelledTimerNeverFiresAndCancelSaysWhatItFound) {
    Loop loop;
    std::string fired;
    const TimerId later = loop.after(20ms, [&] { fired += "later "; });
    const TimerId soon = loop.after(0ms, [&] { fired += "soon "; });
    const TimerId repeating = loop.every(5ms, [&] { fired += "every "; });
    EXPECT_TRUE(loop.cancel(later));
    EXPECT_FALSE(loop.cancel(later));  // cancelled already
    EXPECT_TRUE(loop.cancel(repeating));
    EXPECT_FALSE(loop.cancel(TimerId::none));
    EXPECT_FALSE(loop.cancel(static_cast<TimerId>(12345)));
    loop.after(40ms, [&] { loop.stop(); });
    ASSERT_TRUE(loop.runFor(guard));
    EXPECT_EQ(fired, "soon ");
    EXPECT_FALSE(loop.cancel(soon));  // a one-shot timer that fired is gone
}

// Two timers due in the same round: the first cancels the second, which then
// does not fire although it was already taken as due.
TEST(LoopTimers, ACallbackCancelsATimerDueInTheSameRound) {
    Loop loop;
    std::vector<std::string> fired;
    TimerId second{};
    loop.after(0ms, [&] {
        fired.emplace_back("first");
        EXPECT_TRUE(loop.cancel(second));
    });
    second = loop.after(0ms, [&] { fired.emplace_back("second"); });
    loop.after(20ms, [&] { loop.stop(); });
    std::this_thread::sleep_for(1ms);  // both due before the first round
    ASSERT_TRUE(loop.runFor(guard));
    EXPECT_EQ(fired, std::vector<std::string>{"first"});
}

// A repeating timer that cancels itself from its own callback: the callback
// that is running is not destroyed under it (ASan would say), and it does
// not fire again.
TEST(LoopTimers, ARepeatingTimerCancelsItselfFromItsCallback) {
    Loop loop;
    int fired = 0;
    TimerId self{};
    const std::string captured(64, 'x');  // a capture that lives on the heap
    self = loop.every(1ms, [&, captured] {
        ++fired;
        if (fired == 3) {
            EXPECT_TRUE(loop.cancel(self));
            EXPECT_EQ(captured.size(), 64U);
            EXPECT_FALSE(loop.cancel(self));
        }
    });
    loop.after(50ms, [&] { loop.stop(); });
    ASSERT_TRUE(loop.runFor(guard));
    EXPECT_EQ(fired, 3);
}

TEST(LoopTimers, AOneShotTimerCancellingItselfFromItsCallbackFindsNothing) {
    Loop loop;
    TimerId self{};
    bool found = true;
    self = loop.after(0ms, [&] {
        found = loop.cancel(self);
        loop.stop();
    });
    ASSERT_TRUE(loop.runFor(guard));
    EXPECT_FALSE(found);
}

TEST(LoopTimers, EveryWithoutAPositivePeriodMakesNoTimer) {
    Loop loop;
    int fired = 0;
    EXPECT_EQ(loop.every(0ns, [&] { ++fired; }), TimerId::none);
    EXPECT_EQ(loop.every(-1ms, [&] { ++fired; }), TimerId::none);
    loop.after(10ms, [&] { loop.stop(); });
    ASSERT_TRUE(loop.runFor(guard));
    EXPECT_EQ(fired, 0);
}

// A timer that makes one due at once, without end: each waits for the next
// round, so a readable socket's step still runs and ends the run.
TEST(LoopTimers, ATimerMadeByACallbackWaitsForTheNextRound) {
    Loop loop;
    RoundCounter counter(loop);
    std::vector<int> roundsFired;
    std::function<void()> again = [&] {
        roundsFired.push_back(counter.rounds);
        if (roundsFired.size() < 5) {
            loop.after(0ms, again);
        } else {
            loop.stop();
        }
    };
    loop.after(0ms, again);
    ASSERT_TRUE(loop.runFor(guard));
    ASSERT_EQ(roundsFired.size(), 5U);
    for (std::size_t index = 1; index < roundsFired.size(); ++index) {
        EXPECT_GT(roundsFired[index], roundsFired[index - 1]) << index;
    }
}

TEST(LoopTimers, ATimerThatRemakesItselfAtOnceDoesNotStarveTheSockets) {
    Loop loop;
    auto receiver = take(osc::net::UdpReceiver::bind("127.0.0.1:0"));
    auto sender = take(osc::net::UdpSender::dial("127.0.0.1:" + std::to_string(receiver.port())));
    std::function<void()> spin = [&] { loop.after(0ms, spin); };
    loop.after(0ms, spin);
    bool received = false;
    loop.watch(receiver.fd(), [&] {
        received = !take(receiver.receive()).empty();
        loop.stop();
    });
    ASSERT_TRUE(sender.send(packet(1)));
    ASSERT_TRUE(loop.runFor(guard));
    EXPECT_TRUE(received);
}

// A repeating timer whose callback once takes twenty periods: it then fires
// once to catch up, not twenty times in a burst.
TEST(LoopTimers, ARepeatingTimerThatFallsBehindDoesNotBurst) {
    Loop loop;
    constexpr auto period = 5ms;
    std::vector<Clock::time_point> fired;
    Clock::time_point slowEnded{};
    loop.every(period, [&] {
        fired.push_back(Clock::now());
        if (fired.size() == 2) {
            std::this_thread::sleep_for(20 * period);
            slowEnded = Clock::now();
        }
        if (fired.size() == 8) {
            loop.stop();
        }
    });
    ASSERT_TRUE(loop.runFor(guard));
    ASSERT_EQ(fired.size(), 8U);
    // Within one period of the slow callback's end: the catching up, and at
    // most the next deadline of the schedule.
    const auto soonAfter = std::count_if(fired.begin() + 2, fired.end(),
                                         [&](Clock::time_point time) { return time < slowEnded + period; });
    EXPECT_LE(soonAfter, 2);
    EXPECT_GE(soonAfter, 1);
}

// Stopped, the loop keeps its timers: a repeating one fires on in the next
// run, once for the time it spent stopped.
TEST(LoopTimers, TimersWaitWhileTheLoopIsNotRunning) {
    Loop loop;
    RoundCounter counter(loop);
    std::vector<int> roundsFired;
    loop.every(1ms, [&] {
        roundsFired.push_back(counter.rounds);
        loop.stop();
    });
    ASSERT_TRUE(loop.runFor(guard));
    ASSERT_EQ(roundsFired.size(), 1U);
    std::this_thread::sleep_for(30ms);  // thirty periods missed
    ASSERT_TRUE(loop.runFor(guard));
    ASSERT_EQ(roundsFired.size(), 2U);
    // It fired in the second run's first round, and once.
    EXPECT_EQ(roundsFired[1], roundsFired[0] + 1);
}

// An exception from a timer's callback leaves run(); the loop stays whole:
// the repeating timer that threw stays scheduled, and the timer due in the
// same round that had not fired yet fires in the next run.
TEST(LoopTimers, AThrowingCallbackLeavesRunAndTheLoopWhole) {
    Loop loop;
    int repeats = 0;
    std::vector<std::string> fired;
    loop.every(1ms, [&] {
        ++repeats;
        if (repeats == 1) {
            throw std::runtime_error("first");
        }
        if (repeats == 3) {
            loop.stop();
        }
    });
    std::this_thread::sleep_for(2ms);
    loop.after(0ms, [&] { fired.emplace_back("after the throw"); });
    EXPECT_THROW(static_cast<void>(loop.runFor(guard)), std::runtime_error);
    EXPECT_EQ(repeats, 1);
    EXPECT_TRUE(fired.empty());
    ASSERT_TRUE(loop.runFor(guard));
    EXPECT_EQ(repeats, 3);
    EXPECT_EQ(fired, std::vector<std::string>{"after the throw"});
}

// Timers made and cancelled without end, far off: the loop stays usable and
// the one timer left still fires (the heap sheds the cancelled entries).
TEST(LoopTimers, ManyTimersMadeAndCancelled) {
    Loop loop;
    std::vector<TimerId> made;
    for (int index = 0; index < 100'000; ++index) {
        made.push_back(loop.after(1h + std::chrono::milliseconds(index % 997), [] { FAIL(); }));
        if (index % 10 != 0) {
            ASSERT_TRUE(loop.cancel(made.back()));
        }
    }
    for (std::size_t index = 0; index < made.size(); index += 10) {
        ASSERT_TRUE(loop.cancel(made[index]));
    }
    bool fired = false;
    loop.after(1ms, [&] {
        fired = true;
        loop.stop();
    });
    ASSERT_TRUE(loop.runFor(guard));
    EXPECT_TRUE(fired);
}

}  // namespace
