// Writing OSC packets straight from values into the caller's buffer: one
// message, or bundles of messages and bundles, every letter the reader
// reads, with no record, no allocation and no exception. For code that must
// not allocate, such as an audio thread.
//
//   std::uint8_t buffer[256];
//   osc::PacketWriter writer(buffer);
//   writer.openBundle(osc::TimeTag::immediately())
//       .openMessage("/mixer/fader1").float32(0.75f).closeMessage()
//       .openMessage("/mixer/fader2").float32(0.25f).closeMessage()
//       .closeBundle();
//   const osc::Result<std::span<std::uint8_t>> packet = writer.close();
//
// Everything is written in one pass at the front of the buffer. A bundle
// element's size field is filled in when the element closes, so no count is
// needed up front, neither of elements nor of arguments: openMessage
// reserves 8 bytes for the type-tag string after the address (room for six
// type tags) and writes the data after it; a seventh tag moves the data
// written so far further up once (the room doubles each time), and
// closeMessage moves the data down when the tags need less room (one or two
// tags). Where the buffer is full, the room no tag took yet is given back. With the number of
// arguments given to openMessage the room is exact and nothing ever moves.
// The argument calls are inline, so that a caller's run of them compiles into
// stores and one size check each.
//
// The first fault is kept: every later call does nothing, and close() gives
// it. Nothing is ever written past the end of the buffer. The faults and
// where their Offset is:
// - bufferTooSmall: where the address, bundle header, size field or
//   argument data that did not fit would have gone in the finished packet;
//   Needed is the least buffer size that would have held everything up to
//   and including it (what comes after the fault is not counted).
// - blobTooLarge (2^31 bytes or more) and tagMismatch (a Value whose Data
//   is not what its Tag calls for): where the argument's data would have
//   gone.
// - unbalancedArray: the stray "]" tag, or the outermost "[" never closed.
// - outOfOrder: an argument outside a message, a close without its open, a
//   bundle opened inside a message, a second element at the top of the
//   packet, or close() with nothing written; where the writing stood.
// - nestingTooDeep: bundles deeper than maxBundleDepth, where the bundle
//   would have gone.
// - packetTooLarge: an element of 4 GiB or more, at its size field.
//
// Thread safety: a writer is one object with state; calls on one writer
// must not run at once. Distinct writers on distinct buffers are
// independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "osc/detail/wire.h"
#include "osc/detail/writing.h"
#include "osc/error.h"
#include "osc/export.h"
#include "osc/result.h"
#include "osc/timetag.h"
#include "osc/types.h"

namespace osc {
inline namespace v0_3 {

/// Writes one OSC packet into the caller's buffer; see the top of this
/// header. Every call returns the writer, for chaining, except close().
class PacketWriter {
  public:
    /// True in a build with VANTREL_PLAIN_FORMS defined (the project's
    /// switch): each speed choice of the inline calls gives way to its plain
    /// form, for the benchmarks that measure the choice.
#ifdef VANTREL_PLAIN_FORMS
    static constexpr bool plainForms = true;
#else
    static constexpr bool plainForms = false;
#endif

    /// How many bundles may enclose one another: the reader's default
    /// limit, so that whatever this writer writes reads back by default.
    static constexpr std::size_t maxBundleDepth = 8;

    /// A writer into `out`, which must outlive it; nothing is written yet.
    explicit PacketWriter(std::span<std::uint8_t> out) noexcept
        : begin_(out.data()), end_(out.data() + out.size()), at_(out.data()) {}

    /// Opens a bundle, at the top of the packet or as an element of the open
    /// bundle. Not inside a message (outOfOrder).
    VANTREL_OSC_API PacketWriter& openBundle(TimeTag time = TimeTag::immediately()) noexcept;
    /// Closes the innermost open bundle and fills in its element size
    /// (outOfOrder when no bundle is open or a message still is).
    VANTREL_OSC_API PacketWriter& closeBundle() noexcept;

    /// Opens a message at the top of the packet (which then holds only it)
    /// or as an element of the open bundle; room for six type tags.
    [[gnu::always_inline]] PacketWriter& openMessage(std::string_view address) noexcept {
        // Inline for a message at the top of a new packet or in the open
        // bundle, where it fits with room for six tags. With the other
        // inline fast paths: the fader message written in 176 instructions,
        // 371 by the plain forms (BENCHMARKS.md).
        const bool nested = depth_ != 0;
        std::uint8_t* const base = nested ? at_ : begin_;
        const std::size_t prefix = nested ? 4 : 0;
        const auto room = static_cast<std::size_t>(end_ - base);
        if (plainForms || (nested ? tags_ != nullptr : begun_) || address.size() >= room ||
            prefix + wire::stringSize(address.size()) + 8 > room) [[unlikely]] {
            return openMessage(address, 3);
        }
        begun_ = true;
        element_ = nested ? base : nullptr;
        std::uint8_t* const tags = putText(base + prefix, address);
        wire::putUint32(tags, std::uint32_t{','} << 24);
        wire::putUint32(tags + 4, 0);
        tags_ = tags;
        tag_ = tags + 1;
        tagLast_ = tags + 7;
        at_ = tags + 8;
        return *this;
    }
    /// The same with room for `expectedArguments` type tags (brackets
    /// count), so that no data moves when that many come. Any other number
    /// is still written right.
    VANTREL_OSC_API PacketWriter& openMessage(std::string_view address,
                                              std::size_t expectedArguments) noexcept;
    /// Closes the open message and fills in its element size in a bundle
    /// (outOfOrder when none is open, unbalancedArray for a "[" not closed).
    [[gnu::always_inline]] PacketWriter& closeMessage() noexcept {
        // Inline where no array is open and the data that moves down over
        // the tags' unused room is short.
        if (plainForms || tags_ == nullptr || openArrays_ != 0) [[unlikely]] {
            return closeMessageSlowly();
        }
        std::uint8_t* const data = tagLast_ + 1;
        std::uint8_t* const to = tags_ + wire::stringSize(static_cast<std::size_t>(tag_ - tags_));
        if (to != data) {
            const auto size = static_cast<std::size_t>(at_ - data);
            if (plainForms || size > 16) {
                return closeMessageSlowly();
            }
            writing::moveShortDown(to, data, size);
            at_ = to + size;
        }
        tags_ = tag_ = tagLast_ = nullptr;
        return element_ != nullptr ? closeElement(std::exchange(element_, nullptr)) : *this;
    }
    /// "i": a 32-bit integer.
    PacketWriter& int32(std::int32_t value) noexcept {
        if (auto* out = claim('i', 4)) {
            wire::putInt32(out, value);
        }
        return *this;
    }
    /// "h": a 64-bit integer.
    PacketWriter& int64(std::int64_t value) noexcept {
        if (auto* out = claim('h', 8)) {
            wire::putInt64(out, value);
        }
        return *this;
    }
    /// "f": a 32-bit float, its bits as they are (a NaN's payload too).
    PacketWriter& float32(float value) noexcept {
        const auto bits = wire::float32Bits(value);
        if (auto* out = claim('f', 4)) {
            wire::putUint32(out, bits);
        }
        return *this;
    }
    /// "d": a 64-bit float, its bits as they are.
    PacketWriter& float64(double value) noexcept {
        const auto bits = wire::float64Bits(value);
        if (auto* out = claim('d', 8)) {
            wire::putUint64(out, bits);
        }
        return *this;
    }
    /// "s": an OSC-string; a zero byte inside `text` ends it for every reader.
    PacketWriter& string(std::string_view text) noexcept {
        return text_('s', text);
    }
    /// "S": a symbol, laid out as "s".
    PacketWriter& symbol(std::string_view text) noexcept {
        return text_('S', text);
    }
    /// "b": a blob (blobTooLarge from 2^31 bytes).
    PacketWriter& blob(std::span<const std::uint8_t> data) noexcept {
        if (data.size() > wire::maxBlobData) [[unlikely]] {
            return failBlobTooLarge();
        }
        if (auto* out = claim('b', wire::blobSize(data.size()))) {
            wire::putBlob(out, data);
        }
        return *this;
    }
    /// "t": a time tag.
    PacketWriter& timeTag(TimeTag time) noexcept {
        if (auto* out = claim('t', 8)) {
            wire::putUint64(out, time.Ntp);
        }
        return *this;
    }
    /// "c": the 32-bit code of the character.
    PacketWriter& character(char32_t code) noexcept {
        if (auto* out = claim('c', 4)) {
            wire::putUint32(out, code);
        }
        return *this;
    }
    /// "r": an RGBA color.
    PacketWriter& color(OSCColor value) noexcept {
        if (auto* out = claim('r', 4)) {
            wire::putColor(out, value.r, value.g, value.b, value.a);
        }
        return *this;
    }
    /// "m": a MIDI message.
    PacketWriter& midi(MidiMessage value) noexcept {
        if (auto* out = claim('m', 4)) {
            wire::putColor(out, value.Port, value.Status, value.Data1, value.Data2);
        }
        return *this;
    }
    /// "T" or "F": a boolean, with no data.
    PacketWriter& boolean(bool value) noexcept {
        claim(value ? 'T' : 'F', 0);
        return *this;
    }
    /// "N": nil, with no data.
    PacketWriter& nil() noexcept {
        claim('N', 0);
        return *this;
    }
    /// "I": an impulse, with no data.
    PacketWriter& impulse() noexcept {
        claim('I', 0);
        return *this;
    }
    /// "[" and "]": the arguments between them form an array; arrays nest.
    VANTREL_OSC_API PacketWriter& openArray() noexcept;
    /// Closes the innermost open array (unbalancedArray when the open
    /// message has no "[" left open, outOfOrder when no message is open).
    VANTREL_OSC_API PacketWriter& closeArray() noexcept;

    /// One argument from its owning form; tagMismatch when its Data is not
    /// what its Tag calls for.
    VANTREL_OSC_API PacketWriter& value(const Value& value) noexcept;
    /// A whole message from its owning form, as an element when a bundle is
    /// open.
    VANTREL_OSC_API PacketWriter& message(const Message& message) noexcept;

    /// Closes whatever is still open (the message, then every bundle,
    /// innermost first) and gives the packet at the front of the buffer, or
    /// the first fault since the packet was begun (outOfOrder when nothing
    /// was written). Either way the writer is then ready for a new packet,
    /// which the next open begins at the front of the buffer again.
    [[nodiscard, gnu::always_inline]] Result<std::span<std::uint8_t>> close() noexcept {
        if (tags_ != nullptr) {
            closeMessage();
        }
        if (plainForms || depth_ != 0 || !begun_ || error_) [[unlikely]] {
            return closeSlowly();
        }
        const std::span<std::uint8_t> packet{begin_, offsetOf(at_)};
        begun_ = false;
        at_ = begin_;
        return packet;
    }

    /// The first fault of the packet being written, if any.
    [[nodiscard]] std::optional<Error> error() const noexcept {
        return error_;
    }

  private:
    // Room for the next argument's tag and `atomSize` bytes of its data,
    // or null after a fault. Inline: one comparison of each, and the letter
    // and the data pointer stored (the fader message's write in 176
    // instructions, 371 by the plain forms, BENCHMARKS.md).
    [[gnu::always_inline]] std::uint8_t* claim(char letter, std::size_t atomSize) noexcept {
        std::uint8_t* const tag = tag_;
        std::uint8_t* const out = at_;
        if (plainForms || tag == tagLast_ || atomSize > static_cast<std::size_t>(end_ - out)) [[unlikely]] {
            return claimSlowly(letter, atomSize);
        }
        // The writer's own fields first: a byte store may alias them.
        tag_ = tag + 1;
        at_ = out + atomSize;
        *tag = static_cast<std::uint8_t>(letter);
        return out;
    }
    // The same where the tags' room is full, the data does not fit, no
    // message is open or a fault was met.
    VANTREL_OSC_API std::uint8_t* claimSlowly(char letter, std::size_t atomSize) noexcept;
    // No text's padded size can wrap: a string_view is never longer than
    // half the address space.
    PacketWriter& text_(char letter, std::string_view text) noexcept {
        if (auto* out = claim(letter, wire::stringSize(text.size()))) {
            putText(out, text);
        }
        return *this;
    }
    // An OSC-string: the text and its padding, copied by fixed-size moves
    // (writing::putShortString) or, in the plain form, by memmove.
    static std::uint8_t* putText(std::uint8_t* out, std::string_view text) noexcept {
        if constexpr (plainForms) {
            return wire::putString(out, text);
        } else {
            return writing::putShortString(out, text);
        }
    }
    VANTREL_OSC_API PacketWriter& closeMessageSlowly() noexcept;
    VANTREL_OSC_API Result<std::span<std::uint8_t>> closeSlowly() noexcept;
    // The element whose size field is at `sizeField` ends here: its size
    // goes into the field.
    PacketWriter& closeElement(std::uint8_t* sizeField) noexcept {
        const auto size = static_cast<std::size_t>(at_ - sizeField - 4);
        if (size > UINT32_MAX) [[unlikely]] {
            return fail(ErrorCode::packetTooLarge, offsetOf(sizeField));
        }
        wire::putUint32(sizeField, static_cast<std::uint32_t>(size));
        return *this;
    }
    // Keeps the first fault and sends every later argument to claimSlowly.
    // `needed` is the least size of buffer that would have got past it.
    VANTREL_OSC_API PacketWriter& fail(ErrorCode code, std::size_t offset, std::size_t needed = 0) noexcept;
    bool growTags() noexcept;
    void shrinkTags() noexcept;
    // Where the next argument's data goes in the finished packet, once the
    // tags have shrunk to the room their letters and one more need.
    [[nodiscard]] std::size_t nextDataOffset() const noexcept;
    VANTREL_OSC_API PacketWriter& failBlobTooLarge() noexcept;
    bool beginElement() noexcept;
    void reset() noexcept;
    [[nodiscard]] std::size_t offsetOf(const std::uint8_t* at) const noexcept {
        return static_cast<std::size_t>(at - begin_);
    }
    std::uint8_t* begin_;
    std::uint8_t* end_;
    std::uint8_t* at_;                   // where the next byte goes
    std::uint8_t* tag_ = nullptr;        // where the next type tag goes
    std::uint8_t* tagLast_ = nullptr;    // the last byte of the tags' room, kept for their zero byte
    std::uint8_t* tags_ = nullptr;       // the "," of the open message; null when none is
    std::uint8_t* element_ = nullptr;    // the size field of the open message in a bundle
    std::uint8_t* firstOpen_ = nullptr;  // the outermost "[" not yet closed
    std::size_t openArrays_ = 0;
    std::size_t depth_ = 0;           // bundles open
    std::uint8_t* bundle_ = nullptr;  // the innermost open bundle's size field; null for the packet's own
    bool begun_ = false;              // a packet is being written since the last close()
    std::optional<Error> error_;
};

/// Writes `message` as one packet at the front of `out` and gives the
/// written part, or the first fault (bufferTooSmall, tagMismatch,
/// unbalancedArray, blobTooLarge). A message read by readPacket and made
/// owning by toMessage gives back the bytes it was read from.
[[nodiscard]] VANTREL_OSC_API Result<std::span<std::uint8_t>> encodeInto(
    const Message& message, std::span<std::uint8_t> out) noexcept;

}  // namespace v0_3
}  // namespace osc
