#include "osc/bundle.h"

#include <cstring>
#include <limits>
#include <optional>

#include "osc/detail/wire.h"
#include "osc/message.h"

namespace osc {
namespace {

constexpr char bundleHeader[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
constexpr std::size_t preambleSize = sizeof bundleHeader + 8;  // the header and the time tag
constexpr std::size_t elementSizeField = 4;

// The bundle's size, or nothing when an element (at any depth) is too large
// for its size field.
std::optional<std::size_t> checkedSize(const OSCBundle& bundle) {
    std::size_t size = preambleSize;
    for (const auto& element : bundle.Elements) {
        std::optional<std::size_t> content;
        if (const auto* message = std::get_if<OSCMessage>(&element.Content)) {
            content = packetSize(*message);
        } else {
            content = checkedSize(std::get<OSCBundle>(element.Content));
        }
        if (!content || *content > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
        size += elementSizeField + *content;
    }
    return size;
}

// Writes the bundle at the front of `out`, which has room for all of it, and
// returns how many bytes it took: each element goes after its size field,
// and the size it took is put in front of it.
std::size_t putBundle(std::span<std::uint8_t> out, const OSCBundle& bundle, DiagnosticSink sink) {
    std::memcpy(out.data(), bundleHeader, sizeof bundleHeader);
    wire::putUint64(out.data() + sizeof bundleHeader, bundle.Time.ntp);
    std::size_t at = preambleSize;
    for (const auto& element : bundle.Elements) {
        const auto room = out.subspan(at + elementSizeField);
        std::size_t size = 0;
        if (const auto* message = std::get_if<OSCMessage>(&element.Content)) {
            size = encodeInto(*message, room, sink).size();
        } else {
            size = putBundle(room, std::get<OSCBundle>(element.Content), sink);
        }
        wire::putUint32(out.data() + at, static_cast<std::uint32_t>(size));
        at += elementSizeField + size;
    }
    return at;
}

}  // namespace

std::size_t packetSize(const OSCBundle& bundle) {
    std::size_t size = preambleSize;
    for (const auto& element : bundle.Elements) {
        size += elementSizeField +
                std::visit([](const auto& content) { return packetSize(content); }, element.Content);
    }
    return size;
}

std::span<std::uint8_t> encodeInto(const OSCBundle& bundle, std::span<std::uint8_t> out,
                                   DiagnosticSink sink) {
    const auto size = checkedSize(bundle);
    if (!size || out.size() < *size) {
        return {};
    }
    putBundle(out, bundle, sink);
    return out.first(*size);
}

Bytes OSCBundle::ToBytes() const {
    Bytes bytes(packetSize(*this));
    if (encodeInto(*this, bytes).empty()) {
        return {};
    }
    return bytes;
}

}  // namespace osc
