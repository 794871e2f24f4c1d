/*
 * Writes text to a descriptor and turns arbitrary bytes into a quoted, readable form for messages.
 * Quoting walks the text from the front: each step decodes one UTF-8 character, then copies it,
 * puts a backslash before it or replaces it with an escape, and drops the bytes it used. Bytes
 * that do not decode are escaped singly, so every step shortens the text and the walk ends on any
 * input.
 */
#include "cmd/vantrel/output.h"

#include <cstdint>

#include "oscnet/descriptor.h"

namespace vantrel {

void writeOut(int fd, std::string_view text) {
    static_cast<void>(osc::net::writeAll(fd, text));
}

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// One decoded character: its code point and how many bytes it took, or a
// length of 0 when the bytes at the front are not valid UTF-8.
struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

// Needs at least one byte, since the lead byte is read unchecked; quote calls it only while text
// remains. The lead byte gives the length, the payload bits and the smallest code point that
// length may carry.
Decoded decodeUtf8(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t codePoint = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
        return {0, 0};
    }
    // Keeps the loop below from reading past the end when a sequence is cut short.
    if (text.size() < length) {
        return {0, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return {0, 0};
        }
        // Each continuation byte adds six bits: for C2 A0 the lead leaves 0x02, and 0x02 << 6 |
        // 0x20 gives 0xA0.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    // The lower bound refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes
    // must reach.
    if (codePoint < smallest || codePoint > 0x10FFFF || surrogate) {
        return {0, 0};
    }
    return {codePoint, length};
}

// Invisible format characters beyond the blocks tested in isPrintable: the
// Arabic, Syriac, Kaithi, hieroglyph, shorthand, musical and tag controls.
bool isOtherFormatCharacter(char32_t c) {
    return (c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F || c == 0x0890 ||
           c == 0x0891 || c == 0x08E2 || c == 0x110BD || c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) ||
           (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE00FF);
}

// Characters that would not show as themselves: controls, separators other
// than the plain space, invisible format characters, private use,
// non-characters, and the planes that hold no characters at all.
bool isPrintable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) {
        return false;
    }
    if ((c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F)) {
        return false;
    }
    if (c == 0x1680 || c == 0x180E || c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) {
        return false;
    }
    // The mask ignores the plane, so it catches the last two code points of every plane, such as
    // U+FFFE and U+1FFFF.
    if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF) || (c >= 0xE000 && c <= 0xF8FF)) {
        return false;
    }
    // The two upper bounds leave U+E0100 to U+E01EF, the variation selectors, printable.
    if (isOtherFormatCharacter(c) || (c >= 0x323B0 && c < 0xE0100) || c >= 0xE01F0) {
        return false;
    }
    return true;
}

// Writes exactly `digits` digits, highest first, with leading zeros: 0x7 in two digits gives 07.
// Higher bits of a larger value would be dropped, so callers pick a width that fits.
void appendHex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += hexDigits[(value >> shift) & 0xF];
    }
}

void appendEscaped(std::string& out, char32_t c) {
    switch (c) {
        case '\a':
            out += "\\a";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '\v':
            out += "\\v";
            return;
        default:
            break;
    }
    if (c < 0x80) {
        out += "\\x";
        appendHex(out, c, 2);
    } else if (c <= 0xFFFF) {
        out += "\\u";
        appendHex(out, c, 4);
    } else {
        out += "\\U";
        appendHex(out, c, 8);
    }
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    while (!text.empty()) {
        const Decoded decoded = decodeUtf8(text);
        if (decoded.length == 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[0]), 2);
            // Skips one byte, not the length the lead announced, so valid text right after it
            // survives: E2 41 becomes \xe2 followed by A.
            text.remove_prefix(1);
            continue;
        }
        const char32_t c = decoded.codePoint;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (isPrintable(c)) {
            out.append(text.substr(0, decoded.length));
        } else {
            appendEscaped(out, c);
        }
        text.remove_prefix(decoded.length);
    }
    out += '"';
    return out;
}

}  // namespace vantrel
