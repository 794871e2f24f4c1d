// What one packet may cost a dispatcher, and what is left of it after a
// handler throws: the budget of matching steps and the count of handler
// calls that a packet's messages share, the messages that they stop, the
// everyday patterns that they never stop, the standalone matcher's budget,
// exceptions from every callback, and no allocation on any dispatch once
// handlers are added.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "library/allocation_counter.h"
#include "oscnet/dispatch.h"
#include "oscnet/keyed_hash.h"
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

    explicit Counting(const std::vector<std::string>& addresses, std::size_t largestPacket = 65507)
        : dispatcher(largestPacket), calls(addresses.size(), 0) {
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

        // What the packet spent is exactly what it needs: one step fewer
        // stops it before any handler runs.
        const auto before = counting.total();
        counting.dispatcher.setLimits({done->Steps, 4096});
        const auto exact = counting.dispatcher.dispatch(message(pattern));
        ASSERT_TRUE(exact.ok());
        EXPECT_EQ(exact->TooCostly, 0U) << pattern;
        EXPECT_EQ(exact->Calls, done->Calls) << pattern;
        counting.dispatcher.setLimits({done->Steps - 1, 4096});
        const auto oneShort = counting.dispatcher.dispatch(message(pattern));
        ASSERT_TRUE(oneShort.ok());
        EXPECT_EQ(oneShort->TooCostly, 1U) << pattern;
        EXPECT_EQ(counting.total(), before + static_cast<int>(done->Calls))
            << "the one-short packet reached a handler";

        counting.dispatcher.setLimits({1, 4096});
        const auto beforeTiny = counting.total();
        const auto stopped = counting.dispatcher.dispatch(message(pattern));
        ASSERT_TRUE(stopped.ok());
        EXPECT_EQ(stopped->TooCostly, 1U) << pattern;
        EXPECT_EQ(stopped->Calls, 0U);
        EXPECT_EQ(counting.total(), beforeTiny) << "a too costly message reached a handler";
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

// Coercing handlers pay for what they read before they read it, whatever
// turns them away: tags that all coerce but the last, read to the end for
// each handler, cost a step a tag (the first attack on this cost 11 million
// instructions a datagram at half a step); the arguments of a message,
// read once for their sizes, cost their reading however few their bytes.
// A budget of what a message spent dispatches it again, one step less
// stops it before any handler.
TEST(DispatchBound, CoercingHandlersPayForEveryTagAndArgumentTheyRead) {
    constexpr std::size_t tags = 2'000;
    // A message of `letters` whose every i has an int32.
    const auto tagged = [](const std::string& letters) {
        Bytes out;
        packets::appendString(out, "/a");
        packets::appendString(out, "," + letters);
        for (const char letter : letters) {
            if (letter == 'i') {
                packets::appendUint32(out, 7);
            }
        }
        return out;
    };
    struct Shape {
        const char* name;
        std::string handlerTags, messageTags;
        std::size_t handlers;
        std::size_t leastSteps;  // what reading the tags and arguments costs at least
        int calls;
    };
    const std::vector<Shape> shapes{
        {"all coerce but the last", std::string(tags, 'f') + "i", std::string(tags, 'i') + "N", 8, 8 * tags,
         0},
        {"one coerces, the rest have no data", "f" + std::string(tags, 'T'), "i" + std::string(tags, 'T'), 1,
         3 * tags + 10 * tags, 1},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        Dispatcher dispatcher;
        int calls = 0;
        for (std::size_t h = 0; h < shape.handlers; ++h) {
            dispatcher.add("/a", shape.handlerTags, Dispatcher::Coercion::on,
                           [&calls](const osc::MessageView&, TimeTag, const Origin&) {
                               ++calls;
                               return true;
                           });
        }
        const auto packet = tagged(shape.messageTags);
        const auto spent = dispatcher.dispatch(packet)->Steps;
        EXPECT_EQ(calls, shape.calls);
        EXPECT_GE(spent, shape.leastSteps);
        for (const std::size_t steps : {spent, spent - 1}) {
            calls = 0;
            dispatcher.setLimits({steps, 4096});
            const auto done = dispatcher.dispatch(packet);
            EXPECT_EQ(done->TooCostly, steps == spent ? 0U : 1U);
            EXPECT_EQ(calls, steps == spent ? shape.calls : 0);
        }
    }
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
        // A list hashed from every position a "*" reached in a long part.
        {"/p*{1,2,3}*", "/" + std::string(197, 'p') + "123"},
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
        // Every step is charged before it is taken: the steps the match
        // spent are exactly enough, and one fewer is not.
        const auto spent = ~std::size_t{0} - ample.Steps;
        MatchBudget exact{spent};
        EXPECT_EQ(osc::net::matches(pattern, address, exact), answer ? MatchOutcome::yes : MatchOutcome::no);
        EXPECT_EQ(exact.Steps, 0U);
        MatchBudget oneShort{spent - 1};
        EXPECT_EQ(osc::net::matches(pattern, address, oneShort), MatchOutcome::tooCostly);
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
    // A dispatcher for small packets sizes its buffers for them: a list of
    // as many distinct strings as such a packet holds, beside the 256
    // one-byte ones, must find room as well.
    std::string manyStrings = "/{";
    for (char a = 'a'; a <= 'z'; ++a) {
        for (char b = 'a'; b <= 'z' && manyStrings.size() < 990; ++b) {
            manyStrings += std::string{a, b} + ",";
        }
    }
    manyStrings += "zz}";
    {
        Counting small(addresses, 1024);
        const auto packet = message(manyStrings);
        ASSERT_LE(packet.size(), 1024U);
        const auto before = allocation_counter::allocations.load();
        ASSERT_TRUE(small.dispatcher.dispatch(packet).ok());
        EXPECT_EQ(allocation_counter::allocations.load(), before)
            << "a dispatcher for packets of 1,024 bytes";
    }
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

namespace {

// An add() that fails for want of memory, at any of its allocations, leaves
// the dispatcher as it was: no handler it cannot remove, no address that
// leads elsewhere, and the next add works.
TEST(DispatchBound, AnAddThatRunsOutOfMemoryLeavesTheDispatcherAsItWas) {
    for (long succeeding = 0;; ++succeeding) {
        Counting counting({"/mixer/1/fader", "/mixer/2/fader"});
        bool failed = false;
        allocation_counter::succeedingBeforeFailure = succeeding;
        try {
            counting.dispatcher.add("/mixer/3/mute", [](const osc::MessageView&, TimeTag, const Origin&) {
                ADD_FAILURE() << "a handler whose add failed was called";
                return true;
            });
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        allocation_counter::succeedingBeforeFailure = -1;
        if (!failed) {
            EXPECT_GT(succeeding, 0);
            break;  // every allocation of add() has been made to fail once
        }
        SCOPED_TRACE(succeeding);
        EXPECT_EQ(counting.dispatcher.size(), 2U);
        for (const char* address : {"/mixer/3/mute", "/mixer/*/mute", "/mixer/3/fader"}) {
            ASSERT_TRUE(counting.dispatcher.dispatch(message(address)).ok());
        }
        EXPECT_EQ(counting.calls, (std::vector<int>{0, 0}));
        EXPECT_EQ(counting.fallbacks, 3);
        const auto added = counting.dispatcher.add(
            "/mixer/3/fader", [](const osc::MessageView&, TimeTag, const Origin&) { return true; });
        ASSERT_TRUE(counting.dispatcher.dispatch(message("/mixer/*/fader")).ok());
        EXPECT_EQ(counting.calls, (std::vector<int>{1, 1}));
        EXPECT_TRUE(counting.dispatcher.remove(added));
    }
}

// The hash of the registered parts and addresses: two strings that differ
// by a fixed pattern of bits, which would meet under every key of a hash
// that only multiplies and shifts, hash apart under every key tried.
TEST(DispatchBound, TheKeyedHashKeepsStringsApartThatAFixedDifferenceWouldJoin) {
    std::string first(16, 'a');
    std::string second = first;
    second[7] = static_cast<char>(second[7] ^ 0x80);    // bit 63 of the first word
    second[15] = static_cast<char>(second[15] ^ 0x80);  // bit 63 of the second
    second[12] = static_cast<char>(second[12] ^ 0x04);  // bit 34 of the second
    std::mt19937_64 random(12);
    int met = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto key = random() | 1;
        met += osc::net::keyedHash(first, key) == osc::net::keyedHash(second, key) ? 1 : 0;
    }
    EXPECT_EQ(met, 0);
    EXPECT_NE(osc::net::keyedHash("", 1), osc::net::keyedHash(std::string_view("\0", 1), 1));
}

}  // namespace
