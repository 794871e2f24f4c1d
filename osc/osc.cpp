#include "osc/osc.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "osc/argtable.h"
#include "osc/builder.h"
#include "osc/wire.h"

namespace osc {
namespace detail {

void writeLine(int fd, std::string_view line) {
    while (fd >= 0 && !line.empty()) {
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
    if (fd < 0) {
        return;
    }
    std::string line;
    line.reserve(diagnostics::unhandledPrefix.size() + typeText.size() + diagnostics::unhandledSuffix.size());
    line.append(diagnostics::unhandledPrefix).append(typeText).append(diagnostics::unhandledSuffix);
    writeLine(fd, line);
}

}  // namespace detail

namespace {

using detail::writeArgsTo;

template <class Write>
Bytes build(std::size_t size, Write write) {
    PacketStage stage;
    PacketBuilder builder(stage, [size] { return size; });
    auto out = builder.start();
    write(out);
    return builder.finish(out);
}

}  // namespace

std::size_t argsSize(std::span<const OSCArg> args) {
    return detail::argsSizeOf(args);
}

std::uint8_t* writeArgs(std::uint8_t* out, std::span<const OSCArg> args, int diagnosticFd) {
    wire::PointerOut to{out};
    writeArgsTo(to, args, diagnosticFd);
    return to.at;
}

Bytes stringToOSCBytes(std::string_view rawString) {
    // No text is that long; saying so keeps the padded size from wrapping.
    if (rawString.size() > static_cast<std::size_t>(PTRDIFF_MAX) - 4) {
        throw std::length_error("text too long for an OSC-string");
    }
    return build(wire::stringSize(rawString.size()), [&](auto& out) { wire::writeString(out, rawString); });
}

Bytes int32ToOSCBytes(std::int32_t number) {
    return build(4, [&](auto& out) { wire::putInt32(out.room(4), number); });
}

Bytes int64ToOSCBytes(std::int64_t number) {
    return build(8, [&](auto& out) { wire::putInt64(out.room(8), number); });
}

Bytes float32ToOSCBytes(float number) {
    return build(4, [&](auto& out) { wire::putFloat32(out.room(4), number); });
}

Bytes float64ToOSCBytes(double number) {
    return build(8, [&](auto& out) { wire::putFloat64(out.room(8), number); });
}

Bytes byteArrayToOSCBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return {};
    }
    return build(wire::blobSize(bytes.size()), [&](auto& out) { wire::writeBlob(out, bytes); });
}

Bytes colorToOSCBytes(OSCColor color) {
    return build(4, [&](auto& out) { detail::putColor(out.room(4), color); });
}

Bytes argsToBuffer(std::span<const OSCArg> args) {
    return build(argsSize(args), [&](auto& out) { writeArgsTo(out, args, STDOUT_FILENO); });
}

}  // namespace osc
