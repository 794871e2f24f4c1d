// The bound of one datagram and of one match, on shapes built to break it:
// the recipe R(q, r, j) (a mandatory list, then runs of different optional
// lists, the whole repeated), whole bundles of one message, datagrams of
// one piece repeated, against three sets of 1,000 addresses; and the
// standalone matcher on patterns and addresses of a whole datagram each.
// Each case runs once warm, then once between callgrind's zero and dump,
// with handlers that only count.
//   bound_bench dispatch SET   SET: bench (the dispatch benchmark's), runs
//                              ("/a" up to 1,000 "a"), ab (one a/b part each)
//   bound_bench match
#include <valgrind/callgrind.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/measure_match.h"
#include "oscnet/dispatch.h"
#include "oscnet/pattern.h"
#include "tests/support/dispatch_packets.h"
#include "tests/support/pattern_families.h"

namespace {

using packets::Bytes;

// Builds "/" followed by r copies of one mandatory list and j runs of q optional lists. R(3,1,2)
// gives "/{baa,a}{a,}{aa,}{aaa,}{a,}{aa,}{aaa,}", 38 bytes. In general the length is 1 + r * (7 +
// j * (q * (q + 1) / 2 + 3 * q)), which is 59,661 for R(24,20,8); check it before raising a
// parameter, as nothing here caps it.
std::string recipe(int q, int r, int j) {
    std::string pattern = "/";
    for (int copy = 0; copy < r; ++copy) {
        // No choice here is empty, so every copy must consume at least one letter.
        pattern += "{baa,a}";
        for (int run = 0; run < j; ++run) {
            for (int k = 1; k <= q; ++k) {
                // The empty second choice makes the list optional: it takes either k letters or
                // none.
                pattern += "{" + std::string(static_cast<std::size_t>(k), 'a') + ",}";
            }
        }
    }
    return pattern;
}

std::string repeated(std::string head, std::string_view piece, std::size_t size = families::largestPattern) {
    return packets::repeated(std::move(head), piece, size);
}

Bytes fullBundle(std::string_view address) {
    return packets::fullBundle(packets::message(address));
}

// Any name other than "bench" and "runs" gets the a/b set.
std::vector<std::string> addressSet(std::string_view name) {
    std::vector<std::string> addresses;
    if (name == "bench") {
        return families::registeredAddresses();
    }
    for (std::size_t i = 1; i <= 1000; ++i) {
        if (name == "runs") {
            addresses.push_back("/" + std::string(i, 'a'));
        } else {
            std::string address = "/";
            // The length runs from 1 to 64 and, as 37 is odd, takes each value once in any 64
            // consecutive i. The letters repeat the ten low bits of i, lowest first, with b for a
            // set bit: i = 1 gives 38 letters starting "baaaaaaaaab". Short addresses can
            // coincide: 64, 128 and on up to 960 all give "/a".
            for (std::size_t k = 0; k < 1 + (i * 37) % 64; ++k) {
                address += "ab"[(i >> (k % 10)) & 1];
            }
            addresses.push_back(address);
        }
    }
    return addresses;
}

int dispatchCases(std::string_view set) {
    osc::net::Dispatcher dispatcher;
    // The handlers hold a reference to this counter, so it has to live through the last dispatch.
    std::size_t calls = 0;
    for (const auto& address : addressSet(set)) {
        dispatcher.add(address,
                       [&calls](const osc::MessageView&, osc::net::TimeTag, const osc::net::Origin&) {
                           ++calls;
                           return true;
                       });
    }
    // Names and packets are all built before the measuring loop, which keeps their cost out of the
    // counts.
    std::vector<std::pair<std::string, Bytes>> cases;
    for (const auto& [q, r, j] :
         std::vector<std::tuple<int, int, int>>{{24, 20, 8}, {3, 1, 2}, {24, 1, 1}, {8, 60, 8}}) {
        cases.emplace_back("R(" + std::to_string(q) + "," + std::to_string(r) + "," + std::to_string(j) + ")",
                           packets::message(recipe(q, r, j)));
    }
    for (const char* address : {"/ch/[1]/fader", "/*/*/fader", "/*", "/a", "/mixer/1/fader"}) {
        cases.emplace_back(std::string("bundle of ") + address, fullBundle(address));
    }
    for (const auto& [head, piece] :
         std::vector<std::pair<const char*, const char*>>{{"/{", "ab,"},
                                                          {"/", "{ab,ba,a}"},
                                                          {"/*", "a*"},
                                                          {"/*", "[!b-c]"},
                                                          {"/", "{,a}"},
                                                          {"/", "{a,}{aa,}{aaa,}{b,}"},
                                                          {"/*", "?"},
                                                          {"/*", "/*"},
                                                          {"/{a,b}", "/{a,b}"}}) {
        // A head ending in "{" leaves its list open across all the pieces, so "/{" with "ab,"
        // needs the one closing brace added after the repetition. The other pieces close their own
        // lists.
        cases.emplace_back(
            std::string(head) + piece + "...",
            packets::message(repeated(head, piece) + (std::string_view(head).ends_with('{') ? "}" : "")));
    }
    for (const auto& [name, packet] : cases) {
        (void)dispatcher.dispatch(packet);
        // Zeroing after the warm dispatch and dumping before the printf leaves just the second
        // dispatch in the counts.
        CALLGRIND_ZERO_STATS;
        const auto done = dispatcher.dispatch(packet);
        CALLGRIND_DUMP_STATS_AT(name.c_str());
        // Fields are split by "|" because the names contain commas and spaces. A failed dispatch
        // prints zeros in the last four fields.
        std::printf("%s|%zu|%zu|%zu|%zu|%zu\n", name.c_str(), packet.size(), done.ok() ? done->Messages : 0,
                    done.ok() ? done->Calls : 0, done.ok() ? done->TooCostly : 0,
                    done.ok() ? done->Steps : 0);
    }
    return 0;
}

int matchCases() {
    const std::string as(65506, 'a');
    // Some addresses are cut so that the pattern can still match. 65,507 bytes hold at most 10,917
    // copies of {a,aa}, which take 10,917 to 21,834 letters, and 16,000 lies between. R(24,20,8)
    // takes 20 to 48,020 letters, and 30,000 lies between. By contrast, {,a} fits at most 16,376
    // times, too few for 65,506 letters.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"* then 65,505 bytes", repeated("/*", "a", 65507), "/" + as},
        {"* then [!b-c] classes", repeated("/*", "[!b-c]", 65507), "/" + as},
        {"{a,aa} lists", repeated("/", "{a,aa}", 65507), "/" + as.substr(0, 16000)},
        {"* then a list of 1..299 a",
         [] {
             // The finished list is 45,152 bytes long, so two of them would not fit in 65,507.
             std::string list = "{";
             for (std::size_t k = 1; k < 300; ++k) {
                 list += std::string(k, 'a') + ",";
             }
             return repeated("/*", list + "b}", 65507);
         }(),
         "/" + as},
        {"R(24,20,8)", recipe(24, 20, 8), "/" + as.substr(0, 30000)},
        {"{,a} runs", repeated("/", "{,a}", 65507), "/" + as},
        {"* then ?", repeated("/*", "?", 65507), "/" + as},
    };
    for (const auto& [name, pattern, address] : cases) {
        bench::measureMatch(name, pattern, address);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    // Without a SET, "dispatch" falls through to the usage text and exit status 2.
    if (mode == "dispatch" && argc >= 3) {
        return dispatchCases(argv[2]);
    }
    if (mode == "match") {
        return matchCases();
    }
    std::fprintf(stderr, "usage: bound_bench dispatch bench|runs|ab | bound_bench match\n");
    return 2;
}
