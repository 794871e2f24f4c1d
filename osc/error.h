// The one failure shape of the library: an Error (what is wrong and where)
// and Result, which holds either a call's value or its Error.
//
// Thread safety: Error and Result are plain values; distinct objects may be
// used from any threads at once, and one object may be read (never written)
// from several threads at once. describe() may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "osc/export.h"

namespace osc {
inline namespace v0_3 {

/// What went wrong. Each code names the calls that can give it.
enum class ErrorCode : std::uint8_t {
    bufferTooSmall,  ///< the caller's buffer cannot hold what is to be written (Error::Needed says what
                     ///< would)
    argumentCountMismatch,  ///< given by no call since 0.3 (the removed MessageWriter gave it); kept so
                            ///< that the codes after it keep their values
    blobTooLarge,           ///< blob data of 2^31 bytes or more, which no blob size field can describe
    // Reading packets.
    truncated,                  ///< an atom, a header or a size field runs past the end of the bytes
    unterminatedString,         ///< an OSC-string without its zero byte before the end
    sizePastEnd,                ///< a blob size that reaches past the end of the packet
    nonZeroPadding,             ///< a padding byte that is not zero
    missingTypeTags,            ///< no type-tag string after the address, or one not starting with ","
    unknownTag,                 ///< a type tag that the reader does not know
    unbalancedArray,            ///< a "]" without its "[", or a "[" never closed
    trailingBytes,              ///< bytes after the data that the type tags call for
    elementSizeNotMultipleOf4,  ///< a bundle element size that is not a multiple of 4
    elementSizePastEnd,         ///< a bundle element size that reaches past the end of the bundle
    nestingTooDeep,             ///< bundles nested deeper than the caller allows
    // Stream framing.
    badEscape,          ///< SLIP: an escape byte followed by neither ESC_END nor ESC_ESC
    unterminatedFrame,  ///< SLIP: the input ended inside a frame
    packetTooLarge,     ///< a packet longer than the caller allows, or than a size field can describe
    // The packet writer and the reader's strict option.
    outOfOrder,   ///< a packet writer call where it does not belong, such as an argument outside a message
    tagMismatch,  ///< a value whose data is not what its type tag calls for, or a tag the writer does not
                  ///< know
    addressWithoutSlash,  ///< an address that does not begin with "/", refused on request
};

/// The error of a call that failed.
///
/// `Offset` is always the byte where the fault is: in bytes that are read,
/// the offset of the faulty byte, atom or field from the start of what was
/// given (of the stream, for the stream decoders); in a buffer that is
/// written, the offset at which the output stopped fitting or the faulty
/// field would have gone. Each call's contract says which. `Needed` is the
/// total number of bytes the output would have taken, given with
/// bufferTooSmall where the call knows it, and 0 otherwise.
struct Error {
    ErrorCode Code;          ///< what is wrong
    std::size_t Offset;      ///< the byte where the fault is
    std::size_t Needed = 0;  ///< with bufferTooSmall, the size the output needed; else 0
    /// Equal when all three fields are.
    friend bool operator==(const Error&, const Error&) = default;
};

/// A short English text for the code, without a line feed.
VANTREL_OSC_API std::string_view describe(ErrorCode code) noexcept;

/// The value of a call that succeeded, or the error of one that failed.
/// `E` is the error type: osc::Error in this library; other libraries of
/// the project use their own.
///
/// Nothing in it throws: value() and error() are unchecked, so ask ok() (or
/// test the result as a bool) first.
template <class T, class E = Error>
class Result {
  public:
    /// A result holding `value`.
    Result(T value) : held_(std::move(value)) {}  // NOLINT: a value converts implicitly, like std::expected
    /// A result holding `error`.
    Result(E error) : held_(std::move(error)) {}  // NOLINT

    /// Whether the call succeeded and value() holds its value.
    [[nodiscard]] bool ok() const noexcept { return held_.index() == 0; }
    /// ok().
    explicit operator bool() const noexcept { return ok(); }

    /// The value; only when ok().
    [[nodiscard]] const T& value() const& { return *std::get_if<0>(&held_); }
    /// The value; only when ok().
    [[nodiscard]] T& value() & { return *std::get_if<0>(&held_); }
    /// The value; only when ok().
    const T& operator*() const& { return value(); }
    /// The value's members; only when ok().
    const T* operator->() const { return &value(); }

    /// The error; only when not ok().
    [[nodiscard]] const E& error() const { return *std::get_if<1>(&held_); }

  private:
    std::variant<T, E> held_;
};

}  // namespace v0_3
}  // namespace osc
