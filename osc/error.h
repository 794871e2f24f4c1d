// The one error value of the library: what is wrong and where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "osc/export.h"

namespace osc {

enum class ErrorCode : std::uint8_t {
    bufferTooSmall,         // the caller's buffer cannot hold what is to be written
    argumentCountMismatch,  // a message writer got more or fewer arguments than it was opened for
    blobTooLarge,           // blob data of 2^31 bytes or more, which no blob size field can describe
};

struct Error {
    ErrorCode code;
    std::size_t offset;  // the byte offset where the fault was found
    friend bool operator==(const Error&, const Error&) = default;
};

// A short English text for the code, without a line feed.
VANTREL_OSC_API std::string_view describe(ErrorCode code) noexcept;

}  // namespace osc
