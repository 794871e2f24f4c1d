// The type-letter table of the argument data and the two passes over it,
// sizing and writing, shared by the library's units so that each pass
// compiles into straight code where it is used.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "osc/osc.h"
#include "osc/types.h"
#include "osc/wire.h"

namespace osc::detail {

// The type-letter table. It tells `on` what one argument contributes to
// the argument data, through exactly one of its members: an atom (word32,
// word64, string, blob, color), nothing, or a diagnostic line (line,
// unhandled) and nothing. Sizing and writing are two such listeners, so the
// table is written once and each pass folds into straight code.
template <class T>
constexpr bool isNumber =
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, NativeInt> ||
    std::is_same_v<T, float> || std::is_same_v<T, double>;

template <class T>
auto numberOf(const T& value) {
    if constexpr (std::is_same_v<T, NativeInt>) {
        return value.value;
    } else {
        return value;
    }
}

template <class On>
[[gnu::always_inline]] inline auto int32Atom(const ArgValue& value, On& on) {
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
        return on.word32(static_cast<std::uint32_t>(*number));
    }
    if (const auto* native = std::get_if<NativeInt>(&value)) {
        // Two's complement wrap to the low 32 bits.
        return on.word32(static_cast<std::uint32_t>(native->value));
    }
    return on.line(diagnostics::integerMismatch);
}

template <class On>
[[gnu::always_inline]] inline auto int64Atom(const ArgValue& value, On& on) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        return on.word64(static_cast<std::uint64_t>(*number));
    }
    if (const auto* native = std::get_if<NativeInt>(&value)) {
        return on.word64(static_cast<std::uint64_t>(native->value));
    }
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
        return on.word64(static_cast<std::uint64_t>(std::int64_t{*number}));
    }
    return on.line(diagnostics::integerMismatch);
}

template <class Float, class On>
[[gnu::always_inline]] inline auto floatWord(Float number, On& on) {
    if constexpr (std::is_same_v<Float, float>) {
        return on.word32(std::bit_cast<std::uint32_t>(number));
    } else {
        return on.word64(std::bit_cast<std::uint64_t>(number));
    }
}

// Conversions round to nearest, ties to even (the default floating-point
// environment), straight from the source kind to the target width. The visit
// never sees the listener, which can then stay in registers.
template <class Float>
std::optional<Float> convertedFloat(const ArgValue& value) {
    return std::visit(
        [](const auto& held) -> std::optional<Float> {
            using T = std::decay_t<decltype(held)>;
            if constexpr (isNumber<T>) {
                return static_cast<Float>(numberOf(held));
            } else {
                return std::nullopt;
            }
        },
        value);
}

template <class Float, class On>
[[gnu::always_inline]] inline auto floatAtom(const ArgValue& value, On& on) {
    // The common case first, without a visit.
    if (const auto* number = std::get_if<Float>(&value)) {
        return floatWord(*number, on);
    }
    if (const auto number = convertedFloat<Float>(value)) {
        return floatWord(*number, on);
    }
    return on.line(diagnostics::floatMismatch);
}

template <class On>
[[gnu::always_inline]] inline auto stringAtom(const ArgValue& value, On& on) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return on.string(*text);
    }
    return on.line(diagnostics::stringMismatch);
}

template <class On>
[[gnu::always_inline]] inline auto blobAtom(const ArgValue& value, On& on) {
    const auto* bytes = std::get_if<Bytes>(&value);
    if (bytes == nullptr) {
        return on.line(diagnostics::blobMismatch);
    }
    if (bytes->size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        // The size field is a signed 32-bit integer: such data cannot be
        // described truthfully, so it is left out rather than sent corrupt.
        return on.line(diagnostics::blobTooLarge);
    }
    return on.blob(*bytes);
}

template <class On>
[[gnu::always_inline]] inline auto colorAtom(const ArgValue& value, On& on) {
    if (const auto* color = std::get_if<OSCColor>(&value)) {
        return on.color(*color);
    }
    return on.line(diagnostics::colorMismatch);
}

// The letters of the table as small dense numbers, so that the dispatch is
// one lookup and one jump whatever the letter.
enum class Letter : std::uint8_t { other, i, h, f, d, s, b, r, noData };

constexpr std::array<Letter, 256> letterTable = [] {
    std::array<Letter, 256> table{};
    table['i'] = Letter::i;
    table['h'] = Letter::h;
    table['f'] = Letter::f;
    table['d'] = Letter::d;
    table['s'] = Letter::s;
    table['b'] = Letter::b;
    table['r'] = Letter::r;
    for (const char letter : {'T', 'F', 'N', 'I'}) {
        table[static_cast<unsigned char>(letter)] = Letter::noData;
    }
    return table;
}();

// The atom of an argument whose Type is the one letter `letter`, for a loop
// that has read the letter already. Inlined into each pass's loop, where the
// table's branches fold into the listener's code.
template <class On>
[[gnu::always_inline]] inline auto atomOfLetter(const OSCArg& arg, char letter, On& on) {
    switch (letterTable[static_cast<unsigned char>(letter)]) {
        case Letter::i:
            return int32Atom(arg.Value, on);
        case Letter::h:
            return int64Atom(arg.Value, on);
        case Letter::f:
            return floatAtom<float>(arg.Value, on);
        case Letter::d:
            return floatAtom<double>(arg.Value, on);
        case Letter::s:
            return stringAtom(arg.Value, on);
        case Letter::b:
            return blobAtom(arg.Value, on);
        case Letter::r:
            return colorAtom(arg.Value, on);
        case Letter::noData:
            return on.nothing();
        case Letter::other:
            return on.unhandled(arg.Type);
    }
    // Every value of the table is a case above.
    __builtin_unreachable();
}

template <class On>
[[gnu::always_inline]] inline auto atomOf(const OSCArg& arg, On& on) {
    if (arg.Type.size() != 1) {
        return on.unhandled(arg.Type);
    }
    return atomOfLetter(arg, arg.Type[0], on);
}

struct AtomSize {
    std::size_t nothing() const { return 0; }
    std::size_t line(std::string_view) const { return 0; }
    std::size_t unhandled(std::string_view) const { return 0; }
    std::size_t word32(std::uint32_t) const { return 4; }
    std::size_t word64(std::uint64_t) const { return 8; }
    std::size_t string(std::string_view text) const { return wire::stringSize(text.size()); }
    std::size_t blob(std::span<const std::uint8_t> data) const { return wire::blobSize(data.size()); }
    std::size_t color(OSCColor) const { return 4; }
};

// Diagnostic lines are written whole and at once; a failed write is ignored.
// To noDiagnostics (or any negative fd) nothing is written.
inline constexpr int noDiagnostics = -1;
void writeLine(int fd, std::string_view line);
void writeUnhandled(int fd, std::string_view typeText);

inline std::uint8_t* putColor(std::uint8_t* out, OSCColor color) {
    out[0] = color.r;
    out[1] = color.g;
    out[2] = color.b;
    out[3] = color.a;
    return out + 4;
}

template <class Out>
struct AtomWriter {
    Out& out;
    int diagnosticFd;

    void nothing() const {}
    void line(std::string_view text) const { writeLine(diagnosticFd, text); }
    void unhandled(std::string_view typeText) const { writeUnhandled(diagnosticFd, typeText); }
    void word32(std::uint32_t bits) const { wire::putUint32(out.room(4), bits); }
    void word64(std::uint64_t bits) const { wire::putUint64(out.room(8), bits); }
    [[gnu::always_inline]] void string(std::string_view text) const { wire::writeString(out, text); }
    [[gnu::always_inline]] void blob(std::span<const std::uint8_t> data) const { wire::writeBlob(out, data); }
    void color(OSCColor value) const { putColor(out.room(4), value); }
};

// An Out over memory whose room was checked before each atom, with a spare
// word past its end so that padding is one store.
struct CheckedOut {
    std::uint8_t* at;

    std::uint8_t* room(std::size_t count) { return std::exchange(at, at + count); }
    void bytes(std::span<const std::uint8_t> data) {
        wire::copyBytes(at, data.data(), data.size());
        at += data.size();
    }
    void zeros(std::size_t count) {
        wire::putUint32(at, 0);
        at += count;
    }
};

// Writes atoms into memory where its caller makes sure of room for the
// widest number (8 bytes) before each argument, so that numbers and colors
// go in unchecked; only texts and blobs are checked against `end`. An atom that does not fit is refused
// (false) with nothing written, for the caller to go on another way.
struct BoundedAtomWriter {
    CheckedOut out;
    const std::uint8_t* end;
    int diagnosticFd;

    bool nothing() const { return true; }
    bool line(std::string_view text) const {
        writeLine(diagnosticFd, text);
        return true;
    }
    bool unhandled(std::string_view typeText) const {
        writeUnhandled(diagnosticFd, typeText);
        return true;
    }
    bool word32(std::uint32_t bits) {
        out.at = wire::putUint32(out.at, bits);
        return true;
    }
    bool word64(std::uint64_t bits) {
        out.at = wire::putUint64(out.at, bits);
        return true;
    }
    bool color(OSCColor value) {
        out.at = putColor(out.at, value);
        return true;
    }
    [[gnu::always_inline]] bool string(std::string_view text) {
        if (wire::stringSize(text.size()) > left()) {
            return false;
        }
        wire::writeString(out, text);
        return true;
    }
    [[gnu::always_inline]] bool blob(std::span<const std::uint8_t> data) {
        if (wire::blobSize(data.size()) > left()) {
            return false;
        }
        wire::writeBlob(out, data);
        return true;
    }

  private:
    std::size_t left() const { return static_cast<std::size_t>(end - out.at); }
};

template <class Out>
[[gnu::always_inline]] inline void writeArgsTo(Out& out, std::span<const OSCArg> args, int diagnosticFd) {
    const AtomWriter<Out> writer{out, diagnosticFd};
    for (const auto& arg : args) {
        atomOf(arg, writer);
    }
}

inline std::size_t argsSizeOf(std::span<const OSCArg> args) {
    const AtomSize sizer;
    std::size_t size = 0;
    for (const auto& arg : args) {
        size += atomOf(arg, sizer);
    }
    return size;
}

}  // namespace osc::detail
