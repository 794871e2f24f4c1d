// The result of a text parse that raises no failure: the value, or why the
// text was refused.
#pragma once

namespace vantrel {

enum class ParseError { none, syntax, range };

template <class T>
struct Parsed {
    T value{};
    ParseError error = ParseError::none;
};

}  // namespace vantrel
