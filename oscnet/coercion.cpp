#include "oscnet/coercion.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <variant>

namespace osc::net {
inline namespace v0_3 {

namespace {

// Each tag's family: the numbers, the texts, or none (0). A table, as
// the dispatcher asks it for every tag of every message it coerces.
enum Family : std::uint8_t { noFamily, numbers, texts };

constexpr std::array<std::uint8_t, 256> families = [] {
    std::array<std::uint8_t, 256> table{};
    for (const unsigned char tag : std::string_view("ihfd")) {
        table[tag] = numbers;
    }
    table['s'] = table['S'] = texts;
    return table;
}();

constexpr std::uint8_t familyOf(char tag) noexcept {
    return families[static_cast<unsigned char>(tag)];
}

// The value truncated toward zero, when `Integer` holds it. The bounds are
// powers of two, exact in a double: -2^(n-1) is in range, 2^(n-1) is not,
// so no cast below meets a value it cannot hold.
template <class Integer>
std::optional<Integer> truncated(double value) noexcept {
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    const double whole = std::trunc(value);
    constexpr double lowest = static_cast<double>(std::numeric_limits<Integer>::min());
    if (whole < lowest || whole >= -lowest) {
        return std::nullopt;
    }
    return static_cast<Integer>(whole);
}

// The nearest float, an infinity past the largest: what IEEE rounding
// gives, written out, since C++ leaves a conversion out of range undefined.
// Halfway between the largest float and 2^128 rounds to even, which is 2^128.
float nearestFloat(double value) noexcept {
    constexpr double largest = std::numeric_limits<float>::max();
    constexpr double halfwayToInfinity = 0x1.ffffffp127;
    if (std::isfinite(value) && std::fabs(value) > largest) {
        const float magnitude = std::fabs(value) >= halfwayToInfinity ? std::numeric_limits<float>::infinity()
                                                                      : std::numeric_limits<float>::max();
        return std::copysign(magnitude, static_cast<float>(value > 0 ? 1 : -1));
    }
    return static_cast<float>(value);
}

// An integer argument, from the int64 that holds every i and h exactly.
std::optional<osc::ArgumentView> fromInt64(std::int64_t value, char to) noexcept {
    switch (to) {
        case 'i':
            if (value < std::numeric_limits<std::int32_t>::min() ||
                value > std::numeric_limits<std::int32_t>::max()) {
                return std::nullopt;
            }
            return osc::ArgumentView{to, static_cast<std::int32_t>(value)};
        case 'h':
            return osc::ArgumentView{to, value};
        case 'f':
            return osc::ArgumentView{to, static_cast<float>(value)};
        default:
            return osc::ArgumentView{to, static_cast<double>(value)};
    }
}

// A float argument, from the double that holds every f and d exactly.
std::optional<osc::ArgumentView> fromDouble(double value, char to) noexcept {
    switch (to) {
        case 'i':
            if (const auto whole = truncated<std::int32_t>(value)) {
                return osc::ArgumentView{to, *whole};
            }
            return std::nullopt;
        case 'h':
            if (const auto whole = truncated<std::int64_t>(value)) {
                return osc::ArgumentView{to, *whole};
            }
            return std::nullopt;
        case 'f':
            return osc::ArgumentView{to, nearestFloat(value)};
        default:
            return osc::ArgumentView{to, value};
    }
}

}  // namespace

bool coercible(char from, char to) noexcept {
    return from == to || (familyOf(from) != noFamily && familyOf(from) == familyOf(to));
}

bool coercible(std::string_view from, std::string_view to) noexcept {
    if (from.size() != to.size()) {
        return false;
    }
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!coercible(from[i], to[i])) {
            return false;
        }
    }
    return true;
}

std::optional<osc::ArgumentView> coerceArgument(const osc::ArgumentView& argument, char to) noexcept {
    if (argument.Tag == to) {
        return argument;
    }
    if (!coercible(argument.Tag, to)) {
        return std::nullopt;
    }
    // The value by its kind, not through the typed accessors, which look
    // their tag up in a list of letters: this runs for every argument of
    // every coerced message. A view made by hand whose value is not of its
    // tag's kind has no value here.
    const auto& value = argument.Value;
    switch (argument.Tag) {
        case 'i':
            if (const auto* number = std::get_if<std::int32_t>(&value)) {
                return fromInt64(*number, to);
            }
            break;
        case 'h':
            if (const auto* number = std::get_if<std::int64_t>(&value)) {
                return fromInt64(*number, to);
            }
            break;
        case 'f':
            if (const auto* number = std::get_if<float>(&value)) {
                return fromDouble(*number, to);
            }
            break;
        case 'd':
            if (const auto* number = std::get_if<double>(&value)) {
                return fromDouble(*number, to);
            }
            break;
        default:  // s and S
            if (const auto* text = std::get_if<std::string_view>(&value)) {
                return osc::ArgumentView{to, *text};
            }
            break;
    }
    return std::nullopt;
}

}  // namespace v0_3
}  // namespace osc::net
