// The encoder on random messages of every value kind and type text: the
// packet is as long as predicted and a multiple of 4, it starts with the
// address and the type tags, every argument left out gets exactly its one
// diagnostic line, and liblo reads back every value that it knows.
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "fuzz/finding.h"
#include "fuzz/reader.h"
#include "osc/message.h"
#include "osc/osc.h"
#include "support/decoder.h"

namespace {

using osc::ArgValue;
using osc::Bytes;
using osc::OSCArg;
using osc::OSCMessage;

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    fuzzing::fail(std::string(what) + " " + detail);
}

void check(bool holds, const char* what, const std::string& detail = {}) {
    if (!holds) {
        fail(what, detail);
    }
}

constexpr std::string_view knownLetters = "ihfdsbrTFNI";

// One byte decides the outcome: 0 to 10 pick a letter of knownLetters (2 gives "f"), 11 gives an
// empty type, 12 a text from in.text(3), and a higher byte becomes the type itself. The letter 'i'
// therefore comes up for byte 0 and again for 105.
std::string typeText(fuzzing::Reader& in) {
    const std::uint8_t choice = in.byte();
    if (choice < knownLetters.size()) {
        return std::string(1, knownLetters[choice]);
    }
    if (choice == knownLetters.size()) {
        return "";
    }
    if (choice == knownLetters.size() + 1) {
        return in.text(3);
    }
    return std::string(1, static_cast<char>(choice));
}

// The kind is drawn without regard to the type text, so matching and mismatching pairs both occur.
ArgValue value(fuzzing::Reader& in) {
    switch (in.byte() % 10) {
        case 0:
            return std::monostate{};
        case 1:
            return in.text(40);
        case 2:
            return static_cast<std::int32_t>(in.number(4));
        case 3:
            return static_cast<std::int64_t>(in.number(8));
        case 4:
            return osc::NativeInt{static_cast<std::int64_t>(in.number(8))};
        // The bits are taken as they come instead of converting a number, so NaNs, infinities and
        // negative zero can turn up too.
        case 5:
            return std::bit_cast<float>(static_cast<std::uint32_t>(in.number(4)));
        case 6:
            return std::bit_cast<double>(in.number(8));
        case 7:
            return in.bytes(40);
        case 8: {
            // The highest byte goes to the first channel: 0x11223344 gives 0x11, 0x22, 0x33 and
            // 0x44.
            const auto channels = in.number(4);
            return osc::OSCColor{
                static_cast<std::uint8_t>(channels >> 24), static_cast<std::uint8_t>(channels >> 16),
                static_cast<std::uint8_t>(channels >> 8), static_cast<std::uint8_t>(channels)};
        }
        default:
            return (in.byte() & 1) != 0;
    }
}

// snprintf cuts off whatever exceeds 63 characters. The longest text built here is "h:" with a
// 64-bit number, at most 22 characters; a longer pattern needs a larger buffer.
std::string format(const char* pattern, auto... values) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string hexText(const Bytes& bytes) {
    std::string text;
    for (const auto byte : bytes) {
        text += format("%02x", byte);
    }
    return text;
}

// What one argument should add: its data size and liblo's word for it, or
// the diagnostic line that replaces it.
struct Expected {
    // Bytes in the data section, with a blob's length field and the padding counted. It can be 0
    // although the argument is written, as for 'T', which has a word but no data.
    std::size_t size = 0;
    std::string word;  // empty when the argument's data is left out
    std::string line;  // the diagnostic line, if any
};

// bool is left out on purpose, although it converts to float: a bool under 'f' or 'd' is expected
// to give the mismatch line.
template <class T>
constexpr bool isNumber =
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, osc::NativeInt> ||
    std::is_same_v<T, float> || std::is_same_v<T, double>;

// NativeInt wraps its number and has to be unwrapped before the cast. Every kind that isNumber
// does not name gives nullopt, which expectedArg turns into the float mismatch line.
template <class Float>
std::optional<Float> asFloat(const ArgValue& held) {
    return std::visit(
        [](const auto& v) -> std::optional<Float> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, osc::NativeInt>) {
                return static_cast<Float>(v.value);
            } else if constexpr (isNumber<T>) {
                return static_cast<Float>(v);
            } else {
                return std::nullopt;
            }
        },
        held);
}

// The wording is spelled out here, while the mismatch lines come from osc::diagnostics, so a
// change to this text in the library has to be repeated here.
std::string unhandledLine(const std::string& type) {
    return "unhandled osc type: " + type + ".\n";
}

// The two letters differ in what they take: 'i' accepts an int32 or a NativeInt but refuses an
// int64, even a small one, while 'h' accepts all three.
Expected expectedInteger(const OSCArg& arg) {
    const auto& v = arg.Value;
    const std::string integerLine(osc::diagnostics::integerMismatch);
    if (arg.Type == "i") {
        if (const auto* n = std::get_if<std::int32_t>(&v)) {
            return {4, format("i:%" PRId32, *n), ""};
        }
        if (const auto* n = std::get_if<osc::NativeInt>(&v)) {
            // Only the low 32 bits are kept, with no range check: 0x100000005 is expected as 5 and
            // 0xffffffff as -1.
            const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(n->value));
            return {4, format("i:%" PRId32, low), ""};
        }
        return {0, "", integerLine};
    }
    std::optional<std::int64_t> wide;
    if (const auto* n = std::get_if<std::int64_t>(&v)) {
        wide = *n;
    } else if (const auto* n = std::get_if<osc::NativeInt>(&v)) {
        wide = n->value;
    } else if (const auto* n = std::get_if<std::int32_t>(&v)) {
        wide = *n;
    }
    if (!wide) {
        return {0, "", integerLine};
    }
    return {8, format("h:%" PRId64, *wide), ""};
}

Expected expectedArg(const OSCArg& arg) {
    // Only a type of exactly one character can name an argument. An empty or longer one gets the
    // unhandled line, whatever its value.
    if (arg.Type.size() != 1) {
        return {0, "", unhandledLine(arg.Type)};
    }
    const auto& v = arg.Value;
    const std::string floatLine(osc::diagnostics::floatMismatch);
    switch (arg.Type[0]) {
        case 'i':
        case 'h':
            return expectedInteger(arg);
        case 'f':
            if (const auto f = asFloat<float>(v)) {
                // The word carries the bits, not a decimal number, so NaNs and the sign of zero
                // are compared exactly. 1.0f becomes "f:3f800000".
                return {4, format("f:%08" PRIx32, std::bit_cast<std::uint32_t>(*f)), ""};
            }
            return {0, "", floatLine};
        case 'd':
            if (const auto d = asFloat<double>(v)) {
                return {8, format("d:%016" PRIx64, std::bit_cast<std::uint64_t>(*d)), ""};
            }
            return {0, "", floatLine};
        case 's':
            if (const auto* text = std::get_if<std::string>(&v)) {
                // There is at least one closing zero, so a text whose length is a multiple of 4
                // grows by a whole word: "abc" takes 4 bytes, "abcd" takes 8.
                return {(text->size() / 4 + 1) * 4, "s:" + *text, ""};
            }
            return {0, "", std::string(osc::diagnostics::stringMismatch)};
        case 'b':
            if (const auto* bytes = std::get_if<Bytes>(&v)) {
                // Four bytes of length, then the data rounded up to a multiple of 4 with no
                // closing zero: 5 bytes take 4 + 8 = 12, an empty blob takes 4.
                return {4 + (bytes->size() + 3) / 4 * 4, "b:" + hexText(*bytes), ""};
            }
            return {0, "", std::string(osc::diagnostics::blobMismatch)};
        case 'r':
            if (const auto* c = std::get_if<osc::OSCColor>(&v)) {
                return {4, format("r:%02x%02x%02x%02x", c->r, c->g, c->b, c->a), ""};
            }
            return {0, "", std::string(osc::diagnostics::colorMismatch)};
        case 'T':
        case 'F':
        case 'N':
        case 'I':
            // The letter says everything, so the value is not looked at and even a mismatched one
            // gives no diagnostic.
            return {0, arg.Type, ""};
        default:
            return {0, "", unhandledLine(arg.Type)};
    }
}

Bytes oscString(std::string_view text) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize((text.size() / 4 + 1) * 4, 0);
    return bytes;
}

bool hasZeroByte(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Builds the expected tags, lines, words and data size from expectedArg, then holds each encoder
// entry point against them. The first failed check ends the run, so later checks may rely on
// earlier ones.
void checkMessage(const OSCMessage& message) {
    // What each call of the sink received: one whole line a call.
    std::vector<std::string> lines;
    // The pieces of one call are joined, and each call makes its own entry. A line split over two
    // calls would therefore fail the comparison below, even if the text were right.
    const auto keep = [&](osc::DiagnosticSink::Pieces pieces) {
        std::string line;
        for (const auto piece : pieces) {
            line += piece;
        }
        lines.push_back(std::move(line));
    };
    Bytes packet(osc::packetSize(message));
    const auto written = osc::encodeInto(message, keep, packet);
    check(written && written->size() == packet.size(), "encodeInto wrote less than packetSize");

    std::string tags = ",";
    std::vector<std::string> expectedLines;
    std::string words;
    std::size_t dataSize = 0;
    bool libloReads = !hasZeroByte(message.Address);
    for (const auto& arg : message.Args) {
        // The type text goes into the tags even when the argument's data is left out. The tags
        // then announce data that is not there, which is why an empty word rules out the reading
        // by liblo.
        tags += arg.Type;
        const Expected expected = expectedArg(arg);
        dataSize += expected.size;
        if (!expected.line.empty()) {
            expectedLines.push_back(expected.line);
        }
        words += " " + expected.word;
        // liblo has no color type, and its strings end at the first zero byte.
        libloReads = libloReads && !expected.word.empty() && arg.Type != "r" && !hasZeroByte(expected.word);
    }

    const Bytes address = oscString(message.Address);
    const Bytes tagString = oscString(tags);
    check(packet.size() % 4 == 0, "packet length not a multiple of 4", std::to_string(packet.size()));
    // This has to come before the section checks, which read address.size() and tagString.size()
    // bytes from the packet without looking for its end.
    check(packet.size() == address.size() + tagString.size() + dataSize, "packet length",
          std::to_string(packet.size()));
    check(std::equal(address.begin(), address.end(), packet.begin()), "address section");
    check(std::equal(tagString.begin(), tagString.end(), packet.begin() + static_cast<long>(address.size())),
          "type-tag section");
    const auto joined = [](const std::vector<std::string>& parts) {
        std::string text;
        for (const auto& part : parts) {
            text += "[" + part + "]";
        }
        return text;
    };
    check(lines == expectedLines, "diagnostic lines, one a call",
          joined(lines) + " instead of " + joined(expectedLines));

    // The lines were compared above, so this second encoding discards them. Its bytes must be the
    // tail of the packet, after the address and the tags.
    const Bytes data = osc::argsToBuffer(message.Args, osc::DiagnosticSink::discard());
    check(std::equal(data.begin(), data.end(), packet.end() - static_cast<long>(data.size())) &&
              data.size() == dataSize && osc::argsSize(message.Args) == dataSize,
          "argsToBuffer disagrees with the packet");
    check(message.ToBytes() == packet, "ToBytes disagrees with encodeInto");

    if (libloReads) {
        const auto decoded = testing_support::decodeWithLiblo(packet);
        // For the address "/a" and one int32 of 7 under 'i' this is "/a ,i i:7", the form in which
        // decodeWithLiblo has to report the packet.
        const std::string expected = message.Address + " " + tags + words;
        check(decoded.has_value(), "liblo rejects the packet", expected);
        check(*decoded == expected, "liblo reads", *decoded + " instead of " + expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::keepReportChannel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Reader in({data, size});
    OSCMessage message;
    message.Address = in.text(40);
    while (!in.empty() && message.Args.size() < 32) {
        // The type is read in a statement of its own, before the value. Moving the call into the
        // braces below would swap the two reads and change what a saved input means.
        std::string type = typeText(in);
        message.Args.push_back(OSCArg{value(in), std::move(type)});
    }
    checkMessage(message);
    return 0;
}
