// The fatal failure: the one way the program stops on an error.
#pragma once

#include <exception>
#include <source_location>
#include <string>

namespace vantrel {

// Raised where an error is found and caught once, at the entry point. It
// unwinds the call chain on its way there, so every open resource (the
// connection above all) is closed before the failure is reported.
class Failure : public std::exception {
  public:
    explicit Failure(std::string text, std::source_location where = std::source_location::current())
        : text_(std::move(text)), where_(where) {}

    const std::string& text() const noexcept { return text_; }
    const std::source_location& where() const noexcept { return where_; }
    const char* what() const noexcept override { return text_.c_str(); }

  private:
    std::string text_;
    std::source_location where_;
};

inline constexpr int exitFailure = 2;

// Writes the failure to standard error: "panic: ", its text with a tab after
// every line feed inside it, a line feed, an empty line and the calls that
// were in progress when it was raised.
void reportFatal(const Failure& failure);

}  // namespace vantrel
