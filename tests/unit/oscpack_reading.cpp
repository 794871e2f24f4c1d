// oscpack's reading of a packet, in a unit of its own: oscpack declares its
// types in namespace osc too (osc::TimeTag among them), so its headers and
// this library's cannot meet in one translation unit.
#include "unit/oscpack_reading.h"

#include <oscpack/osc/OscReceivedElements.h>

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace testing_support {
namespace {

// The text at `text`, or the mark when it does not end before `end`.
std::string boundedText(const char* text, const char* end) {
    const auto room = static_cast<std::size_t>(end - text);
    const auto length = ::strnlen(text, room);
    return length == room ? std::string(pastTheEnd) : std::string(text, length);
}

std::string oscpackWord(const osc::ReceivedMessageArgument& arg, const char* end) {
    const std::string tag(1, arg.TypeTag());
    switch (arg.TypeTag()) {
        case 'i':
            return tag + ":" + format("%" PRId32, arg.AsInt32());
        case 'h':
            return tag + ":" + format("%" PRId64, static_cast<std::int64_t>(arg.AsInt64()));
        case 'f':
            return tag + ":" + format("%08" PRIx32, std::bit_cast<std::uint32_t>(arg.AsFloat()));
        case 'd':
            return tag + ":" + format("%016" PRIx64, std::bit_cast<std::uint64_t>(arg.AsDouble()));
        case 's':
        case 'S': {
            return tag + ":" + boundedText(arg.TypeTag() == 's' ? arg.AsString() : arg.AsSymbol(), end);
        }
        case 'b': {
            const void* data = nullptr;
            osc::osc_bundle_element_size_t size = 0;
            arg.AsBlob(data, size);
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            if (size < 0 || reinterpret_cast<const char*>(bytes) + size > end) {
                return tag + ":" + pastTheEnd;
            }
            return tag + ":" + hexWord({bytes, static_cast<std::size_t>(size)});
        }
        case 'r':
            return tag + ":" + format("%08" PRIx32, static_cast<std::uint32_t>(arg.AsRgbaColor()));
        case 'c':
            return tag + ":" + format("%02x", static_cast<unsigned char>(arg.AsChar()));
        case 't':
            return tag + ":" + format("%016" PRIx64, static_cast<std::uint64_t>(arg.AsTimeTag()));
        case 'm':
            return tag + ":" + format("%08" PRIx32, static_cast<std::uint32_t>(arg.AsMidiMessage()));
        default:
            return tag;
    }
}

std::string oscpackText(const osc::ReceivedMessage& message, const char* end) {
    std::string text = boundedText(message.AddressPattern(), end) + " ,";
    // oscpack gives no type tags for a message that has none.
    text += message.TypeTags() != nullptr ? message.TypeTags() : "";
    for (auto arg = message.ArgumentsBegin(); arg != message.ArgumentsEnd(); ++arg) {
        text += " " + oscpackWord(*arg, end);
    }
    return text;
}

std::string oscpackText(const osc::ReceivedBundle& bundle, const char* end) {
    std::string text =
        "#bundle " + format("%016" PRIx64, static_cast<std::uint64_t>(bundle.TimeTag())) + " [";
    for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element) {
        text += " " +
                (element->IsBundle() ? oscpackText(osc::ReceivedBundle(*element), end)
                                     : oscpackText(osc::ReceivedMessage(*element), end)) +
                " ;";
    }
    return text + " ]";
}

// What oscpack makes of the packet, every value read, or nothing when it
// refuses it (by any exception on the way).
}  // namespace

std::optional<std::string> readWithOscpack(std::span<const std::uint8_t> packet) {
    try {
        const osc::ReceivedPacket received(reinterpret_cast<const char*>(packet.data()),
                                           static_cast<osc::osc_bundle_element_size_t>(packet.size()));
        const char* end = reinterpret_cast<const char*>(packet.data() + packet.size());
        return received.IsBundle() ? oscpackText(osc::ReceivedBundle(received), end)
                                   : oscpackText(osc::ReceivedMessage(received), end);
    } catch (const osc::Exception&) {
        return std::nullopt;
    }
}

}  // namespace testing_support
