// Random messages of every letter the encoder writes, and what the reader
// should give for each of their arguments, for the round-trip tests.
#pragma once

#include <algorithm>
#include <bit>
#include <random>
#include <string>
#include <type_traits>
#include <variant>

#include "osc/reader.h"
#include "osc/types.h"

namespace library_tests {

// What the reader should give for an argument that the encoder writes.
inline osc::ArgumentView expectedArgument(const osc::OSCArg& arg) {
    // Only the first character of the type counts.
    const char letter = arg.Type[0];
    // Converts whatever number the argument holds to the type of `target`, whose value is ignored.
    // Each conversion goes straight from the held type, so an int64 becomes a float with one
    // rounding, not two by way of double.
    const auto number = [&](auto target) {
        using Target = decltype(target);
        return std::visit(
            [](const auto& v) -> Target {
                using T = std::decay_t<decltype(v)>;
                // NativeInt wraps its integer and is not arithmetic itself, so it needs a branch
                // of its own.
                if constexpr (std::is_same_v<T, osc::NativeInt>) {
                    return static_cast<Target>(v.value);
                } else if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
                    return static_cast<Target>(v);
                } else {
                    // A bool, text or other non-number counts as zero.
                    return Target{};
                }
            },
            arg.Value);
    };
    switch (letter) {
        case 'i':
            // Wider integers keep their low 32 bits: 2^32 + 5 gives 5, and 3000000000 gives
            // -1294967296.
            return {letter, static_cast<std::int32_t>(static_cast<std::uint32_t>(number(std::int64_t{})))};
        case 'h':
            return {letter, number(std::int64_t{})};
        case 'f':
            return {letter, number(float{})};
        case 'd':
            return {letter, number(double{})};
        case 's':
            // The view points into arg, so arg must outlive the result. std::get throws if the
            // argument holds something other than a string.
            return {letter, std::string_view(std::get<std::string>(arg.Value))};
        case 'b': {
            const auto& data = std::get<osc::Bytes>(arg.Value);
            // Also a view into arg, with the same lifetime.
            return {letter, std::span<const std::uint8_t>(data)};
        }
        case 'r':
            return {letter, std::get<osc::OSCColor>(arg.Value)};
        case 'T':
            // The letter alone decides; the number that MessageMaker puts under "T" or "F" plays
            // no part.
            return {letter, true};
        case 'F':
            return {letter, false};
        default:
            return {letter, std::monostate{}};
    }
}

// Floats compare by bit pattern, blobs by content.
inline bool sameArgument(const osc::ArgumentView& a, const osc::ArgumentView& b) {
    // Equal indexes are what let std::get below read b as the type found in a, instead of
    // throwing.
    if (a.Tag != b.Tag || a.Value.index() != b.Value.index()) {
        return false;
    }
    return std::visit(
        [&](const auto& left) {
            using T = std::decay_t<decltype(left)>;
            const auto& right = std::get<T>(b.Value);
            // With == a NaN would differ from itself and -0.0 would equal 0.0; the bits tell both
            // cases rightly.
            if constexpr (std::is_same_v<T, float>) {
                return std::bit_cast<std::uint32_t>(left) == std::bit_cast<std::uint32_t>(right);
            } else if constexpr (std::is_same_v<T, double>) {
                return std::bit_cast<std::uint64_t>(left) == std::bit_cast<std::uint64_t>(right);
            } else if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) {
                // A span has no ==. The form with both ends compares the lengths too.
                return std::equal(left.begin(), left.end(), right.begin(), right.end());
            } else {
                return left == right;
            }
        },
        a.Value);
}

// Random messages of every letter the encoder writes, each with a value kind
// that its letter accepts, and texts without zero bytes.
class MessageMaker {
  public:
    // The seed fixes the whole sequence, so a failing message can be made again with the same
    // standard library.
    explicit MessageMaker(std::uint32_t seed) : random_(seed) {}

    osc::OSCMessage message() {
        osc::OSCMessage made{text(), {}};
        // A packet that starts with "#bundle" is read as a bundle. text() can produce those seven
        // characters, though rarely.
        if (made.Address == "#bundle") {
            made.Address = "/";
        }
        // 0 to 11 arguments, so messages without any occur too.
        const auto count = below(12);
        for (std::size_t i = 0; i < count; ++i) {
            made.Args.push_back(argument());
        }
        return made;
    }

  private:
    // A number from 0 to bound - 1. The bound must be at least 1, since 0 - 1 wraps round to the
    // largest size.
    std::size_t below(std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
    }
    // A T of random bits, so floats include NaNs, infinities and denormals. T must be 4 or 8
    // bytes, because std::bit_cast accepts only equal sizes.
    template <class T>
    T any() {
        return std::bit_cast<T>(
            static_cast<std::make_unsigned_t<std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>>>(
                random_()));
    }

    // 0 to 8 characters, enough for each padding from one zero to four. Bytes run from 1 to 255,
    // since a zero would end the string early when read.
    std::string text() {
        std::string made(below(9), 'x');
        for (auto& c : made) {
            c = static_cast<char>(1 + below(255));
        }
        return made;
    }

    // The kind of number is drawn apart from the letter, so that "f" and "d" also meet integers
    // and must convert them.
    osc::ArgValue anyNumber() {
        switch (below(5)) {
            case 0:
                return any<std::int32_t>();
            case 1:
                return any<std::int64_t>();
            case 2:
                return osc::NativeInt{any<std::int64_t>()};
            case 3:
                return any<float>();
            default:
                return any<double>();
        }
    }

    osc::OSCArg argument() {
        // Seven kinds have a case each and the default takes the other four numbers, so "T", "F",
        // "N" and "I" together come up as often as four kinds.
        switch (below(11)) {
            case 0:
                return {below(2) ? osc::ArgValue{any<std::int32_t>()} : osc::NativeInt{any<std::int64_t>()},
                        "i"};
            case 1: {
                // All three are drawn before one is chosen, so this case uses the same number of
                // draws whichever wins. Floats are left out under "h".
                const osc::ArgValue choices[] = {any<std::int32_t>(), any<std::int64_t>(),
                                                 osc::NativeInt{any<std::int64_t>()}};
                return {choices[below(3)], "h"};
            }
            case 2:
                return {anyNumber(), "f"};
            case 3:
                return {anyNumber(), "d"};
            case 4:
                return {text(), "s"};
            case 5: {
                osc::Bytes data(below(9));
                for (auto& byte : data) {
                    byte = static_cast<std::uint8_t>(random_());
                }
                return {data, "b"};
            }
            case 6:
                // The fixed components differ from one another, so a swapped order would be
                // noticed.
                return {osc::OSCColor{1, static_cast<std::uint8_t>(random_()), 3, 255}, "r"};
            default:
                // These letters carry no data, yet get a number, which the encoder has to leave
                // out.
                return {anyNumber(), std::string(1, "TFNI"[below(4)])};
        }
    }

    // Gives 64 bits a draw, enough for an int64 or a double in one call.
    std::mt19937_64 random_;
};

// Random owning messages of every letter the reader reads, arrays nested
// among them, texts without zero bytes; an address never "#bundle" and, with
// `slashed`, always starting with "/".
class OwningMessageMaker {
  public:
    explicit OwningMessageMaker(std::uint32_t seed, bool slashed = false)
        : random_(seed), slashed_(slashed) {}

    osc::Message message() {
        osc::Message made{text(), {}};
        // The slash goes in front of what was drawn, so "#bundle" becomes "/#bundle" and an
        // address that already has a slash gets a second.
        if (slashed_ || made.Address == "#bundle") {
            made.Address.insert(0, "/");
        }
        const auto count = below(14);
        // Counts the arrays still open, so that a "]" is never added without its "[".
        std::size_t open = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (below(8) == 0) {
                made.Args.push_back(osc::Value::openArray());
                ++open;
            } else if (open > 0 && below(4) == 0) {
                made.Args.push_back(osc::Value::closeArray());
                --open;
            } else {
                made.Args.push_back(value());
            }
        }
        // Closes what remains, on top of the drawn count: 13 draws that all open arrays give 26
        // arguments.
        for (; open > 0; --open) {
            made.Args.push_back(osc::Value::closeArray());
        }
        return made;
    }

    // A draw has 32 random bits, so two are joined. The first is widened before the shift, as a
    // 32-bit type cannot be shifted by 32.
    std::uint64_t bits() { return (std::uint64_t{random_()} << 32) | random_(); }

  private:
    std::size_t below(std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
    }

    std::string text() {
        std::string made(below(9), 'x');
        for (auto& c : made) {
            c = static_cast<char>(1 + below(255));
        }
        return made;
    }

    std::uint8_t byte() { return static_cast<std::uint8_t>(random_()); }

    osc::Value value() {
        switch (below(15)) {
            case 0:
                return osc::Value::int32(static_cast<std::int32_t>(random_()));
            case 1:
                return osc::Value::int64(static_cast<std::int64_t>(bits()));
            case 2:
                // The engine's result type may be wider than 32 bits, so the cast gives
                // std::bit_cast the size it needs.
                return osc::Value::float32(std::bit_cast<float>(static_cast<std::uint32_t>(random_())));
            case 3:
                return osc::Value::float64(std::bit_cast<double>(bits()));
            case 4:
                return osc::Value::string(text());
            case 5:
                return osc::Value::symbol(text());
            case 6: {
                osc::Bytes data(below(9));
                for (auto& b : data) {
                    b = byte();
                }
                return osc::Value::blob(std::move(data));
            }
            case 7:
                return osc::Value::timeTag(osc::TimeTag{bits()});
            case 8:
                // Any 32 bits, including values that are no Unicode character.
                return osc::Value::character(static_cast<char32_t>(random_()));
            case 9:
                // Inside braces the draws are made from left to right, so a seed gives the same
                // colour each time.
                return osc::Value::color({byte(), byte(), byte(), byte()});
            case 10:
                return osc::Value::midi({byte(), byte(), byte(), byte()});
            case 11:
                return osc::Value::boolean(below(2) == 0);
            case 12:
                return osc::Value::nil();
            // Both 13 and 14 land here, so an impulse is twice as likely as any other kind.
            default:
                return osc::Value::impulse();
        }
    }

    std::mt19937 random_;
    bool slashed_;
};

}  // namespace library_tests
