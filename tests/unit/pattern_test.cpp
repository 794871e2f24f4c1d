// Address patterns: a table of OSC 1.0's rules and this library's stated edge
// cases, the compiled matcher against a plain reference and against liblo's
// lo_pattern_match on random patterns, every difference from liblo a named
// case.
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <lo/lo_lowlevel.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "oscnet/pattern.h"
#include "support/pattern_reference.h"

namespace {

struct Case {
    const char* pattern;
    const char* address;
    bool matches;
};

// OSC 1.0's rules, then the edge cases that the header decides.
constexpr Case cases[] = {
    {"/a/b/c", "/a/b/c", true},
    {"/a/b/c", "/a/b", false},
    {"/a/b", "/a/b/c", false},
    {"/a?c", "/abc", true},
    {"/a?c", "/ac", false},
    {"/?", "//", false},  // "?" never matches "/"
    {"/a*", "/a", true},
    {"/a*", "/abc", true},
    {"/a*", "/ab/c", false},  // "*" never crosses "/"
    {"/*/c", "/a/b/c", false},
    {"/*/*/c", "/a/b/c", true},
    {"/*", "/", true},
    {"/**a**", "/xxa", true},
    {"/*a*b", "/xaxbxb", true},
    {"/*a*b", "/xaxbx", false},
    {"/[abc]", "/b", true},
    {"/[abc]", "/d", false},
    {"/[a-c]x", "/bx", true},
    {"/[a-c]", "/d", false},
    {"/[!a-c]", "/d", true},
    {"/[!a-c]", "/b", false},
    {"/{foo,bar}", "/bar", true},
    {"/{foo,bar}", "/baz", false},
    {"/{foo,bar}/x", "/foo/x", true},
    {"/{a,b}{c,d}", "/bd", true},
    {"/x{a,ab}b", "/xabb", true},
    {"/x{a,ab}b", "/xab", true},
    // A "[" or "{" left open within its part matches nothing.
    {"/[ab", "/a", false},
    {"/[ab", "/[ab", false},
    {"/{a,b", "/a", false},
    {"/{a,b", "/{a,b", false},
    {"/[a/]", "/a/]", false},
    {"/{a/b,c}", "/a/b,c}", false},
    {"/x/[a", "/y/a", false},
    // "-" first or last is the character; "!" not first is the character.
    {"/[-a]", "/-", true},
    {"/[a-]", "/-", true},
    {"/[a-]", "/a", true},
    {"/[!-]", "/-", false},
    {"/[a!]", "/!", true},
    {"/[a!]", "/a", true},
    {"/[!!]", "/!", false},
    {"/[--0]", "/.", true},  // a range from "-"
    // "]" right after "[" or "[!" is a member.
    {"/[]a]", "/]", true},
    {"/[!]a]", "/]", false},
    {"/[!]a]", "/b", true},
    {"/[]", "/]", false},
    // A class of one byte and a list of one-byte strings are that byte or
    // class; "[!]" is no class of "!", and "{x,}" keeps its empty string.
    {"/[]]", "/]", true},
    {"/[-]", "/-", true},
    {"/[!]", "/!", false},
    {"/[!]", "/a", false},
    {"/[a][b]", "/ab", true},
    {"/{a}", "/a", true},
    {"/{a,a}b", "/ab", true},
    {"/{*,?}", "/?", true},
    {"/{*,?}", "/x", false},
    {"/{a,bc}", "/bc", true},
    {"/{a,b,}", "/", true},
    {"/{a,", "/a", false},
    // After a range, "-" is the character; a reversed range holds nothing.
    {"/[a-c-e]", "/-", true},
    {"/[a-c-e]", "/d", false},
    {"/[a-c-e]", "/e", true},
    {"/[c-a]", "/b", false},
    {"/[c-a]", "/a", false},
    // A class of one range, "]" and "-" at its ends included.
    {"/[]-a]", "/^", true},
    {"/[]-a]", "/b", false},
    {"/[a-]]", "/-]", true},
    {"/[a-]]", "/b]", false},
    {"/[a--]", "/a", false},
    {"/[a-c]]", "/b]", true},
    {"/x[0-9]", "/x9", true},
    {"/x[0-9]", "/x:", false},
    // Strings are literal, may be empty, and "{" does not nest.
    {"/{a*,b}", "/a*", true},
    {"/{a*,b}", "/axx", false},
    {"/{,x}y", "/y", true},
    {"/{,x}y", "/xy", true},
    {"/{a,}", "/", true},
    {"/{a,}", "/a", true},
    {"/{}", "/", true},
    {"/{a{b,c}", "/a{b", true},
    {"/{a{b,c}", "/c", true},
    {"/{a[b,c}", "/a[b", true},
    {"/{,a}{,a}{,b}", "/ab", true},
    {"/{,a}{,a}{,b}", "/ba", false},
    {"/{,ab}*", "/x", true},
    {"/*{,ab}", "/x", true},
    // Bytes that mean something only inside brackets are literal outside.
    {"/a]", "/a]", true},
    {"/}", "/}", true},
    {"/a,b", "/a,b", true},
    {"/!", "/!", true},
    {"/\\*", "/\\x", true},  // no escape character
    // "//" is an empty part, not OSC 1.1's "any parts".
    {"//c", "/a/b/c", false},
    {"//c", "//c", true},
    {"", "", true},
    {"a", "a", true},
    {"/*", "/a\xff", true},
};

TEST(Pattern, TableOfRulesAndEdgeCases) {
    for (const auto& c : cases) {
        EXPECT_EQ(osc::net::matches(c.pattern, c.address), c.matches) << c.pattern << " " << c.address;
        EXPECT_EQ(reference::matches(c.pattern, c.address), c.matches)
            << "reference: " << c.pattern << " " << c.address;
        const osc::net::Pattern compiled(c.pattern);
        EXPECT_EQ(compiled.matches(c.address), c.matches) << "compiled: " << c.pattern << " " << c.address;
    }
}

TEST(Pattern, PrunesPartsLongerThanTheLongestAddressPart) {
    osc::net::Pattern pattern;
    EXPECT_FALSE(pattern.compile("/abc", 2));
    EXPECT_FALSE(pattern.compile("/*[a][b]c", 2));
    EXPECT_FALSE(pattern.compile("/{abc,abcd}", 2));
    EXPECT_TRUE(pattern.compile("/{abc,ab}*", 2));
    EXPECT_TRUE(pattern.matches("/ab"));
    EXPECT_FALSE(pattern.matches("/a"));
    EXPECT_TRUE(pattern.compile("/ab/*{,x}/?", 2));
    EXPECT_EQ(pattern.partCount(), 4U);
    EXPECT_TRUE(pattern.isLiteral(1));
    EXPECT_EQ(pattern.literal(1), "ab");
    EXPECT_TRUE(pattern.matchesAnyPart(2));
    EXPECT_EQ(pattern.minimumLength(3), 1U);
}

// Literal parts and the strings of lists are read from the pattern's bytes
// when matching: a copy, a move and a vector's growth keep their own, whatever
// becomes of the Pattern they came from.
TEST(Pattern, CopiesAndMovesKeepTheirOwnBytes) {
    constexpr Case kept[] = {
        {"/lit/a*", "/lit/ab", true},
        {"/{foo,bar}/x", "/bar/x", true},
        {"/a/{,long}b", "/a/longb", true},
    };
    for (const auto& c : kept) {
        osc::net::Pattern original(c.pattern);
        const osc::net::Pattern copied(original);
        osc::net::Pattern moved(std::move(original));
        original.compile("/zzz/{qqq,www}");
        osc::net::Pattern assigned;
        assigned = moved;
        moved = osc::net::Pattern("/yyy/{eee,rrr}");
        EXPECT_EQ(copied.matches(c.address), c.matches) << "copied: " << c.pattern;
        EXPECT_EQ(assigned.matches(c.address), c.matches) << "assigned: " << c.pattern;
    }
    std::vector<osc::net::Pattern> grown;
    for (int i = 0; i < 64; ++i) {
        grown.emplace_back("/p" + std::to_string(i) + "/{x,y}");
    }
    for (int i = 0; i < 64; ++i) {
        EXPECT_TRUE(grown[i].matches("/p" + std::to_string(i) + "/y")) << i;
    }
}

// Runs of copies of one optional list are cut at the longest address part's
// length, and a string repeating the one before it in a list is read once:
// runs on either side of the cut, with other lists, "*" and "/" after them,
// and lists that only look alike, against every address of up to 5 bytes.
TEST(Pattern, RepeatedListsAndStringsMatchAsWritten) {
    const auto times = [](std::string_view piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += piece;
        }
        return out;
    };
    std::vector<std::string> patterns;
    for (int n = 0; n <= 8; ++n) {
        for (const auto& body :
             {times("{,a}", n) + "b", times("{,ab}", n), times("{,a}", n) + times("{,b}", 3),
              times("{,a,b}", n) + "b", times("{,a}", n) + "*" + times("{,a}", n),
              times("{,aa,a}", n) + "/" + times("{,aa,a}", n), times("{,a}", n) + "{,a",
              times("{,a}", n) + "{,ab}" + times("{,a}", n), "{" + times("ab,", n) + "b}",
              "{" + times("ab,", n) + "ab", "{" + times("ab,", n) + "abb,a}",
              "{" + times("a,b,", n) + "ab,b}"}) {
            patterns.push_back("/" + body);
        }
    }
    std::vector<std::string> parts{""};
    for (std::size_t at = 0; at < parts.size() && parts[at].size() < 5; ++at) {
        parts.push_back(parts[at] + "a");
        parts.push_back(parts[at] + "b");
    }
    osc::net::Pattern compiled;
    for (const auto& pattern : patterns) {
        compiled.compile(pattern, 5);
        for (const auto& first : parts) {
            for (const auto& address : {"/" + first, "/" + first + "/" + first}) {
                const bool expected = reference::matches(pattern, address);
                ASSERT_EQ(osc::net::matches(pattern, address), expected) << pattern << " " << address;
                ASSERT_EQ(compiled.matches(address), expected) << pattern << " " << address;
            }
        }
    }
}

// Random patterns over a small alphabet, so that they match often.
std::string randomPattern(std::mt19937& random, bool withSlash) {
    static constexpr std::string_view pieces[] = {"a",     "b",    "c",     "-",    "!",      "*", "?",
                                                  "[",     "]",    "{",     "}",    ",",      "/", "[ab]",
                                                  "[a-c]", "[!b]", "{a,b}", "{,a}", "{ab,b}", "**"};
    std::string pattern = "/";
    const auto count = std::uniform_int_distribution<int>(0, 7)(random);
    int stars = 0;
    for (int i = 0; i < count; ++i) {
        const auto piece =
            pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
        // Few stars keep lo_pattern_match's backtracking to ordinary costs.
        if ((piece.find('*') != std::string_view::npos && ++stars > 3) || (!withSlash && piece == "/")) {
            continue;
        }
        pattern += piece;
    }
    return pattern;
}

std::string randomAddress(std::mt19937& random) {
    static constexpr std::string_view bytes = "abc-!/]},";
    std::string address = "/";
    const auto count = std::uniform_int_distribution<int>(0, 6)(random);
    for (int i = 0; i < count; ++i) {
        address += bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)];
    }
    return address;
}

TEST(Pattern, AgreesWithTheReferenceOnRandomPatterns) {
    std::mt19937 random(19);
    osc::net::Pattern compiled;
    for (int i = 0; i < 200000; ++i) {
        const auto pattern = randomPattern(random, true);
        const auto address = randomAddress(random);
        const bool expected = reference::matches(pattern, address);
        ASSERT_EQ(osc::net::matches(pattern, address), expected) << pattern << " " << address;
        compiled.compile(pattern);
        ASSERT_EQ(compiled.matches(address), expected) << pattern << " " << address;
    }
}

// One pattern part against a whole set of parts, in one walk over their
// trie: the parts found are exactly those that the part matches one by
// one, each once, on random sets of parts that share prefixes and random
// patterns; and the steps the walk spent are exactly enough.
TEST(Pattern, MatchesAmongFindsExactlyThePartsThatMatchOneByOne) {
    std::mt19937 random(31);
    osc::net::MatchScratch scratch;
    std::vector<std::uint32_t> found;
    for (int round = 0; round < 60; ++round) {
        osc::net::PartTrie trie;
        std::vector<std::string> parts;
        for (int i = std::uniform_int_distribution<int>(1, 80)(random); i > 0; --i) {
            std::string part;
            for (int b = std::uniform_int_distribution<int>(0, 8)(random); b > 0; --b) {
                part += "abc-!]},"[std::uniform_int_distribution<int>(0, 7)(random)];
            }
            if (trie.find(part) == osc::net::PartTrie::noPart) {
                trie.insert(part, static_cast<std::uint32_t>(parts.size()));
                parts.push_back(part);
            }
        }
        for (int i = 0; i < 300; ++i) {
            const osc::net::Pattern compiled(randomPattern(random, false));
            if (!compiled.canMatch()) {
                continue;
            }
            std::set<std::uint32_t> expected;
            for (std::uint32_t id = 0; id < parts.size(); ++id) {
                if (compiled.matchesPart(1, parts[id])) {
                    expected.insert(id);
                }
            }
            osc::net::MatchBudget ample{~std::size_t{0}};
            const auto outcome = compiled.matchesAmong(1, trie, ample, scratch, found);
            const std::set<std::uint32_t> got(found.begin(), found.end());
            ASSERT_EQ(got, expected) << compiled.literal(1);
            ASSERT_EQ(got.size(), found.size()) << "a part found twice";
            ASSERT_EQ(outcome, expected.empty() ? osc::net::MatchOutcome::no : osc::net::MatchOutcome::yes);
            const auto spent = ~std::size_t{0} - ample.Steps;
            osc::net::MatchBudget exact{spent};
            ASSERT_EQ(compiled.matchesAmong(1, trie, exact, scratch, found), outcome);
            ASSERT_EQ(exact.Steps, 0U);
            osc::net::MatchBudget oneShort{spent - 1};
            ASSERT_EQ(compiled.matchesAmong(1, trie, oneShort, scratch, found),
                      osc::net::MatchOutcome::tooCostly);
        }
    }
}

// One const Pattern matched from several threads at once, each with a
// scratch of its own or with none: every answer is the one that a single
// thread got. Short and long address parts, so that both the one-word and
// the byte-table ways run.
TEST(Pattern, OneConstPatternMatchesFromManyThreadsAtOnce) {
    const osc::net::Pattern pattern("/x/*a[b-d]{ab,c}?*/{,e}[!f]*");
    std::mt19937 random(5);
    std::vector<std::string> addresses;
    std::vector<bool> answers;
    for (int i = 0; i < 200; ++i) {
        std::string address = "/x/";
        for (int b = std::uniform_int_distribution<int>(0, i % 2 == 0 ? 12 : 150)(random); b > 0; --b) {
            address += "abcdef"[std::uniform_int_distribution<int>(0, 5)(random)];
        }
        address += i % 3 == 0 ? "/ea" : "/eg";
        addresses.push_back(address);
        answers.push_back(reference::matches("/x/*a[b-d]{ab,c}?*/{,e}[!f]*", address));
        ASSERT_EQ(pattern.matches(address), answers.back()) << address;
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            osc::net::MatchScratch scratch;
            for (int round = 0; round < 40; ++round) {
                for (std::size_t i = 0; i < addresses.size(); ++i) {
                    osc::net::MatchBudget budget{~std::size_t{0}};
                    const bool got = (t + round) % 2 == 0 ? pattern.matches(addresses[i])
                                                          : pattern.matches(addresses[i], budget, scratch) ==
                                                                osc::net::MatchOutcome::yes;
                    wrong += got == answers[i] ? 0 : 1;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// Address parts of 64 bytes and more take the matcher's multi-word path,
// where each element moves the set of positions one of two ways: position
// by position, or word by word over the byte table once that pays. A
// leading "*" fills the set, so that the table is built early; classes of
// ranges, negations and bytes past 0x7f, and lists of several strings, take
// its rows and its runs of byte values.
TEST(Pattern, AgreesWithTheReferenceOnLongParts) {
    std::mt19937 random(64);
    static constexpr std::string_view pieces[] = {
        "a",     "b",        "*",         "?",         "[ab]",   "[!a]",        "{a,bb}",
        "{,a}",  "{,ab,b}",  "*b",        "[a-c]",     "[!b-c]", "[\x80-\xff]", "{ab,ba,a}",
        "{,ba}", "{,a}{,b}", "[!\x01-a]", "{\xe9,ca}", "c",      "\xe9"};
    osc::net::Pattern compiled;
    for (int i = 0; i < 30000; ++i) {
        std::string pattern = i % 2 == 0 ? "/x/" : "/x/*";
        for (int count = std::uniform_int_distribution<int>(0, 40)(random); count > 0; --count) {
            pattern += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
        }
        std::string address = "/x/";
        const std::string_view bytes = i % 3 == 0 ? "ab" : "abc\xe9";
        for (int count = std::uniform_int_distribution<int>(60, 300)(random); count > 0; --count) {
            address += bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)];
        }
        const bool expected = reference::matches(pattern, address);
        ASSERT_EQ(osc::net::matches(pattern, address), expected) << pattern << " " << address;
        compiled.compile(pattern);
        ASSERT_EQ(compiled.matches(address), expected) << pattern << " " << address;
    }
}

bool contains(std::string_view text, std::string_view piece) {
    return text.find(piece) != std::string_view::npos;
}

// The reference with "/" an ordinary byte: how liblo reads "*" and "?".
bool matchesAcrossSlashes(std::string_view pattern, std::string_view address) {
    return !reference::leftOpen(pattern) && reference::PartMatcher(pattern, address).match(0, 0);
}

// Why liblo 0.31 differs here, or "" when nothing explains it.
std::string libloDifference(std::string_view pattern, std::string_view address, bool liblo) {
    const auto classes = [&](auto holds) {
        for (std::size_t at = pattern.find('['); at != std::string_view::npos;
             at = pattern.find('[', at + 1)) {
            if (holds(pattern.substr(at))) {
                return true;
            }
        }
        return false;
    };
    if (liblo == matchesAcrossSlashes(pattern, address) && contains(address.substr(1), "/")) {
        return "liblo lets * and ? match /";
    }
    if (contains(pattern, "}*")) {
        return "liblo needs a byte for a * right after {}";
    }
    if (contains(pattern, ",}") || contains(pattern, "{}") || contains(pattern, "{,")) {
        return "liblo refuses an empty string in {} at the end";
    }
    if (contains(pattern, "-]") || contains(pattern, "[-") || contains(pattern, "[!-")) {
        return "liblo reads a - at the end of a class as a range";
    }
    if (classes([](std::string_view c) { return c.size() > 2 && (c[1] == ']' || c.starts_with("[!]")); })) {
        return "liblo reads a ] first in a class as its end";
    }
    if (classes([](std::string_view c) {
            for (std::size_t i = 1; i + 2 < c.size() && c[i] != ']'; ++i) {
                if (c[i + 1] == '-' && c[i] > c[i + 2]) {
                    return true;
                }
            }
            return false;
        })) {
        return "liblo holds the ends of a reversed range";
    }
    if (classes([](std::string_view c) { return c.find(']') == std::string_view::npos; })) {
        return "liblo matches a [ left open";
    }
    return "";
}

TEST(Pattern, DiffersFromLibloOnlyInNamedCases) {
    std::mt19937 random(1019);
    std::map<std::string, int> named;
    for (int i = 0; i < 300000; ++i) {
        const auto pattern = randomPattern(random, false);
        const auto address = randomAddress(random);
        const bool ours = osc::net::matches(pattern, address);
        const bool liblo = lo_pattern_match(address.c_str(), pattern.c_str()) != 0;
        if (ours != liblo) {
            const auto why = libloDifference(pattern, address, liblo);
            ASSERT_NE(why, "") << pattern << " " << address << " ours " << ours;
            if (++named[why] <= 3 && std::getenv("SHOW")) {
                std::printf("%s  %s  %s  liblo %d\n", why.c_str(), pattern.c_str(), address.c_str(), liblo);
            }
        }
    }
    for (const auto& [why, count] : named) {
        std::printf("%6d  %s\n", count, why.c_str());
    }
}

}  // namespace
