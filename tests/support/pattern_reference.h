// A plain reference for address-pattern matching: the pattern text read
// directly, recursively, with a memo over (pattern position, address
// position) per part. Slow and only for small inputs; the tests and the
// fuzzer check the compiled matcher against it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace reference {

// The members of the class that opens at `p[at]` ("["), and where it ends
// (one past "]"), or nothing when it is not closed.
struct ClassRead {
    bool members[256] = {};
    std::size_t end = 0;
};

// A "]" right after "[" or "[!" counts as a member, since the loop closes only once `i` is past
// `first`: "[]a]" holds "]" and "a", while "[]" is never closed.
inline std::optional<ClassRead> readClass(std::string_view p, std::size_t at) {
    ClassRead read;
    std::size_t i = at + 1;
    const bool negated = i < p.size() && p[i] == '!';
    if (negated) {
        ++i;
    }
    const std::size_t first = i;
    while (i < p.size() && !(p[i] == ']' && i > first)) {
        const auto from = static_cast<unsigned char>(p[i]);
        // In "[a-c]" the loop adds a, b and c and moves on by three. A "-" just before the closing
        // "]" is an ordinary member, so "[a-]" holds "a" and "-". A reversed range such as "[c-a]"
        // adds nothing.
        if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
            // The counter is wider than a byte, so a range that ends at 255 still ends the loop.
            for (unsigned c = from; c <= static_cast<unsigned char>(p[i + 2]); ++c) {
                read.members[c] = true;
            }
            i += 3;
        } else {
            read.members[from] = true;
            ++i;
        }
    }
    if (i >= p.size()) {
        return std::nullopt;
    }
    // Flipped only after the whole class is read, so that "[!ab]" holds each of the 256 byte
    // values but those two.
    if (negated) {
        for (bool& member : read.members) {
            member = !member;
        }
    }
    read.end = i + 1;
    return read;
}

class PartMatcher {
  public:
    // One memo cell for each pair of positions, both end positions included, hence the two "+ 1".
    // -1 means not worked out yet. The views are borrowed: the texts must outlive the matcher.
    PartMatcher(std::string_view p, std::string_view a)
        : p_(p), a_(a), memo_((p.size() + 1) * (a.size() + 1), -1) {}

    // `compute` recurses only through here, so each pair is worked out at most once. `known` stays
    // a valid reference during that recursion because `memo_` is never resized.
    bool match(std::size_t pi, std::size_t ai) {
        auto& known = memo_[pi * (a_.size() + 1) + ai];
        if (known < 0) {
            known = compute(pi, ai) ? 1 : 0;
        }
        return known == 1;
    }

  private:
    bool compute(std::size_t pi, std::size_t ai) {
        const std::size_t n = a_.size();
        if (pi == p_.size()) {
            return ai == n;
        }
        switch (p_[pi]) {
            case '*':
                // "*" takes nothing, or takes one byte and stays in place. For "*a" on "ba": "a"
                // fails at position 0, "*" takes the "b", then "a" matches at 1 and both texts
                // end.
                return match(pi + 1, ai) || (ai < n && match(pi, ai + 1));
            case '?':
                return ai < n && match(pi + 1, ai + 1);
            case '[': {
                const auto read = readClass(p_, pi);
                return read && ai < n && read->members[static_cast<unsigned char>(a_[ai])] &&
                       match(read->end, ai + 1);
            }
            case '{': {
                const auto close = p_.find('}', pi);
                if (close == std::string_view::npos) {
                    return false;
                }
                // `start <= close` lets empty alternatives through: "{,a}" tries "" and then "a",
                // and "{}" tries "" once. Text between the braces is literal, and the first "}"
                // closes the list.
                for (std::size_t start = pi + 1; start <= close;) {
                    const auto comma = std::min(p_.find(',', start), close);
                    const auto alternative = p_.substr(start, comma - start);
                    // The rest of the pattern is tried with each alternative before the next one:
                    // for "{a,aa}b" on "aab", "a" fits but the "b" after it does not, so "aa" gets
                    // its turn.
                    if (a_.substr(ai).starts_with(alternative) && match(close + 1, ai + alternative.size())) {
                        return true;
                    }
                    start = comma + 1;
                }
                return false;
            }
            default:
                return ai < n && a_[ai] == p_[pi] && match(pi + 1, ai + 1);
        }
    }

    std::string_view p_, a_;
    std::vector<signed char> memo_;
};

// Whether a "[" or "{" of the part is left open.
inline bool leftOpen(std::string_view part) {
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '[') {
            const auto read = readClass(part, i);
            if (!read) {
                return true;
            }
            // The loop's own ++i then steps past the "]", so a "{" within a class is not taken for
            // a list.
            i = read->end - 1;
        } else if (part[i] == '{') {
            const auto close = part.find('}', i);
            if (close == std::string_view::npos) {
                return true;
            }
            i = close;
        }
    }
    return false;
}

// Gives one part more than there are slashes: "/a" gives "" and "a", and an empty text gives one
// empty part. The parts are views into `text`.
inline std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto slash = std::min(text.find('/', start), text.size());
        parts.push_back(text.substr(start, slash - start));
        if (slash == text.size()) {
            return parts;
        }
        start = slash + 1;
    }
}

// Splitting comes first, so a "/" inside brackets cuts them apart: "/{a/b}" has the parts "", "{a"
// and "b}", and the open "{a" makes the answer false. Parts are then matched in pairs, so no "*"
// reaches across a "/".
inline bool matches(std::string_view pattern, std::string_view address) {
    const auto patternParts = split(pattern);
    const auto addressParts = split(address);
    for (const auto part : patternParts) {
        if (leftOpen(part)) {
            return false;
        }
    }
    if (patternParts.size() != addressParts.size()) {
        return false;
    }
    for (std::size_t i = 0; i < patternParts.size(); ++i) {
        if (!PartMatcher(patternParts[i], addressParts[i]).match(0, 0)) {
            return false;
        }
    }
    return true;
}

}  // namespace reference
