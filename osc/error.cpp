#include "osc/error.h"

namespace osc {

std::string_view describe(ErrorCode code) noexcept {
    switch (code) {
        case ErrorCode::bufferTooSmall:
            return "buffer too small";
        case ErrorCode::argumentCountMismatch:
            return "argument count differs from the count the message was opened with";
        case ErrorCode::blobTooLarge:
            return "blob of 2^31 bytes or more";
    }
    return "unknown error";
}

}  // namespace osc
