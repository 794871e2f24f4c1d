#include "osc/osc.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "osc/wire.h"

namespace osc {
namespace {

// What one argument contributes to the argument data: an atom, nothing, or a
// diagnostic line (and nothing).
struct NoData {};
struct Diagnostic {
    std::string_view line;
};
struct UnhandledType {
    std::string_view typeText;
};
struct StringAtom {
    std::string_view text;
};
struct BlobAtom {
    std::span<const std::uint8_t> data;
};
using Atom = std::variant<NoData, Diagnostic, UnhandledType, std::int32_t, std::int64_t, float, double,
                          StringAtom, BlobAtom, OSCColor>;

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

Atom int32Atom(const ArgValue& value) {
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
        return *number;
    }
    if (const auto* native = std::get_if<NativeInt>(&value)) {
        // Two's complement wrap to the low 32 bits.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(native->value));
    }
    return Diagnostic{diagnostics::integerMismatch};
}

Atom int64Atom(const ArgValue& value) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        return *number;
    }
    if (const auto* native = std::get_if<NativeInt>(&value)) {
        return std::int64_t{native->value};
    }
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
        return std::int64_t{*number};
    }
    return Diagnostic{diagnostics::integerMismatch};
}

// Conversions round to nearest, ties to even (the default floating-point
// environment), straight from the source kind to the target width.
template <class Float>
Atom floatAtom(const ArgValue& value) {
    return std::visit(
        [](const auto& held) -> Atom {
            using T = std::decay_t<decltype(held)>;
            if constexpr (isNumber<T>) {
                return static_cast<Float>(numberOf(held));
            } else {
                return Diagnostic{diagnostics::floatMismatch};
            }
        },
        value);
}

Atom stringAtom(const ArgValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return StringAtom{*text};
    }
    return Diagnostic{diagnostics::stringMismatch};
}

Atom blobAtom(const ArgValue& value) {
    const auto* bytes = std::get_if<Bytes>(&value);
    if (bytes == nullptr) {
        return Diagnostic{diagnostics::blobMismatch};
    }
    if (bytes->size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        // The size field is a signed 32-bit integer: such data cannot be
        // described truthfully, so it is left out rather than sent corrupt.
        return Diagnostic{diagnostics::blobTooLarge};
    }
    return BlobAtom{*bytes};
}

Atom colorAtom(const ArgValue& value) {
    if (const auto* color = std::get_if<OSCColor>(&value)) {
        return *color;
    }
    return Diagnostic{diagnostics::colorMismatch};
}

// The type-letter table.
Atom atomOf(const OSCArg& arg) {
    if (arg.Type.size() != 1) {
        return UnhandledType{arg.Type};
    }
    switch (arg.Type[0]) {
        case 'i':
            return int32Atom(arg.Value);
        case 'h':
            return int64Atom(arg.Value);
        case 'f':
            return floatAtom<float>(arg.Value);
        case 'd':
            return floatAtom<double>(arg.Value);
        case 's':
            return stringAtom(arg.Value);
        case 'b':
            return blobAtom(arg.Value);
        case 'r':
            return colorAtom(arg.Value);
        case 'T':
        case 'F':
        case 'N':
        case 'I':
            return NoData{};
        default:
            return UnhandledType{arg.Type};
    }
}

struct AtomSize {
    std::size_t operator()(NoData) const { return 0; }
    std::size_t operator()(Diagnostic) const { return 0; }
    std::size_t operator()(UnhandledType) const { return 0; }
    std::size_t operator()(std::int32_t) const { return 4; }
    std::size_t operator()(std::int64_t) const { return 8; }
    std::size_t operator()(float) const { return 4; }
    std::size_t operator()(double) const { return 8; }
    std::size_t operator()(StringAtom atom) const { return wire::stringSize(atom.text.size()); }
    std::size_t operator()(BlobAtom atom) const { return wire::blobSize(atom.data.size()); }
    std::size_t operator()(OSCColor) const { return 4; }
};

// A diagnostic line goes out whole and at once; a failed write is ignored.
void writeLine(int fd, std::string_view line) {
    while (!line.empty()) {
        const ssize_t written = ::write(fd, line.data(), line.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

void writeUnhandled(int fd, std::string_view typeText) {
    std::string line;
    line.reserve(diagnostics::unhandledPrefix.size() + typeText.size() + diagnostics::unhandledSuffix.size());
    line.append(diagnostics::unhandledPrefix).append(typeText).append(diagnostics::unhandledSuffix);
    writeLine(fd, line);
}

struct AtomWriter {
    std::uint8_t* out;
    int diagnosticFd;

    std::uint8_t* operator()(NoData) const { return out; }
    std::uint8_t* operator()(Diagnostic atom) const {
        writeLine(diagnosticFd, atom.line);
        return out;
    }
    std::uint8_t* operator()(UnhandledType atom) const {
        writeUnhandled(diagnosticFd, atom.typeText);
        return out;
    }
    std::uint8_t* operator()(std::int32_t number) const { return wire::putInt32(out, number); }
    std::uint8_t* operator()(std::int64_t number) const { return wire::putInt64(out, number); }
    std::uint8_t* operator()(float number) const { return wire::putFloat32(out, number); }
    std::uint8_t* operator()(double number) const { return wire::putFloat64(out, number); }
    std::uint8_t* operator()(StringAtom atom) const { return wire::putString(out, atom.text); }
    std::uint8_t* operator()(BlobAtom atom) const { return wire::putBlob(out, atom.data); }
    std::uint8_t* operator()(OSCColor color) const {
        out[0] = color.r;
        out[1] = color.g;
        out[2] = color.b;
        out[3] = color.a;
        return out + 4;
    }
};

template <class Write>
Bytes build(std::size_t size, Write write) {
    Bytes bytes(size);
    write(bytes.data());
    return bytes;
}

}  // namespace

std::size_t argsSize(std::span<const OSCArg> args) {
    std::size_t size = 0;
    for (const auto& arg : args) {
        size += std::visit(AtomSize{}, atomOf(arg));
    }
    return size;
}

std::uint8_t* writeArgs(std::uint8_t* out, std::span<const OSCArg> args, int diagnosticFd) {
    for (const auto& arg : args) {
        out = std::visit(AtomWriter{out, diagnosticFd}, atomOf(arg));
    }
    return out;
}

Bytes stringToOSCBytes(std::string_view rawString) {
    // No text is that long; saying so keeps the padded size from wrapping.
    if (rawString.size() > static_cast<std::size_t>(PTRDIFF_MAX) - 4) {
        throw std::length_error("text too long for an OSC-string");
    }
    return build(wire::stringSize(rawString.size()),
                 [&](std::uint8_t* out) { wire::putString(out, rawString); });
}

Bytes int32ToOSCBytes(std::int32_t number) {
    return build(4, [&](std::uint8_t* out) { wire::putInt32(out, number); });
}

Bytes int64ToOSCBytes(std::int64_t number) {
    return build(8, [&](std::uint8_t* out) { wire::putInt64(out, number); });
}

Bytes float32ToOSCBytes(float number) {
    return build(4, [&](std::uint8_t* out) { wire::putFloat32(out, number); });
}

Bytes float64ToOSCBytes(double number) {
    return build(8, [&](std::uint8_t* out) { wire::putFloat64(out, number); });
}

Bytes byteArrayToOSCBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return {};
    }
    return build(wire::blobSize(bytes.size()), [&](std::uint8_t* out) { wire::putBlob(out, bytes); });
}

Bytes colorToOSCBytes(OSCColor color) {
    return build(4, [&](std::uint8_t* out) { AtomWriter{out, -1}(color); });
}

Bytes argsToBuffer(std::span<const OSCArg> args) {
    return build(argsSize(args), [&](std::uint8_t* out) { writeArgs(out, args, STDOUT_FILENO); });
}

}  // namespace osc
