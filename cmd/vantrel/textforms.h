// The text forms of number and byte-string arguments.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "cmd/vantrel/parsed.h"

namespace vantrel {

// The results underneath the throwing parsers below, for callers that check
// them (the fuzz targets). They raise no Failure and read nothing outside
// `text`.
Parsed<std::int64_t> readInteger(std::string_view text, int bits);  // bits: 64, else 32
// The two forms of the integer reader, whichever the build uses: the
// width-fixed reader and its plain form, std::from_chars.
Parsed<std::int64_t> readIntegerFixedWidth(std::string_view text, int bits);
Parsed<std::int64_t> readIntegerPlain(std::string_view text, int bits);
Parsed<float> readFloat32(std::string_view text);
Parsed<double> readFloat64(std::string_view text);

// Each parser takes the argument text exactly as the user gave it and throws
// Failure with a text that names the parse, quotes the rejected text and ends
// with the reason ("invalid syntax", "value out of range", or for hex the bad
// byte or the odd length).

// Decimal: an optional sign and one or more digits, nothing else.
std::int32_t parseInt32(std::string_view text);
std::int64_t parseInt64(std::string_view text);

// Decimal or hexadecimal (with a p exponent) floating point, underscores
// between digits, inf/infinity/nan words; rounded to nearest, ties to even,
// straight to the width.
float parseFloat32(std::string_view text);
double parseFloat64(std::string_view text);

// Pairs of hexadecimal digits, high half first. Throws Failure naming the
// first byte that is not a digit, or else an odd length.
std::vector<std::uint8_t> decodeHex(std::string_view text);

}  // namespace vantrel
