/// \file
/// Reading OSC packets: views into the caller's bytes, no allocation, no
/// exception.
///
/// readPacket checks the whole packet once, before it returns a view; the
/// views then read atoms without checks of their own, and iterating them
/// cannot fail. The views point into the bytes given to readPacket and are
/// valid as long as those bytes are.
///
/// Reading rules. Where OSC 1.0 states a rule, this reader keeps it:
/// - Every OSC-string ends in a zero byte within the packet, and its padding up
///   to the next multiple of 4 is there and is zero. The same for blob padding,
///   and a blob's size must stay inside the packet. liblo checks all of this;
///   oscpack checks neither padding nor where strings and blobs end, and can
///   read past the packet or crash on one whose blob size is too large.
/// - A message has a type-tag string that starts with ",". OSC 1.0 allows old
///   senders to leave it out; this reader refuses such a message, as liblo
///   does (oscpack reads it as a message without arguments), because nothing
///   sent without type tags can be read reliably.
/// - The argument data is exactly what the type tags call for: missing data is
///   "truncated", bytes left over after the last argument are "trailingBytes".
///   oscpack ignores bytes left over; liblo refuses them, as this reader does.
/// - Known tags: i f s b h t d S c r m T F N I and arrays [ ]; any other tag is
///   refused, since the size of its data is unknown. Brackets must balance.
/// - A bundle is "#bundle", an 8-byte time tag, then elements, each a 32-bit
///   big-endian size (a multiple of 4) and that many bytes of a message or a
///   bundle, filling the bundle exactly.
/// Where OSC 1.0 asks more than the peers check, this reader is lenient like
/// them, for a stated reason:
/// - The address is not checked against address-pattern syntax, nor for a
///   leading "/": this library's encoder writes any address byte for byte, and
///   its reader reads back whatever its encoder wrote. A packet that starts
///   with the OSC-string "#bundle" is a bundle, never a message (oscpack
///   takes every packet whose first byte is "#" for a bundle).
/// - A bundle's time tag is not compared with its enclosing bundle's.
/// - The size of a top-level packet need not be a multiple of 4 to be looked
///   at; a packet whose atoms do not fill it exactly is refused all the same.
///
/// Packets of this library's encoder that drew a diagnostic line keep the tag
/// of every argument whose data was left out, so they call for data that is
/// not there: this reader refuses them (truncated, or unknownTag for a letter
/// outside the table), except where the data of the arguments after such a
/// tag happens to fit the tags, when the packet reads as a different message.
/// A text with a zero byte inside it ends at that byte for every reader; the
/// rest is padding that is not zero.
///
/// Errors. The offset of an error counts from the first byte given to
/// readPacket. It is where the faulty atom or field starts (truncated,
/// unterminatedString, sizePastEnd, missingTypeTags, elementSizeNotMultipleOf4,
/// elementSizePastEnd, nestingTooDeep: the start of the nested bundle), or the
/// offending byte itself (nonZeroPadding, unknownTag, unbalancedArray: the
/// stray "]" or the outermost "[" never closed), or the first byte left over
/// (trailingBytes). The checks run from the front of the packet, so the error
/// reported is the first one met.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#include <variant>

#include "osc/error.h"
#include "osc/export.h"
#include "osc/result.h"
#include "osc/timetag.h"
#include "osc/types.h"

namespace osc {

/// The four bytes of an "m" argument: port id, status byte, data 1, data 2.
/// Thread safety: a plain value.
struct OSCMidiMessage {
    std::uint8_t port = 0;    ///< The port id.
    std::uint8_t status = 0;  ///< The status byte.
    std::uint8_t data1 = 0;   ///< The first data byte.
    std::uint8_t data2 = 0;   ///< The second data byte.
    /// Equal when all four bytes are.
    friend bool operator==(const OSCMidiMessage&, const OSCMidiMessage&) = default;
};

/// One argument as read. `tag` says how to take `value`:
/// \verbatim
///   i, c  std::int32_t (c: the character's 32-bit code)
///   h     std::int64_t          t  OSCTimeTag
///   f     float                 d  double
///   s, S  std::string_view (the text without its zero byte)
///   b     std::span<const std::uint8_t> (the blob's data)
///   r     OSCColor              m  OSCMidiMessage
///   T, F  bool (true, false)
///   N, I, [, ]  std::monostate
/// \endverbatim
///
/// Thread safety: a plain value; its views are valid as long as the packet's
/// bytes are.
struct Argument {
    /// The value of any tag, as the table above pairs them.
    using Value = std::variant<std::monostate, std::int32_t, std::int64_t, float, double, std::string_view,
                               std::span<const std::uint8_t>, OSCColor, OSCMidiMessage, OSCTimeTag, bool>;
    char tag = 'N';  ///< The type tag.
    Value value;     ///< The value, of the alternative that the tag calls for.
};

/// What the inline iteration below reads with; not an interface of its own.
namespace reading {

inline std::uint32_t uint32At(const std::uint8_t* at) noexcept {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
           std::uint32_t{at[3]};
}

inline std::uint64_t uint64At(const std::uint8_t* at) noexcept {
    return (std::uint64_t{uint32At(at)} << 32) | uint32At(at + 4);
}

// Four bytes read with the first one lowest, whatever the machine's order, so
// that the zero-byte mask below finds the first zero byte in packet order.
inline std::uint32_t firstByteLowAt(const std::uint8_t* at) noexcept {
    return std::uint32_t{at[0]} | (std::uint32_t{at[1]} << 8) | (std::uint32_t{at[2]} << 16) |
           (std::uint32_t{at[3]} << 24);
}

// The top bit of each zero byte of `word`: a byte that borrows when 1 is taken
// from it and had its top bit clear was 0. A borrow only runs upward, so the
// lowest bit set marks the first zero byte exactly (bits above it may not).
// Texts in a packet are short and start on word boundaries, so a word a step
// beats a call of strlen.
constexpr std::uint32_t zeroBytes(std::uint32_t word) noexcept {
    return (word - 0x0101'0101U) & ~word & 0x8080'8080U;
}

// Where the first zero byte of a non-zero mask of zeroBytes lies, 0 to 3.
constexpr std::size_t firstZeroByte(std::uint32_t zeros) noexcept {
    return static_cast<std::size_t>(std::countr_zero(zeros)) / 8;
}

// The length of the OSC-string at `at` in a checked packet, whose zero byte
// lies in one of its whole words.
inline std::size_t textLengthAt(const std::uint8_t* at) noexcept {
    for (std::size_t word = 0;; word += 4) {
        if (const auto zeros = zeroBytes(firstByteLowAt(at + word)); zeros != 0) {
            return word + firstZeroByte(zeros);
        }
    }
}

inline std::string_view textAt(const std::uint8_t* at) noexcept {
    return {reinterpret_cast<const char*>(at), textLengthAt(at)};
}

constexpr std::size_t paddedStringSize(std::size_t textLength) noexcept {
    return (textLength & ~std::size_t{3}) + 4;
}

constexpr std::size_t paddedBlobDataSize(std::size_t dataLength) noexcept {
    return (dataLength + 3) & ~std::size_t{3};
}

// What each type-tag byte calls for: a fixed number of data bytes (0 to 8),
// an OSC-string, a blob, an array bracket, or nothing this reader knows. A
// table, so that the check needs no switch per tag.
enum AtomKind : std::uint8_t { stringAtom = 0xf0, blobAtom, arrayOpen, arrayClose, unknownAtom };

inline constexpr std::array<std::uint8_t, 256> atomKinds = [] {
    std::array<std::uint8_t, 256> kinds{};
    kinds.fill(unknownAtom);
    for (const unsigned char tag : std::string_view("ifcrm")) {
        kinds[tag] = 4;
    }
    for (const unsigned char tag : std::string_view("hdt")) {
        kinds[tag] = 8;
    }
    for (const unsigned char tag : std::string_view("TFNI")) {
        kinds[tag] = 0;
    }
    kinds['s'] = kinds['S'] = stringAtom;
    kinds['b'] = blobAtom;
    kinds['['] = arrayOpen;
    kinds[']'] = arrayClose;
    return kinds;
}();

constexpr std::uint8_t kindOf(char tag) noexcept {
    return atomKinds[static_cast<unsigned char>(tag)];
}

}  // namespace reading

/// The arguments of a checked message, in order, one per type tag. Inline, so
/// that a caller's loop over the arguments compiles into one pass.
///
/// Thread safety: a plain value; any number of iterators may read one
/// packet at once.
class ArgumentIterator {
  public:
    /// @{
    /// A standard iterator type: a forward iterator whose dereference gives
    /// an Argument by value.
    using iterator_category = std::forward_iterator_tag;
    using value_type = Argument;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Argument;
    /// @}

    /// An iterator that points nowhere.
    ArgumentIterator() = default;
    /// The argument whose tag is at `tag` and whose data is at `data`, in a
    /// message that readPacket has checked.
    ArgumentIterator(const char* tag, const std::uint8_t* data) : tag_(tag), data_(data) {}

    /// The current argument.
    ///
    /// Always inlined: merges with the caller's switch on the tag, 545 not 716 instructions (BENCHMARKS.md).
    [[gnu::always_inline]] Argument operator*() const noexcept {
        using namespace reading;
        const char tag = *tag_;
        switch (tag) {
            case 'i':
            case 'c':
                return {tag, static_cast<std::int32_t>(uint32At(data_))};
            case 'h':
                return {tag, static_cast<std::int64_t>(uint64At(data_))};
            case 'f':
                return {tag, std::bit_cast<float>(uint32At(data_))};
            case 'd':
                return {tag, std::bit_cast<double>(uint64At(data_))};
            case 't':
                return {tag, OSCTimeTag{uint64At(data_)}};
            case 's':
            case 'S':
                return {tag, textAt(data_)};
            case 'b':
                return {tag, std::span<const std::uint8_t>{data_ + 4, uint32At(data_)}};
            case 'r':
                return {tag, OSCColor{data_[0], data_[1], data_[2], data_[3]}};
            case 'm':
                return {tag, OSCMidiMessage{data_[0], data_[1], data_[2], data_[3]}};
            case 'T':
                return {tag, true};
            case 'F':
                return {tag, false};
            default:  // N, I, [ and ]
                return {tag, std::monostate{}};
        }
    }
    /// Steps to the next argument.
    ArgumentIterator& operator++() noexcept {
        data_ += atomSize();
        ++tag_;
        return *this;
    }
    /// Steps to the next argument and gives the iterator as it was.
    ArgumentIterator operator++(int) noexcept {
        auto before = *this;
        ++*this;
        return before;
    }
    /// Equal when both point at the same type tag.
    friend bool operator==(const ArgumentIterator& a, const ArgumentIterator& b) { return a.tag_ == b.tag_; }

  private:
    // The size of the current argument's atom.
    [[nodiscard]] std::size_t atomSize() const noexcept {
        using namespace reading;
        const auto kind = kindOf(*tag_);
        if (kind <= 8) {
            return kind;
        }
        if (kind == stringAtom) {
            return paddedStringSize(textLengthAt(data_));
        }
        if (kind == blobAtom) {
            return 4 + paddedBlobDataSize(uint32At(data_));
        }
        return 0;  // brackets
    }

    const char* tag_ = nullptr;
    const std::uint8_t* data_ = nullptr;
};

/// A checked message.
///
/// Thread safety: a plain value; any number of threads may read one view at
/// once. It is valid as long as the packet's bytes are.
class MessageView {
  public:
    /// A view of the parts of a message that readPacket has checked.
    MessageView(std::string_view address, std::string_view typeTags, const std::uint8_t* data)
        : address_(address), typeTags_(typeTags), data_(data) {}

    /// The address, without its zero byte.
    [[nodiscard]] std::string_view address() const { return address_; }
    /// The type tags after the ",": one per argument, brackets included.
    [[nodiscard]] std::string_view typeTags() const { return typeTags_; }
    /// The first argument.
    [[nodiscard]] ArgumentIterator begin() const { return {typeTags_.data(), data_}; }
    /// Just past the last argument.
    [[nodiscard]] ArgumentIterator end() const { return {typeTags_.data() + typeTags_.size(), nullptr}; }

  private:
    std::string_view address_;
    std::string_view typeTags_;
    const std::uint8_t* data_;
};

class BundleView;
/// A checked packet: a message or a bundle.
using PacketView = std::variant<MessageView, BundleView>;

/// The elements of a checked bundle, in order.
///
/// Thread safety: a plain value; any number of iterators may read one
/// packet at once.
class VANTREL_OSC_API ElementIterator {
  public:
    /// @{
    /// A standard iterator type: a forward iterator whose dereference gives
    /// a PacketView by value.
    using iterator_category = std::forward_iterator_tag;
    using value_type = PacketView;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = PacketView;
    /// @}

    /// An iterator that points nowhere.
    ElementIterator() = default;
    /// The element whose size field is at `at`, in a bundle that readPacket
    /// has checked.
    explicit ElementIterator(const std::uint8_t* at) : at_(at) {}

    /// The current element: a message or a nested bundle.
    PacketView operator*() const noexcept;
    /// Steps to the next element.
    ElementIterator& operator++() noexcept;
    /// Steps to the next element and gives the iterator as it was.
    ElementIterator operator++(int) noexcept {
        auto before = *this;
        ++*this;
        return before;
    }
    /// Equal when both point at the same element.
    friend bool operator==(const ElementIterator& a, const ElementIterator& b) { return a.at_ == b.at_; }

  private:
    const std::uint8_t* at_ = nullptr;  // the element's size field
};

/// A checked bundle.
///
/// Thread safety: a plain value; any number of threads may read one view at
/// once. It is valid as long as the packet's bytes are.
class BundleView {
  public:
    /// A view of a bundle with time tag `time` whose size-prefixed elements,
    /// checked by readPacket, are `elements`.
    BundleView(OSCTimeTag time, std::span<const std::uint8_t> elements) : time_(time), elements_(elements) {}

    /// The bundle's time tag.
    [[nodiscard]] OSCTimeTag time() const { return time_; }
    /// The first element.
    [[nodiscard]] ElementIterator begin() const { return ElementIterator{elements_.data()}; }
    /// Just past the last element.
    [[nodiscard]] ElementIterator end() const { return ElementIterator{elements_.data() + elements_.size()}; }

  private:
    OSCTimeTag time_;
    std::span<const std::uint8_t> elements_;  // the size-prefixed elements
};

/// What readPacket accepts beyond the reading rules.
/// Thread safety: a plain value.
struct ReadLimits {
    /// How many bundles may enclose one another: 1 allows a bundle of messages
    /// only, 0 refuses every bundle. The check runs by recursion, one small
    /// frame per level.
    std::size_t maxBundleDepth = 8;
};

/// Checks the packet in `bytes` and gives a view of it, or the first fault.
/// Thread safety: may run in any number of threads at once, on the same
/// bytes too.
VANTREL_OSC_API Result<PacketView> readPacket(std::span<const std::uint8_t> bytes,
                                              ReadLimits limits = {}) noexcept;

}  // namespace osc
