// Address patterns on any bytes: the input is a pattern, a line feed and an
// address. The standalone call, a compiled Pattern reused from input to
// input, and one compiled with the address's longest part as its limit all
// agree, and on small inputs they agree with the plain reference of the
// tests. Budgeted, the standalone call never spends more than its budget
// and, unless it answers "too costly", answers as the others do. Each part
// of the reused pattern, matched against all the address's parts at once
// in one walk over their trie, finds exactly the parts that it matches one
// by one. A run with
// -timeout=1 also shows that no input stalls the matcher.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/finding.h"
#include "oscnet/pattern.h"
#include "tests/support/pattern_reference.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::keepReportChannel();
    return 0;
}

namespace {

std::size_t longestPartOf(std::string_view address) {
    std::size_t longest = 0;
    for (const auto part : reference::split(address)) {
        longest = std::max(longest, part.size());
    }
    return longest;
}

[[noreturn]] void fail(const char* what, std::string_view pattern, std::string_view address) {
    fuzzing::fail(std::string(what) + " for pattern \"" + std::string(pattern) + "\" and address \"" +
                  std::string(address) + "\"");
}

// The parts of `address` in a trie, each once, against each of the first
// parts of `pattern` matched among them: the same parts as one by one.
void checkAmongParts(const osc::net::Pattern& pattern, std::string_view patternText,
                     std::string_view address) {
    const auto parts = reference::split(address);
    if (!pattern.canMatch() || parts.size() > 64) {
        return;
    }
    osc::net::PartTrie trie;
    std::vector<std::string_view> distinct;
    for (const auto part : parts) {
        if (trie.find(part) == osc::net::PartTrie::noPart) {
            trie.insert(part, static_cast<std::uint32_t>(distinct.size()));
            distinct.push_back(part);
        }
    }
    static osc::net::MatchScratch scratch;
    static std::vector<std::uint32_t> found;
    for (std::size_t i = 0; i < pattern.partCount() && i < 8; ++i) {
        osc::net::MatchBudget ample{~std::size_t{0}};
        (void)pattern.matchesAmong(i, trie, ample, scratch, found);
        std::vector<bool> got(distinct.size(), false);
        for (const auto id : found) {
            if (id >= distinct.size() || got[id]) {
                fail("the walk over the parts' trie found a part twice or none", patternText, address);
            }
            got[id] = true;
        }
        for (std::size_t id = 0; id < distinct.size(); ++id) {
            if (got[id] != pattern.matchesPart(i, distinct[id])) {
                fail("the walk over the parts' trie differs from the part matched alone", patternText,
                     address);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = std::min(input.find('\n'), input.size());
    const auto pattern = input.substr(0, newline);
    const auto address = input.substr(std::min(newline + 1, input.size()));

    const bool standalone = osc::net::matches(pattern, address);
    static osc::net::Pattern reused;
    reused.compile(pattern);
    if (reused.matches(address) != standalone) {
        fail("the reused pattern differs from matches()", pattern, address);
    }
    osc::net::Pattern limited;
    limited.compile(pattern, longestPartOf(address));
    if (limited.matches(address) != standalone) {
        fail("the pattern compiled with a part limit differs from matches()", pattern, address);
    }
    checkAmongParts(reused, pattern, address);
    // A budget from the input's own bytes: small ones stop, large ones do not.
    const std::size_t steps = std::size_t{1} << (size % 24);
    osc::net::MatchBudget budget{steps};
    const auto outcome = osc::net::matches(pattern, address, budget);
    if (budget.Steps > steps) {
        fail("the budgeted call gained steps", pattern, address);
    }
    if (outcome != osc::net::MatchOutcome::tooCostly &&
        (outcome == osc::net::MatchOutcome::yes) != standalone) {
        fail("the budgeted call differs from matches()", pattern, address);
    }
    if (pattern.size() <= 64 && address.size() <= 64 && reference::matches(pattern, address) != standalone) {
        fail(standalone ? "matched against the reference" : "did not match against the reference", pattern,
             address);
    }
    return 0;
}
