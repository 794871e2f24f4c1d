// Bundles held to their time on any packet bytes and any moves of the
// clock: the input is a run of records, each a packet to dispatch or hold,
// or a step of the clock and a release. After each record the bytes and
// bundles held are within the limits and the dispatcher has its own limits
// back; once the clock has passed every time, nothing is held, and each
// message of the packets that read was dispatched once (or, under
// WhenCannotHold::drop, at most once).
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "fuzz/finding.h"
#include "oscnet/held_bundles.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::keepReportChannel();
    return 0;
}

namespace {

constexpr std::uint64_t start = std::uint64_t{3'992'601'600} << 32;
constexpr std::size_t bundlesHeld = 8;
constexpr std::size_t bytesHeld = 512;

std::size_t messagesIn(const osc::PacketView& packet) {
    if (std::holds_alternative<osc::MessageView>(packet)) {
        return 1;
    }
    std::size_t count = 0;
    for (const auto element : std::get<osc::BundleView>(packet)) {
        count += messagesIn(element);
    }
    return count;
}

void checkLimits(const osc::net::HeldBundles& held, const osc::net::Dispatcher& dispatcher,
                 const osc::net::DispatchLimits& limits) {
    if (held.bytes() > bytesHeld || held.size() > bundlesHeld) {
        fuzzing::fail("held " + std::to_string(held.size()) + " bundles of " + std::to_string(held.bytes()) +
                      " bytes");
    }
    if (dispatcher.limits().Steps != limits.Steps || dispatcher.limits().Calls != limits.Calls) {
        fuzzing::fail("the dispatcher's limits were not put back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    std::uint64_t now = start;
    osc::net::HoldLimits holdLimits;
    holdLimits.Bundles = bundlesHeld;
    holdLimits.Bytes = bytesHeld;
    holdLimits.Horizon = std::chrono::seconds(60);
    holdLimits.Policy =
        (data[0] & 1) != 0 ? osc::net::WhenCannotHold::drop : osc::net::WhenCannotHold::dispatchNow;
    osc::net::Dispatcher dispatcher;
    const osc::net::DispatchLimits limits{(data[0] & 2) != 0 ? std::size_t{300} : std::size_t{120'000}, 4096};
    dispatcher.setLimits(limits);
    std::size_t calls = 0;
    for (const char* address : {"/a", "/b", "/a/b"}) {
        dispatcher.add(address,
                       [&calls](const osc::MessageView&, osc::net::TimeTag, const osc::net::Origin&) {
                           ++calls;
                           return true;
                       });
    }
    osc::net::HeldBundles held(holdLimits, [&now] { return osc::net::TimeTag{now}; });
    std::size_t sent = 0;
    std::size_t dispatched = 0;
    std::size_t at = 1;
    while (at + 3 <= size) {
        const std::uint8_t op = data[at];
        const std::size_t length = std::size_t{data[at + 1]} << 8 | data[at + 2];
        at += 3;
        if ((op & 1) != 0) {
            // A step of the clock: up to about two seconds, in fractions
            // that reach the bundles' times exactly now and then.
            now += std::uint64_t{op} << (op % 32);
            dispatched += held.releaseDue(dispatcher).Dispatched.Messages;
        } else {
            const auto packet = std::span(data + at, std::min(length, size - at));
            at += packet.size();
            if (const auto read = osc::readPacket(packet)) {
                sent += messagesIn(*read);
            }
            if (const auto arrival = held.dispatchOrHold(dispatcher, packet)) {
                dispatched += arrival->Dispatched.Messages;
            }
        }
        checkLimits(held, dispatcher, limits);
    }
    now = ~std::uint64_t{0};
    dispatched += held.releaseDue(dispatcher).Dispatched.Messages;
    checkLimits(held, dispatcher, limits);
    if (held.size() != 0 || held.bytes() != 0) {
        fuzzing::fail("bundles left once every time had passed");
    }
    const bool dropping = holdLimits.Policy == osc::net::WhenCannotHold::drop;
    if (dispatched > sent || (!dropping && dispatched != sent)) {
        fuzzing::fail(std::to_string(sent) + " messages sent, " + std::to_string(dispatched) + " dispatched");
    }
    return 0;
}
