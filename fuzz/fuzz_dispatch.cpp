// Dispatch on any packet bytes: the handlers called, the fallback and the
// bundle callbacks come in exactly the order that a walk of the packet and
// the plain pattern reference of the tests predict, against a fixed set of
// registered addresses (some with type-tag filters, some handlers declining).
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz/finding.h"
#include "oscnet/dispatch.h"
#include "tests/support/pattern_reference.h"

// Runs each input twice: through a dispatcher whose callbacks append numbers to a shared event
// list, and through a recursive walk that builds the list expected. The fixture persists between
// inputs, so its list is cleared before each dispatch. Whether the packet reads is compared before
// the lists, because the walk needs a packet that reads. A mismatch ends in fuzzing::fail, which
// aborts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::keepReportChannel();
    return 0;
}

namespace {

struct Registered {
    const char* address;
    const char* typeTags;  // nullptr: any
};

// A row's index is its handler's event number and also decides whether it declines, so inserting a
// row in the middle changes both for the rows after it. Registration follows this order, and so
// does the prediction.
constexpr Registered registered[] = {
    {"/a", nullptr},
    {"/a", "i"},
    {"/b", nullptr},
    {"/ab", nullptr},
    {"/aaaa", nullptr},
    {"/", nullptr},
    {"//", nullptr},
    {"/a/b", nullptr},
    {"/a/b/c", "s"},
    {"/a/bc/d", nullptr},
    {"/mixer/1/fader", "f"},
    {"/mixer/2/fader", nullptr},
    {"/mixer/10/mute", nullptr},
    {"/x*y", nullptr},
    {"/[a]", nullptr},
    {"/{a,b}", nullptr},
    {"/a/", nullptr},
    {"", nullptr},
    {"/ch/1", nullptr},
    {"/ch/1/mute", ""},
};

// Negative, so these can't collide with a handler index, which starts at 0.
constexpr int fallbackEvent = -1;
constexpr int beginEvent = -2;
constexpr int endEvent = -3;

// Picks indices 2, 5, 8 and so on. A message to "/b" without arguments reaches only index 2, which
// declines, so the events are 2, -1.
bool declines(int handler) {
    return handler % 3 == 2;
}

struct Fixture {
    osc::net::Dispatcher dispatcher;
    std::vector<int> events;

    Fixture() {
        // Every message is predicted in full, so none may be cut off here;
        // what the limits stop is tested on its own.
        dispatcher.setLimits({~std::size_t{0}, ~std::size_t{0}});
        for (int i = 0; i < static_cast<int>(std::size(registered)); ++i) {
            // Captures this, so the fixture must stay at one address once built.
            auto handler = [this, i](const osc::MessageView&, osc::net::TimeTag, const osc::net::Origin&) {
                events.push_back(i);
                return !declines(i);
            };
            // An empty filter is not a missing one: "" takes only messages without arguments,
            // nullptr takes any tags.
            if (registered[i].typeTags != nullptr) {
                dispatcher.add(registered[i].address, registered[i].typeTags, handler);
            } else {
                dispatcher.add(registered[i].address, handler);
            }
        }
        dispatcher.setFallback([this](const osc::MessageView&, osc::net::TimeTag, const osc::net::Origin&) {
            events.push_back(fallbackEvent);
            return true;
        });
        dispatcher.setBundleHandlers(
            [this](osc::net::TimeTag, const osc::net::Origin&) { events.push_back(beginEvent); },
            [this](const osc::net::Origin&) { events.push_back(endEvent); });
    }
};

// Patterns above 256 bytes use the library's own matcher, so for them the comparison covers
// filters, order and fallback, not the matching itself.
bool reaches(std::string_view pattern, int handler) {
    return pattern.size() <= 256 ? reference::matches(pattern, registered[handler].address)
                                 : osc::net::matches(pattern, registered[handler].address);
}

void predict(const osc::PacketView& element, std::vector<int>& events) {
    if (const auto* message = std::get_if<osc::MessageView>(&element)) {
        bool handled = false;
        for (int i = 0; i < static_cast<int>(std::size(registered)); ++i) {
            const auto* tags = registered[i].typeTags;
            if (reaches(message->address(), i) && (tags == nullptr || message->typeTags() == tags)) {
                events.push_back(i);
                // An accepting handler doesn't end the loop: "/a" with tag i gives 0, 1, and no
                // fallback since both accept.
                handled = handled || !declines(i);
            }
        }
        if (!handled) {
            events.push_back(fallbackEvent);
        }
        return;
    }
    // An empty bundle still gives -2, -3, and a nested one puts its own pair inside the outer
    // pair.
    events.push_back(beginEvent);
    for (const auto& inner : std::get<osc::BundleView>(element)) {
        predict(inner, events);
    }
    events.push_back(endEvent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    fixture.events.clear();
    const std::span<const std::uint8_t> packet(data, size);
    const auto done = fixture.dispatcher.dispatch(packet);
    const auto read = osc::readPacket(packet);
    if (done.ok() != read.ok()) {
        fuzzing::fail("dispatch and the reader disagree on whether the packet reads");
    }
    if (!read.ok()) {
        // A malformed element late in a bundle must stop the earlier ones too, so not even a begin
        // event may be recorded.
        if (!fixture.events.empty()) {
            fuzzing::fail("a packet that does not read reached a handler");
        }
        return 0;
    }
    std::vector<int> expected;
    predict(*read, expected);
    if (fixture.events != expected) {
        std::string text = "calls differ: got";
        for (const int event : fixture.events) {
            text += " " + std::to_string(event);
        }
        text += ", expected";
        for (const int event : expected) {
            text += " " + std::to_string(event);
        }
        fuzzing::fail(text);
    }
    return 0;
}
