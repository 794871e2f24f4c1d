// The in-memory form of one OSC message.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace osc {

// An RGBA color, one byte a channel.
struct OSCColor {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    friend bool operator==(const OSCColor&, const OSCColor&) = default;
};

// The platform's native word. It is a value kind of its own, apart from
// std::int64_t although both are 64 bits wide, because "i" accepts (and wraps)
// a native integer but refuses a 64-bit one.
struct NativeInt {
    long value = 0;
    friend bool operator==(const NativeInt&, const NativeInt&) = default;
};
static_assert(sizeof(long) == 8, "the native integer is the 64-bit platform word");

using Bytes = std::vector<std::uint8_t>;

// Exactly one value of the ten value kinds; std::monostate is "nothing".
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

// One argument: its value and its type text (normally one type letter).
struct OSCArg {
    ArgValue Value;
    std::string Type;
};

// One OSC message: an address and its arguments in order.
struct OSCMessage {
    std::string Address;
    std::vector<OSCArg> Args;

    // The OSC packet of this message, as a new byte list. Arguments whose data
    // cannot be encoded are left out, each reported by one line on standard
    // output at the moment it is reached.
    [[nodiscard]] Bytes ToBytes() const;
};

}  // namespace osc
