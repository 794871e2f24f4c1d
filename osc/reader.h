// Reading OSC packets: views into the caller's bytes, no allocation, no
// exception.
//
// readPacket checks the whole packet once, before it returns a view; the
// views then read atoms without checks of their own, and iterating them
// cannot fail. The views point into the bytes given to readPacket and are
// valid as long as those bytes are.
//
// Thread safety: readPacket keeps no state, so any number of calls may run
// at once, on the same bytes too; the views are plain values that may be
// copied to and read from any thread while the bytes stay unchanged.
//
// Reading rules. Where OSC 1.0 states a rule, this reader keeps it:
// - Every OSC-string ends in a zero byte within the packet, and its padding up
//   to the next multiple of 4 is there and is zero. The same for blob padding,
//   and a blob's size must stay inside the packet. liblo checks all of this;
//   oscpack checks neither padding nor where strings and blobs end, and can
//   read past the packet or crash on one whose blob size is too large.
// - A message has a type-tag string that starts with ",". OSC 1.0 allows old
//   senders to leave it out; this reader refuses such a message, as liblo
//   does (oscpack reads it as a message without arguments), because nothing
//   sent without type tags can be read reliably.
// - The argument data is exactly what the type tags call for: missing data is
//   "truncated", bytes left over after the last argument are "trailingBytes".
//   oscpack ignores bytes left over; liblo refuses them, as this reader does.
// - Known tags: i f s b h t d S c r m T F N I and arrays [ ]; any other tag is
//   refused, since the size of its data is unknown. Brackets must balance.
// - A bundle is "#bundle", an 8-byte time tag, then elements, each a 32-bit
//   big-endian size (a multiple of 4) and that many bytes of a message or a
//   bundle, filling the bundle exactly.
// Where OSC 1.0 asks more than the peers check, this reader is lenient like
// them, for a stated reason:
// - The address is not checked against address-pattern syntax, and by
//   default not for a leading "/" either, as liblo and oscpack do not check
//   it: this library's encoder writes any address byte for byte. OSC 1.0 says
//   an address pattern begins with "/"; ReadLimits::RequireSlashAddress
//   refuses every message whose address does not (addressWithoutSlash).
// - OSC 1.0 tells a bundle from a message by its first OSC-string: a packet
//   or element that starts with the OSC-string "#bundle" is a bundle, never a
//   message. So a message the encoder wrote to the address "#bundle" is read
//   as a bundle (and most likely refused as one); every other address reads
//   back as written. oscpack takes every packet whose first byte is "#" for a
//   bundle.
// - A bundle's time tag is not compared with its enclosing bundle's.
// - The size of a top-level packet need not be a multiple of 4 to be looked
//   at; a packet whose atoms do not fill it exactly is refused all the same.
//
// Packets of this library's encoder that drew a diagnostic line keep the tag
// of every argument whose data was left out, so they call for data that is
// not there: this reader refuses them (truncated, or unknownTag for a letter
// outside the table), except where the data of the arguments after such a
// tag happens to fit the tags, when the packet reads as a different message.
// A text with a zero byte inside it ends at that byte for every reader; the
// rest is padding that is not zero.
//
// Errors. The offset of an error counts from the first byte given to
// readPacket. It is where the faulty atom or field starts (truncated,
// unterminatedString, sizePastEnd, missingTypeTags, elementSizeNotMultipleOf4,
// elementSizePastEnd, nestingTooDeep: the start of the nested bundle), or the
// offending byte itself (nonZeroPadding, unknownTag, unbalancedArray: the
// stray "]" or the outermost "[" never closed), or the first byte left over
// (trailingBytes); addressWithoutSlash is at the address's first byte. The
// checks run from the front of the packet, so the error
// reported is the first one met.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "osc/detail/reading.h"
#include "osc/error.h"
#include "osc/export.h"
#include "osc/result.h"
#include "osc/timetag.h"
#include "osc/types.h"

namespace osc {
inline namespace v0_3 {

/// One argument as read. `Tag` says how to take `Value`:
///   i, c  std::int32_t (c: the character's 32-bit code)
///   h     std::int64_t          t  TimeTag
///   f     float                 d  double
///   s, S  std::string_view (the text without its zero byte)
///   b     std::span<const std::uint8_t> (the blob's data)
///   r     OSCColor              m  MidiMessage
///   T, F  bool (true, false)
///   N, I, [, ]  std::monostate
/// The typed accessors answer for their own letters only and give an empty
/// optional for any other tag; none of them throws. The views point into
/// the packet's bytes. A plain value: copies may go to any thread.
struct ArgumentView {
    /// The kinds a value may be held as; Tag says which one is held.
    using Variant = std::variant<std::monostate, std::int32_t, std::int64_t, float, double, std::string_view,
                                 std::span<const std::uint8_t>, OSCColor, MidiMessage, TimeTag, bool>;
    /// The type tag.
    char Tag = 'N';
    /// The value the tag says how to take.
    Variant Value;

    /// The value for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<std::int32_t> asInt32() const noexcept {
        return detail::valueIf<std::int32_t, 'i'>(Tag, Value);
    }
    /// The value for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<std::int64_t> asInt64() const noexcept {
        return detail::valueIf<std::int64_t, 'h'>(Tag, Value);
    }
    /// The value for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<float> asFloat32() const noexcept {
        return detail::valueIf<float, 'f'>(Tag, Value);
    }
    /// The value for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<double> asFloat64() const noexcept {
        return detail::valueIf<double, 'd'>(Tag, Value);
    }
    /// "s" or "S".
    [[nodiscard]] std::optional<std::string_view> asString() const noexcept {
        return detail::valueIf<std::string_view, 's', 'S'>(Tag, Value);
    }
    /// The value for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> asBlob() const noexcept {
        return detail::valueIf<std::span<const std::uint8_t>, 'b'>(Tag, Value);
    }
    /// The value for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<TimeTag> asTimeTag() const noexcept {
        return detail::valueIf<TimeTag, 't'>(Tag, Value);
    }
    /// The value for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<char32_t> asChar() const noexcept {
        const auto code = detail::valueIf<std::int32_t, 'c'>(Tag, Value);
        return code ? std::optional(static_cast<char32_t>(*code)) : std::nullopt;
    }
    /// The value for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<OSCColor> asColor() const noexcept {
        return detail::valueIf<OSCColor, 'r'>(Tag, Value);
    }
    /// The value for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<MidiMessage> asMidi() const noexcept {
        return detail::valueIf<MidiMessage, 'm'>(Tag, Value);
    }
    /// "T" or "F".
    [[nodiscard]] std::optional<bool> asBool() const noexcept {
        return detail::valueIf<bool, 'T', 'F'>(Tag, Value);
    }
};

/// Deprecated: the 0.1 name of ArgumentView; removed in the next release.
using Argument [[deprecated("use osc::ArgumentView")]] = ArgumentView;

/// The arguments of a checked message, in order, one per type tag. Inline, so
/// that a caller's loop over the arguments compiles into one pass.
///
/// Dereferencing gives an ArgumentView by value, read without checks: the
/// message was checked by readPacket. An iterator is valid while the
/// packet's bytes are. Thread safety: a plain value; copies may be used from
/// any thread while the bytes stay unchanged, one object from one thread at
/// a time while it is incremented.
class ArgumentIterator {
  public:
    /// A forward iterator.
    using iterator_category = std::forward_iterator_tag;
    /// One argument.
    using value_type = ArgumentView;
    /// A distance between two iterators.
    using difference_type = std::ptrdiff_t;
    /// What operator-> gives: the argument held by value.
    struct pointer {
        ArgumentView Argument;  ///< the argument
        /// The argument held.
        const ArgumentView* operator->() const noexcept { return &Argument; }
    };
    /// The argument, by value.
    using reference = ArgumentView;

    /// An iterator that points nowhere: it may be assigned and compared,
    /// never dereferenced or incremented. It is what MessageView::end()
    /// gives, equal to every iterator past its message's last type tag.
    ArgumentIterator() = default;
    /// At the type tag `tag` whose data starts at `data`. Made by MessageView:
    /// both must point into a message readPacket checked.
    ArgumentIterator(const char* tag, const std::uint8_t* data) : tag_(tag), data_(data) {}

    // Always inlined: merges with the caller's switch on the tag, 545 not 716 instructions (BENCHMARKS.md).
    /// The argument here. Must not be called on the end iterator.
    [[gnu::always_inline]] ArgumentView operator*() const noexcept {
        using namespace reading;
        const char tag = *tag_;
        if constexpr (reading::commonTagsFirst) {
            if (tag == 'f') {
                return {tag, std::bit_cast<float>(loadUint32(data_))};
            }
            if (tag == 'i') {
                return {tag, static_cast<std::int32_t>(loadUint32(data_))};
            }
        }
        switch (tag) {
            case 'i':
            case 'c':
                return {tag, static_cast<std::int32_t>(loadUint32(data_))};
            case 'h':
                return {tag, static_cast<std::int64_t>(loadUint64(data_))};
            case 'f':
                return {tag, std::bit_cast<float>(loadUint32(data_))};
            case 'd':
                return {tag, std::bit_cast<double>(loadUint64(data_))};
            case 't':
                return {tag, TimeTag{loadUint64(data_)}};
            case 's':
            case 'S':
                return {tag, textAt(data_)};
            case 'b':
                return {tag, std::span<const std::uint8_t>{data_ + 4, loadUint32(data_)}};
            case 'r':
                return {tag, OSCColor{data_[0], data_[1], data_[2], data_[3]}};
            case 'm':
                return {tag, MidiMessage{data_[0], data_[1], data_[2], data_[3]}};
            case 'T':
                return {tag, true};
            case 'F':
                return {tag, false};
            default:  // N, I, [ and ]
                return {tag, std::monostate{}};
        }
    }
    /// The argument here, for `it->asFloat32()`: a value that holds it.
    /// Must not be called on the end iterator.
    [[gnu::always_inline]] pointer operator->() const noexcept { return {**this}; }
    /// On to the next argument. Must not be called on the end iterator.
    ArgumentIterator& operator++() noexcept {
        const char tag = *tag_;
        data_ += reading::commonTagsFirst && (tag == 'f' || tag == 'i') ? 4 : reading::atomSizeAt(tag, data_);
        ++tag_;
        return *this;
    }
    /// On to the next argument; returns the iterator as it was before.
    ArgumentIterator operator++(int) noexcept {
        auto before = *this;
        ++*this;
        return before;
    }
    /// Equal when both are at the same type tag of the same message.
    /// The end iterator (MessageView::end()) is equal to every iterator
    /// past its message's last type tag.
    friend bool operator==(const ArgumentIterator& a, const ArgumentIterator& b) noexcept {
        return a.tag_ == b.tag_ || (b.tag_ == nullptr && *a.tag_ == 0) || (a.tag_ == nullptr && *b.tag_ == 0);
    }

  private:
    const char* tag_ = nullptr;
    const std::uint8_t* data_ = nullptr;
};

/// A checked message. A view: valid while the packet's bytes are; copies
/// may be read from any thread.
///
/// It keeps where its three parts start; the lengths of its texts are read
/// from the last word of each when asked for, so that a bundle's element
/// costs no search for lengths its reader never asks for.
class MessageView {
  public:
    /// The message whose address starts at `address`, whose type-tag string
    /// (its ",") at `tagString` and whose argument data at `data`. Made by
    /// readPacket: they must point into a message readPacket checked, since
    /// the view reads it without checks.
    MessageView(const std::uint8_t* address, const std::uint8_t* tagString, const std::uint8_t* data) noexcept
        : address_(address), tagString_(tagString), data_(data) {}

    /// The address, without its zero byte.
    [[nodiscard]] std::string_view address() const noexcept {
        return {reinterpret_cast<const char*>(address_), reading::elementTextLength(address_, tagString_)};
    }
    /// The type tags after the ",": one per argument, brackets included.
    [[nodiscard]] std::string_view typeTags() const noexcept { return {firstTag(), size()}; }
    /// The number of arguments, each array bracket counted as one, as
    /// iterating gives them: the size of typeTags().
    [[nodiscard]] std::size_t size() const noexcept {
        return reading::elementTextLength(tagString_, data_) - 1;
    }
    /// The first argument.
    [[nodiscard]] ArgumentIterator begin() const noexcept { return {firstTag(), data_}; }
    /// Past the last argument.
    [[nodiscard]] ArgumentIterator end() const noexcept { return {}; }

  private:
    [[nodiscard]] const char* firstTag() const noexcept {
        return reinterpret_cast<const char*>(tagString_) + 1;
    }

    const std::uint8_t* address_;
    const std::uint8_t* tagString_;  // the ","
    const std::uint8_t* data_;
};

class BundleView;
/// A checked packet: a message or a bundle. A view, valid while the
/// packet's bytes are.
using PacketView = std::variant<MessageView, BundleView>;

/// The elements of a checked bundle, in order.
///
/// Dereferencing gives a PacketView by value, read without checks: the
/// bundle was checked by readPacket. An iterator is valid while the packet's
/// bytes are. Thread safety: a plain value; copies may be used from any
/// thread while the bytes stay unchanged, one object from one thread at a
/// time while it is incremented.
class VANTREL_OSC_API ElementIterator {
  public:
    /// A forward iterator.
    using iterator_category = std::forward_iterator_tag;
    /// One element.
    using value_type = PacketView;
    /// A distance between two iterators.
    using difference_type = std::ptrdiff_t;
    /// None: dereferencing gives a value.
    using pointer = void;
    /// The element, by value.
    using reference = PacketView;

    /// An iterator that points nowhere: it may be assigned and compared,
    /// never dereferenced or incremented.
    ElementIterator() = default;
    /// At the element whose size field is at `at`. Made by BundleView: `at`
    /// must point into a bundle readPacket checked.
    explicit ElementIterator(const std::uint8_t* at) : at_(at) {}

    /// The element here. Must not be called on the end iterator.
    inline PacketView operator*() const noexcept;
    /// Whether the element here is a bundle, told by its first bytes without
    /// reading the rest: for a caller that skips messages unread. Must not
    /// be called on the end iterator.
    [[nodiscard]] bool isBundle() const noexcept {
        return reading::startsBundle(at_ + 4, reading::loadUint32(at_));
    }
    /// On to the next element. Must not be called on the end iterator.
    ElementIterator& operator++() noexcept {
        at_ += 4 + reading::loadUint32(at_);
        return *this;
    }
    /// On to the next element; returns the iterator as it was before.
    ElementIterator operator++(int) noexcept {
        auto before = *this;
        ++*this;
        return before;
    }
    /// Equal when both are at the same element of the same bundle.
    friend bool operator==(const ElementIterator& a, const ElementIterator& b) { return a.at_ == b.at_; }

  private:
    const std::uint8_t* at_ = nullptr;  // the element's size field
};

/// A checked bundle: its time tag and its elements. A view: valid while the
/// packet's bytes are; copies may be read from any thread.
class BundleView {
  public:
    /// The bundle of time tag `time` whose size-prefixed elements are
    /// `elements`. Made by readPacket: `elements` must be part of a bundle
    /// readPacket checked, since the view reads it without checks.
    BundleView(TimeTag time, std::span<const std::uint8_t> elements) : time_(time), elements_(elements) {}

    /// The bundle's time tag.
    [[nodiscard]] TimeTag time() const { return time_; }
    /// The first element.
    [[nodiscard]] ElementIterator begin() const { return ElementIterator{elements_.data()}; }
    /// Past the last element.
    [[nodiscard]] ElementIterator end() const { return ElementIterator{elements_.data() + elements_.size()}; }

  private:
    TimeTag time_;
    std::span<const std::uint8_t> elements_;  // the size-prefixed elements
};

// Inline, so that a caller's loop over a bundle's elements compiles into one
// pass (the two-message bundle read in 568 instructions, 652 out of line,
// when it was made, BENCHMARKS.md). The element's texts are found again in a checked packet
// by the last byte of each word, and each text's length, when asked for,
// from its last word alone (334 against 396 for the plain form, which
// searches each text for its zero byte; BENCHMARKS.md, "One check of the
// packet").
PacketView ElementIterator::operator*() const noexcept {
    const std::uint8_t* element = at_ + 4;
    const std::size_t size = reading::loadUint32(at_);
    if (reading::startsBundle(element, size)) {
        return BundleView{TimeTag{reading::loadUint64(element + 8)},
                          {element + wire::bundlePreambleSize, size - wire::bundlePreambleSize}};
    }
    const std::uint8_t* tagString = element + reading::elementStringSizeAt(element);
    const std::uint8_t* data = tagString + reading::elementStringSizeAt(tagString);
    return MessageView(element, tagString, data);
}

/// What readPacket accepts beyond the rules above. The defaults read what
/// liblo reads.
struct ReadLimits {
    /// How many bundles may enclose one another: 1 allows a bundle of
    /// messages only, 0 refuses every bundle. The check runs by recursion,
    /// one small frame per level.
    std::size_t MaxBundleDepth = 8;
    /// Off by default: any address is read. On, a message whose address does
    /// not begin with "/", as OSC 1.0 asks of an address pattern, is refused
    /// (addressWithoutSlash), in a bundle as at the top.
    bool RequireSlashAddress = false;
};

}  // namespace v0_3
}  // namespace osc

namespace osc::reading {

// Where a checked message's type-tag string and data start, both null when
// it was refused: two words, returned in registers, so that readPacket
// builds its view in the caller's own frame.
struct CheckedMessage {
    const std::uint8_t* tagString = nullptr;
    const std::uint8_t* data = nullptr;
};

// readPacket's checks, for a packet that starts as a bundle and for one that
// does not, and the same checks giving the first fault of a refused packet.
// Internal to the library: no interface, and may change in any release
// (their types carry the release's namespace).
VANTREL_OSC_API bool checkBundle(std::span<const std::uint8_t> bytes, ReadLimits limits) noexcept;
VANTREL_OSC_API CheckedMessage checkMessage(std::span<const std::uint8_t> bytes, ReadLimits limits) noexcept;
VANTREL_OSC_API Result<PacketView> readBundlePacket(std::span<const std::uint8_t> bytes,
                                                    ReadLimits limits) noexcept;
VANTREL_OSC_API Result<PacketView> readMessagePacket(std::span<const std::uint8_t> bytes,
                                                     ReadLimits limits) noexcept;

}  // namespace osc::reading

namespace osc {
inline namespace v0_3 {

/// Checks the packet in `bytes` and gives a view of it, or the first fault.
/// Never allocates or throws; any number of calls may run at once, on the
/// same bytes too.
// Inline, so that a caller goes straight to the check of a bundle or of a
// message, and builds the view in its own frame from what the check gives
// in registers (the fader message's read in 227 instructions, 230 through
// a result returned in memory; the two-message bundle's in 334, 376 through
// the check that finds the fault; BENCHMARKS.md, "One check of the
// packet"). A refused packet is checked again for its first fault.
inline Result<PacketView> readPacket(std::span<const std::uint8_t> bytes, ReadLimits limits = {}) noexcept {
    if (reading::startsBundle(bytes.data(), bytes.size())) {
        if (!reading::checkBundle(bytes, limits)) [[unlikely]] {
            return reading::readBundlePacket(bytes, limits);
        }
        return PacketView{BundleView{TimeTag{reading::loadUint64(bytes.data() + wire::bundleHeader.size())},
                                     bytes.subspan(wire::bundlePreambleSize)}};
    }
    const auto checked = reading::checkMessage(bytes, limits);
    if (checked.data == nullptr) [[unlikely]] {
        return reading::readMessagePacket(bytes, limits);
    }
    return PacketView{MessageView(bytes.data(), checked.tagString, checked.data)};
}

/// The owning copy of a read message: the same address and one Value per
/// type tag, brackets included. Written back by encodeInto (writer.h), it
/// gives the bytes it was read from. Allocates; throws only std::bad_alloc.
[[nodiscard]] VANTREL_OSC_API Message toMessage(const MessageView& message);

}  // namespace v0_3
}  // namespace osc
