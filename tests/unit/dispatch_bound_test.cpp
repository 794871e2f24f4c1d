// What one packet may cost a dispatcher, and what is left of it after a
// handler throws: the budget of matching steps and the count of handler
// calls that a packet's messages share, the messages that they stop, the
// everyday patterns that they never stop, the standalone matcher's budget,
// exceptions from every callback, and no allocation on any dispatch once
// handlers are added.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/allocation_counter.h"
#include "oscnet/dispatch.h"
#include "oscnet/pattern.h"
#include "support/dispatch_packets.h"
#include "support/pattern_families.h"

namespace {

using osc::net::Dispatcher;
using osc::net::DispatchLimits;
using osc::net::MatchBudget;
using osc::net::MatchOutcome;
using osc::net::Origin;
using osc::net::TimeTag;
using packets::bundle;
using packets::Bytes;
using packets::message;

// The benchmark's 1,000 addresses, each handler counting its calls.
struct Counting {
    Dispatcher dispatcher;
    std::vector<int> calls;
    int fallbacks = 0;

    explicit Counting(const std::vector<std::string>& addresses) : calls(addresses.size(), 0) {
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            dispatcher.add(addresses[i], [this, i](const osc::MessageView&, TimeTag, const Origin&) {
                ++calls[i];
                return true;
            });
        }
        dispatcher.setFallback([this](const osc::MessageView&, TimeTag, const Origin&) {
            ++fallbacks;
            return true;
        });
    }
    int total() const {
        int sum = 0;
        for (const auto count : calls) {
            sum += count;
        }
        return sum;
    }
};

// A bundle of as many copies of one message as a datagram holds.
Bytes fullBundle(std::string_view address) {
    return packets::fullBundle(message(address));
}

TEST(DispatchBound, TheDefaultLimitsStopNoEverydayPatternAndATinyBudgetStopsThemAll) {
    Counting counting(families::registeredAddresses());
    for (const auto& pattern : families::everydayPatterns()) {
        counting.dispatcher.setLimits({});
        const auto done = counting.dispatcher.dispatch(message(pattern));
        ASSERT_TRUE(done.ok());
        EXPECT_EQ(done->TooCostly, 0U) << pattern;
        EXPECT_GT(done->Calls, 0U) << pattern;
        EXPECT_LT(done->Steps, DispatchLimits{}.Steps / 4) << pattern;  // far from the limit

        counting.dispatcher.setLimits({1, 4096});
        const auto before = counting.total();
        const auto stopped = counting.dispatcher.dispatch(message(pattern));
        ASSERT_TRUE(stopped.ok());
        EXPECT_EQ(stopped->TooCostly, 1U) << pattern;
        EXPECT_EQ(stopped->Calls, 0U);
        EXPECT_EQ(counting.total(), before) << "a too costly message reached a handler";
    }
    EXPECT_EQ(counting.fallbacks, 0);
}

// The messages of one bundle draw on one budget: the first ones are
// dispatched whole, every one after the budget ran out reaches nothing, the
// fallback included.
TEST(DispatchBound, ABundlesMessagesShareOneBudget) {
    struct Case {
        const char* address;
        DispatchLimits limits;
    };
    const Case cases[] = {
        {"/ch/[1]/fader", {}},                    // matching work
        {"/ch/[1]/mute", {}},                     // matching work, and calls
        {"/*/*/mute", {~std::size_t{0}, 2'000}},  // calls alone
        {"/a", {}},                               // plain addresses cost steps too
    };
    for (const auto& [address, limits] : cases) {
        Counting counting(families::registeredAddresses());
        counting.dispatcher.setLimits(limits);
        const auto packet = fullBundle(address);
        const auto done = counting.dispatcher.dispatch(packet);
        ASSERT_TRUE(done.ok());
        EXPECT_GT(done->Messages, 1000U);
        EXPECT_GT(done->TooCostly, 0U) << address;
        EXPECT_LT(done->TooCostly, done->Messages) << address;
        EXPECT_EQ(static_cast<std::size_t>(counting.total()), done->Calls);
        EXPECT_LE(done->Calls, limits.Calls);
        EXPECT_LE(done->Steps, limits.Steps);
        // Every message dispatched reached the same handlers in full.
        const auto dispatched = done->Messages - done->TooCostly;
        for (const auto count : counting.calls) {
            EXPECT_TRUE(count == 0 || static_cast<std::size_t>(count) == dispatched) << address;
        }
        EXPECT_EQ(counting.fallbacks, static_cast<int>(done->Unhandled));
    }
}

// Each handler call is paid for before any is made: a message whose handlers
// would pass the count reaches none of them.
TEST(DispatchBound, AMessageWhoseCallsPassTheCountReachesNoHandler) {
    Counting counting({"/a", "/b", "/c", "/d", "/e"});
    counting.dispatcher.setLimits({~std::size_t{0}, 12});
    const auto done = counting.dispatcher.dispatch(
        bundle(1, {message("/*"), message("/*"), message("/a"), message("/*"), message("/b")}));
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done->Calls, 11U);  // 5, 5, 1; then 5 more would pass 12
    EXPECT_EQ(done->TooCostly, 2U);
    EXPECT_EQ(counting.calls, (std::vector<int>{3, 2, 2, 2, 2}));
}

// The standalone matcher's budget: the shapes that cost most, each stopped
// by a small budget within it, and answered as the unbudgeted call answers
// when the budget is ample.
TEST(DispatchBound, TheBudgetedMatcherStaysWithinItsBudget) {
    const auto repeat = packets::repeated;
    struct Shape {
        std::string pattern;
        std::string address;
    };
    const std::string as(3000, 'a');
    const Shape shapes[] = {
        {repeat("/*", "a", 3000), "/" + as},
        {repeat("/*", "[!b-c]", 3000), "/" + as},
        {repeat("/*", "{a,aa}", 3000), "/" + as},
        {repeat("/", "{a,}{aa,}{aaa,}", 3000), "/" + as},
        {repeat("/*", "?", 3000) + "b", "/" + as},
        {"/" + repeat("", "{,a}", 2000) + "/*", "/" + as.substr(0, 100) + "/x"},
    };
    for (const auto& [pattern, address] : shapes) {
        const bool answer = osc::net::matches(pattern, address);
        MatchBudget ample{~std::size_t{0}};
        EXPECT_EQ(osc::net::matches(pattern, address, ample), answer ? MatchOutcome::yes : MatchOutcome::no)
            << pattern.substr(0, 20);
        for (const std::size_t steps : {0UL, 100UL, 10'000UL}) {
            MatchBudget small{steps};
            const auto outcome = osc::net::matches(pattern, address, small);
            EXPECT_LE(small.Steps, steps);
            if (outcome != MatchOutcome::tooCostly) {
                EXPECT_EQ(outcome == MatchOutcome::yes, answer) << pattern.substr(0, 20);
            }
        }
        MatchBudget none{0};
        EXPECT_EQ(osc::net::matches(pattern, address, none), MatchOutcome::tooCostly);
    }
}

// After a throw from any callback the dispatcher works as before: the next
// packet reaches its handlers and the fallback, and a handler that the
// throwing call removed stays removed.
TEST(DispatchBound, AThrowFromAnyCallbackLeavesTheDispatcherWhole) {
    enum class Thrower { handler, fallback, bundleBegin, bundleEnd };
    for (const auto thrower :
         {Thrower::handler, Thrower::fallback, Thrower::bundleBegin, Thrower::bundleEnd}) {
        Dispatcher dispatcher;
        bool armed = true;
        int handled = 0;
        int fellBack = 0;
        Dispatcher::HandlerId removable = 0;
        const auto fire = [&](Thrower at) {
            if (armed && at == thrower) {
                armed = false;
                throw std::runtime_error("from a callback");
            }
        };
        dispatcher.add("/x", [&](const osc::MessageView&, TimeTag, const Origin&) {
            ++handled;
            dispatcher.remove(removable);
            fire(Thrower::handler);
            return true;
        });
        removable = dispatcher.add("/x", [&](const osc::MessageView&, TimeTag, const Origin&) {
            ADD_FAILURE() << "a removed handler ran";
            return true;
        });
        dispatcher.setFallback([&](const osc::MessageView&, TimeTag, const Origin&) {
            ++fellBack;
            fire(Thrower::fallback);
            return true;
        });
        dispatcher.setBundleHandlers([&](TimeTag, const Origin&) { fire(Thrower::bundleBegin); },
                                     [&](const Origin&) { fire(Thrower::bundleEnd); });
        const auto packet = bundle(1, {message("/x"), message("/y")});
        EXPECT_THROW((void)dispatcher.dispatch(packet), std::runtime_error);
        EXPECT_FALSE(armed);
        handled = 0;
        fellBack = 0;
        const auto done = dispatcher.dispatch(packet);
        ASSERT_TRUE(done.ok());
        EXPECT_EQ(done->Messages, 2U);
        EXPECT_EQ(done->Calls, 1U);
        EXPECT_EQ(handled, 1);
        EXPECT_EQ(fellBack, 1);
        EXPECT_EQ(dispatcher.size(), 1U);
    }
}

// Reentrancy: a handler that dispatches a message of its own dispatcher
// gets nothing done, and one that removes a later handler of the same
// address keeps that one from running, even for the message at hand.
TEST(DispatchBound, WhatAHandlerMayDoToItsOwnDispatcher) {
    Dispatcher dispatcher;
    std::vector<std::string> calls;
    Dispatcher::HandlerId later = 0;
    const auto inner = message("/x");
    dispatcher.add("/x", [&](const osc::MessageView& m, TimeTag time, const Origin& origin) {
        calls.emplace_back("first");
        EXPECT_EQ(dispatcher.dispatch(m, time, origin), 0U);
        EXPECT_TRUE(dispatcher.remove(later));
        return true;
    });
    later = dispatcher.add("/x", [&](const osc::MessageView&, TimeTag, const Origin&) {
        calls.emplace_back("later");
        return true;
    });
    ASSERT_TRUE(dispatcher.dispatch(inner).ok());
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
}

// Once handlers are added, no packet allocates: patterns of every kind,
// lists among them, from the very first dispatch.
TEST(DispatchBound, NoDispatchAllocatesOnceHandlersAreAdded) {
    auto addresses = families::registeredAddresses();
    addresses.push_back("/" + std::string(300, 'a') + "/x");  // parts of 64 bytes and more use the byte table
    Counting counting(addresses);
    std::vector<Bytes> packets;
    for (const auto& pattern : families::everydayPatterns()) {
        packets.push_back(message(pattern));
    }
    for (const auto& family : families::hostileFamilies()) {
        for (const auto bytes : families::patternSizes()) {
            packets.push_back(message(family.make(bytes)));
        }
    }
    packets.push_back(message("/{a,aa,aaa}{,b}"));
    packets.push_back(message("/" + std::string(200, 'a') + "*"));
    packets.push_back(message("/*a[a-c]{a,aa}?*/x"));
    packets.push_back(fullBundle("/ch/[1]/fader"));
    const auto before = allocation_counter::allocations.load();
    for (const auto& packet : packets) {
        ASSERT_TRUE(counting.dispatcher.dispatch(packet).ok());
    }
    EXPECT_EQ(allocation_counter::allocations.load(), before);
}

}  // namespace
