// Scanning the command-line words once, left to right, into option values
// and positional words.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/vantrel/options.h"

namespace vantrel {

struct Scan {
    Destinations values;
    std::array<bool, optionTable.size()> stored{};  // by position in the option table
    bool helpRequested = false;
    std::vector<std::string_view> positional;
    // The first usage error; the scan stopped at it.
    std::optional<std::string> usageError;
};

// The values and positional words of the result are views of `words`.
Scan scanWords(std::span<const std::string_view> words);

// Splits `value` at its commas onto the end of `list`, as the scan splits
// the list options' values: in one pass over the bytes, and the plain form,
// a search per piece. The same pieces either way; the scan uses whichever
// the build selects.
void appendPiecesInOnePass(std::vector<std::string_view>& list, std::string_view value);
void appendPiecesPlain(std::vector<std::string_view>& list, std::string_view value);

// `word` without the white space at either end: ASCII space, \t \n \v \f \r
// and the Unicode spaces in their UTF-8 form (U+0085, U+00A0, U+2000 ...).
std::string_view trimSpace(std::string_view word);

}  // namespace vantrel
