// The in-memory form of one OSC message, and the argument factories that
// pair a value with the type letter that fits it.
//
// The original encoding layer: the records OSCMessage{Address, Args},
// OSCArg{Value, Type} and OSCColor{r, g, b, a}, NativeInt, the value kinds of
// ArgValue and OSCMessage::ToBytes are fixed: their names, bytes and
// standard-output lines do not change. ToBytes keeps writing its diagnostic
// lines to standard output; the newer encodeInto (osc/message.h) takes a
// sink or discards them.
//
// Thread safety: the records are plain values. Distinct objects may be used
// on any threads at once; one object may be read by several threads at once
// (ToBytes reads it), never while one thread changes it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "osc/export.h"

namespace osc {
inline namespace v0_3 {

/// An RGBA color, one byte a channel (the "r" argument).
///
/// Thread safety: a plain value, see the header's statement.
struct OSCColor {
    std::uint8_t r = 0;  ///< red
    std::uint8_t g = 0;  ///< green
    std::uint8_t b = 0;  ///< blue
    std::uint8_t a = 0;  ///< alpha
    /// Equal when all four channels are.
    friend bool operator==(const OSCColor&, const OSCColor&) = default;
};

/// The native integer: a 64-bit value on every target, whatever the width of
/// `long`. It is a value kind of its own, apart from std::int64_t although
/// both are 64 bits wide, because "i" accepts (and wraps to its low 32 bits)
/// a native integer but refuses a 64-bit one.
///
/// Thread safety: a plain value, see the header's statement.
struct NativeInt {
    std::int64_t value = 0;  ///< the integer
    /// Equal when the integers are.
    friend bool operator==(const NativeInt&, const NativeInt&) = default;
};

/// A byte list: the blob value kind and the encoders' result.
using Bytes = std::vector<std::uint8_t>;

/// Exactly one value of the ten value kinds; std::monostate is "nothing".
using ArgValue = std::variant<std::monostate,  // nothing
                              std::string,     // text (a byte string)
                              std::int32_t,    // 32-bit integer
                              std::int64_t,    // 64-bit integer
                              NativeInt,       // native integer
                              float,           // 32-bit float
                              double,          // 64-bit float
                              Bytes,           // byte list
                              OSCColor,        // color
                              bool>;           // boolean

/// One argument: its value and its type text (normally one type letter).
///
/// A Value left valueless (an emplace or assignment into it threw and the
/// caller caught the exception) fits no letter: every encoder treats it as
/// std::monostate, with the same bytes and diagnostic lines, and none
/// throws for it.
///
/// Thread safety: a plain value, see the header's statement.
struct OSCArg {
    ArgValue Value;    ///< the value
    std::string Type;  ///< the type text, normally one type letter
};

/// One OSC message: an address and its arguments in order.
///
/// Thread safety: a plain value, see the header's statement; ToBytes() only
/// reads it.
struct OSCMessage {
    std::string Address;       ///< the address pattern, written as given
    std::vector<OSCArg> Args;  ///< the arguments, in order

    /// The OSC packet of this message, as a new byte list (one allocation).
    /// Arguments whose data cannot be encoded are left out, each reported by
    /// one line on standard output, unbuffered, at the moment it is reached.
    [[nodiscard]] VANTREL_OSC_API Bytes ToBytes() const;
};

// Arguments with the letter that fits their value, so that {value, letter}
// by hand is needed only for a deliberate mismatch:
//   arg(0.25f) "f"   arg(0.25) "d"   arg(true) "T", arg(false) "F"
//   arg("hi"), arg(std::string), arg(std::string_view)  "s"
//   arg(Bytes), arg(std::span<const std::uint8_t>)       "b"
//   arg(OSCColor) "r"   arg() "N" (nothing)   arg(NativeInt) "h"
// Integers go by their width, never by the value held:
//   - signed integers of up to 32 bits become a 32-bit integer under "i";
//     signed 64-bit ones a 64-bit integer under "h";
//   - unsigned integers of up to 16 bits become "i"; 32-bit unsigned ones
//     become a 64-bit integer under "h", which holds every value exactly;
//     64-bit unsigned ones are refused at compile time, since no OSC atom
//     holds them all (convert deliberately);
//   - so `long` becomes "i" where it is 32 bits wide (i686, armhf) and "h"
//     where it is 64, and std::size_t likewise "h" or refused;
//   - the character types (char, wchar_t, char8_t, char16_t, char32_t) are
//     refused: such a value is more likely text than a number. std::int8_t
//     and std::uint8_t are numbers and become "i".
/// `value` under "f".
inline OSCArg arg(float value) {
    return {value, "f"};
}
/// `value` under "d".
inline OSCArg arg(double value) {
    return {value, "d"};
}
/// `value` under "T" when true, "F" when false.
inline OSCArg arg(bool value) {
    return {value, value ? "T" : "F"};
}
/// The text under "s".
inline OSCArg arg(std::string value) {
    return {std::move(value), "s"};
}
/// A copy of the text under "s".
inline OSCArg arg(std::string_view value) {
    return {std::string(value), "s"};
}
/// A copy of the zero-terminated text under "s"; `value` must not be null.
inline OSCArg arg(const char* value) {
    return {std::string(value), "s"};
}
/// The byte list under "b".
inline OSCArg arg(Bytes value) {
    return {std::move(value), "b"};
}
/// A copy of the bytes under "b".
inline OSCArg arg(std::span<const std::uint8_t> value) {
    return {Bytes(value.begin(), value.end()), "b"};
}
/// The color under "r".
inline OSCArg arg(OSCColor value) {
    return {value, "r"};
}
/// The native integer under "h".
inline OSCArg arg(NativeInt value) {
    return {value, "h"};
}
/// Nothing (std::monostate) under "N".
inline OSCArg arg() {
    return {std::monostate{}, "N"};
}

namespace detail {
template <class T>
concept CharacterType = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
    std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;
// The integers that become "i" or "h" by their width.
template <class T>
concept NumberInteger = std::integral<T> && !std::is_same_v<T, bool> && !CharacterType<T> &&
                        (std::is_signed_v<T> || sizeof(T) <= 4);
template <class T>
concept WideUnsigned = sizeof(T) > 4 && std::unsigned_integral<T>;
}  // namespace detail

template <detail::CharacterType Character>
OSCArg arg(Character) = delete;

template <detail::WideUnsigned Integer>
OSCArg arg(Integer) = delete;

template <detail::NumberInteger Integer>
OSCArg arg(Integer value) {
    if constexpr (std::is_signed_v<Integer>) {
        if constexpr (sizeof(Integer) <= 4) {
            return {static_cast<std::int32_t>(value), "i"};
        } else {
            return {static_cast<std::int64_t>(value), "h"};
        }
    } else {
        if constexpr (sizeof(Integer) <= 2) {
            return {static_cast<std::int32_t>(value), "i"};
        } else {
            return {static_cast<std::int64_t>(value), "h"};
        }
    }
}

}  // namespace v0_3
}  // namespace osc

// The owning message of every letter the reader reads, osc::Message and
// osc::Value, beside these records.
#include "osc/value.h"  // IWYU pragma: export
