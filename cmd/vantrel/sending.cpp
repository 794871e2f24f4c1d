#include "cmd/vantrel/sending.h"

#include <algorithm>
#include <utility>

#include "cmd/vantrel/connection.h"
#include "cmd/vantrel/failure.h"
#include "cmd/vantrel/framing.h"
#include "cmd/vantrel/output.h"
#include "cmd/vantrel/textforms.h"

namespace vantrel {
namespace {

void reportUnhandled(std::string_view oscType) {
    std::string line = "unhandled osc type: ";
    line.append(oscType).append(".\n");
    writeOut(standardOutput, line);
}

void holdText(osc::OSCArg& arg, std::string_view rawArg) {
    arg.Value.emplace<std::string>(rawArg);
}

void holdBytes(osc::OSCArg& arg, std::string_view rawArg) {
    arg.Value.emplace<osc::Bytes>(decodeHex(rawArg));
}

// Typing in place and its always_inline are kept speed choices: their plain
// forms (each argument typed by argToTypedArg, then moved into the message;
// the inlining left to the compiler) are compiled beside them, and
// VANTREL_PLAIN_FORMS selects the plain forms (tests/unit/plain_forms_test.cpp
// holds both to the same message).
#if defined(VANTREL_PLAIN_FORMS)
#define VANTREL_TYPING_INLINE inline
constexpr bool typeInPlace = false;
#else
#define VANTREL_TYPING_INLINE [[gnu::always_inline]] inline
constexpr bool typeInPlace = true;
#endif

// Types `rawArg` into `arg`, which is empty: the value is made in its place,
// so that a message of many arguments moves none of them. Inlined into the
// loop over the arguments, which then sets up its frame once for all.
// In place: 65 instructions an "i" argument less than moving; always_inline: 17 less (BENCHMARKS.md, "Kept
// for speed").
VANTREL_TYPING_INLINE void typeInto(osc::OSCArg& arg, std::string_view rawArg, std::string_view oscType) {
    if (oscType.size() != 1) {
        reportUnhandled(oscType);
        return;
    }
    const char letter = oscType[0];
    switch (letter) {
        case 's':
            holdText(arg, rawArg);
            break;
        case 'i':
            arg.Value.emplace<std::int32_t>(parseInt32(rawArg));
            break;
        case 'h':
            arg.Value.emplace<std::int64_t>(parseInt64(rawArg));
            break;
        case 'f':
            arg.Value.emplace<float>(parseFloat32(rawArg));
            break;
        case 'd':
            arg.Value.emplace<double>(parseFloat64(rawArg));
            break;
        case 'b':
            holdBytes(arg, rawArg);
            break;
        case 'T':
            arg.Value.emplace<bool>(true);
            break;
        case 'F':
            arg.Value.emplace<bool>(false);
            break;
        case 'N':
            break;
        default:
            reportUnhandled(oscType);
            return;
    }
    arg.Type.push_back(letter);
}

}  // namespace

osc::OSCArg argToTypedArg(std::string_view rawArg, std::string_view oscType) {
    osc::OSCArg arg;
    typeInto(arg, rawArg, oscType);
    return arg;
}

osc::OSCMessage buildMessageInPlace(std::string_view address, std::span<const std::string_view> args,
                                    std::span<const std::string_view> types) {
    osc::OSCMessage message{std::string(address), {}};
    message.Args.resize(args.size());
    const std::size_t typed = std::min(args.size(), types.size());
    for (std::size_t index = 0; index < typed; ++index) {
        typeInto(message.Args[index], args[index], types[index]);
    }
    for (std::size_t index = typed; index < args.size(); ++index) {
        typeInto(message.Args[index], args[index], "s");
    }
    return message;
}

osc::OSCMessage buildMessagePlain(std::string_view address, std::span<const std::string_view> args,
                                  std::span<const std::string_view> types) {
    osc::OSCMessage message{std::string(address), {}};
    message.Args.reserve(args.size());
    const std::size_t typed = std::min(args.size(), types.size());
    for (std::size_t index = 0; index < typed; ++index) {
        message.Args.push_back(argToTypedArg(args[index], types[index]));
    }
    for (std::size_t index = typed; index < args.size(); ++index) {
        message.Args.push_back(argToTypedArg(args[index], "s"));
    }
    return message;
}

osc::OSCMessage buildMessage(std::string_view address, std::span<const std::string_view> args,
                             std::span<const std::string_view> types) {
    if constexpr (typeInPlace) {
        return buildMessageInPlace(address, args, types);
    } else {
        return buildMessagePlain(address, args, types);
    }
}

void send(std::string_view host, std::int32_t port, std::string_view address,
          std::span<const std::string_view> args, std::span<const std::string_view> types, Transport protocol,
          bool slip) {
    const osc::OSCMessage oscMessage = buildMessage(address, args, types);
    const std::vector<std::uint8_t> oscMessageBuffer = framedPacket(oscMessage, framingFor(protocol, slip));

    auto dialed = vantrel::dial(protocol, netAddress(host, port));
    if (auto* error = std::get_if<NetError>(&dialed)) {
        writeOut(standardOutput, "Dial err " + error->text);
        throw Failure(std::move(error->text));
    }
    // The connection closes itself on every way out from here on.
    auto& conn = std::get<Connection>(dialed);
    auto written = conn.write(oscMessageBuffer);
    if (written) {
        written = conn.finish();
    }
    if (!written) {
        std::string text = osc::net::describe(written.error());
        writeOut(standardOutput, "Write err " + text);
        conn.close();
        throw Failure(std::move(text));
    }
    conn.close();
}

}  // namespace vantrel
