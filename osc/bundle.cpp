#include "osc/bundle.h"

#include <limits>
#include <optional>

#include "osc/detail/layout.h"
#include "osc/detail/wire.h"

namespace osc {
inline namespace v0_3 {
namespace {

constexpr std::size_t preambleSize = wire::bundlePreambleSize;
constexpr std::size_t elementSizeField = 4;
constexpr std::size_t largestElement = std::numeric_limits<std::uint32_t>::max();

// The bundle's size, and the offset of the size field of its first element
// that the field cannot describe. An element holding such an element is too
// large itself, so the top level is where one shows first.
struct BundleSize {
    std::size_t bytes = preambleSize;
    std::optional<std::size_t> oversized;
};

// An element left valueless by an exception caught during its emplace holds
// nothing to write, so it takes no room at all: neither a size field nor
// content. get_if alone is used on the content, since std::get of a valueless
// variant throws, and these passes run under noexcept.
bool holdsNothing(const BundleElement& element) noexcept {
    return element.Content.valueless_by_exception();
}

BundleSize sizeOf(const Bundle& bundle) noexcept {
    BundleSize size;
    for (const auto& element : bundle.Elements) {
        if (holdsNothing(element)) {
            continue;
        }
        const auto* message = std::get_if<OSCMessage>(&element.Content);
        const std::size_t content = message != nullptr ? detail::packetSizeOf(*message)
                                                       : sizeOf(*std::get_if<Bundle>(&element.Content)).bytes;
        if (content > largestElement && !size.oversized) {
            size.oversized = size.bytes;
        }
        size.bytes += elementSizeField + content;
    }
    return size;
}

// Writes the bundle at `out`, which has room for all of it before `limit`,
// the end of the buffer, and returns the end of it. Each element goes after its size field, and the size it
// took is put in front of it, so no element is sized again.
std::uint8_t* putBundle(std::uint8_t* out, const Bundle& bundle, const std::uint8_t* limit,
                        DiagnosticSink sink) {
    std::uint8_t* at = wire::putBytes(out, wire::bytesOf(wire::bundleHeader));
    at = wire::putUint64(at, bundle.Time.Ntp);
    for (const auto& element : bundle.Elements) {
        if (holdsNothing(element)) {
            continue;
        }
        std::uint8_t* const content = at + elementSizeField;
        std::uint8_t* end = nullptr;
        if (const auto* message = std::get_if<OSCMessage>(&element.Content)) {
            end = detail::putPacket(content, *message, limit, sink);
        } else {
            end = putBundle(content, *std::get_if<Bundle>(&element.Content), limit, sink);
        }
        wire::putUint32(at, static_cast<std::uint32_t>(end - content));
        at = end;
    }
    return at;
}

}  // namespace

std::size_t packetSize(const Bundle& bundle) noexcept {
    return sizeOf(bundle).bytes;
}

Result<std::span<std::uint8_t>> encodeInto(const Bundle& bundle, std::span<std::uint8_t> out) noexcept {
    return encodeInto(bundle, DiagnosticSink::discard(), out);
}

Result<std::span<std::uint8_t>> encodeInto(const Bundle& bundle, DiagnosticSink sink,
                                           std::span<std::uint8_t> out) {
    const BundleSize size = sizeOf(bundle);
    if (size.oversized) {
        return Error{ErrorCode::packetTooLarge, *size.oversized};
    }
    if (out.size() < size.bytes) {
        return Error{ErrorCode::bufferTooSmall, out.size(), size.bytes};
    }
    putBundle(out.data(), bundle, out.data() + size.bytes, sink);
    return out.first(size.bytes);
}

Bytes Bundle::ToBytes() const {
    const BundleSize size = sizeOf(*this);
    if (size.oversized) {
        return {};
    }
    Bytes bytes(size.bytes);
    putBundle(bytes.data(), *this, bytes.data() + bytes.size(), DiagnosticSink::standardOutput());
    return bytes;
}

}  // namespace v0_3
}  // namespace osc
