/// \file
/// OSC bundles: a time tag and an ordered list of elements, each a message or
/// a bundle, encoded as OSC 1.0 lays them out: the OSC-string "#bundle", the
/// 64-bit time tag, then every element as its 32-bit big-endian size and its
/// bytes.
///
/// Thread safety: the functions here may run in any number of threads at
/// once; the lines of a shared sink may then interleave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "osc/diagnostics.h"
#include "osc/export.h"
#include "osc/timetag.h"
#include "osc/types.h"

namespace osc {

struct BundleElement;

/// One OSC bundle: a time tag and its elements, in order.
///
/// Thread safety: a plain value; ToBytes may run in any number of threads
/// at once.
struct OSCBundle {
    OSCTimeTag Time = OSCTimeTag::immediately();  ///< when the bundle is due
    std::vector<BundleElement> Elements;          ///< its messages and bundles

    /// The bundle's bytes as a new byte list. Every message in it is encoded
    /// as OSCMessage::ToBytes encodes it, its diagnostic lines on standard
    /// output when each argument is reached, in element order.
    [[nodiscard]] VANTREL_OSC_API Bytes ToBytes() const;
};

/// One element of a bundle: a message or a nested bundle.
/// Thread safety: a plain value.
struct BundleElement {
    std::variant<OSCMessage, OSCBundle> Content;  ///< the message or the bundle

    /// An element that holds `message`.
    BundleElement(OSCMessage message) : Content(std::move(message)) {}  // NOLINT: an element is what it holds
    /// An element that holds `bundle`.
    BundleElement(OSCBundle bundle) : Content(std::move(bundle)) {}  // NOLINT
};

/// The exact size of the bundle's bytes. No diagnostic line is written.
VANTREL_OSC_API std::size_t packetSize(const OSCBundle& bundle);

/// Writes the bundle at the front of `out` and returns the written part, the
/// bytes of bundle.ToBytes(), with the diagnostic lines given to `sink`. When
/// `out` is shorter than packetSize(bundle), nothing is written, no line goes
/// to the sink, and the result is empty (a bundle is never shorter than 16
/// bytes). An element of 2^32 bytes or more, which no element size can
/// describe, gives an empty result too. Never allocates and never throws,
/// unless the sink does.
VANTREL_OSC_API std::span<std::uint8_t> encodeInto(const OSCBundle& bundle, std::span<std::uint8_t> out,
                                                   DiagnosticSink sink = DiagnosticSink::standardOutput());

}  // namespace osc
