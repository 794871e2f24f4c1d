/// \file
/// A value or the error that prevented it, returned where a call can fail.
#pragma once

#include <utility>
#include <variant>

#include "osc/error.h"

namespace osc {

/// Either a value of type `T` or the error `E` that prevented it.
///
/// Thread safety: a plain value, as its `T` and `E` are.
template <class T, class E = Error>
class Result {
  public:
    /// A result that holds `value`.
    Result(T value) : held_(std::move(value)) {}  // NOLINT: a value converts implicitly, like std::expected
    /// A result that holds `error`.
    Result(E error) : held_(std::move(error)) {}  // NOLINT

    /// Whether the result holds a value.
    [[nodiscard]] bool ok() const noexcept { return held_.index() == 0; }
    /// The same as ok().
    explicit operator bool() const noexcept { return ok(); }

    /// The value. Only when ok(); unchecked, so that no call throws.
    [[nodiscard]] const T& value() const& { return *std::get_if<0>(&held_); }
    /// The value, to change. Only when ok(); unchecked.
    [[nodiscard]] T& value() & { return *std::get_if<0>(&held_); }
    /// The value, as value() gives it.
    const T& operator*() const& { return value(); }
    /// The value's members, as value() gives it.
    const T* operator->() const { return &value(); }

    /// The error. Only when not ok(); unchecked.
    [[nodiscard]] const E& error() const { return *std::get_if<1>(&held_); }

  private:
    std::variant<T, E> held_;
};

}  // namespace osc
