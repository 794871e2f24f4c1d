// Type coercion: the argument a handler that asks for one type tag sees when
// a message carries another, for the Dispatcher's handlers added with
// Coercion::on (oscnet/dispatch.h).
//
// What coerces. Among the numbers i, h, f and d, each to each; between the
// texts s and S, both ways. Nothing else: T and F coerce to nothing and
// nothing coerces to them, as in liblo. They carry their value in the tag
// itself, so a handler that asks for "T" asks for true, and giving it F, or
// 1/0 to a handler that asks for a number, would hand it a value its sender
// never sent as one; a program that wants both registers for both. The
// same for c, t, b, r, m, N, I and the array brackets, which must be equal.
//
// The values. A conversion gives the sender's value, rounded where the
// target type cannot hold it exactly, or no value at all, never a value the
// sender did not send:
// - i to h and to d, f to d: exact.
// - i to f, h to f and h to d: the nearest value (ties to even), as C++
//   converts; exact where the target holds the value (up to 2^24 in
//   magnitude for f).
// - d to f: the nearest float, as C++ converts; beyond the largest float it
//   is an infinity of the same sign, NaN stays NaN.
// - f and d to i and h: truncated toward zero (-0.0 gives 0). NaN, the
//   infinities and values whose truncation the integer cannot hold (2^31 as
//   a float, for i) have no value.
// - h to i: only values that fit 32 bits; others have no value.
// A message with an argument that has no value in its handler's type does
// not match that handler (it may match others, or go to the fallback).
// liblo converts through long double, then to an unsigned integer with an
// unchecked cast: on x86-64 a value out of range wraps modulo 2^32 or 2^64
// (2^31 gives INT32_MIN, INT32_MIN - 1 gives INT32_MAX, 1e19 to h a
// negative number) and NaN and the infinities give 0. Its handler is
// called with those values; this library's is not called.
//
// Thread safety: these functions touch nothing but their arguments and may
// be called from any thread at once.
#pragma once

#include <optional>
#include <string_view>

#include "osc/reader.h"
#include "oscnet/export.h"

namespace osc::net {
inline namespace v0_3 {

/// Whether an argument of tag `from` may be given as tag `to`: equal tags,
/// two of i h f d, or s and S. Says nothing of the value (see coerceArgument).
[[nodiscard]] VANTREL_OSC_NET_API bool coercible(char from, char to) noexcept;

/// Whether every tag of `from` is coercible to the tag of `to` at its place,
/// the two of one size. Says nothing of the values.
[[nodiscard]] VANTREL_OSC_NET_API bool coercible(std::string_view from, std::string_view to) noexcept;

/// `argument` as an argument of tag `to`, by the rules above: the same
/// argument for its own tag, the converted value for a coercible one, empty
/// for a tag it does not coerce to and for a value that has no form in `to`
/// (NaN or out of range, to an integer). A string's view still points into
/// the packet.
[[nodiscard]] VANTREL_OSC_NET_API std::optional<osc::ArgumentView> coerceArgument(
    const osc::ArgumentView& argument, char to) noexcept;

}  // namespace v0_3
}  // namespace osc::net
