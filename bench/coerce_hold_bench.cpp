// Handlers with coercion and bundles held to their time, in instructions
// under callgrind, one line a case:
//   coerce_hold_bench coerce   the shapes built against the charges of
//                              coercion, under the default DispatchLimits:
//                              many arguments, many handlers, long strings,
//                              numbers to integers (which check each value)
//   coerce_hold_bench hold     what holding adds: a message and a due
//                              bundle through the queue beside the dispatcher
//                              alone, holding one bundle and releasing one
//                              with 1,023 others waiting, a due bundle whose
//                              part ahead is held
// Each case runs once warm, then once between callgrind's zero and dump,
// with handlers that only count.
#include <valgrind/callgrind.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "osc/writer.h"
#include "oscnet/dispatch.h"
#include "oscnet/held_bundles.h"
#include "tests/support/dispatch_packets.h"

namespace {

using packets::Bytes;
using Coercion = osc::net::Dispatcher::Coercion;

Bytes encode(const osc::Message& message) {
    Bytes out(70'000);
    const auto written = osc::encodeInto(message, out);
    out.resize(written.ok() ? written->size() : 0);
    return out;
}

struct CoercionCase {
    const char* name;
    char sent;   // every argument's tag
    char asked;  // every tag of every handler
    std::size_t arguments;
    std::size_t handlers;
};

osc::Value argument(char tag, std::size_t i) {
    switch (tag) {
        case 'i':
            return osc::Value::int32(static_cast<std::int32_t>(i));
        case 'f':
            return osc::Value::float32(static_cast<float>(i));
        default:
            return osc::Value::string("abcdefghijk");
    }
}

int coercionCases() {
    const std::vector<CoercionCase> cases{
        {"i to d, 1,000 arguments, 7 handlers", 'i', 'd', 1000, 7},
        {"i to d, 1,000 arguments, 100 handlers", 'i', 'd', 1000, 100},
        {"f to i, 1,000 arguments, 5 handlers", 'f', 'i', 1000, 5},
        {"f to i, 1,000 arguments, 100 handlers", 'f', 'i', 1000, 100},
        {"f to i, 8 arguments, 2,000 handlers", 'f', 'i', 8, 2000},
        {"i to f, 1 argument, 3,000 handlers", 'i', 'f', 1, 3000},
        {"s to S, 2,000 strings, 3 handlers", 's', 'S', 2000, 3},
        {"s to S, 4,000 strings, 100 handlers", 's', 'S', 4000, 100},
        {"s to S, 4 strings, 500 handlers", 's', 'S', 4, 500},
    };
    for (const auto& one : cases) {
        osc::net::Dispatcher dispatcher;
        std::size_t calls = 0;
        for (std::size_t h = 0; h < one.handlers; ++h) {
            dispatcher.add("/a", std::string(one.arguments, one.asked), Coercion::on,
                           [&calls](const osc::MessageView&, osc::net::TimeTag, const osc::net::Origin&) {
                               ++calls;
                               return true;
                           });
        }
        osc::Message message{"/a", {}};
        for (std::size_t i = 0; i < one.arguments; ++i) {
            message.Args.push_back(argument(one.sent, i));
        }
        const auto packet = encode(message);
        (void)dispatcher.dispatch(packet);
        CALLGRIND_ZERO_STATS;
        const auto done = dispatcher.dispatch(packet);
        CALLGRIND_DUMP_STATS_AT(one.name);
        std::printf("%s|%zu|%zu|%zu|%zu\n", one.name, packet.size(), done.ok() ? done->Calls : 0,
                    done.ok() ? done->TooCostly : 0, done.ok() ? done->Steps : 0);
    }
    return 0;
}

constexpr std::uint64_t start = std::uint64_t{3'992'601'600} << 32;

// A dispatcher with one counting handler at "/m", and a queue on a clock
// that stands at `start`.
struct Holding {
    std::uint64_t now = start;
    std::size_t calls = 0;
    osc::net::Dispatcher dispatcher;
    osc::net::HeldBundles held{osc::net::HoldLimits{}, [this] { return osc::net::TimeTag{now}; }};

    Holding() {
        dispatcher.add("/m", [this](const osc::MessageView&, osc::net::TimeTag, const osc::net::Origin&) {
            ++calls;
            return true;
        });
    }
};

void measure(const char* name, const std::function<void()>& warm, const std::function<void()>& run) {
    warm();
    CALLGRIND_ZERO_STATS;
    run();
    CALLGRIND_DUMP_STATS_AT(name);
    std::printf("%s\n", name);
}

int holdCases() {
    const auto message = packets::message("/m", {1});
    const auto due = packets::bundle(1, {message});
    const auto ahead = packets::bundle(start + 1, {message});
    const auto partAhead = packets::bundle(1, {message, packets::bundle(start + 1, {message})});
    {
        Holding h;
        measure(
            "message, the dispatcher alone", [&] { (void)h.dispatcher.dispatch(message); },
            [&] { (void)h.dispatcher.dispatch(message); });
        measure(
            "message, through the queue", [&] { (void)h.held.dispatchOrHold(h.dispatcher, message); },
            [&] { (void)h.held.dispatchOrHold(h.dispatcher, message); });
        measure(
            "due bundle, the dispatcher alone", [&] { (void)h.dispatcher.dispatch(due); },
            [&] { (void)h.dispatcher.dispatch(due); });
        measure(
            "due bundle, through the queue", [&] { (void)h.held.dispatchOrHold(h.dispatcher, due); },
            [&] { (void)h.held.dispatchOrHold(h.dispatcher, due); });
    }
    {
        Holding h;
        for (int i = 0; i < 1022; ++i) {
            (void)h.held.dispatchOrHold(h.dispatcher, ahead);
        }
        measure(
            "hold one bundle, 1,023 waiting", [&] { (void)h.held.dispatchOrHold(h.dispatcher, ahead); },
            [&] { (void)h.held.dispatchOrHold(h.dispatcher, ahead); });
        h.now = start + 1;
        measure(
            "release one bundle of 1,024", [&] { (void)h.held.releaseDue(h.dispatcher, 1); },
            [&] { (void)h.held.releaseDue(h.dispatcher, 1); });
        h.held.releaseDue(h.dispatcher);
        h.now = start;
        measure(
            "due bundle, its part ahead held", [&] { (void)h.held.dispatchOrHold(h.dispatcher, partAhead); },
            [&] { (void)h.held.dispatchOrHold(h.dispatcher, partAhead); });
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "coerce") {
        return coercionCases();
    }
    if (mode == "hold") {
        return holdCases();
    }
    std::fprintf(stderr, "usage: coerce_hold_bench coerce|hold\n");
    return 2;
}
