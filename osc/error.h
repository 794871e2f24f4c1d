/// \file
/// The one error value of the library: what is wrong and where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "osc/export.h"

namespace osc {

/// What went wrong: the kind of an Error.
enum class ErrorCode : std::uint8_t {
    bufferTooSmall,         ///< the caller's buffer cannot hold what is to be written
    argumentCountMismatch,  ///< a message writer got more or fewer arguments than it was opened for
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
    packetTooLarge,     ///< a packet longer than the caller allows, or than a size prefix can describe
};

/// What went wrong and where, as every call that can fail gives it.
/// Thread safety: a plain value.
struct Error {
    ErrorCode code;      ///< what went wrong
    std::size_t offset;  ///< the byte offset where the fault was found
    /// Equal when the code and the offset are.
    friend bool operator==(const Error&, const Error&) = default;
};

/// A short English text for the code, without a line feed.
/// Thread safety: may run in any number of threads at once.
VANTREL_OSC_API std::string_view describe(ErrorCode code) noexcept;

}  // namespace osc
