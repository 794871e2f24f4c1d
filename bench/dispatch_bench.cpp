// Dispatch of one datagram against 1,000 registered addresses, for the
// hostile pattern families from one byte to a whole datagram and for
// everyday patterns, beside liblo's lo_pattern_match tried on each of the
// same addresses.
//   --check                      every case reaches exactly its addresses
//   --instructions               ours, every case, between callgrind dumps
//   --ours FAMILY BYTES          ours on one case, for a profile
//   --liblo FAMILY BYTES         liblo on one case (run under a time limit)
//   --liblo-setup FAMILY BYTES   the same without the matching: the baseline
//   --everyday-liblo             liblo on the everyday patterns, between dumps
//   --scaling                    ours on the everyday patterns against K
//                                registered /ch/N/fader, between dumps
//   --scaling-liblo              liblo on the same: lo_pattern_match on each
//                                address, and its server's dispatch
// FAMILY is the family's index in the list that --list prints.
#include <lo/lo.h>
#include <lo/lo_lowlevel.h>
#include <valgrind/callgrind.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench/allocations.h"
#include "oscnet/dispatch.h"
#include "oscnet/pattern.h"
#include "tests/support/pattern_families.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes message(std::string_view address) {
    Bytes out(address.begin(), address.end());
    out.resize((out.size() & ~std::size_t{3}) + 4, 0);
    out.push_back(',');
    out.resize(out.size() + 3, 0);
    return out;
}

struct Bench {
    std::vector<std::string> addresses = families::registeredAddresses();
    std::vector<families::Family> list = families::hostileFamilies();
    osc::net::Dispatcher dispatcher;
    std::set<std::size_t> reached;

    Bench() {
        // Checking wants every case matched in full, past any limit.
        dispatcher.setLimits({~std::size_t{0}, ~std::size_t{0}});
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            dispatcher.add(
                addresses[i], [this, i](const osc::MessageView&, osc::net::TimeTag, const osc::net::Origin&) {
                    reached.insert(i);  // allocates only while checking; measured runs count calls instead
                    return true;
                });
        }
    }
};

bool check(Bench& bench) {
    bool agree = true;
    for (const auto& family : bench.list) {
        for (const auto bytes : families::patternSizes()) {
            bench.reached.clear();
            const auto packet = message(family.make(bytes));
            (void)bench.dispatcher.dispatch(packet);
            for (std::size_t i = 0; i < bench.addresses.size(); ++i) {
                if (family.expects(bytes, bench.addresses[i]) != (bench.reached.count(i) != 0)) {
                    std::fprintf(stderr, "%s at %zu bytes: %s\n", family.name.c_str(), bytes,
                                 bench.addresses[i].c_str());
                    agree = false;
                }
            }
        }
    }
    return agree;
}

// Dispatches `packet` once between callgrind's zero and dump, after a warm
// run, and prints the handler calls and allocations of the measured run.
void measureDispatch(Bench& /*bench*/, const std::string& name, const Bytes& packet,
                     osc::net::Dispatcher& dispatcher) {
    (void)dispatcher.dispatch(packet);
    const auto before = bench::allocationCount();
    CALLGRIND_ZERO_STATS;
    const auto done = dispatcher.dispatch(packet);
    CALLGRIND_DUMP_STATS_AT(name.c_str());
    std::printf("%s calls %zu allocs %llu\n", name.c_str(), done.ok() ? done->Calls : 0,
                static_cast<unsigned long long>(bench::allocationCount() - before));
}

// The address that an everyday pattern is matched against alone.
std::string oneAddress(const std::string& pattern) {
    if (pattern.starts_with("/ch")) {
        return "/ch/2/mute";
    }
    return pattern == "/a/b/c" ? pattern : "/mixer/12/fader";
}

int instructions(Bench& bench) {
    // Handlers that only count: what is measured is the dispatcher.
    osc::net::Dispatcher counting;
    std::size_t calls = 0;
    for (const auto& address : bench.addresses) {
        counting.add(address, [&calls](const osc::MessageView&, osc::net::TimeTag, const osc::net::Origin&) {
            ++calls;
            return true;
        });
    }
    for (std::size_t f = 0; f < bench.list.size(); ++f) {
        for (const auto bytes : families::patternSizes()) {
            measureDispatch(bench, "ours " + std::to_string(f) + " " + std::to_string(bytes),
                            message(bench.list[f].make(bytes)), counting);
        }
    }
    for (const auto& pattern : families::everydayPatterns()) {
        measureDispatch(bench, "everyday " + pattern, message(pattern), counting);
        // One address, the standalone call.
        const auto address = oneAddress(pattern);
        bool matched = osc::net::matches(pattern, address);
        // Named: the request macro would outlive a temporary.
        const std::string name = "one " + pattern;
        CALLGRIND_ZERO_STATS;
        matched = osc::net::matches(pattern, address);
        CALLGRIND_DUMP_STATS_AT(name.c_str());
        std::printf("one %s %d\n", pattern.c_str(), matched ? 1 : 0);
    }
    return 0;
}

std::size_t libloRun(const Bench& bench, const std::string& pattern) {
    std::size_t matched = 0;
    for (const auto& address : bench.addresses) {
        matched += lo_pattern_match(address.c_str(), pattern.c_str()) != 0 ? 1 : 0;
    }
    return matched;
}

// The scaling table: K registered /ch/N/fader (N from 1) and eight
// /mixer/faderN, and everyday patterns whose channel digit turns from
// message to message, so that no pattern repeats in a row.
constexpr std::size_t scalingSizes[] = {1, 10, 100, 1'000, 10'000};
constexpr std::size_t turns = 9;  // messages a measured run sends, one pattern each

std::vector<std::string> scalingAddresses(std::size_t k) {
    std::vector<std::string> addresses;
    for (std::size_t n = 1; n <= k; ++n) {
        addresses.push_back("/ch/" + std::to_string(n) + "/fader");
    }
    for (int n = 1; n <= 8; ++n) {
        addresses.push_back("/mixer/fader" + std::to_string(n));
    }
    return addresses;
}

struct Scaled {
    std::string name;  // as the pattern reads at the first turn
    std::function<std::string(char first, char second)> make;
};

std::vector<Scaled> scaledPatterns() {
    const auto text = [](char c) { return std::string(1, c); };
    return {
        {"/ch/[1]/fader", [=](char d, char) { return "/ch/[" + text(d) + "]/fader"; }},
        {"/ch/[12]/fader", [=](char d, char e) { return "/ch/[" + text(d) + text(e) + "]/fader"; }},
        {"/ch/{1,2}/fader", [=](char d, char e) { return "/ch/{" + text(d) + "," + text(e) + "}/fader"; }},
        {"/ch/1?/fader", [=](char d, char) { return "/ch/" + text(d) + "?/fader"; }},
        {"/ch/1*/fader", [=](char d, char) { return "/ch/" + text(d) + "*/fader"; }},
        {"/ch/5[0][0]/fader", [=](char d, char) { return "/ch/" + text(d) + "[0][0]/fader"; }},
        {"/ch/1[0-9][0-9]/fader", [=](char d, char) { return "/ch/" + text(d) + "[0-9][0-9]/fader"; }},
        // No digit to turn: "*" and "**" compile alike, "?" stands alone.
        {"/ch/*/fader", [](char d, char) { return d % 2 == 0 ? "/ch/*/fader" : "/ch/**/fader"; }},
        {"/mixer/fader?", [](char, char) { return "/mixer/fader?"; }},
        // A plain address: one lookup, whatever K.
        {"/ch/1/fader", [=](char d, char) { return "/ch/" + text(d) + "/fader"; }},
    };
}

// The pattern of turn `turn`: its digits 1 to 9, the first where the name
// has it (so 5 for /ch/5[0][0]/fader), then on.
std::string scaledPattern(const Scaled& scaled, std::size_t turn) {
    const auto digit = [&](std::size_t offset) { return static_cast<char>('1' + (turn + offset) % 9); };
    const auto named = scaled.name.find_first_of("123456789");
    const std::size_t start =
        named == std::string::npos ? 0 : static_cast<std::size_t>(scaled.name[named] - '1');
    return scaled.make(digit(start), digit(start + 1));
}

int libloCount(const char*, const char*, lo_arg**, int, lo_message, void* calls) {
    ++*static_cast<std::size_t*>(calls);
    return 0;
}

// liblo beside the scaling table: lo_pattern_match on each registered
// address (matching alone), and a server of liblo's (on a Unix socket in
// a folder of its own, never read) with one method an address, given each
// packet by lo_server_dispatch_data (reading and dispatching).
int scalingLiblo() {
    char folder[] = "/tmp/dispatch_bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    const std::string socket = std::string(folder) + "/liblo";
    lo_server server = lo_server_new_with_proto(socket.c_str(), LO_UNIX, nullptr);
    if (server == nullptr) {
        rmdir(folder);
        return 1;
    }
    std::size_t calls = 0;
    std::size_t added = 0;
    for (const auto k : scalingSizes) {
        const auto addresses = scalingAddresses(k);
        // Methods of the addresses not yet added: /ch/N/fader come in order,
        // the /mixer ones once.
        for (const auto& address : addresses) {
            if (address.starts_with("/ch/") && std::stoul(address.substr(4)) <= added) {
                continue;
            }
            if (address.starts_with("/mixer/") && added != 0) {
                continue;
            }
            lo_server_add_method(server, address.c_str(), nullptr, libloCount, &calls);
        }
        added = k;
        for (const auto& scaled : scaledPatterns()) {
            std::vector<std::string> patterns;
            std::vector<Bytes> packets;
            for (std::size_t turn = 0; turn < turns; ++turn) {
                patterns.push_back(scaledPattern(scaled, turn));
                packets.push_back(message(patterns.back()));
            }
            const auto matchAll = [&] {
                std::size_t matched = 0;
                for (const auto& pattern : patterns) {
                    for (const auto& address : addresses) {
                        matched += lo_pattern_match(address.c_str(), pattern.c_str()) != 0 ? 1 : 0;
                    }
                }
                return matched;
            };
            const auto dispatchAll = [&] {
                for (auto& packet : packets) {
                    lo_server_dispatch_data(server, packet.data(), packet.size());
                }
            };
            (void)matchAll();
            dispatchAll();
            const std::string match = "liblo match " + std::to_string(k) + " " + scaled.name;
            const std::string dispatch = "liblo dispatch " + std::to_string(k) + " " + scaled.name;
            CALLGRIND_ZERO_STATS;
            const auto matched = matchAll();
            CALLGRIND_DUMP_STATS_AT(match.c_str());
            calls = 0;
            CALLGRIND_ZERO_STATS;
            dispatchAll();
            CALLGRIND_DUMP_STATS_AT(dispatch.c_str());
            std::printf("%s|%zu|%zu|%zu\n", match.c_str(), turns, matched, calls);
        }
    }
    lo_server_free(server);
    unlink(socket.c_str());
    rmdir(folder);
    return 0;
}

int everydayLiblo(const Bench& bench) {
    for (const auto& pattern : families::everydayPatterns()) {
        (void)libloRun(bench, pattern);
        const std::string everyday = "liblo everyday " + pattern;
        const std::string one = "liblo one " + pattern;
        CALLGRIND_ZERO_STATS;
        const auto matched = libloRun(bench, pattern);
        CALLGRIND_DUMP_STATS_AT(everyday.c_str());
        const auto address = oneAddress(pattern);
        CALLGRIND_ZERO_STATS;
        const int single = lo_pattern_match(address.c_str(), pattern.c_str());
        CALLGRIND_DUMP_STATS_AT(one.c_str());
        std::printf("liblo everyday %s matched %zu one %d\n", pattern.c_str(), matched, single);
    }
    return 0;
}

int scaling() {
    for (const auto k : scalingSizes) {
        osc::net::Dispatcher dispatcher;
        std::size_t calls = 0;
        for (const auto& address : scalingAddresses(k)) {
            dispatcher.add(address,
                           [&calls](const osc::MessageView&, osc::net::TimeTag, const osc::net::Origin&) {
                               ++calls;
                               return true;
                           });
        }
        for (const auto& scaled : scaledPatterns()) {
            std::vector<Bytes> packets;
            for (std::size_t turn = 0; turn < turns; ++turn) {
                packets.push_back(message(scaledPattern(scaled, turn)));
            }
            for (const auto& packet : packets) {
                (void)dispatcher.dispatch(packet);  // warm
            }
            const std::string name = "scaling " + std::to_string(k) + " " + scaled.name;
            std::size_t tooCostly = 0;
            std::size_t handled = 0;
            const auto before = bench::allocationCount();
            CALLGRIND_ZERO_STATS;
            for (const auto& packet : packets) {
                const auto done = dispatcher.dispatch(packet);
                tooCostly += done.ok() ? done->TooCostly : 1;
                handled += done.ok() ? done->Calls : 0;
            }
            CALLGRIND_DUMP_STATS_AT(name.c_str());
            std::printf("%s|%zu|%zu|%zu|%llu\n", name.c_str(), turns, handled, tooCostly,
                        static_cast<unsigned long long>(bench::allocationCount() - before));
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    if (mode == "--scaling") {
        return scaling();
    }
    if (mode == "--scaling-liblo") {
        return scalingLiblo();
    }
    Bench bench;
    if (mode == "--list") {
        for (std::size_t f = 0; f < bench.list.size(); ++f) {
            std::printf("%zu %s\n", f, bench.list[f].name.c_str());
        }
        return 0;
    }
    if ((mode == "--liblo" || mode == "--liblo-setup") && argc >= 4) {
        const auto& family = bench.list.at(std::stoul(argv[2]));
        const auto pattern = family.make(std::stoul(argv[3]));
        if (mode == "--liblo") {
            CALLGRIND_ZERO_STATS;
            const auto matched = libloRun(bench, pattern);
            CALLGRIND_DUMP_STATS_AT("liblo");
            std::printf("matched %zu\n", matched);
        }
        return 0;
    }
    if (!check(bench)) {
        std::fprintf(stderr, "dispatch reached the wrong addresses; nothing was measured\n");
        return 1;
    }
    if (mode == "--check") {
        std::printf("dispatch reaches exactly the expected addresses in every case\n");
        return 0;
    }
    if (mode == "--instructions") {
        return instructions(bench);
    }
    if (mode == "--everyday-liblo") {
        return everydayLiblo(bench);
    }
    if (mode == "--ours" && argc >= 4) {
        const auto packet = message(bench.list.at(std::stoul(argv[2])).make(std::stoul(argv[3])));
        measureDispatch(bench, "ours", packet, bench.dispatcher);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: dispatch_bench --check|--list|--instructions|--everyday-liblo|--liblo F B\n");
    return 2;
}
