// The dispatcher: which handlers a packet reaches, against a plain reference
// on random registrations and patterns and on the hostile families up to
// whole datagrams against 1,000 registered addresses; type-tag filters, the
// fallback and handlers' return values; bundles in order with their time
// tags; handlers added and removed while a packet is dispatched.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "oscnet/dispatch.h"
#include "support/dispatch_packets.h"
#include "support/pattern_families.h"
#include "support/pattern_reference.h"

namespace {

using osc::net::Dispatcher;
using osc::net::Origin;
using osc::net::TimeTag;
using packets::bundle;
using packets::Bytes;
using packets::message;

// A dispatcher over `addresses` that records the addresses it reached.
struct Recorder {
    Dispatcher dispatcher;
    std::vector<std::string> reached;
    std::vector<std::string> unhandled;

    // The handlers capture this, so a Recorder must stay where it was built: a copy or a moved one
    // would hold handlers that still write into the first object.
    explicit Recorder(const std::vector<std::string>& addresses) {
        for (const auto& address : addresses) {
            // Each handler keeps its own copy of the address. The loop variable does not outlive
            // the constructor, and the message only carries the pattern it was sent with, not the
            // address that the pattern reached.
            dispatcher.add(address, [this, address](const osc::MessageView&, TimeTag, const Origin&) {
                reached.push_back(address);
                return true;
            });
        }
        dispatcher.setFallback([this](const osc::MessageView& m, TimeTag, const Origin&) {
            unhandled.emplace_back(m.address());
            return true;
        });
    }

    // Dispatches one message without arguments and returns the addresses whose handlers ran.
    // Clearing first keeps earlier calls out. The set drops order and repeats, so tests that care
    // about either look at a vector of calls instead.
    std::set<std::string> reachedBy(std::string_view pattern) {
        reached.clear();
        const auto packet = message(pattern);
        const auto done = dispatcher.dispatch(packet);
        EXPECT_TRUE(done.ok());
        return {reached.begin(), reached.end()};
    }
};

// Applies matches, any predicate on an address, to the whole list. The result has the same type as
// that of Recorder::reachedBy, so the two compare directly.
std::set<std::string> expected(const std::vector<std::string>& addresses, auto matches) {
    std::set<std::string> set;
    for (const auto& address : addresses) {
        if (matches(address)) {
            set.insert(address);
        }
    }
    return set;
}

// Draws a length from 0 to most, both included, then each character independently. bytes must not
// be empty, as size() - 1 would wrap around. A character listed twice comes up twice as often: in
// "/ab/c" two draws in five are a slash.
std::string randomText(std::mt19937& random, std::string_view bytes, int most) {
    std::string text;
    const auto count = std::uniform_int_distribution<int>(0, most)(random);
    for (int i = 0; i < count; ++i) {
        text += bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)];
    }
    return text;
}

TEST(Dispatch, ReachesWhatTheReferenceMatchesOnRandomRegistrations) {
    // The fixed seed repeats the same draws on each run with a given standard library, so a
    // failing pattern can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::string> addresses;
        for (int i = 0; i < 60; ++i) {
            addresses.push_back(randomText(random, "/ab/c", 7));  // shared parts, several depths, empty parts
        }
        // Short random texts repeat, the empty one above all: its length is drawn once in eight
        // times. std::unique drops only neighbours that are equal, hence the sort before it.
        std::sort(addresses.begin(), addresses.end());
        addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
        Recorder recorder(addresses);
        for (int i = 0; i < 300; ++i) {
            // Nothing balances the brackets and braces or puts a slash in front, so malformed
            // patterns are drawn too. The dispatcher must accept those as packets and agree with
            // the reference on what they reach.
            const auto pattern = randomText(random, "/ab/c*?[]!-{},", 9);
            const auto want =
                expected(addresses, [&](const std::string& a) { return reference::matches(pattern, a); });
            ASSERT_EQ(recorder.reachedBy(pattern), want) << pattern;
        }
    }
}

// Up to 1 KiB the default limits stop none of the families; past that the
// dispatcher either reaches exactly the family's addresses or, too costly,
// none, and with limits out of the way always exactly them.
TEST(Dispatch, HostileFamiliesReachExactlyTheirAddresses) {
    const auto addresses = families::registeredAddresses();
    ASSERT_EQ(addresses.size(), 1000U);
    Recorder recorder(addresses);
    for (const auto& family : families::hostileFamilies()) {
        for (const auto bytes : families::patternSizes()) {
            const auto pattern = family.make(bytes);
            const auto packet = message(pattern);
            // Keeps the sizes honest: a pattern whose packet is larger than a datagram would test
            // something that could not arrive in one.
            ASSERT_LE(packet.size(), families::largestDatagram);
            const auto want =
                expected(addresses, [&](const std::string& a) { return family.expects(bytes, a); });
            for (const bool unlimited : {false, true}) {
                // Limits stay set until the next call, so both passes set them. Otherwise the
                // unlimited pass would carry over into the next pattern size. ~std::size_t{0} is
                // the largest value of the type, and the empty braces give the defaults.
                recorder.dispatcher.setLimits(unlimited
                                                  ? osc::net::DispatchLimits{~std::size_t{0}, ~std::size_t{0}}
                                                  : osc::net::DispatchLimits{});
                // This loop calls dispatch itself instead of reachedBy because it needs the
                // TooCostly count, so it has to clear the record as well.
                recorder.reached.clear();
                const auto done = recorder.dispatcher.dispatch(packet);
                ASSERT_TRUE(done.ok());
                const std::set<std::string> got(recorder.reached.begin(), recorder.reached.end());
                // A pattern given up as too costly must leave no partial result: not even the
                // addresses found before the limit may have been called.
                if (done->TooCostly != 0) {
                    EXPECT_TRUE(got.empty());
                    EXPECT_TRUE(!unlimited && bytes > 1024)
                        << family.name << " stopped at " << bytes << " bytes";
                } else {
                    ASSERT_EQ(got, want) << family.name << " at " << bytes << " bytes";
                }
            }
        }
    }
}

// Channels by number, as mixers register them, and patterns that pick
// among many siblings: each reaches what the reference matches, whether the
// dispatcher walks the trie of a depth's parts or, for a node of two
// children under a depth of a thousand parts, tries each child alone, and
// that node's patterns cost what its two children cost, not the depth's.
TEST(Dispatch, PatternsThatPickAmongManySiblingsReachWhatTheReferenceMatches) {
    std::vector<std::string> addresses;
    for (int n = 1; n <= 1200; ++n) {
        addresses.push_back("/ch/" + std::to_string(n) + "/fader");
    }
    for (int n = 1; n <= 8; ++n) {
        addresses.push_back("/mixer/fader" + std::to_string(n));
    }
    // The parts 1 and 17 also occur under /ch, so /few shares its depth with all the channels
    // while having just two children. /ch/1 ends at a node that has a child of its own, and
    // /ch//fader has an empty part for patterns such as {1,2,30,} to be tried on.
    addresses.insert(addresses.end(), {"/few/1/fader", "/few/17/fader", "/ch/1", "/ch//fader"});
    Recorder recorder(addresses);
    // Some patterns can match one part in several ways. {1,}1{,1} spells 1, 11 and 111, and 11
    // comes out twice: from the first 1 with the empty end, and from the empty start with the last
    // 1.
    for (const std::string pattern : {"/ch/[1]/fader",
                                      "/ch/1[0-9][0-9]/fader",
                                      "/ch/{1,2,30,}/fader",
                                      "/ch/1?/fader",
                                      "/ch/1*/fader",
                                      "/ch/*1*/fader",
                                      "/ch/[!1]*0/fader",
                                      "/ch/{1,}1{,1}/fader",
                                      "/ch/5[0][0]/fader",
                                      "/ch/??[0-2]/fader",
                                      "/ch/*/fader",
                                      "/ch/*",
                                      "/mixer/fader?",
                                      "/mixer/*[2-4]",
                                      "/*/1?/fader",
                                      "/*/*7/fader?",
                                      "/*/1*",
                                      "/few/*1*/fader",
                                      "/few/1*/fader",
                                      "/few/{1,17}/fader"}) {
        const auto want =
            expected(addresses, [&](const std::string& a) { return reference::matches(pattern, a); });
        ASSERT_EQ(recorder.reachedBy(pattern), want) << pattern;
        if (pattern.starts_with("/few/")) {
            // reachedBy returns only the addresses, so the pattern is dispatched again for its
            // step count. The channels alone put 1,200 parts at this depth, so spending even one
            // step on each of them would break the bound of 1,000.
            const auto done = recorder.dispatcher.dispatch(message(pattern));
            ASSERT_TRUE(done.ok());
            EXPECT_LT(done->Steps, 1'000U) << pattern;
        }
    }
}

// A wide node finds its children by part id: channels removed (their
// nodes pruned and later reused for other addresses), added back, and
// joined by parts whose ids came much later, so that the node's ids thin
// out. Every pattern, a literal part below a wildcard one among them,
// reaches what the reference matches on the addresses registered then.
TEST(Dispatch, ChildrenOfAWideNodeRemovedAndAddedBackAreFoundByTheirParts) {
    Recorder recorder({});
    // Mirrors what is registered at the moment and is the list the reference runs on, so each add
    // and remove must be repeated here.
    std::set<std::string> live;
    // One slot more than there are channels, so that channel n keeps its id at ids[n]; slot 0 is
    // not used.
    std::vector<Dispatcher::HandlerId> ids(301);
    const auto add = [&](const std::string& address) {
        live.insert(address);
        return recorder.dispatcher.add(address,
                                       [&recorder, address](const osc::MessageView&, TimeTag, const Origin&) {
                                           recorder.reached.push_back(address);
                                           return true;
                                       });
    };
    const std::vector<std::string> patterns = {
        "/ch/[1]/fader",       "/ch/1*/fader",       "/ch/*/fader",       "/ch/*/f*",     "/ch/3/f*",
        "/ch/{3,4,250}/fader", "/ch/x2[0-9][0-9]/*", "/*/x2?[0-9]/fader", "/ch/2?/fader", "/zz/*"};
    // ASSERT_EQ needs a function that returns void, which this lambda is. A failure leaves only
    // the lambda, and the steps after it still run; when names the step in the message.
    const auto check = [&](const char* when) {
        const std::vector<std::string> addresses(live.begin(), live.end());
        for (const auto& pattern : patterns) {
            const auto want =
                expected(addresses, [&](const std::string& a) { return reference::matches(pattern, a); });
            ASSERT_EQ(recorder.reachedBy(pattern), want) << pattern << " " << when;
        }
    };
    for (int n = 1; n <= 300; ++n) {
        ids[n] = add("/ch/" + std::to_string(n) + "/fader");
    }
    check("registered");
    // Taking every second channel leaves gaps all through the node's children instead of one free
    // stretch at an end. /ch/[1]/fader must now reach nothing, while /ch/2?/fader keeps the even
    // ones.
    for (int n = 1; n <= 300; n += 2) {
        ASSERT_TRUE(recorder.dispatcher.remove(ids[n]));
        live.erase("/ch/" + std::to_string(n) + "/fader");
    }
    check("odd channels removed");
    for (int n = 200; n < 260; ++n) {  // new parts at the depth of the channels, their nodes reused
        add("/zz/x" + std::to_string(n));
    }
    check("other addresses in the pruned nodes");
    // Only 1, 3 and so on up to 29 come back, with new handler ids; the ones kept in ids for these
    // channels are stale from here on.
    for (int n = 1; n <= 30; n += 2) {
        add("/ch/" + std::to_string(n) + "/fader");
    }
    for (int n = 200; n < 260; n += 7) {
        add("/ch/x" + std::to_string(n) + "/fader");
    }
    check("added back beside parts of later ids");
}

TEST(Dispatch, TypeTagFiltersReturnValuesAndTheFallback) {
    Dispatcher dispatcher;
    std::vector<std::string> calls;
    // Builds a handler that logs its name and returns handled. The name is copied into the
    // handler, while calls is shared by reference, so one vector shows the order across all
    // handlers.
    const auto record = [&calls](std::string name, bool handled) {
        return [&calls, name, handled](const osc::MessageView&, TimeTag, const Origin&) {
            calls.push_back(name);
            return handled;
        };
    };
    // Without a filter the handler runs whatever the arguments are. The filter "i" takes exactly
    // one integer, since two integers do not reach it, and the empty filter takes only messages
    // without arguments.
    dispatcher.add("/fader", record("any", false));
    dispatcher.add("/fader", "i", record("i", true));
    dispatcher.add("/fader", "", record("none", true));
    dispatcher.add("/mute", record("mute declines", false));
    dispatcher.setFallback(record("fallback", true));

    // The fallback runs when no handler that was called returned true. In the last row one message
    // reaches both addresses: the "i" handler accepts it, so the fallback stays out although the
    // mute handler declines.
    const struct {
        Bytes packet;
        std::vector<std::string> calls;
    } table[] = {
        {message("/fader", {1}), {"any", "i"}},
        {message("/fader"), {"any", "none"}},
        {message("/fader", {1, 2}), {"any", "fallback"}},  // the only handler called declined
        {message("/mute"), {"mute declines", "fallback"}},
        {message("/other"), {"fallback"}},
        {message("/{fader,mute}", {3}), {"any", "i", "mute declines"}},
    };
    for (const auto& row : table) {
        calls.clear();
        ASSERT_TRUE(dispatcher.dispatch(row.packet).ok());
        EXPECT_EQ(calls, row.calls);
    }
}

TEST(Dispatch, BundlesInOrderWithTheirTimeTags) {
    Dispatcher dispatcher;
    std::vector<std::string> events;
    Origin origin;
    origin.Sender.Length = 7;  // a mark the handlers must see, passed through unread
    dispatcher.add("/a", [&](const osc::MessageView& m, TimeTag time, const Origin& from) {
        EXPECT_EQ(from.Sender.Length, 7U);
        events.push_back(std::string(m.address()) + "@" + std::to_string(time.Ntp));
        return true;
    });
    dispatcher.add("/b", [&](const osc::MessageView& m, TimeTag time, const Origin&) {
        events.push_back(std::string(m.address()) + "@" + std::to_string(time.Ntp));
        return true;
    });
    dispatcher.setBundleHandlers(
        [&](TimeTag time, const Origin& from) {
            EXPECT_EQ(from.Sender.Length, 7U);
            events.push_back("begin " + std::to_string(time.Ntp));
        },
        [&](const Origin&) { events.push_back("end"); });

    const auto packet = bundle(5, {message("/b"), bundle(7, {message("/a"), message("/?")}), message("/a")});
    const auto done = dispatcher.dispatch(packet, origin);
    ASSERT_TRUE(done.ok());
    // /b, the inner /a, /? and the outer /a are four messages. /? matches both registered
    // addresses and so makes two calls, which gives 1 + 1 + 2 + 1 = 5. The handlers log the
    // address as sent, hence /?@7 twice.
    EXPECT_EQ(done->Messages, 4U);
    EXPECT_EQ(done->Calls, 5U);
    EXPECT_EQ(events, (std::vector<std::string>{"begin 5", "/b@5", "begin 7", "/a@7", "/?@7", "/?@7", "end",
                                                "/a@5", "end"}));
    events.clear();
    ASSERT_TRUE(dispatcher.dispatch(message("/a"), origin).ok());
    EXPECT_EQ(events, std::vector<std::string>{"/a@1"});  // outside a bundle: immediately
}

TEST(Dispatch, APacketThatDoesNotReadReachesNoOne) {
    Dispatcher dispatcher;
    int calls = 0;
    dispatcher.add("/a", [&](const osc::MessageView&, TimeTag, const Origin&) { return ++calls > 0; });
    dispatcher.setFallback([&](const osc::MessageView&, TimeTag, const Origin&) { return ++calls > 0; });
    auto packet = bundle(1, {message("/a"), message("/a")});
    // One byte less makes the last element's stated size run past the end of the packet, while the
    // first message stays whole.
    packet.pop_back();
    const auto done = dispatcher.dispatch(packet);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().Code, osc::ErrorCode::elementSizePastEnd);
    // Even the whole first message reaches nobody, so the packet has to be checked to its end
    // before the first handler is called.
    EXPECT_EQ(calls, 0);
}

TEST(Dispatch, HandlersAddedAndRemovedWhileDispatching) {
    Dispatcher dispatcher;
    std::vector<std::string> calls;
    Dispatcher::HandlerId second = 0;
    // Both ids are declared before the handlers because the first handler captures them by
    // reference. They get their values when add returns, which is before any dispatch can run that
    // handler.
    Dispatcher::HandlerId self = 0;
    self = dispatcher.add("/x", [&](const osc::MessageView&, TimeTag, const Origin&) {
        calls.push_back("once");
        EXPECT_TRUE(dispatcher.remove(self));  // removes the handler that runs now
        // This handler also matches the message being dispatched and comes after the running one,
        // so its removal has to take effect at once and not after the packet.
        EXPECT_TRUE(dispatcher.remove(second));
        const auto nested = dispatcher.dispatch(message("/x"));  // not reentrant: nothing happens
        EXPECT_TRUE(nested.ok() && nested->Calls == 0 && nested->Messages == 0);
        // The new handler matches the current message too but must not run for it. The second
        // message of the bundle is the first to reach it, which is why "added" appears once.
        dispatcher.add("/x", [&](const osc::MessageView&, TimeTag, const Origin&) {
            calls.push_back("added");
            return true;
        });
        return true;
    });
    second = dispatcher.add("/*", [&](const osc::MessageView&, TimeTag, const Origin&) {
        calls.push_back("removed before its turn");
        return true;
    });
    ASSERT_TRUE(dispatcher.dispatch(bundle(1, {message("/x"), message("/x")})).ok());
    EXPECT_EQ(calls, (std::vector<std::string>{"once", "added"}));
    EXPECT_EQ(dispatcher.size(), 1U);
    // An id stays dead after its removal, even though another handler has since been added at the
    // same address.
    EXPECT_FALSE(dispatcher.remove(self));
}

TEST(Dispatch, RemovingTheLastHandlerOfAnAddressForgetsIt) {
    Recorder recorder({"/a/b/c", "/a/b", "/a/x/y/z"});
    const auto longest = recorder.dispatcher.add(
        "/q/r/s/t/u", [](const osc::MessageView&, TimeTag, const Origin&) { return true; });
    // Only the five-part address fits this pattern, and its handler records nothing, so the result
    // is empty while that handler is still registered.
    EXPECT_EQ(recorder.reachedBy("/*/*/*/*/*").size(), 0U);
    EXPECT_TRUE(recorder.dispatcher.remove(longest));
    // /a/x is merely a step on the way to /a/x/y/z and has no handler, so it must not show up
    // here; the same goes for /a/x/y with the three-part pattern below.
    EXPECT_EQ(recorder.reachedBy("/a/*"), std::set<std::string>{"/a/b"});
    EXPECT_EQ(recorder.reachedBy("/a/*/*/*"), std::set<std::string>{"/a/x/y/z"});
    EXPECT_EQ(recorder.reachedBy("/a/*/*"), std::set<std::string>{"/a/b/c"});
}

}  // namespace
