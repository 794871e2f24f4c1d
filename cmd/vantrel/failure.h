// The fatal failure: the one way the program stops on an error.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace vantrel {

// Where a failure was raised. Built from the compiler's builtins rather than
// std::source_location, which clang 14 cannot provide with libstdc++ 12.
struct RaiseSite {
    const char* function;
    const char* file;
    unsigned line;
};

// Raised where an error is found and caught once, at the entry point. It
// unwinds the call chain on its way there, so every open resource (the
// connection above all) is closed before the failure is reported.
class Failure : public std::exception {
  public:
    explicit Failure(std::string text, const char* function = __builtin_FUNCTION(),
                     const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
        : text_(std::move(text)), where_{function, file, line} {}

    const std::string& text() const noexcept { return text_; }
    const RaiseSite& where() const noexcept { return where_; }
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string text_;
    RaiseSite where_;
};

inline constexpr int exitFailure = 2;

// Writes the failure to standard error: "panic: ", its text with a tab after
// every line feed inside it, a line feed, an empty line and the calls that
// were in progress when it was raised.
void reportFatal(const Failure& failure);

}  // namespace vantrel
