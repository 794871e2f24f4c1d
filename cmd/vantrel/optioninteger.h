// The reader of integer option values (`--port`), which takes the integer
// literal forms of source code: a sign, a base prefix, and underscores.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/vantrel/parsed.h"

namespace vantrel {

// Reads `text` as a signed 32-bit integer: an optional "+" or "-"; then "0x",
// "0o" or "0b" (either case) for base 16, 8 or 2, a lone leading "0" for
// base 8, else base 10; single underscores between digits or right after a
// prefix. Reports a magnitude that leaves the range as soon as its digits do.
Parsed<std::int32_t> readOptionInteger(std::string_view text);

// Why `text` was refused: `parse int32 "<text>": invalid syntax` or
// `... value out of range`.
std::string optionIntegerReason(std::string_view text, ParseError error);

}  // namespace vantrel
