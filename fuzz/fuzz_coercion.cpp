// Coercing handlers on any message the reader accepts: the first input byte
// picks, tag by tag, what a handler asks for in place of each tag of the
// message (the tag itself, or another of its family, or one outside it).
// The handler is called exactly when every tag coerces and every value has
// a form in its type, and what it sees is, argument by argument,
// coerceArgument() of the message's own: the converted message is written
// well enough to read back value for value.
#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "fuzz/finding.h"
#include "oscnet/coercion.h"
#include "oscnet/dispatch.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::keepReportChannel();
    return 0;
}

namespace {

// What a handler asks for at a tag, by two bits of the choice.
char askedFor(char tag, unsigned choice) {
    static constexpr std::string_view numbers = "ihfd";
    switch (choice & 3) {
        case 0:
            return tag;
        case 1:
            return numbers[(choice >> 2) & 3];
        case 2:
            return tag == 's' ? 'S' : tag == 'S' ? 's' : 'f';
        default:
            return "TFs"[(choice >> 2) % 3];
    }
}

bool sameArgument(const osc::ArgumentView& a, const osc::ArgumentView& b) {
    if (a.Tag != b.Tag || a.Value.index() != b.Value.index()) {
        return false;
    }
    if (const auto* f = std::get_if<float>(&a.Value)) {
        return std::bit_cast<std::uint32_t>(*f) == std::bit_cast<std::uint32_t>(std::get<float>(b.Value));
    }
    if (const auto* d = std::get_if<double>(&a.Value)) {
        return std::bit_cast<std::uint64_t>(*d) == std::bit_cast<std::uint64_t>(std::get<double>(b.Value));
    }
    if (const auto* blob = std::get_if<std::span<const std::uint8_t>>(&a.Value)) {
        const auto other = std::get<std::span<const std::uint8_t>>(b.Value);
        return std::equal(blob->begin(), blob->end(), other.begin(), other.end());
    }
    return std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) {
                return true;
            } else {
                return value == std::get<T>(b.Value);
            }
        },
        a.Value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    std::uint64_t choices = 0;
    for (std::size_t i = 0; i < 8 && i + 1 < size; ++i) {
        choices = choices << 8 | data[i];
    }
    const auto bytes = std::span(data + 1, size - 1);
    const auto read = osc::readPacket(bytes);
    if (!read || !std::holds_alternative<osc::MessageView>(*read)) {
        return 0;
    }
    const auto& message = std::get<osc::MessageView>(*read);
    std::string asked;
    for (std::size_t i = 0; i < message.typeTags().size(); ++i) {
        asked += askedFor(message.typeTags()[i], static_cast<unsigned>(choices >> ((i * 4) % 60)));
    }
    bool expected = osc::net::coercible(message.typeTags(), asked);
    if (expected) {
        auto to = asked.begin();
        for (const auto argument : message) {
            expected = expected && osc::net::coerceArgument(argument, *to++).has_value();
        }
    }
    osc::net::Dispatcher dispatcher(bytes.size());
    bool called = false;
    dispatcher.add(
        message.address(), asked, osc::net::Dispatcher::Coercion::on,
        [&](const osc::MessageView& seen, osc::net::TimeTag, const osc::net::Origin&) {
            called = true;
            if (seen.typeTags() != asked || seen.address() != message.address()) {
                fuzzing::fail("the handler saw other tags or another address");
            }
            auto original = message.begin();
            auto to = asked.begin();
            for (const auto argument : seen) {
                const auto converted = osc::net::coerceArgument(*original++, *to++);
                if (!converted || !sameArgument(argument, *converted)) {
                    fuzzing::fail(std::string("argument of tag ") + argument.Tag + " reads back otherwise");
                }
            }
            return true;
        });
    (void)dispatcher.dispatch(message, osc::net::TimeTag::immediately());
    // The address is matched as a pattern against itself: one with pattern
    // bytes may miss its own registration, so only a plain address decides.
    const bool plain = message.address().find_first_of("*?[{") == std::string_view::npos;
    if (plain && called != expected) {
        fuzzing::fail(expected ? "a message that coerces missed its handler"
                               : "a message that does not coerce was taken");
    }
    return 0;
}
