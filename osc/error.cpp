/*
 * Turns an ErrorCode into fixed English text through one switch. Each text is a string literal, so
 * the returned view stays valid for the whole run and nothing is allocated.
 */
#include "osc/error.h"

namespace osc {
inline namespace v0_3 {

std::string_view describe(ErrorCode code) noexcept {
    // Without a default label, compilers that check enum switches can warn when a new code has no
    // case here.
    switch (code) {
        case ErrorCode::bufferTooSmall:
            return "buffer too small";
        case ErrorCode::argumentCountMismatch:
            return "argument count differs from the count the message was opened with";
        case ErrorCode::blobTooLarge:
            return "blob of 2^31 bytes or more";
        case ErrorCode::truncated:
            return "truncated";
        case ErrorCode::unterminatedString:
            return "string without its terminating zero byte";
        case ErrorCode::sizePastEnd:
            return "blob size past the end of the packet";
        case ErrorCode::nonZeroPadding:
            return "non-zero padding byte";
        case ErrorCode::missingTypeTags:
            return "type tags missing or not starting with \",\"";
        case ErrorCode::unknownTag:
            return "unknown type tag";
        case ErrorCode::unbalancedArray:
            return "unbalanced array brackets";
        case ErrorCode::trailingBytes:
            return "bytes after the last argument";
        case ErrorCode::elementSizeNotMultipleOf4:
            return "bundle element size not a multiple of 4";
        case ErrorCode::elementSizePastEnd:
            return "bundle element size past the end of the bundle";
        case ErrorCode::nestingTooDeep:
            return "bundles nested too deep";
        case ErrorCode::badEscape:
            return "SLIP escape byte followed by neither ESC_END nor ESC_ESC";
        case ErrorCode::unterminatedFrame:
            return "SLIP frame still open at the end of the input";
        // Shared by both decoders, when a packet exceeds their buffer, and by writeSizePrefix for
        // sizes above 2^32 - 1, so the text names no limit.
        case ErrorCode::packetTooLarge:
            return "packet larger than allowed";
        case ErrorCode::outOfOrder:
            return "packet writer call out of order";
        case ErrorCode::tagMismatch:
            return "value data not of its type tag";
        case ErrorCode::addressWithoutSlash:
            return "address not beginning with \"/\"";
    }
    // Reached only by a value outside the enumerators, which run from 0 to 19:
    // static_cast<ErrorCode>(20) matches no case and ends here instead of running off the
    // function's end.
    return "unknown error";
}

}  // namespace v0_3
}  // namespace osc
