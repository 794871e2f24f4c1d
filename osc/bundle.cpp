#include "osc/bundle.h"

#include <limits>

#include "osc/detail/wire.h"
#include "osc/message.h"

namespace osc {
namespace {

constexpr std::size_t preambleSize = wire::bundlePreambleSize;
constexpr std::size_t elementSizeField = 4;

// The bundle's size, and whether every element (at any depth) fits its
// 32-bit size field.
struct BundleSize {
    std::size_t bytes;
    bool fits;
};

BundleSize sizeOf(const OSCBundle& bundle) {
    BundleSize size{preambleSize, true};
    for (const auto& element : bundle.Elements) {
        BundleSize content{0, true};
        if (const auto* message = std::get_if<OSCMessage>(&element.Content)) {
            content.bytes = packetSize(*message);
        } else {
            content = sizeOf(std::get<OSCBundle>(element.Content));
        }
        size.fits = size.fits && content.fits && content.bytes <= std::numeric_limits<std::uint32_t>::max();
        size.bytes += elementSizeField + content.bytes;
    }
    return size;
}

// Writes the bundle at the front of `out`, which has room for all of it, and
// returns how many bytes it took: each element goes after its size field,
// and the size it took is put in front of it.
std::size_t putBundle(std::span<std::uint8_t> out, const OSCBundle& bundle, DiagnosticSink sink) {
    wire::putBytes(out.data(), wire::bytesOf(wire::bundleHeader));
    wire::putUint64(out.data() + wire::bundleHeader.size(), bundle.Time.ntp);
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
    return sizeOf(bundle).bytes;
}

std::span<std::uint8_t> encodeInto(const OSCBundle& bundle, std::span<std::uint8_t> out,
                                   DiagnosticSink sink) {
    const BundleSize size = sizeOf(bundle);
    if (!size.fits || out.size() < size.bytes) {
        return {};
    }
    putBundle(out, bundle, sink);
    return out.first(size.bytes);
}

Bytes OSCBundle::ToBytes() const {
    Bytes bytes(packetSize(*this));
    if (encodeInto(*this, bytes).empty()) {
        return {};
    }
    return bytes;
}

}  // namespace osc
