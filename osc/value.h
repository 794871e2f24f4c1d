// The owning form of one message of any type letter the packet reader reads:
// an address and its values, each a type tag with the data it calls for.
// A read message converts to it (toMessage in reader.h) and the packet
// writer writes it back byte for byte (encodeInto in writer.h). The records
// of types.h (OSCMessage, OSCArg) are the encoder's own, with their own
// table of letters; this type is apart from them.
//
// Thread safety: plain values; distinct objects may be used from any thread,
// and one object may be read from several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "osc/timetag.h"
#include "osc/types.h"

namespace osc {
inline namespace v0_3 {

/// The four bytes of an "m" argument: port id, status byte, data 1, data 2.
/// Thread safety: a plain value, see the header's statement.
struct MidiMessage {
    /// The port id.
    std::uint8_t Port = 0;
    /// The MIDI status byte.
    std::uint8_t Status = 0;
    /// The first data byte.
    std::uint8_t Data1 = 0;
    /// The second data byte.
    std::uint8_t Data2 = 0;
    /// Equal when all four bytes are.
    friend bool operator==(const MidiMessage&, const MidiMessage&) = default;
};

/// Deprecated: the 0.1 name of MidiMessage; removed in the next release.
using OSCMidiMessage [[deprecated("use osc::MidiMessage")]] = MidiMessage;

namespace detail {

// Whether `tag` is one of `Letters`: compared with each letter, where the
// plain form searches a text of them with string_view::find, a call of
// memchr where the letters are not known at the call (the 1,000-byte blob
// read in 184 instructions against 233, BENCHMARKS.md, "One check of the
// packet").
#if defined(VANTREL_PLAIN_FORMS)
inline constexpr bool compareEachLetter = false;
#else
inline constexpr bool compareEachLetter = true;
#endif

template <char... Letters>
inline constexpr char letterText[] = {Letters..., '\0'};

template <char... Letters>
constexpr bool isOneOf(char tag) noexcept {
    if constexpr (compareEachLetter) {
        return ((tag == Letters) || ...);
    } else {
        return std::string_view(letterText<Letters...>, sizeof...(Letters)).find(tag) !=
               std::string_view::npos;
    }
}

// The value of the alternative `T` of `data` when `tag` is one of
// `Letters`; empty otherwise. What every typed accessor of the reader's and
// the owning argument answers with.
template <class T, char... Letters, class Variant>
constexpr std::optional<T> valueIf(char tag, const Variant& data) noexcept {
    if (isOneOf<Letters...>(tag)) {
        if (const auto* held = std::get_if<T>(&data)) {
            return *held;
        }
    }
    return std::nullopt;
}

}  // namespace detail

/// One argument of a Message: its type tag and the data it owns. The tag
/// says which alternative Data holds:
///   i, c  std::int32_t (c: the character's 32-bit code)
///   h     std::int64_t          t  TimeTag
///   f     float                 d  double
///   s, S  std::string (the text without its zero byte)
///   b     Bytes (the blob's data)
///   r     OSCColor              m  MidiMessage
///   T, F  bool (true, false)
///   N, I, [, ]  std::monostate
/// The named constructors below pair each letter with its data; a Value
/// built by hand whose Data does not fit its Tag is refused by the writer
/// (tagMismatch); the letters without data (T F N I [ ]) go by Tag alone.
/// The typed accessors give an empty optional for any other tag and never
/// throw. Data left valueless (an emplace into it threw and the caller
/// caught the exception) is written as std::monostate would be: refused for
/// a letter with data, by Tag alone for the others. Thread safety: a plain value, see the header's statement.
struct Value {
    /// The kinds the data may be held as; Tag says which one is held.
    using Variant = std::variant<std::monostate, std::int32_t, std::int64_t, float, double, std::string,
                                 Bytes, OSCColor, MidiMessage, TimeTag, bool>;
    /// The type tag.
    char Tag = 'N';
    /// The data the tag calls for.
    Variant Data;

    /// The "i" value.
    static Value int32(std::int32_t value) { return {'i', value}; }
    /// The "h" value.
    static Value int64(std::int64_t value) { return {'h', value}; }
    /// The "f" value.
    static Value float32(float value) { return {'f', value}; }
    /// The "d" value.
    static Value float64(double value) { return {'d', value}; }
    /// The "s" value.
    static Value string(std::string text) { return {'s', std::move(text)}; }
    /// The "S" value.
    static Value symbol(std::string text) { return {'S', std::move(text)}; }
    /// The "b" value.
    static Value blob(Bytes data) { return {'b', std::move(data)}; }
    /// The "t" value.
    static Value timeTag(TimeTag time) { return {'t', time}; }
    /// The "c" value.
    static Value character(char32_t code) { return {'c', static_cast<std::int32_t>(code)}; }
    /// The "r" value.
    static Value color(OSCColor color) { return {'r', color}; }
    /// The "m" value.
    static Value midi(MidiMessage midi) { return {'m', midi}; }
    /// The "T" or "F" value.
    static Value boolean(bool value) { return {value ? 'T' : 'F', value}; }
    /// The "N" value.
    static Value nil() { return {'N', std::monostate{}}; }
    /// The "I" value.
    static Value impulse() { return {'I', std::monostate{}}; }
    /// The "[" value.
    static Value openArray() { return {'[', std::monostate{}}; }
    /// The "]" value.
    static Value closeArray() { return {']', std::monostate{}}; }

    /// The data for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<std::int32_t> asInt32() const noexcept {
        return detail::valueIf<std::int32_t, 'i'>(Tag, Data);
    }
    /// The data for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<std::int64_t> asInt64() const noexcept {
        return detail::valueIf<std::int64_t, 'h'>(Tag, Data);
    }
    /// The data for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<float> asFloat32() const noexcept {
        return detail::valueIf<float, 'f'>(Tag, Data);
    }
    /// The data for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<double> asFloat64() const noexcept {
        return detail::valueIf<double, 'd'>(Tag, Data);
    }
    /// "s" or "S": a view of the held text, valid while this Value is.
    [[nodiscard]] std::optional<std::string_view> asString() const noexcept {
        return detail::valueIf<std::string_view, 's', 'S'>(Tag, textView());
    }
    /// A view of the held data, valid while this Value is.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> asBlob() const noexcept {
        const auto* data = std::get_if<Bytes>(&Data);
        return Tag == 'b' && data != nullptr ? std::optional(std::span<const std::uint8_t>(*data))
                                             : std::nullopt;
    }
    /// The data for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<TimeTag> asTimeTag() const noexcept {
        return detail::valueIf<TimeTag, 't'>(Tag, Data);
    }
    /// The data for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<char32_t> asChar() const noexcept {
        const auto code = detail::valueIf<std::int32_t, 'c'>(Tag, Data);
        return code ? std::optional(static_cast<char32_t>(*code)) : std::nullopt;
    }
    /// The data for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<OSCColor> asColor() const noexcept {
        return detail::valueIf<OSCColor, 'r'>(Tag, Data);
    }
    /// The data for its own letter; empty for any other tag.
    [[nodiscard]] std::optional<MidiMessage> asMidi() const noexcept {
        return detail::valueIf<MidiMessage, 'm'>(Tag, Data);
    }
    /// "T" or "F".
    [[nodiscard]] std::optional<bool> asBool() const noexcept {
        return detail::valueIf<bool, 'T', 'F'>(Tag, Data);
    }

    /// Equal when the tags and the data are.
    friend bool operator==(const Value&, const Value&) = default;

  private:
    [[nodiscard]] std::variant<std::monostate, std::string_view> textView() const noexcept {
        if (const auto* text = std::get_if<std::string>(&Data)) {
            return std::string_view(*text);
        }
        return std::monostate{};
    }
};

/// One message of any letters the reader reads, owning its bytes. Args
/// holds one Value per type tag, array brackets included, in order.
/// Thread safety: a plain value, see the header's statement.
struct Message {
    /// The address, without its zero byte.
    std::string Address;
    /// One value per type tag, in order.
    std::vector<Value> Args;
    /// Equal when the addresses and all the values are.
    friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace v0_3
}  // namespace osc
