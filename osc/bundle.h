// OSC bundles: a time tag and an ordered list of elements, each a message or
// a bundle, encoded as OSC 1.0 lays them out: the OSC-string "#bundle", the
// 64-bit time tag, then every element as its 32-bit big-endian size and its
// bytes.
//
// Self-contained: this header brings packetSize and encodeInto of a single
// message (osc/message.h) too.
//
// Thread safety: a Bundle is a plain value; the calls read it and write only
// `out` and the sink, so several may run at once on the same bundle, none
// while it is being changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "osc/diagnostics.h"
#include "osc/error.h"
#include "osc/export.h"
#include "osc/message.h"
#include "osc/timetag.h"
#include "osc/types.h"

namespace osc {
inline namespace v0_3 {

struct BundleElement;

/// A bundle: when it is due and its elements in order.
struct Bundle {
    TimeTag Time = TimeTag::immediately();  ///< when the bundle is due
    std::vector<BundleElement> Elements;    ///< its messages and bundles, in order

    /// The bundle's bytes as a new byte list, sized once. Every message in it
    /// is encoded as OSCMessage::ToBytes encodes it, its diagnostic lines on
    /// standard output when each argument is reached, in element order: the
    /// bundle form of the original layer's ToBytes, whose lines it keeps. An
    /// element of 2^32 bytes or more gives an empty list.
    [[nodiscard]] VANTREL_OSC_API Bytes ToBytes() const;
};

/// One element of a bundle: a message or a nested bundle.
///
/// Content left valueless (an emplace into it threw and the caller caught
/// the exception) is written as nothing: every encoder leaves the element
/// out, its size field included, and packetSize counts it as nothing.
struct BundleElement {
    std::variant<OSCMessage, Bundle> Content;  ///< the message or the bundle

    /// An element holding `message`.
    BundleElement(OSCMessage message) : Content(std::move(message)) {}  // NOLINT: an element is what it holds
    /// An element holding `bundle`.
    BundleElement(Bundle bundle) : Content(std::move(bundle)) {}  // NOLINT
};

/// Deprecated: the 0.1 name of Bundle; removed in the next release.
using OSCBundle [[deprecated("use osc::Bundle")]] = Bundle;

/// The exact size of the bundle's bytes. No diagnostic line is written.
/// Never throws, also for valueless elements, which take no room.
VANTREL_OSC_API std::size_t packetSize(const Bundle& bundle) noexcept;

/// Writes the bundle at the front of `out` and returns the written part, the
/// bytes of bundle.ToBytes(); diagnostic lines are discarded. Every element
/// is sized once. The errors, with nothing written:
/// - packetTooLarge: an element of 2^32 bytes or more, which no element size
///   can describe (Offset: that top-level element's size field);
/// - bufferTooSmall: `out` is shorter than the bundle (Offset: out.size(),
///   where the output stopped fitting; Needed: the bundle's size).
/// Never allocates and never throws; a valueless element is left out (see
/// BundleElement).
VANTREL_OSC_API Result<std::span<std::uint8_t>> encodeInto(const Bundle& bundle,
                                                           std::span<std::uint8_t> out) noexcept;
/// As above, with each diagnostic line given to `sink` when its argument is
/// reached, in element order; no line goes to the sink on an error. Throws
/// only what the sink throws.
VANTREL_OSC_API Result<std::span<std::uint8_t>> encodeInto(const Bundle& bundle, DiagnosticSink sink,
                                                           std::span<std::uint8_t> out);

}  // namespace v0_3
}  // namespace osc
