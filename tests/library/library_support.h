// What the library-only tests share: bytes as hex text, a sink that keeps the
// lines it receives, and the worked example of a message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "osc/diagnostics.h"
#include "osc/error.h"
#include "osc/types.h"

namespace library_tests {

// "2f 61 00 00": two digits a byte, single spaces between.
inline std::string hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    char pair[4];
    for (const auto byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x ", byte);
        text += pair;
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

// What an encoding call gave: its bytes as hex, or its error as
// "error: <text> at <offset>, needs <needed>".
template <class Written>
requires std::is_same_v<Written, osc::Result<std::span<std::uint8_t>>> std::string hex(
    const Written& written) {
    if (written) {
        return hex(written.value());
    }
    const auto& error = written.error();
    return "error: " + std::string(osc::describe(error.Code)) + " at " + std::to_string(error.Offset) +
           ", needs " + std::to_string(error.Needed);
}

// Every line that reaches the sink, and whether each came whole in its call,
// ending with its line feed.
struct KeptLines {
    std::string text;
    std::vector<std::string> lines;
    bool allWhole = true;

    void operator()(osc::DiagnosticSink::Pieces pieces) {
        std::string line;
        for (const auto piece : pieces) {
            line += piece;
        }
        allWhole = allWhole && !line.empty() && line.back() == '\n';
        text += line;
        lines.push_back(line);
    }
};

inline osc::OSCMessage workedExample() {
    return {"/mix/ch/3",
            {{std::int32_t{-2}, "i"},
             {0.25f, "f"},
             {std::string("hi"), "s"},
             {true, "T"},
             {osc::Bytes{1, 2, 3}, "b"},
             {std::int64_t{1}, "h"}}};
}

inline constexpr const char* workedExampleHex =
    "2f 6d 69 78 2f 63 68 2f 33 00 00 00 2c 69 66 73 54 62 68 00 ff ff ff fe 3e 80 00 00 "
    "68 69 00 00 00 00 00 03 01 02 03 00 00 00 00 00 00 00 00 01";

}  // namespace library_tests
