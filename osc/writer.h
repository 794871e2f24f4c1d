/// \file
/// Writing one OSC message straight from values into the caller's buffer,
/// with no OSCMessage, no allocation and no exception: for code that must not
/// allocate, such as an audio thread.
///
/// \code
///   std::uint8_t buffer[256];
///   osc::MessageWriter writer(buffer);
///   writer.openMessage("/mixer/fader1", 1).float32(0.75f);
///   const std::span<std::uint8_t> packet = writer.closeMessage();
///   if (const auto error = writer.error()) { ... }
/// \endcode
///
/// openMessage reserves the type-tag string for the announced number of
/// arguments; each argument call then writes its tag letter and its atom in
/// one pass, after checking that the atom fits. The first fault (an atom that
/// does not fit, an argument more or fewer than announced, a blob too large
/// for its size field) is kept as the writer's error: every later call does
/// nothing and closeMessage returns an empty span. Nothing is ever written
/// past the end of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "osc/error.h"
#include "osc/export.h"
#include "osc/types.h"

namespace osc {

/// Writes one message at a time into the caller's buffer, as the file's
/// description shows.
///
/// Thread safety: one writer from one thread at a time; distinct writers
/// into distinct buffers may run in distinct threads.
class MessageWriter {
  public:
    /// A writer into `out`, which must outlive it.
    explicit MessageWriter(std::span<std::uint8_t> out) noexcept : buffer_(out) {}

    /// Starts a message at the front of the buffer, forgetting any earlier
    /// one and its error.
    VANTREL_OSC_API MessageWriter& openMessage(std::string_view address, std::size_t argumentCount) noexcept;

    /// @name Arguments
    /// Each call appends one argument, its tag letter (beside the call) and
    /// its atom, and gives the writer for the next call; after a fault it
    /// does nothing.
    /// @{
    VANTREL_OSC_API MessageWriter& int32(std::int32_t value) noexcept;                 ///< "i"
    VANTREL_OSC_API MessageWriter& int64(std::int64_t value) noexcept;                 ///< "h"
    VANTREL_OSC_API MessageWriter& float32(float value) noexcept;                      ///< "f"
    VANTREL_OSC_API MessageWriter& float64(double value) noexcept;                     ///< "d"
    VANTREL_OSC_API MessageWriter& string(std::string_view text) noexcept;             ///< "s"
    VANTREL_OSC_API MessageWriter& blob(std::span<const std::uint8_t> data) noexcept;  ///< "b"
    VANTREL_OSC_API MessageWriter& color(OSCColor value) noexcept;                     ///< "r"
    VANTREL_OSC_API MessageWriter& boolean(bool value) noexcept;                       ///< "T" or "F"
    VANTREL_OSC_API MessageWriter& nil() noexcept;                                     ///< "N"
    VANTREL_OSC_API MessageWriter& impulse() noexcept;                                 ///< "I"
    /// @}

    /// The finished packet, at the front of the buffer; empty after a fault.
    VANTREL_OSC_API std::span<std::uint8_t> closeMessage() noexcept;

    /// The first fault since openMessage, with the offset in the packet where
    /// the atom or the tag that caused it would have gone.
    std::optional<Error> error() const noexcept { return error_; }

  private:
    // Room for the next argument's tag and `atomSize` bytes of data; on a
    // fault, records it and gives null.
    std::uint8_t* claim(char letter, std::size_t atomSize) noexcept;
    void fail(ErrorCode code, std::size_t offset) noexcept;
    std::size_t offsetOf(const std::uint8_t* at) const noexcept;

    std::span<std::uint8_t> buffer_;
    std::uint8_t* nextTag_ = nullptr;  // where the next argument's letter goes
    std::uint8_t* tagsEnd_ = nullptr;  // just past the last announced letter
    std::uint8_t* at_ = nullptr;       // where the next atom goes
    std::optional<Error> error_;
};

}  // namespace osc
