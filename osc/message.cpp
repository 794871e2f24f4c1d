#include "osc/message.h"

#include <unistd.h>

#include <cstring>
#include <span>
#include <stdexcept>

#include "osc/argtable.h"
#include "osc/builder.h"
#include "osc/osc.h"
#include "osc/wire.h"

namespace osc {
namespace {

// The type-tag text is "," followed by every Type text whole, so its length
// is known without building it.
std::size_t typeTagLength(const OSCMessage& message) {
    std::size_t length = 1;
    for (const auto& arg : message.Args) {
        length += arg.Type.size();
    }
    return length;
}

// The OSC-string of the type-tag text, written without building the text.
// Inlined, like everything that takes the builder's cursor, so that the
// cursor stays in registers.
template <class Out>
[[gnu::always_inline]] inline void writeTypeTags(Out& out, std::span<const OSCArg> args, std::size_t length) {
    for (const auto& arg : args) {
        const std::size_t size = arg.Type.size();
        if (size == 1) {
            *out.room(1) = static_cast<std::uint8_t>(arg.Type[0]);
        } else {
            out.bytes(wire::bytesOf(arg.Type));
        }
        length += size;
    }
    out.zeros(wire::stringSize(length) - length);
}

// Nearly always every Type is one letter and the tags fit the builder's
// stage as it is: then they go in by one tight loop without bounds checks.
template <class Out>
void writeTypeTags(Out& out, std::span<const OSCArg> args) {
    std::uint8_t* const tags = out.window(1 + args.size() + 4);
    if (tags == nullptr) {
        *out.room(1) = ',';
        writeTypeTags(out, args, 1);
        return;
    }
    std::uint8_t* at = tags;
    *at++ = ',';
    for (std::size_t index = 0; index < args.size(); ++index) {
        const auto& type = args[index].Type;
        if (type.size() != 1) {
            out.advance(static_cast<std::size_t>(at - tags));
            writeTypeTags(out, args.subspan(index), static_cast<std::size_t>(at - tags));
            return;
        }
        *at++ = static_cast<std::uint8_t>(type[0]);
    }
    const auto length = static_cast<std::size_t>(at - tags);
    wire::putUint32(at, 0);
    out.advance(wire::stringSize(length));
}

// How far writeInStage got. The arguments before `written` are in the stage,
// which is filled up to `at`, and their diagnostic lines are out.
struct Staged {
    enum class State {
        whole,      // the packet is complete
        resumable,  // the address and all the type tags are in place too
        restart,    // nothing in the stage counts
    };
    State state;
    std::uint8_t* at;
    std::size_t written;
};

// Nearly every packet fits the stage and has one letter for each Type: then
// one pass writes each argument's tag letter and atom together, the tags in
// their place before the data since their length is known. It stops before
// an argument whose Type is not one letter (the data would not start where it
// put it) or whose atom does not fit the stage, and before anything when the
// address and the tags do not fit.
[[gnu::always_inline]] inline Staged writeInStage(PacketStage& stage, std::size_t headroom,
                                                  const OSCMessage& message, int diagnosticFd) {
    const std::span<const OSCArg> args(message.Args);
    const std::size_t room = PacketStage::size - headroom;
    const std::size_t addressSize = wire::stringSize(message.Address.size());
    const std::size_t tagsSize = wire::stringSize(1 + args.size());
    // Room for the address, the tags and one fixed-size atom, the most that
    // an argument writes unchecked.
    constexpr std::size_t widestFixedAtom = 8;
    if (addressSize > room || tagsSize + widestFixedAtom > room - addressSize) {
        return {Staged::State::restart, nullptr, 0};
    }
    detail::CheckedOut head{stage.begin() + headroom};
    wire::writeString(head, message.Address);
    std::uint8_t* const tags = head.at;
    // The padding first: the letters overwrite what of it they cover.
    wire::putUint32(tags + tagsSize - 4, 0);
    tags[0] = ',';
    detail::BoundedAtomWriter writer{{tags + tagsSize}, stage.end(), diagnosticFd};
    const std::uint8_t* const lastFixedAtom = writer.end - widestFixedAtom;
    // Pointers, not an index, keep the loop's state in registers.
    const OSCArg* arg = args.data();
    const OSCArg* const argsEnd = arg + args.size();
    std::uint8_t* tag = tags + 1;
    for (; arg != argsEnd; ++arg, ++tag) {
        if (arg->Type.size() != 1 || writer.out.at > lastFixedAtom) {
            break;
        }
        const char letter = arg->Type[0];
        *tag = static_cast<std::uint8_t>(letter);
        if (!detail::atomOfLetter(*arg, letter, writer)) {
            break;
        }
    }
    if (arg == argsEnd) {
        return {Staged::State::whole, writer.out.at, args.size()};
    }
    const auto written = static_cast<std::size_t>(arg - args.data());
    for (; arg != argsEnd; ++arg, ++tag) {
        if (arg->Type.size() != 1) {
            return {Staged::State::restart, nullptr, written};
        }
        *tag = static_cast<std::uint8_t>(arg->Type[0]);
    }
    return {Staged::State::resumable, writer.out.at, written};
}

// Writes the packet over again from the start, through to the arguments
// that writeInStage reached, without writing their lines a second time.
template <class Builder>
[[gnu::noinline]] auto restartPacket(Builder& builder, const Staged& staged, const OSCMessage& message,
                                     std::size_t headroom) {
    const std::span<const OSCArg> args(message.Args);
    auto out = builder.start(headroom);
    wire::writeString(out, message.Address);
    writeTypeTags(out, args);
    detail::writeArgsTo(out, args.first(staged.written), detail::noDiagnostics);
    return out;
}

// The rest of a packet that writeInStage did not finish, through a builder
// that drains the stage as it fills.
[[gnu::noinline]] Bytes finishPacket(PacketStage& stage, const Staged& staged, const OSCMessage& message,
                                     int diagnosticFd, std::size_t headroom) {
    const std::span<const OSCArg> args(message.Args);
    // When the stage holds the address and the tags already, only the
    // arguments after them are left to size.
    PacketBuilder builder(stage, [&] {
        if (staged.state == Staged::State::resumable) {
            return static_cast<std::size_t>(staged.at - stage.begin()) +
                   detail::argsSizeOf(args.subspan(staged.written));
        }
        return headroom + packetSize(message);
    });
    auto out = staged.state == Staged::State::resumable ? builder.resume(staged.at)
                                                        : restartPacket(builder, staged, message, headroom);
    detail::writeArgsTo(out, args.subspan(staged.written), diagnosticFd);
    return builder.finish(out);
}

// Inlined into encodePacket and into ToBytes, whose copy then has no
// headroom to make room for.
[[gnu::always_inline]] inline Bytes encode(const OSCMessage& message, int diagnosticFd,
                                           std::size_t headroom) {
    // Every section goes straight into place; the diagnostic lines go out
    // while the argument data is written, after the address and the type
    // tags. Only a packet too big for the stage is sized first.
    PacketStage stage;
    if (headroom != 0) {
        std::memset(stage.begin(), 0, headroom);
    }
    const Staged staged = writeInStage(stage, headroom, message, diagnosticFd);
    if (staged.state == Staged::State::whole) {
        return Bytes(stage.begin(), staged.at);
    }
    return finishPacket(stage, staged, message, diagnosticFd, headroom);
}

}  // namespace

std::size_t packetSize(const OSCMessage& message) {
    return wire::stringSize(message.Address.size()) + wire::stringSize(typeTagLength(message)) +
           argsSize(message.Args);
}

Bytes encodePacket(const OSCMessage& message, int diagnosticFd, std::size_t headroom) {
    // The stage has room for the largest frame header and no more.
    if (headroom > maxHeadroom) {
        throw std::invalid_argument("headroom before an OSC packet is at most 8 bytes");
    }
    return encode(message, diagnosticFd, headroom);
}

Bytes encodePacket(const OSCMessage& message, int diagnosticFd) {
    return encodePacket(message, diagnosticFd, 0);
}

Bytes OSCMessage::ToBytes() const {
    return encode(*this, STDOUT_FILENO, 0);
}

}  // namespace osc
