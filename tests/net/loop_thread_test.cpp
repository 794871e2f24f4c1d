// post() from many threads, what is posted while the loop is not running,
// stop() in the middle of a round, and LoopThread: start, stop, join, the
// destructor, and an exception that ends its run.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net_support.h"
#include "oscnet/descriptor.h"
#include "oscnet/loop.h"
#include "oscnet/loop_thread.h"

namespace {

using namespace std::chrono_literals;
using osc::net::Loop;
using osc::net::LoopThread;

constexpr auto guard = 30s;

// Every callable posted from many threads runs once, on the loop's thread,
// and each thread's in the order that thread posted them.
TEST(LoopPost, FromManyThreadsEachRunsOnceInItsThreadsOrder) {
    constexpr int threads = 8;
    constexpr int each = 2000;
    Loop loop;
    LoopThread runner;
    ASSERT_TRUE(runner.start(loop));
    std::vector<std::vector<int>> seen(threads);  // touched on the loop's thread only
    std::atomic<int> offThread{0};
    std::thread::id loopThread{};
    loop.post([&] { loopThread = std::this_thread::get_id(); });
    std::vector<std::thread> posters;
    for (int thread = 0; thread < threads; ++thread) {
        posters.emplace_back([&, thread] {
            for (int index = 0; index < each; ++index) {
                loop.post([&, thread, index] {
                    if (std::this_thread::get_id() != loopThread) {
                        ++offThread;
                    }
                    seen[static_cast<std::size_t>(thread)].push_back(index);
                });
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    loop.post([&] { loop.stop(); });  // after everything posted before it
    ASSERT_TRUE(runner.join());
    EXPECT_NE(loopThread, std::this_thread::get_id());
    EXPECT_EQ(offThread.load(), 0);
    std::vector<int> expected(each);
    for (int index = 0; index < each; ++index) {
        expected[static_cast<std::size_t>(index)] = index;
    }
    for (int thread = 0; thread < threads; ++thread) {
        EXPECT_EQ(seen[static_cast<std::size_t>(thread)], expected) << "thread " << thread;
    }
}

// Posted while no run is under way, a callable waits; a stop asked for
// before the run ends it before anything posted runs, and the next run
// runs it. What a posted callable posts waits for the next round.
TEST(LoopPost, WhatIsPostedWhileNotRunningWaitsForTheNextRun) {
    Loop loop;
    std::vector<std::string> ran;
    loop.post([&] {
        ran.emplace_back("first");
        loop.post([&] { ran.emplace_back("posted by first"); });
    });
    loop.post([&] { ran.emplace_back("second"); });
    loop.stop();
    ASSERT_TRUE(loop.runFor(guard));
    EXPECT_TRUE(ran.empty());
    loop.post([&] { loop.stop(); });
    ASSERT_TRUE(loop.runFor(guard));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    loop.post([&] { loop.stop(); });
    ASSERT_TRUE(loop.runFor(guard));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "posted by first"}));
}

// Every post writes to the wake-up, which nothing reads while no run is
// under way: past what a pipe holds (64 KiB on Linux), a post must neither
// block nor lose its callable.
TEST(LoopPost, MorePostsThanTheWakeUpHoldsNeitherBlockNorAreLost) {
    Loop loop;
    constexpr int posts = 100000;
    int ran = 0;
    for (int index = 0; index < posts; ++index) {
        loop.post([&] { ++ran; });
    }
    loop.post([&] { loop.stop(); });
    ASSERT_TRUE(loop.runFor(guard));
    EXPECT_EQ(ran, posts);
}

// A posted callable that throws leaves run(); those after it run in the
// next run, still in their order and before what was posted later.
TEST(LoopPost, AThrowingCallableLeavesTheRestForTheNextRun) {
    Loop loop;
    std::string ran;
    loop.post([&] { ran += 'a'; });
    loop.post([&] { throw std::runtime_error("b"); });
    loop.post([&] { ran += 'c'; });
    loop.post([&] { ran += 'd'; });
    EXPECT_THROW(static_cast<void>(loop.runFor(guard)), std::runtime_error);
    EXPECT_EQ(ran, "a");
    loop.post([&] {
        ran += 'e';
        loop.stop();
    });
    ASSERT_TRUE(loop.runFor(guard));
    EXPECT_EQ(ran, "acde");
}

// stop() from a step ends the run once that step returns: the round's other
// steps, its due timers and the posted callables wait for the next run.
TEST(LoopStop, TheRestOfTheRoundWaitsForTheNextRun) {
    Loop loop;
    osc::net::UdpReceiver first = net_testing::alwaysReadable();
    osc::net::UdpReceiver second = net_testing::alwaysReadable();
    std::vector<std::string> ran;
    bool stopNow = true;
    loop.watch(first.fd(), [&] {
        ran.emplace_back("first");
        if (stopNow) {
            stopNow = false;
            loop.stop();
        }
    });
    loop.watch(second.fd(), [&] {
        ran.emplace_back("second");
        loop.unwatch(first.fd());
        loop.unwatch(second.fd());
    });
    loop.after(-1ms, [&] { ran.emplace_back("timer"); });
    loop.post([&] {
        ran.emplace_back("posted");
        loop.stop();
    });
    ASSERT_TRUE(loop.runFor(guard));
    EXPECT_EQ(ran, std::vector<std::string>{"first"});
    ASSERT_TRUE(loop.runFor(guard));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "first", "second", "timer", "posted"}));
}

TEST(LoopThread, StopEndsTheRunAndJoinGivesItsOutcome) {
    Loop loop;
    LoopThread runner;
    EXPECT_FALSE(runner.joinable());
    EXPECT_TRUE(runner.join());  // nothing started: done at once
    std::atomic<int> fired{0};
    loop.every(1ms, [&] { ++fired; });
    ASSERT_TRUE(runner.start(loop));
    EXPECT_TRUE(runner.joinable());
    const auto again = runner.start(loop);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().SystemError, EBUSY);
    while (fired.load() < 3) {
        std::this_thread::sleep_for(1ms);
    }
    runner.stop();
    EXPECT_TRUE(runner.join());
    EXPECT_FALSE(runner.joinable());
    EXPECT_TRUE(runner.join());  // a second join: done
    // Joined, it may start again, on the same loop or another.
    const int before = fired.load();
    ASSERT_TRUE(runner.start(loop));
    loop.post([&] { loop.stop(); });
    EXPECT_TRUE(runner.join());
    EXPECT_GE(fired.load(), before);
}

// A stop asked for at once after start() (before the thread has reached
// run()) is not lost; the destructor stops and joins a running loop.
TEST(LoopThread, AStopRightAfterStartAndTheDestructorDoNotHang) {
    Loop loop;
    {
        LoopThread runner;
        ASSERT_TRUE(runner.start(loop));
        runner.stop();
        EXPECT_TRUE(runner.join());
    }
    std::atomic<bool> ran{false};
    {
        LoopThread runner;
        ASSERT_TRUE(runner.start(loop));
        loop.post([&] { ran = true; });
        while (!ran.load()) {
            std::this_thread::sleep_for(1ms);
        }
    }  // the destructor stops and joins
    EXPECT_TRUE(ran.load());
}

TEST(LoopThread, AnExceptionThatEndsTheRunIsThrownByJoin) {
    Loop loop;
    LoopThread runner;
    ASSERT_TRUE(runner.start(loop));
    loop.post([] { throw std::runtime_error("from the loop's thread"); });
    EXPECT_THROW(static_cast<void>(runner.join()), std::runtime_error);
    // The loop stays whole: the thread may run it again.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(runner.start(loop));
    loop.post([&] {
        ran = true;
        loop.stop();
    });
    EXPECT_TRUE(runner.join());
    EXPECT_TRUE(ran.load());
}

}  // namespace
