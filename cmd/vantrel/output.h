// Unbuffered output and the quoting of texts for messages.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

inline constexpr int standardOutput = 1;
inline constexpr int standardError = 2;

// Writes all of `text` to `fd` at once, going on after partial writes and
// interrupted calls. A failed write is ignored: nothing the program prints is
// worth more than the send itself.
void writeOut(int fd, std::string_view text);

// `text` in double quotes with double quotes, backslashes, non-printable
// characters and bytes that are not valid UTF-8 escaped by a backslash
// (\", \\, \n, \t, \x7f, \u00a0 ...), so that any byte string reads back
// unambiguously in a message.
std::string quote(std::string_view text);

}  // namespace vantrel
