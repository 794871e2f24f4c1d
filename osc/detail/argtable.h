// The type-letter table of the argument data and the two passes over it,
// sizing and writing, shared by the library's units so that each pass
// compiles into straight code where it is used.
//
// Internal to the library: no interface, and may change in any release. It
// is installed only because public inline code may come to use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "osc/detail/wire.h"
#include "osc/diagnostics.h"
#include "osc/types.h"

// The speed choices of this table keep their plain forms compiled beside
// them; building with VANTREL_PLAIN_FORMS defined (the CMake option of that
// name) uses the plain forms throughout, and tests/unit/plain_forms_test.cpp
// holds each pair to the same result.
#if defined(VANTREL_PLAIN_FORMS)
#define VANTREL_OSC_PASS_INLINE inline
#else
#define VANTREL_OSC_PASS_INLINE [[gnu::always_inline]] inline
#endif

namespace osc::detail {

#if defined(VANTREL_PLAIN_FORMS)
inline constexpr bool useLetterTable = false;
#else
inline constexpr bool useLetterTable = true;
#endif

// The type-letter table. It tells `on` what one argument contributes to
// the argument data, through exactly one of its members: an atom (word32,
// word64, string, blob, color), nothing, or a diagnostic line (line,
// unhandled) and nothing. Sizing and writing are two such listeners, so the
// table is written once and each pass folds into straight code. Its
// functions are always inlined into the pass (VANTREL_OSC_PASS_INLINE): 28
// instructions an "i" argument less, 11% of a 60,000-argument send
// (BENCHMARKS.md, "Kept for speed").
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
VANTREL_OSC_PASS_INLINE auto int32Atom(const ArgValue& value, On& on) {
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
VANTREL_OSC_PASS_INLINE auto int64Atom(const ArgValue& value, On& on) {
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

// The bit pattern is read from the value where it is held (wire::float32Bits).
template <class Float, class On>
VANTREL_OSC_PASS_INLINE auto floatWord(const Float* number, On& on) {
    if constexpr (std::is_same_v<Float, float>) {
        return on.word32(wire::float32Bits(*number));
    } else {
        return on.word64(wire::float64Bits(*number));
    }
}

// Conversions round to nearest, ties to even (the default floating-point
// environment), straight from the source kind to the target width. The visit
// never sees the listener, which can then stay in registers. A value left
// valueless by an exception caught during its emplace converts to nothing,
// like any value that is no number: std::visit would throw on it, and the
// passes run under noexcept. (libstdc++ never leaves this variant valueless;
// libc++ can.)
template <class Float>
std::optional<Float> convertedFloat(const ArgValue& value) {
    if (value.valueless_by_exception()) {
        return std::nullopt;
    }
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
VANTREL_OSC_PASS_INLINE auto floatAtom(const ArgValue& value, On& on) {
    // The common case first, without a visit.
    if (const auto* number = std::get_if<Float>(&value)) {
        return floatWord(number, on);
    }
    if (const auto number = convertedFloat<Float>(value)) {
        return floatWord(&*number, on);
    }
    return on.line(diagnostics::floatMismatch);
}

template <class On>
VANTREL_OSC_PASS_INLINE auto stringAtom(const ArgValue& value, On& on) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return on.string(*text);
    }
    return on.line(diagnostics::stringMismatch);
}

template <class On>
VANTREL_OSC_PASS_INLINE auto blobAtom(const ArgValue& value, On& on) {
    const auto* bytes = std::get_if<Bytes>(&value);
    if (bytes == nullptr) {
        return on.line(diagnostics::blobMismatch);
    }
    if (bytes->size() > wire::maxBlobData) {
        // The size field is a signed 32-bit integer: such data cannot be
        // described truthfully, so it is left out rather than sent corrupt.
        return on.line(diagnostics::blobTooLarge);
    }
    return on.blob(*bytes);
}

template <class On>
VANTREL_OSC_PASS_INLINE auto colorAtom(const ArgValue& value, On& on) {
    if (const auto* color = std::get_if<OSCColor>(&value)) {
        return on.color(*color);
    }
    return on.line(diagnostics::colorMismatch);
}

// The letters of the table as small dense numbers, so that the dispatch is
// one lookup and one jump whatever the letter: 8 instructions an argument,
// 3% of a 60,000-argument send (BENCHMARKS.md, "Kept for speed");
// its plain form, atomOfPlainLetter, switches on the letter itself.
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
VANTREL_OSC_PASS_INLINE auto atomOfTableLetter(const OSCArg& arg, char letter, On& on) {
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

// The plain form of the dispatch: a switch on the letter itself.
template <class On>
VANTREL_OSC_PASS_INLINE auto atomOfPlainLetter(const OSCArg& arg, char letter, On& on) {
    switch (letter) {
        case 'i':
            return int32Atom(arg.Value, on);
        case 'h':
            return int64Atom(arg.Value, on);
        case 'f':
            return floatAtom<float>(arg.Value, on);
        case 'd':
            return floatAtom<double>(arg.Value, on);
        case 's':
            return stringAtom(arg.Value, on);
        case 'b':
            return blobAtom(arg.Value, on);
        case 'r':
            return colorAtom(arg.Value, on);
        case 'T':
        case 'F':
        case 'N':
        case 'I':
            return on.nothing();
        default:
            return on.unhandled(arg.Type);
    }
}

template <class On>
VANTREL_OSC_PASS_INLINE auto atomOfLetter(const OSCArg& arg, char letter, On& on) {
    if constexpr (useLetterTable) {
        return atomOfTableLetter(arg, letter, on);
    } else {
        return atomOfPlainLetter(arg, letter, on);
    }
}

template <class On>
VANTREL_OSC_PASS_INLINE auto atomOf(const OSCArg& arg, On& on) {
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

// Writes each atom at `at`, which its caller has sized for the whole
// argument data, and each diagnostic line to `sink` as it is reached.
struct AtomWriter {
    std::uint8_t* at;
    DiagnosticSink sink;

    void nothing() const {}
    void line(std::string_view text) const { sink(text); }
    void unhandled(std::string_view typeText) const {
        const std::string_view pieces[] = {diagnostics::unhandledPrefix, typeText,
                                           diagnostics::unhandledSuffix};
        sink(pieces);
    }
    void word32(std::uint32_t bits) { at = wire::putUint32(at, bits); }
    void word64(std::uint64_t bits) { at = wire::putUint64(at, bits); }
    void string(std::string_view text) { at = wire::putString(at, text); }
    void blob(std::span<const std::uint8_t> data) { at = wire::putBlob(at, data); }
    void color(OSCColor value) { at = wire::putColor(at, value.r, value.g, value.b, value.a); }
};

// The argument data of `args` at `out`, which has argsSizeOf(args) bytes of
// room; returns the end of the data.
VANTREL_OSC_PASS_INLINE std::uint8_t* writeArgsAt(std::uint8_t* out, std::span<const OSCArg> args,
                                                  DiagnosticSink sink) {
    AtomWriter writer{out, sink};
    for (const auto& arg : args) {
        atomOf(arg, writer);
    }
    return writer.at;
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
