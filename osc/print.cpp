#include "osc/print.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>
#include <type_traits>
#include <variant>

namespace osc {
namespace {

// ---- the reader's argument, read in one place

char tagOf(const Argument& argument) noexcept {
    return argument.tag;
}

// The value under its tag; the reader guarantees the alternative, and
// get_if keeps the call free of exceptions.
template <class T>
T valueOf(const Argument& argument) noexcept {
    return *std::get_if<T>(&argument.value);
}

// ---- small pieces

constexpr char lowerHexDigits[] = "0123456789abcdef";

void appendHexByte(std::uint8_t byte, std::string& out) {
    const char digits[2] = {lowerHexDigits[byte >> 4], lowerHexDigits[byte & 0xf]};
    out.append(digits, 2);
}

void appendHex32(std::uint32_t value, std::string& out) {
    char digits[8];
    for (int i = 7; i >= 0; --i) {
        digits[i] = lowerHexDigits[value & 0xf];
        value >>= 4;
    }
    out.append(digits, 8);
}

template <class Integer>
void appendDecimal(Integer value, std::string& out) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// The bits of a float or double, as an unsigned integer of its width.
template <class Float>
auto bitsOf(Float value) noexcept {
    if constexpr (std::is_same_v<Float, float>) {
        return std::bit_cast<std::uint32_t>(value);
    } else {
        return std::bit_cast<std::uint64_t>(value);
    }
}

template <class Float>
void appendBitsHex(Float value, std::string& out) {
    const auto bits = bitsOf(value);
    if constexpr (sizeof bits == 8) {
        appendHex32(static_cast<std::uint32_t>(bits >> 32), out);
    }
    appendHex32(static_cast<std::uint32_t>(bits), out);
}

// Whether `value` is the NaN that arithmetic and std::from_chars("nan") make,
// of either sign.
template <class Float>
bool isDefaultNan(Float value) noexcept {
    const auto bits = bitsOf(std::fabs(value));
    return bits == bitsOf(std::numeric_limits<Float>::quiet_NaN());
}

// ---- printf's "%f"

// The largest double that "%f" prints: 309 integer digits, sign, point, 6 decimals.
constexpr std::size_t fixedTextMax = 320;

void appendFixedSlow(double value, std::string& out) {
    char text[fixedTextMax];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6).ptr;
    out.append(text, static_cast<std::size_t>(end - text));
}

// "%f" of a float, as glibc prints it: correctly rounded, ties to even.
// A float has 24 significant bits and 10^6 = 2^6 * 15625 needs 14, so the
// product with 10^6 is exact in a double; adding and taking away 2^52 then
// rounds it to an integer, ties to even, while it stays below 2^52. That
// covers every float below 4e9 in a few instructions, where std::to_chars
// with a precision costs hundreds.
void appendFloatFixed(float value, std::string& out) {
    const double magnitude = std::fabs(static_cast<double>(value));
    if (!(magnitude < 4e9)) {  // large, infinite or NaN
        appendFixedSlow(static_cast<double>(value), out);
        return;
    }
    constexpr double twoTo52 = 4503599627370496.0;
    // Stored as a double, so that the sum is rounded to 53 bits even where the
    // compiler keeps it in an x87 register of 64 (i686).
    const volatile double shifted = magnitude * 1e6 + twoTo52;
    const auto millionths = static_cast<std::uint64_t>(shifted - twoTo52);
    char text[24];
    char* at = text + sizeof text;
    auto fraction = static_cast<std::uint32_t>(millionths % 1'000'000);
    for (int i = 0; i < 6; ++i) {
        *--at = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    *--at = '.';
    auto whole = millionths / 1'000'000;
    do {
        *--at = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    if (std::signbit(value)) {
        *--at = '-';
    }
    out.append(at, static_cast<std::size_t>(text + sizeof text - at));
}

// ---- the shortest round trip

template <class Float>
void appendShortest(Float value, std::string& out) {
    char text[40];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, static_cast<std::size_t>(end - text));
}

// ---- oscdump form

void appendOscdumpBlob(std::span<const std::uint8_t> data, std::string& out) {
    out += '[';
    appendDecimal(data.size(), out);
    if (data.size() > 12) {
        out.append(" byte blob]");
        return;
    }
    out.append("b ");
    for (std::size_t i = 0; i < data.size(); ++i) {
        // printf's "%#02x": "00" for zero, else "0x" and the digits without padding.
        if (data[i] == 0) {
            out.append("00");
        } else {
            out.append("0x");
            if (data[i] >= 0x10) {
                out += lowerHexDigits[data[i] >> 4];
            }
            out += lowerHexDigits[data[i] & 0xf];
        }
        if (i + 1 < data.size()) {
            out += ' ';
        }
    }
    out += ']';
}

// "NAME [0x01 0x02 0x03 0x04]"
void appendFourBytes(std::string_view name, const std::uint8_t (&bytes)[4], std::string& out) {
    out.append(name);
    out.append(" [");
    for (int i = 0; i < 4; ++i) {
        out.append("0x");
        appendHexByte(bytes[i], out);
        out += i < 3 ? ' ' : ']';
    }
}

void appendMidi(OSCMidiMessage midi, std::string& out) {
    const std::uint8_t bytes[4] = {midi.port, midi.status, midi.data1, midi.data2};
    appendFourBytes("MIDI", bytes, out);
}

void appendColor(OSCColor color, std::string& out) {
    const std::uint8_t bytes[4] = {color.r, color.g, color.b, color.a};
    appendFourBytes("RGBA", bytes, out);
}

// What the oscdump and exact forms print alike: forms that lose nothing.
// False for the tags whose forms differ.
bool appendCommonArgument(const Argument& argument, std::string& out) {
    switch (tagOf(argument)) {
        case 'i':
            appendDecimal(valueOf<std::int32_t>(argument), out);
            return true;
        case 'h':
            appendDecimal(valueOf<std::int64_t>(argument), out);
            return true;
        case 't':
            appendOscdumpTime(valueOf<OSCTimeTag>(argument), out);
            return true;
        case 'm':
            appendMidi(valueOf<OSCMidiMessage>(argument), out);
            return true;
        case 'r':
            appendColor(valueOf<OSCColor>(argument), out);
            return true;
        case 'T':
            out.append("#T");
            return true;
        case 'F':
            out.append("#F");
            return true;
        case 'N':
            out.append("Nil");
            return true;
        case 'I':
            out.append("Infinitum");
            return true;
        case '[':
        case ']':
            out += tagOf(argument);
            return true;
        default:
            return false;
    }
}

// ---- exact form

// The body of an exact text: printable ASCII stands as it is, but for the
// text's own `quote` and the backslash, which are escaped like every other byte.
void appendExactBytes(std::string_view bytes, char quote, std::string& out) {
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const bool plain =
            byte >= 0x20 && byte < 0x7f && byte != static_cast<unsigned char>(quote) && byte != '\\';
        if (plain) {
            continue;
        }
        out.append(bytes.data() + plainFrom, i - plainFrom);
        plainFrom = i + 1;
        out += '\\';
        switch (byte) {
            case '\n':
                out += 'n';
                break;
            case '\r':
                out += 'r';
                break;
            case '\t':
                out += 't';
                break;
            case '\\':
            case '"':
            case '\'':
                out += static_cast<char>(byte);
                break;
            default:
                out += 'x';
                appendHexByte(byte, out);
                break;
        }
    }
    out.append(bytes.data() + plainFrom, bytes.size() - plainFrom);
}

template <class Float>
void appendExactFloat(Float value, std::string& out) {
    if (std::isnan(value) && !isDefaultNan(value)) {
        out.append("nan(0x");
        appendBitsHex(value, out);
        out += ')';
        return;
    }
    appendShortest(value, out);  // inf, -inf, nan and -nan included
}

void appendExactChar(std::int32_t code, std::string& out) {
    out += '\'';
    if (code >= 0 && code <= 0xff) {
        const char byte = static_cast<char>(code);
        appendExactBytes(std::string_view(&byte, 1), '\'', out);
    } else {
        out.append("\\u{");
        const auto bits = static_cast<std::uint32_t>(code);
        char digits[8];
        const auto end = std::to_chars(digits, digits + sizeof digits, bits, 16).ptr;
        out.append(digits, static_cast<std::size_t>(end - digits));
        out += '}';
    }
    out += '\'';
}

// ---- JSON form

// The length of the UTF-8 sequence that starts `bytes` at `at`, or 0 when
// none does (RFC 3629 table 4: no overlong form, no surrogate, at most
// U+10FFFF).
std::size_t utf8SequenceAt(std::string_view bytes, std::size_t at) noexcept {
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byteAt(at);
    const std::size_t left = bytes.size() - at;
    const auto continuation = [&](std::size_t i) { return i < left && (byteAt(at + i) & 0xc0) == 0x80; };
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        return continuation(1) ? 2 : 0;
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        if (!continuation(1) || !continuation(2)) {
            return 0;
        }
        const unsigned char second = byteAt(at + 1);
        if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f)) {
            return 0;  // overlong, or a surrogate
        }
        return 3;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) {
            return 0;
        }
        const unsigned char second = byteAt(at + 1);
        if ((lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f)) {
            return 0;  // overlong, or above U+10FFFF
        }
        return 4;
    }
    return 0;
}

bool isUtf8(std::string_view bytes) noexcept {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Texts are mostly ASCII: skip it a byte at a time without the table.
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        const auto length = utf8SequenceAt(bytes, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

// Writes the JSON string's body: `"`, `\` and the control bytes escaped;
// with `bytesAsLatin1`, every byte from 0x80 up as \u00HH as well.
void appendJsonBody(std::string_view bytes, bool bytesAsLatin1, std::string& out) {
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const bool plain =
            byte >= 0x20 && byte != '"' && byte != '\\' && byte != 0x7f && (byte < 0x80 || !bytesAsLatin1);
        if (plain) {
            continue;
        }
        out.append(bytes.data() + plainFrom, i - plainFrom);
        plainFrom = i + 1;
        out += '\\';
        switch (byte) {
            case '"':
            case '\\':
                out += static_cast<char>(byte);
                break;
            case '\n':
                out += 'n';
                break;
            case '\r':
                out += 'r';
                break;
            case '\t':
                out += 't';
                break;
            case '\b':
                out += 'b';
                break;
            case '\f':
                out += 'f';
                break;
            default:
                out.append("u00");
                appendHexByte(byte, out);
                break;
        }
    }
    out.append(bytes.data() + plainFrom, bytes.size() - plainFrom);
}

template <class Float>
void appendJsonFloat(Float value, std::string& out) {
    if (std::isnan(value)) {
        out.append("\"NaN\",\"bits\":\"");
        appendBitsHex(value, out);
        out += '"';
    } else if (std::isinf(value)) {
        out.append(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
    } else {
        // A number with neither point nor exponent gets ".0", so that parsers
        // that keep integers apart (Python's json) give a float, and -0 keeps
        // its sign there.
        const auto start = out.size();
        appendShortest(value, out);
        if (out.find_first_of(".e", start) == std::string::npos) {
            out.append(".0");
        }
    }
}

void appendJsonText(std::string_view text, std::string& out) {
    if (!appendJsonString(text, out)) {
        out.append(",\"latin1\":true");
    }
}

void appendJsonExtras(const JsonExtras& extras, std::string& out) {
    if (extras.Time) {
        out.append("\"time\":");
        appendJsonTimeTag(*extras.Time, out);
        out += ',';
    }
    if (!extras.Sender.empty()) {
        out.append("\"sender\":");
        appendJsonString(extras.Sender, out);
        out += ',';
    }
    if (!extras.Protocol.empty()) {
        out.append("\"protocol\":");
        appendJsonString(extras.Protocol, out);
        out += ',';
    }
}

void appendJsonBundle(const BundleView& bundle, const JsonExtras& extras, std::string& out) {
    out += '{';
    appendJsonExtras(extras, out);
    out.append("\"bundle\":");
    appendJsonTimeTag(bundle.time(), out);
    out.append(",\"elements\":[");
    bool first = true;
    for (const auto& element : bundle) {
        if (!first) {
            out += ',';
        }
        first = false;
        appendJsonPacket(element, JsonExtras{}, out);
    }
    out.append("]}");
}

void appendOscdumpPacketAt(const PacketView& packet, std::optional<OSCTimeTag> innermostBundle,
                           OSCTimeTag arrival, std::string& out) {
    if (const auto* message = std::get_if<MessageView>(&packet)) {
        appendOscdumpLine(oscdumpTime(innermostBundle, arrival), *message, out);
        return;
    }
    const auto& bundle = *std::get_if<BundleView>(&packet);
    for (const auto& element : bundle) {
        appendOscdumpPacketAt(element, bundle.time(), arrival, out);
    }
}

}  // namespace

// ---- oscdump form

void appendOscdumpTime(OSCTimeTag time, std::string& out) {
    char text[17];
    std::uint64_t bits = time.ntp;
    for (int i = 16; i >= 0; --i) {
        if (i == 8) {
            text[i] = '.';
            continue;
        }
        text[i] = lowerHexDigits[bits & 0xf];
        bits >>= 4;
    }
    out.append(text, sizeof text);
}

void appendOscdumpArgument(const Argument& argument, std::string& out) {
    if (appendCommonArgument(argument, out)) {
        return;
    }
    switch (tagOf(argument)) {
        case 'f':
            appendFloatFixed(valueOf<float>(argument), out);
            break;
        case 'd':
            appendFixedSlow(valueOf<double>(argument), out);
            break;
        case 's':
            out += '"';
            out.append(valueOf<std::string_view>(argument));
            out += '"';
            break;
        case 'S':  // oscdump opens the quote of a symbol and never closes it
            out += '\'';
            out.append(valueOf<std::string_view>(argument));
            break;
        case 'c':  // printf's "%c" of the code cast to char: its low byte
            out += '\'';
            out += static_cast<char>(valueOf<std::int32_t>(argument));
            out += '\'';
            break;
        case 'b':
            appendOscdumpBlob(valueOf<std::span<const std::uint8_t>>(argument), out);
            break;
        default:
            break;
    }
}

void appendOscdumpMessage(const MessageView& message, std::string& out) {
    out.append(message.address());
    out += ' ';
    out.append(message.typeTags());
    for (const auto& argument : message) {
        out += ' ';
        appendOscdumpArgument(argument, out);
    }
}

void appendOscdumpLine(OSCTimeTag time, const MessageView& message, std::string& out) {
    appendOscdumpTime(time, out);
    out += ' ';
    appendOscdumpMessage(message, out);
    out += '\n';
}

void appendOscdumpPacket(const PacketView& packet, OSCTimeTag arrival, std::string& out) {
    appendOscdumpPacketAt(packet, std::nullopt, arrival, out);
}

// ---- exact form

void appendExactString(std::string_view bytes, std::string& out) {
    out += '"';
    appendExactBytes(bytes, '"', out);
    out += '"';
}

void appendExactArgument(const Argument& argument, std::string& out) {
    if (appendCommonArgument(argument, out)) {
        return;
    }
    switch (tagOf(argument)) {
        case 'f':
            appendExactFloat(valueOf<float>(argument), out);
            break;
        case 'd':
            appendExactFloat(valueOf<double>(argument), out);
            break;
        case 's':
        case 'S':
            appendExactString(valueOf<std::string_view>(argument), out);
            break;
        case 'c':
            appendExactChar(valueOf<std::int32_t>(argument), out);
            break;
        case 'b': {
            out += '<';
            appendHex(valueOf<std::span<const std::uint8_t>>(argument), out);
            out += '>';
            break;
        }
        default:
            break;
    }
}

void appendExactMessage(const MessageView& message, std::string& out) {
    appendExactString(message.address(), out);
    out += ' ';
    appendExactBytes(message.typeTags(), '"', out);
    for (const auto& argument : message) {
        out += ' ';
        appendExactArgument(argument, out);
    }
}

// ---- JSON form

bool appendJsonString(std::string_view bytes, std::string& out) {
    const bool utf8 = isUtf8(bytes);
    out += '"';
    appendJsonBody(bytes, !utf8, out);
    out += '"';
    return utf8;
}

void appendJsonTimeTag(OSCTimeTag time, std::string& out) {
    out += '"';
    appendOscdumpTime(time, out);
    out += '"';
}

void appendJsonArgument(const Argument& argument, std::string& out) {
    const char tag = tagOf(argument);
    if (tag == '[' || tag == ']') {
        return;
    }
    const char head[] = {'{', '"', 't', 'y', 'p', 'e', '"', ':', '"', tag,
                         '"', ',', '"', 'v', 'a', 'l', 'u', 'e', '"', ':'};
    out.append(head, sizeof head);
    switch (tag) {
        case 'i':
        case 'c':
            appendDecimal(valueOf<std::int32_t>(argument), out);
            break;
        case 'h':
            out += '"';
            appendDecimal(valueOf<std::int64_t>(argument), out);
            out += '"';
            break;
        case 'f':
            appendJsonFloat(valueOf<float>(argument), out);
            break;
        case 'd':
            appendJsonFloat(valueOf<double>(argument), out);
            break;
        case 's':
        case 'S':
            appendJsonText(valueOf<std::string_view>(argument), out);
            break;
        case 'b':
            out += '"';
            appendHex(valueOf<std::span<const std::uint8_t>>(argument), out);
            out += '"';
            break;
        case 't':
            appendJsonTimeTag(valueOf<OSCTimeTag>(argument), out);
            break;
        case 'r': {
            const auto color = valueOf<OSCColor>(argument);
            out.append("{\"r\":");
            appendDecimal(color.r, out);
            out.append(",\"g\":");
            appendDecimal(color.g, out);
            out.append(",\"b\":");
            appendDecimal(color.b, out);
            out.append(",\"a\":");
            appendDecimal(color.a, out);
            out += '}';
            break;
        }
        case 'm': {
            const auto midi = valueOf<OSCMidiMessage>(argument);
            out.append("{\"port\":");
            appendDecimal(midi.port, out);
            out.append(",\"status\":");
            appendDecimal(midi.status, out);
            out.append(",\"data1\":");
            appendDecimal(midi.data1, out);
            out.append(",\"data2\":");
            appendDecimal(midi.data2, out);
            out += '}';
            break;
        }
        case 'T':
            out.append("true");
            break;
        case 'F':
            out.append("false");
            break;
        default:  // N, I
            out.append("null");
            break;
    }
    out += '}';
}

void appendJsonArguments(const MessageView& message, std::string& out) {
    out += '[';
    bool needsComma = false;  // no stack: the brackets say where each array ends
    for (const auto& argument : message) {
        const char tag = tagOf(argument);
        if (tag == ']') {
            out.append("]}");
            needsComma = true;
            continue;
        }
        if (needsComma) {
            out += ',';
        }
        if (tag == '[') {
            out.append("{\"type\":\"[\",\"value\":[");
            needsComma = false;
            continue;
        }
        appendJsonArgument(argument, out);
        needsComma = true;
    }
    out += ']';
}

void appendJsonMessage(const MessageView& message, const JsonExtras& extras, std::string& out) {
    out += '{';
    appendJsonExtras(extras, out);
    out.append("\"address\":");
    if (!appendJsonString(message.address(), out)) {
        out.append(",\"addressLatin1\":true");
    }
    out.append(",\"types\":");
    appendJsonString(message.typeTags(), out);
    out.append(",\"args\":");
    appendJsonArguments(message, out);
    out += '}';
}

void appendJsonMessage(const MessageView& message, std::string& out) {
    appendJsonMessage(message, JsonExtras{}, out);
}

void appendJsonPacket(const PacketView& packet, const JsonExtras& extras, std::string& out) {
    if (const auto* message = std::get_if<MessageView>(&packet)) {
        appendJsonMessage(*message, extras, out);
    } else {
        appendJsonBundle(*std::get_if<BundleView>(&packet), extras, out);
    }
}

// ---- bytes

void appendHex(std::span<const std::uint8_t> bytes, std::string& out) {
    for (const auto byte : bytes) {
        appendHexByte(byte, out);
    }
}

}  // namespace osc
