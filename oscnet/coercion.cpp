#include "oscnet/coercion.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace osc::net {

namespace {

bool isNumber(char tag) noexcept {
    return tag == 'i' || tag == 'h' || tag == 'f' || tag == 'd';
}

bool isText(char tag) noexcept {
    return tag == 's' || tag == 'S';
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
    return from == to || (isNumber(from) && isNumber(to)) || (isText(from) && isText(to));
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
    switch (argument.Tag) {
        case 'i':
            return fromInt64(*argument.asInt32(), to);
        case 'h':
            return fromInt64(*argument.asInt64(), to);
        case 'f':
            return fromDouble(*argument.asFloat32(), to);
        case 'd':
            return fromDouble(*argument.asFloat64(), to);
        default:  // s and S
            return osc::ArgumentView{to, *argument.asString()};
    }
}

}  // namespace osc::net
