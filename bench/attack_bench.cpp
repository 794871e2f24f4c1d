// Inputs built against the dispatcher's bound of one datagram and the
// matcher's bound of one match, beyond those of bound_bench: each case runs
// once warm, then once between callgrind's zero and dump, with handlers
// that only count.
//   attack_bench dispatch [CASE]   every dispatch case, or the one named
//   attack_bench match [CASE]      the standalone matcher, unbudgeted
//   attack_bench held [CASE]       a packet through HeldBundles, every part
//                                  of it released in the same window
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/measure_match.h"
#include "oscnet/dispatch.h"
#include "oscnet/held_bundles.h"
#include "oscnet/pattern.h"
#include "tests/support/dispatch_packets.h"
#include "tests/support/pattern_families.h"

namespace {

using packets::Bytes;
using packets::fullBundle;
using packets::repeated;

constexpr std::size_t largestDatagram = 65507;

// A registered address, with the type tags its handler asks for (or none).
struct Registration {
    std::string address;
    std::string typeTags;
    bool filtered = false;
    bool coerced = false;
};

struct DispatchCase {
    std::string name;
    std::vector<Registration> registrations;
    Bytes packet;
};

// A message whose type tags are `tags` (letters without arguments only).
Bytes taggedMessage(std::string_view address, std::string_view tags) {
    Bytes out;
    packets::appendString(out, address);
    packets::appendString(out, "," + std::string(tags));
    return out;
}

// The number of pattern bytes that the dispatcher still compiles within its
// default budget: 96 + size / 2 for the message, then compileCost.
constexpr std::size_t compilableBytes =
    (osc::net::DispatchLimits{}.Steps - 96) / (osc::net::Pattern::compileCost(1) + 1) - 16;

// A message whose type tags are `tags`, with `ints` int32 arguments of 1
// after them (the letters of `tags` that need data must be that many i).
Bytes taggedMessage(std::string_view address, std::string_view tags, std::size_t ints) {
    Bytes out = taggedMessage(address, tags);
    for (std::size_t i = 0; i < ints; ++i) {
        packets::appendUint32(out, 1);
    }
    return out;
}

std::vector<Registration> plainSet(std::size_t count, const std::function<std::string(std::size_t)>& make) {
    std::vector<Registration> set;
    for (std::size_t i = 0; i < count; ++i) {
        set.push_back({make(i), {}, false});
    }
    return set;
}

// 63 distinct bytes in an order of `seed`'s: a short part with as many
// distinct bytes as a part of fewer than 64 bytes can have.
std::string distinctPart(std::size_t seed, std::size_t size = 63) {
    std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-_.";
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    std::shuffle(alphabet.begin(), alphabet.end(), random);
    return alphabet.substr(0, size);
}

std::vector<DispatchCase> dispatchCases() {
    std::vector<DispatchCase> cases;
    // 1,000 handlers at one address, each asking for the same long run of
    // type tags: the filter compares them per handler, the charge is one
    // per 16 bytes of the message's tags.
    for (const std::size_t tags : {1000U, 10000U, 30000U, 65000U}) {
        DispatchCase c;
        c.name = "1000 filtered handlers at /a, " + std::to_string(tags) + " N tags";
        const std::string tagText(tags, 'N');
        for (int i = 0; i < 1000; ++i) {
            c.registrations.push_back({"/a", tagText, true});
        }
        c.packet = taggedMessage("/a", tagText);
        cases.push_back(std::move(c));
        DispatchCase differ = cases.back();
        differ.name = "1000 filtered handlers at /a, " + std::to_string(tags) + " N tags, last differs";
        std::string other = tagText;
        other.back() = 'T';
        differ.packet = taggedMessage("/a", other);
        cases.push_back(std::move(differ));
    }
    {
        // The same through a pattern: 1,000 addresses, "/*".
        DispatchCase c;
        c.name = "1000 filtered addresses /i, /* with 60000 N tags";
        const std::string tagText(60000, 'N');
        for (int i = 0; i < 1000; ++i) {
            c.registrations.push_back({"/" + std::to_string(i), tagText, true});
        }
        c.packet = taggedMessage("/*", tagText);
        cases.push_back(std::move(c));
    }
    // Classes whose text is short and whose range is long: compiling one
    // sets 255 bits one at a time.
    for (const char* piece : {"[\x01-\xff]", "[!\x01-\xff]", "[\x01-\xff\x01-\xff]"}) {
        DispatchCase c;
        c.name = std::string("compile of ") + (piece[1] == '!' ? "[!\\x01-\\xff]" : "[\\x01-\\xff]") +
                 (std::string_view(piece).size() > 6 ? " twice" : "") + " classes";
        c.registrations = plainSet(1000, [](std::size_t i) {
            return i == 0 ? "/" + std::string(20000, 'x') : "/r" + std::to_string(i);
        });
        c.packet = packets::message(repeated("/", piece, compilableBytes));
        cases.push_back(std::move(c));
    }
    {
        // One class of as many whole ranges as the budget compiles: one
        // part, a minimum length of 1, any registered set will do.
        DispatchCase c;
        c.name = "compile of one class of \\x01-\\xff ranges";
        c.registrations = plainSet(1000, [](std::size_t i) { return "/r" + std::to_string(i); });
        c.packet = packets::message(repeated("/[", "\x01-\xff", compilableBytes - 1) + "]");
        cases.push_back(std::move(c));
        DispatchCase everyday = cases.back();
        everyday.name += ", the dispatch benchmark's addresses";
        everyday.registrations.clear();
        for (const auto& address : families::registeredAddresses()) {
            everyday.registrations.push_back({address, {}, false});
        }
        cases.push_back(std::move(everyday));
    }
    {
        // A wide frontier taken down literal parts: 1,000 chains of 50
        // parts, "/*" then 49 literal parts.
        DispatchCase c;
        c.name = "/*/x/x... against 1000 chains of x";
        std::string chain;
        for (int d = 0; d < 49; ++d) {
            chain += "/x";
        }
        c.registrations = plainSet(1000, [&chain](std::size_t i) { return "/" + std::to_string(i) + chain; });
        c.packet = packets::message("/*" + chain);
        cases.push_back(std::move(c));
    }
    {
        // The same classes spread one a part, against one deep address.
        DispatchCase c;
        c.name = "compile of /[\\x01-\\xff] parts, deep address";
        std::string deep;
        for (int i = 0; i < 3000; ++i) {
            deep += "/x";
        }
        c.registrations =
            plainSet(1000, [&deep](std::size_t i) { return i == 0 ? deep : "/r" + std::to_string(i); });
        c.packet = packets::message(repeated("", "/[\x01-\xff]", compilableBytes));
        cases.push_back(std::move(c));
    }
    // Short parts of 63 distinct bytes: in the short matcher, a class costs
    // distinctCount / 4 + 1 steps and tests every distinct byte.
    for (const char* cls : {"[!\x01]", "[A-z0-9+._-]"}) {
        DispatchCase c;
        c.name = std::string("63 classes ") + (cls[1] == '!' ? "[!\\x01]" : "[A-z0-9+._-]") +
                 " against 1000 parts of 63 distinct bytes";
        c.registrations = plainSet(1000, [](std::size_t i) { return "/" + distinctPart(i); });
        std::string pattern = "/";
        for (int k = 0; k < 63; ++k) {
            pattern += cls;
        }
        c.packet = packets::message(pattern);
        cases.push_back(std::move(c));
        DispatchCase bundled = cases.back();
        bundled.name += ", bundle";
        bundled.packet = fullBundle(packets::message(pattern));
        cases.push_back(std::move(bundled));
    }
    {
        // Classes and stars in turn, against parts of 3 distinct bytes:
        // one step each.
        DispatchCase c;
        c.name = "[abc]* x63 against 1000 parts of 3 distinct bytes";
        c.registrations = plainSet(1000, [](std::size_t i) {
            std::string part;
            for (std::size_t k = 0; k < 63; ++k) {
                part += "abc"[(k + i) % 3];
            }
            return "/" + part + "/" + std::to_string(i);
        });
        std::string pattern = "/";
        for (int k = 0; k < 60; ++k) {
            pattern += "[abc]*";
        }
        pattern += "/*";
        c.packet = fullBundle(packets::message(pattern));
        cases.push_back(std::move(c));
    }
    // Empty messages and empty bundles: what reading costs beside the budget.
    {
        DispatchCase c;
        c.name = "bundle of empty-address messages";
        c.registrations = plainSet(1000, [](std::size_t i) { return "/" + std::to_string(i); });
        c.packet = fullBundle(taggedMessage("", ""));
        cases.push_back(std::move(c));
        DispatchCase empty = cases.back();
        empty.name = "bundle of empty bundles";
        empty.packet = fullBundle(packets::bundle(1, {}));
        cases.push_back(std::move(empty));
        DispatchCase nested = cases.back();
        nested.name = "bundle of bundles 7 deep of one empty message";
        Bytes inner = taggedMessage("", "");
        for (int depth = 0; depth < 6; ++depth) {
            inner = packets::bundle(1, {inner});
        }
        nested.packet = fullBundle(inner);
        cases.push_back(std::move(nested));
    }
    {
        // 1,000 registered addresses in one bucket of the table of plain
        // addresses (std::hash has no secret), and a bundle of an address
        // that falls in that bucket too: each lookup walks the bucket.
        const auto buckets = [] {
            std::unordered_map<std::string, std::uint32_t> sized;
            for (std::uint32_t i = 0; i < 1000; ++i) {
                sized.emplace(std::to_string(i), i);
            }
            return sized.bucket_count();
        }();
        const auto bucketOf = [buckets](std::string_view text) {
            return std::hash<std::string_view>{}(text) % buckets;
        };
        const std::string probe = "/q";
        DispatchCase c;
        c.name = "1000 addresses in one bucket, bundle of an unregistered address there";
        for (std::size_t k = 0; c.registrations.size() < 1000; ++k) {
            std::string address = "/n" + std::to_string(k);
            if (bucketOf(address) == bucketOf(probe)) {
                c.registrations.push_back({address, {}, false});
            }
        }
        c.packet = fullBundle(packets::message(probe));
        cases.push_back(std::move(c));
        // The same bucket among the parts after the first "/", reached by a
        // literal part of a pattern.
        DispatchCase tree;
        tree.name = "1000 first parts in one bucket, bundle of /q/*";
        for (std::size_t k = 0; tree.registrations.size() < 1000; ++k) {
            const std::string part = "n" + std::to_string(k);
            if (bucketOf(part) == bucketOf("q")) {
                tree.registrations.push_back({"/" + part + "/x", {}, false});
            }
        }
        tree.packet = fullBundle(packets::message("/q/*"));
        cases.push_back(std::move(tree));
    }
    {
        // 1,000 handlers on one address, a bundle of that address.
        DispatchCase c;
        c.name = "1000 handlers at /a, bundle of /a";
        c.registrations = plainSet(1000, [](std::size_t) { return std::string("/a"); });
        c.packet = fullBundle(packets::message("/a"));
        cases.push_back(std::move(c));
        DispatchCase star = cases.back();
        star.name = "1000 handlers at /a, bundle of /?";
        star.packet = fullBundle(packets::message("/?"));
        cases.push_back(std::move(star));
    }
    {
        // A wide node: 1,000 children of the root, literal patterns
        // looked up in it; and a pattern of many parts, rejected by its
        // part count after the read.
        DispatchCase c;
        c.name = "1000 long registered parts, bundle of /*[x]";
        c.registrations = plainSet(1000, [](std::size_t i) {
            return "/" + std::string(64 + i % 200, static_cast<char>('a' + i % 26)) + std::to_string(i);
        });
        c.packet = fullBundle(packets::message("/*[x]"));
        cases.push_back(std::move(c));
    }
    // The walk over a depth's trie of parts: 10,000 numbered channels, so
    // that the trie under /ch is wide at the top and deep below, and
    // patterns whose stars and classes reach every node of it, or run each
    // string of a list down from every node a star reached.
    for (const char* pattern :
         {"/ch/*?*[!x]/fader", "/ch/*[0-9]*[0-9]*/fader", "/ch/*{0,1,2,3,4,5,6,7,8,9}*/fader",
          "/ch/{,1}{,2}{,3}{,4}{,5}{,6}{,7}{,8}{,9}/fader"}) {
        DispatchCase c;
        c.name = std::string("10000 /ch/N/fader, bundle of ") + pattern;
        c.registrations =
            plainSet(10000, [](std::size_t i) { return "/ch/" + std::to_string(i + 1) + "/fader"; });
        c.packet = fullBundle(packets::message(pattern));
        cases.push_back(std::move(c));
    }
    // The walk over a depth's trie at its widest: every two-byte part of
    // the 254 bytes a part may hold, 256 children a node but for "/" and
    // the zero byte; classes and "?" that try every child, "*" that takes
    // every node, a list of every byte walked down from every node.
    {
        std::vector<Registration> wide;
        std::string everyByte = "{";
        for (unsigned a = 1; a < 256; ++a) {
            if (a == '/') {
                continue;
            }
            everyByte += std::string(everyByte.size() > 1 ? "," : "") + static_cast<char>(a);
            for (unsigned b = 1; b < 256; ++b) {
                if (b != '/') {
                    wide.push_back(
                        {"/" + std::string{static_cast<char>(a), static_cast<char>(b)}, {}, false});
                }
            }
        }
        everyByte += "}";
        for (const std::string& pattern :
             std::vector<std::string>{"/[!x]?", "/?*?", "/*[!x]", "/" + everyByte + everyByte}) {
            DispatchCase c;
            c.name = "64516 two-byte parts, bundle of " +
                     (pattern[1] == '{' ? "/{every byte}{every byte}" : pattern);
            c.registrations = wide;
            c.packet = fullBundle(packets::message(pattern));
            cases.push_back(std::move(c));
        }
    }
    // A deep trie: 1,000 parts of 200 bytes that share all but their last
    // 3, and 1,000 first parts that each lead to one of them, so that each
    // node reached has one child and the walk over the depth below meets
    // its cap, then tries that child alone.
    {
        const std::string shared(197, 'p');
        std::vector<Registration> deep;
        for (std::size_t i = 0; i < 1000; ++i) {
            deep.push_back({"/n" + std::to_string(i) + "/" + shared + std::to_string(100 + i), {}, false});
        }
        for (const std::string& pattern :
             std::vector<std::string>{"/*/*[!q]*[!q]", "/*/*?", "/n1*/p*{1,2,3}*"}) {
            DispatchCase c;
            c.name = "1000 /nI/ then 200-byte parts sharing 197, bundle of " + pattern;
            c.registrations = deep;
            c.packet = fullBundle(packets::message(pattern));
            cases.push_back(std::move(c));
        }
    }
    // Handlers with coercion: a message whose tags differ from a handler's
    // in one coercible tag, then a datagram of tags without data, so that
    // the arguments are many and their bytes few; and tags that all
    // coerce but the last, so that comparing them reads them all and
    // turns the handler away.
    {
        constexpr std::size_t tags = largestDatagram - 28;
        DispatchCase c;
        c.name = "coercing handler f+T..., message i+" + std::to_string(tags) + " T";
        c.registrations.push_back({"/a", "f" + std::string(tags, 'T'), true, true});
        c.packet = taggedMessage("/a", "i" + std::string(tags, 'T'), 1);
        cases.push_back(std::move(c));
    }
    for (const std::size_t handlers : {1U, 16U, 100U}) {
        constexpr std::size_t ints = (largestDatagram - 24) / 5;
        DispatchCase c;
        c.name = std::to_string(handlers) + " coercing handlers f...fi, message i...iN of " +
                 std::to_string(ints) + " i";
        for (std::size_t h = 0; h < handlers; ++h) {
            c.registrations.push_back({"/a", std::string(ints, 'f') + "i", true, true});
        }
        c.packet = taggedMessage("/a", std::string(ints, 'i') + "N", ints);
        cases.push_back(std::move(c));
    }
    return cases;
}

int runDispatch(std::string_view only) {
    for (const auto& c : dispatchCases()) {
        if (!only.empty() && c.name != only) {
            continue;
        }
        osc::net::Dispatcher dispatcher;
        std::size_t calls = 0;
        const auto count = [&calls](const osc::MessageView&, osc::net::TimeTag, const osc::net::Origin&) {
            ++calls;
            return true;
        };
        for (const auto& r : c.registrations) {
            if (r.coerced) {
                dispatcher.add(r.address, r.typeTags, osc::net::Dispatcher::Coercion::on, count);
            } else if (r.filtered) {
                dispatcher.add(r.address, r.typeTags, count);
            } else {
                dispatcher.add(r.address, count);
            }
        }
        (void)dispatcher.dispatch(c.packet);
        CALLGRIND_ZERO_STATS;
        const auto done = dispatcher.dispatch(c.packet);
        CALLGRIND_DUMP_STATS_AT(c.name.c_str());
        if (!done) {
            std::printf("%s|%zu|refused\n", c.name.c_str(), c.packet.size());
            continue;
        }
        std::printf("%s|%zu|%zu|%zu|%zu|%zu\n", c.name.c_str(), c.packet.size(), done->Messages, done->Calls,
                    done->TooCostly, done->Steps);
    }
    return 0;
}

// The even bytes from 2 to 254, one run each: no "/", "]", "-" or "!".
std::string evenClass() {
    std::string text = "[";
    for (unsigned b = 2; b <= 254; b += 2) {
        text += static_cast<char>(b);
    }
    return text + "]";
}

int runMatch(std::string_view only) {
    const std::string evens = evenClass();
    std::string evenAddress = "/";
    for (std::size_t i = 0; evenAddress.size() < largestDatagram; ++i) {
        evenAddress += static_cast<char>(2 + 2 * (i % 127));
    }
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases{
        {"* then classes of 127 runs", {repeated("/*", evens, largestDatagram), evenAddress}},
        {"classes of 127 runs", {repeated("/", evens, largestDatagram), evenAddress}},
        {"* then [\\x01-\\xff] classes", {repeated("/*", "[\x01-\xff]", largestDatagram), evenAddress}},
    };
    // Budgeted: the budget that compiling is charged, and no more.
    {
        const std::string pattern = repeated("/[", "\x01-\xff", largestDatagram - 1) + "]";
        const std::string address = "/" + std::string(100, 'x');
        const std::size_t steps = pattern.size() + address.size() / 8 + 1;
        osc::net::MatchBudget budget{steps};
        CALLGRIND_ZERO_STATS;
        const auto outcome = osc::net::matches(pattern, address, budget);
        CALLGRIND_DUMP_STATS_AT("budgeted: one class of ranges");
        std::printf("budgeted: one class of ranges, %zu steps|%zu|%zu|%d\n", steps, pattern.size(),
                    address.size(), static_cast<int>(outcome));
    }
    for (const auto& [name, inputs] : cases) {
        if (!only.empty() && name != only) {
            continue;
        }
        bench::measureMatch(name, inputs.first, inputs.second);
    }
    return 0;
}

}  // namespace

// A packet through HeldBundles: held on arrival at `Start`, then released
// at each of its parts' times, every release in the one window measured.
struct HeldCase {
    std::string name;
    Bytes packet;
    std::vector<Registration> registrations;  // "/0" to "/999" and "" when empty
};

constexpr std::uint64_t heldStart = std::uint64_t{1000} << 32;

constexpr std::uint64_t secondsAfterStart(std::uint64_t seconds) {
    return heldStart + (seconds << 32);
}

// `content` inside `depth` bundles, each a second ahead of the one around
// it, the outermost due: a datagram whose every byte is held and released
// once for each bundle around it.
Bytes nestedAhead(const std::vector<Bytes>& content, std::size_t depth) {
    Bytes inner = packets::bundle(secondsAfterStart(depth - 1), content);
    for (std::size_t level = depth - 1; level-- > 1;) {
        inner = packets::bundle(secondsAfterStart(level), {inner});
    }
    return packets::bundle(1, {inner});
}

// As many copies of `one` as fit `depth` bundles into a datagram.
std::vector<Bytes> fillFor(const Bytes& one, std::size_t depth) {
    std::vector<Bytes> elements;
    std::size_t used = 16 + 20 * (depth - 1);
    while (used + 4 + one.size() <= largestDatagram) {
        elements.push_back(one);
        used += 4 + one.size();
    }
    return elements;
}

std::vector<HeldCase> heldCases() {
    std::vector<HeldCase> cases;
    const Bytes emptyMessage = taggedMessage("", "");
    const Bytes emptyBundle = packets::bundle(1, {});
    cases.push_back({"due bundle of empty-address messages", packets::fullBundle(emptyMessage), {}});
    cases.push_back({"8 bundles deep, each ahead of the one around it, of empty-address messages",
                     nestedAhead(fillFor(emptyMessage, 8), 8),
                     {}});
    cases.push_back({"7 bundles deep, each ahead of the one around it, of empty bundles",
                     nestedAhead(fillFor(emptyBundle, 7), 7),
                     {}});
    {
        // Due bundles 7 deep, the innermost holding one bundle ahead among
        // empty-address messages: copying around that one part looks for
        // parts ahead again at each depth.
        auto content = fillFor(emptyMessage, 8);
        content.resize(content.size() - 2);
        content.insert(content.begin(), packets::bundle(secondsAfterStart(1), {}));
        Bytes inner = packets::bundle(1, content);
        for (int level = 0; level < 5; ++level) {
            inner = packets::bundle(1, {inner});
        }
        cases.push_back(
            {"due bundles 7 deep, one empty bundle ahead at the bottom among empty-address messages",
             packets::bundle(1, {inner}),
             {}});
    }
    {
        // As many bundles ahead as the queue holds, each of one message.
        std::vector<Bytes> parts;
        for (std::uint64_t k = 0; k < osc::net::HoldLimits{}.Bundles; ++k) {
            parts.push_back(packets::bundle(secondsAfterStart(1 + k % 60), {emptyMessage}));
        }
        for (const auto& filler : fillFor(emptyMessage, 1)) {
            if (packets::bundle(1, parts).size() + 4 + filler.size() > largestDatagram) {
                break;
            }
            parts.push_back(filler);
        }
        cases.push_back({"1024 bundles ahead of one empty-address message, then more such messages",
                         packets::bundle(1, parts),
                         {}});
    }
    // The costliest bundle of the dispatcher alone, due, through the queue:
    // what the queue reads beside the dispatcher.
    for (auto& c : dispatchCases()) {
        if (c.name == "1000 long registered parts, bundle of /*[x]") {
            cases.push_back({"due " + c.name, std::move(c.packet), std::move(c.registrations)});
        }
    }
    return cases;
}

int runHeld(std::string_view only) {
    for (const auto& c : heldCases()) {
        if (!only.empty() && c.name != only) {
            continue;
        }
        osc::net::Dispatcher dispatcher;
        std::size_t calls = 0;
        const auto count = [&calls](const osc::MessageView&, osc::net::TimeTag, const osc::net::Origin&) {
            ++calls;
            return true;
        };
        if (c.registrations.empty()) {
            for (std::size_t i = 0; i < 1000; ++i) {
                dispatcher.add("/" + std::to_string(i), count);
            }
            dispatcher.add("", count);
        }
        for (const auto& r : c.registrations) {
            dispatcher.add(r.address, count);
        }
        std::uint64_t now = heldStart;
        const auto throughQueue = [&] {
            osc::net::HeldBundles held{osc::net::HoldLimits{}, [&now] { return osc::net::TimeTag{now}; }};
            now = heldStart;
            osc::net::Dispatcher::Dispatched done;
            std::size_t releases = 0;
            if (const auto arrival = held.dispatchOrHold(dispatcher, c.packet)) {
                done = arrival->Dispatched;
            }
            while (held.size() != 0) {
                now = held.nextDue()->Ntp;
                const auto release = held.releaseDue(dispatcher);
                releases += release.Bundles;
                done.Messages += release.Dispatched.Messages;
                done.Calls += release.Dispatched.Calls;
                done.TooCostly += release.Dispatched.TooCostly;
                done.Steps += release.Dispatched.Steps;
            }
            return std::pair{done, releases};
        };
        (void)throughQueue();
        CALLGRIND_ZERO_STATS;
        const auto [done, releases] = throughQueue();
        CALLGRIND_DUMP_STATS_AT(c.name.c_str());
        std::printf("%s|%zu|%zu|%zu|%zu|%zu|%zu\n", c.name.c_str(), c.packet.size(), releases, done.Messages,
                    done.Calls, done.TooCostly, done.Steps);
    }
    return 0;
}

int main(int argc, char** argv) {
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    const std::string_view only = argc >= 3 ? argv[2] : "";
    if (mode == "dispatch") {
        return runDispatch(only);
    }
    if (mode == "match") {
        return runMatch(only);
    }
    if (mode == "held") {
        return runHeld(only);
    }
    std::fprintf(stderr, "usage: attack_bench dispatch|match|held [CASE]\n");
    return 2;
}
