// A value or the error that prevented it, returned where a call can fail.
#pragma once

#include <utility>
#include <variant>

#include "osc/error.h"

namespace osc {

template <class T, class E = Error>
class Result {
  public:
    Result(T value) : held_(std::move(value)) {}  // NOLINT: a value converts implicitly, like std::expected
    Result(E error) : held_(std::move(error)) {}  // NOLINT

    [[nodiscard]] bool ok() const noexcept { return held_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // Only when ok(); unchecked, so that no call throws.
    [[nodiscard]] const T& value() const& { return *std::get_if<0>(&held_); }
    [[nodiscard]] T& value() & { return *std::get_if<0>(&held_); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }

    // Only when not ok().
    [[nodiscard]] const E& error() const { return *std::get_if<1>(&held_); }

  private:
    std::variant<T, E> held_;
};

}  // namespace osc
