// Encoding a whole OSC message (the records of osc/types.h) into the
// caller's buffer.
//
// Thread safety: the calls read the message and write only `out` and the
// sink; several may run at once on the same message, none while the
// message is being changed. A MeasuredMessage is a value that may be shared
// between threads while its message is unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "osc/diagnostics.h"
#include "osc/error.h"
#include "osc/export.h"
#include "osc/types.h"

namespace osc {
inline namespace v0_3 {

/// The exact size of the packet of `message`, as ToBytes and encodeInto make
/// it. No diagnostic line is written.
VANTREL_OSC_API std::size_t packetSize(const OSCMessage& message) noexcept;

/// A message whose packet size has been worked out once, for a caller that
/// sizes its buffer before it encodes: encodeInto of it writes without
/// sizing the message again. It refers to `message`, which must outlive it
/// and must not change while it is used.
class MeasuredMessage {
  public:
    /// Measures `message` once.
    VANTREL_OSC_API explicit MeasuredMessage(const OSCMessage& message) noexcept;

    /// The packet's size: packetSize(message()).
    [[nodiscard]] std::size_t packetSize() const noexcept { return packetSize_; }
    /// The message it was made from.
    [[nodiscard]] const OSCMessage& message() const noexcept { return *message_; }

  private:
    const OSCMessage* message_;
    std::size_t packetSize_;
};

/// Writes the packet of `message` at the front of `out` and returns the
/// written part: the same bytes as message.ToBytes(). Diagnostic lines are
/// discarded. When `out` is shorter than the packet, the error is
/// bufferTooSmall (Offset: out.size(), where the output stopped fitting;
/// Needed: the packet's size) and nothing is written. Never allocates and
/// never throws.
VANTREL_OSC_API Result<std::span<std::uint8_t>> encodeInto(const OSCMessage& message,
                                                           std::span<std::uint8_t> out) noexcept;
/// As above, with each diagnostic line given to `sink` when its argument is
/// reached; no line goes to the sink when the packet does not fit. Throws
/// only what the sink throws.
VANTREL_OSC_API Result<std::span<std::uint8_t>> encodeInto(const OSCMessage& message, DiagnosticSink sink,
                                                           std::span<std::uint8_t> out);
/// encodeInto of measured.message(), without sizing it again.
VANTREL_OSC_API Result<std::span<std::uint8_t>> encodeInto(const MeasuredMessage& measured,
                                                           std::span<std::uint8_t> out) noexcept;
/// encodeInto of measured.message() with its lines given to `sink`, without
/// sizing it again.
VANTREL_OSC_API Result<std::span<std::uint8_t>> encodeInto(const MeasuredMessage& measured,
                                                           DiagnosticSink sink, std::span<std::uint8_t> out);

}  // namespace v0_3
}  // namespace osc
