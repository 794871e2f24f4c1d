// The compiled Pattern, the standalone matches() and the Dispatcher against
// the plain recursive reference, on random patterns rich in classes (ranges,
// negation, bytes above 127), lists, runs of optional lists and stars, and
// addresses drawn from each pattern, then damaged, with parts of up to a few
// hundred bytes. Prints every disagreement and exits 1 on one.
//   attack_diff [ROUNDS] [SEED] [ab]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "oscnet/dispatch.h"
#include "oscnet/pattern.h"
#include "tests/support/dispatch_packets.h"
#include "tests/support/pattern_reference.h"

namespace {

// Draws a pattern part and, piece by piece alongside it, an address part that it probably matches.
// Nothing here decides whether the two really match; that is left to the reference. Each draw
// comes from the one engine, so adding, dropping or reordering a draw changes every case after it
// for a given seed.
class Generator {
  public:
    // `narrow`: bytes of "a" and "b" only, and runs of up to 80 copies of
    // one optional list, so that lists meet the address far more often.
    Generator(std::uint64_t seed, bool narrow) : random_(seed), narrow_(narrow) {}

    // Uniform in 0 to n - 1. `n` must be at least 1: for 0, n - 1 wraps to the largest size_t and
    // the result would be useless as an index.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

    // A byte of a small alphabet, so that strings meet, with a few high ones.
    char byte() {
        // Narrow draws "a" three times in five and "b" otherwise, so no byte above 127 and no "-",
        // "!" or "]" comes up.
        if (narrow_) {
            return chance(60) ? 'a' : 'b';
        }
        static const std::string alphabet = "ab\xe9\xff-!]c";
        // 85 draws in 100 take one of the first three, "a", "b" or \xe9; the rest take any of the
        // eight. "/" must stay out of the alphabet, since callers count on a part being free of
        // it.
        return alphabet[below(chance(85) ? 3 : alphabet.size())];
    }

    // One element of a pattern part and a way to write an address piece
    // that it matches.
    struct Piece {
        // Pattern text, appended as it stands to the part's pattern.
        std::string pattern;
        std::vector<std::string> samples;  // what it may stand for
        // A star leaves `samples` empty, and part() draws the address bytes for it, as only part()
        // knows how long they may get.
        bool star = false;
    };

    Piece classPiece() {
        Piece piece;
        std::string text = "[";
        const bool negated = chance(30);
        if (negated) {
            text += '!';
        }
        // The bytes written into the class before negation, used only to choose samples.
        bool members[256] = {};
        const std::size_t items = 1 + below(5);
        for (std::size_t k = 0; k < items; ++k) {
            const char first = byte();
            if (chance(40)) {
                // One range in five ends one byte below its start, such as b-a, and so holds
                // nothing; a random end may fall below the start as well. Both are wanted as
                // inputs.
                char last = chance(20) ? static_cast<char>(first - 1) : byte();
                if (last == ']') {
                    // A "]" as the end of the range would close the class right after the "-".
                    last = 'c';
                }
                // "]" is an ordinary member only straight after "[" or "[!", which is what the
                // sizes 1 and 2 stand for. A skipped item is not drawn again, so a class may get
                // fewer than `items` members.
                if (first == ']' && text.size() > (negated ? 2U : 1U)) {
                    continue;  // would close the class
                }
                text += first;
                text += '-';
                text += last;
                // The counter is wider than a byte on purpose: for a range that ends at \xff it
                // has to reach 256 to leave the loop, where an unsigned char would wrap to 0 and
                // go on forever. The casts keep bytes above 127 from turning negative as an index.
                for (unsigned c = static_cast<unsigned char>(first); c <= static_cast<unsigned char>(last);
                     ++c) {
                    members[c] = true;
                }
            } else {
                if (first == ']' && text.size() > (negated ? 2U : 1U)) {
                    continue;
                }
                if (first == '!' && text.size() == 1) {
                    continue;  // would negate
                }
                text += first;
                members[static_cast<unsigned char>(first)] = true;
            }
        }
        // Skipped items can leave a bare "[" or "[!". Without a member, the "]" added below would
        // be read as one and the class would stay open.
        if (text.size() == (negated ? 2U : 1U)) {
            text += 'a';
            members['a'] = true;
        }
        text += ']';
        piece.pattern = text;
        // Samples: mostly members, but the reference decides; any byte will do.
        for (int s = 0; s < 3; ++s) {
            piece.samples.push_back(std::string(1, byte()));
        }
        // About 3 in 100 of the bytes the class should accept: seven or so for a negated class of
        // few members, often none for a small plain one. "/" is left out because it would split
        // the address part in two, and zero because it would end the string.
        for (unsigned c = 1; c < 256; ++c) {
            if (members[c] != negated && c != '/' && chance(3)) {
                piece.samples.push_back(std::string(1, static_cast<char>(c)));
            }
        }
        return piece;
    }

    // Between 0 and `most` bytes, so even a list that is not optional may hold an empty string.
    // "," and "}" are drawn again, as they would end the string or the list.
    std::string word(std::size_t most) {
        std::string text;
        const std::size_t size = below(most + 1);
        for (std::size_t k = 0; k < size; ++k) {
            char c = byte();
            while (c == ',' || c == '}') {
                c = byte();
            }
            text += c;
        }
        return text;
    }

    Piece listPiece(bool optional) {
        Piece piece;
        std::string text = "{";
        const std::size_t count = 1 + below(chance(20) ? 12 : 4);
        const std::size_t longest = chance(20) ? 40 : 4;
        for (std::size_t k = 0; k < count; ++k) {
            const auto w = word(longest);
            piece.samples.push_back(w);
            text += w;
            text += ',';
        }
        if (optional) {
            text += ',';  // an empty string
            piece.samples.push_back("");
        }
        // Each string was followed by a comma, and the last comma becomes the brace. The words ab
        // and b give "{ab,b," and then "{ab,b}"; with `optional` they give "{ab,b,," and then
        // "{ab,b,}", whose last string is empty. `count` is at least 1, so the byte replaced is
        // never the "{".
        text.back() = '}';
        piece.pattern = text;
        return piece;
    }

    // Of 100 draws, about 25 are classes, 15 lists, 18 runs of optional lists, 12 stars, 8 "?" and
    // 22 literal text.
    Piece anyPiece() {
        const auto roll = below(100);
        if (roll < 25) {
            return classPiece();
        }
        if (roll < 40) {
            return listPiece(false);
        }
        if (roll < 58) {
            // a run of optional lists, often copies of one
            Piece run = listPiece(true);
            const std::size_t more = narrow_ && chance(30) ? below(80) : below(6);
            // Copies of one list make a run ambiguous: {a,}{a,} can take a single "a" in either
            // list, and the number of such ways grows with the run.
            const bool copies = chance(50);
            Piece out = run;
            for (std::size_t k = 0; k < more; ++k) {
                Piece next = copies ? run : listPiece(true);
                out.pattern += next.pattern;
                std::vector<std::string> joined;
                for (const auto& a : out.samples) {
                    // Each sample so far is extended by one random string of the next list, so the
                    // number of samples stays that of the first list instead of multiplying with
                    // every list added.
                    joined.push_back(a + next.samples[below(next.samples.size())]);
                }
                out.samples = joined;
            }
            return out;
        }
        if (roll < 70) {
            Piece star;
            star.pattern = chance(20) ? "**" : "*";
            star.star = true;
            return star;
        }
        if (roll < 78) {
            return {"?", {std::string(1, byte())}};
        }
        std::string text(1 + below(chance(10) ? 70 : 3), 'a');
        for (auto& c : text) {
            c = byte();
            // Literal text gets none of the bytes that mean something inside a class.
            if (c == '-' || c == ']' || c == '!') {
                c = 'a';
            }
        }
        return {text, {text}};
    }

    // A pattern part and an address part drawn from it.
    std::pair<std::string, std::string> part(std::size_t longAddress) {
        std::string pattern;
        std::string address;
        const std::size_t elements = 1 + below(chance(20) ? 30 : 8);
        for (std::size_t k = 0; k < elements; ++k) {
            auto piece = anyPiece();
            pattern += piece.pattern;
            // Must come before the samples are touched: a star has none, and below(0) would give a
            // wild index.
            if (piece.star) {
                const std::size_t take = chance(50) ? below(4) : below(longAddress + 1);
                for (std::size_t t = 0; t < take; ++t) {
                    address += byte();
                }
            } else {
                address += piece.samples[below(piece.samples.size())];
            }
        }
        // Damage now and then.
        if (!address.empty() && chance(30)) {
            const auto at = below(address.size());
            switch (below(4)) {
                case 0:
                    address[at] = byte();
                    break;
                case 1:
                    address.erase(at, 1);
                    break;
                case 2:
                    address.insert(at, 1, byte());
                    break;
                default:
                    address.insert(at, 1, "*?[]{},"[below(7)]);  // bytes a pattern gives a meaning
            }
        }
        return {pattern, address};
    }

  private:
    std::mt19937_64 random_;
    bool narrow_ = false;
};

// Patterns go through OSC strings and %s, both of which end at a zero byte, so one inside a
// pattern would make the sides compare different texts.
bool clean(std::string_view text) {
    return text.find('\0') == std::string_view::npos;
}

// A bundle of the recent patterns against all their addresses together.
std::size_t bundleFaults(const std::vector<std::pair<std::string, std::vector<std::string>>>& recent) {
    osc::net::Dispatcher dispatcher;
    dispatcher.setLimits({std::size_t{1} << 40, 4096});
    std::vector<std::string> addresses;
    // Pairs of the message's address, which is the pattern, and the index of the handler that ran.
    // The index tells apart handlers registered at equal addresses, which the variants made in
    // main() can produce.
    std::set<std::pair<std::string, std::size_t>> called;
    for (const auto& [pattern, some] : recent) {
        for (const auto& address : some) {
            const std::size_t k = addresses.size();
            addresses.push_back(address);
            dispatcher.add(address, [&called, k](const osc::MessageView& message, osc::net::TimeTag,
                                                 const osc::net::Origin&) {
                called.emplace(std::string(message.address()), k);
                return true;
            });
        }
    }
    std::vector<packets::Bytes> messages;
    for (const auto& [pattern, some] : recent) {
        messages.push_back(packets::message(pattern));
    }
    const auto done = dispatcher.dispatch(packets::bundle(1, messages));
    std::size_t faults = 0;
    // With a budget of 2^40 steps nothing should be refused, so here, unlike in main(), a message
    // past the budget is a fault. It counts as one, since there is no full result to compare.
    if (!done || done->TooCostly != 0) {
        std::printf("FAULT bundle not dispatched\n");
        return 1;
    }
    for (const auto& [pattern, some] : recent) {
        // Each pattern is checked against the addresses of all the others too: five patterns with
        // six addresses each make 150 pairs, so a handler called for the wrong message of the
        // bundle shows up.
        for (std::size_t k = 0; k < addresses.size(); ++k) {
            const bool expected = reference::matches(pattern, addresses[k]);
            if (called.count({pattern, k}) != (expected ? 1U : 0U)) {
                ++faults;
                std::printf("FAULT bundle: reference %d\n  pattern %s\n  address %s\n", expected ? 1 : 0,
                            pattern.c_str(), addresses[k].c_str());
            }
        }
    }
    return faults;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0, so "ab" has to come third, after both numbers.
    const std::size_t rounds = argc >= 2 ? std::strtoull(argv[1], nullptr, 10) : 20000;
    const std::uint64_t seed = argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : 1;
    Generator g(seed, argc >= 4 && std::string_view(argv[3]) == "ab");
    std::size_t faults = 0;
    std::size_t yes = 0;
    std::size_t longParts = 0;
    std::size_t tooCostly = 0;  // dispatches past the budget, not compared
    // One Pattern compiled again every round, and the last rounds' patterns
    // and addresses for a bundle: state left by one compile or one message
    // must not change the next answer.
    osc::net::Pattern reused;
    std::vector<std::pair<std::string, std::vector<std::string>>> recent;
    for (std::size_t round = 0; round < rounds; ++round) {
        const std::size_t parts = 1 + g.below(3);
        const std::size_t longAddress = g.chance(50) ? 300 : 20;
        std::string pattern;
        std::vector<std::string> addresses(6);
        for (std::size_t p = 0; p < parts; ++p) {
            auto [patternPart, addressPart] = g.part(longAddress);
            pattern += "/" + patternPart;
            addresses[0] += "/" + addressPart;
        }
        // Other addresses: variants of the first, and others of its own.
        for (std::size_t k = 1; k < addresses.size(); ++k) {
            std::string other = addresses[0];
            if (!other.empty() && g.chance(70)) {
                const auto at = g.below(other.size());
                // Slashes stay where they are, so every address keeps as many parts as the pattern
                // and is judged on what the parts hold. A variant may come out equal to the first
                // address.
                if (other[at] != '/') {
                    other[at] = g.byte();
                }
            } else {
                other.insert(other.size(), g.below(3), g.byte());
            }
            addresses[k] = other;
        }
        if (!clean(pattern)) {
            continue;
        }
        // Limits far past the default, so that every pattern is compared.
        osc::net::Dispatcher dispatcher;
        dispatcher.setLimits({std::size_t{1} << 40, 4096});
        std::set<std::size_t> called;
        std::vector<bool> expected(addresses.size());
        for (std::size_t k = 0; k < addresses.size(); ++k) {
            const auto& address = addresses[k];
            // Before "::" the compiler looks up only namespaces and types, so the variable
            // declared here does not hide the namespace of the same name.
            const bool reference = reference::matches(pattern, address);
            expected[k] = reference;
            yes += reference ? 1 : 0;
            // Visits each piece between slashes, the empty one before the first slash included. At
            // the last piece find() gives npos, min() turns that into the size, and `start` ends
            // up one past it, which stops the loop.
            for (std::size_t start = 0; start <= address.size();) {
                const auto slash = std::min(address.find('/', start), address.size());
                longParts += slash - start >= 64 ? 1 : 0;
                start = slash + 1;
            }
            osc::net::Pattern compiled(pattern);
            osc::net::Pattern bounded;
            std::size_t longest = 0;
            for (std::size_t start = 0; start <= address.size();) {
                const auto slash = std::min(address.find('/', start), address.size());
                longest = std::max(longest, slash - start);
                start = slash + 1;
            }
            // Compiled for exactly the longest part of this address: "/ab/abc" has pieces of 0, 2
            // and 3 bytes, so the bound is 3. This tests the bound at its tightest.
            bounded.compile(pattern, longest);
            osc::net::MatchBudget budget{1U << 30};
            // Compiled once for all six addresses, with a bound that moves from 4 to 303 over the
            // rounds, so that state sized for one bound meets another.
            if (k == 0) {
                reused.compile(pattern, 4 + round % 300);
            }
            // An address with a part longer than the bound is outside what `reused` was compiled
            // for; the reference's own answer then takes its place below, which can never count as
            // a fault. In round 310 the bound is 14, so a part of 20 bytes is left out.
            const bool fits = longest <= 4 + round % 300;
            // In the same order as `names`; the loop below counts five of each. Any outcome of the
            // budgeted call other than yes is taken as no match.
            const bool results[] = {
                compiled.matches(address), bounded.matches(address), osc::net::matches(pattern, address),
                osc::net::matches(pattern, address, budget) == osc::net::MatchOutcome::yes,
                fits ? reused.matches(address) : reference};
            const char* names[] = {"Pattern", "Pattern(longest)", "matches()", "matches(budget)",
                                   "reused Pattern"};
            for (std::size_t r = 0; r < 5; ++r) {
                if (results[r] != reference) {
                    ++faults;
                    std::printf("FAULT %s: reference %d, got %d\n  pattern %s\n  address %s\n", names[r],
                                reference ? 1 : 0, results[r] ? 1 : 0, pattern.c_str(), address.c_str());
                }
            }
            dispatcher.add(address,
                           [&called, k](const osc::MessageView&, osc::net::TimeTag, const osc::net::Origin&) {
                               called.insert(k);
                               return true;
                           });
        }
        recent.emplace_back(pattern, addresses);
        // A sliding window: from the fifth compared round on, each round sends the latest five
        // patterns as one bundle and then drops the oldest, so a pattern is tried at several
        // positions.
        if (recent.size() == 5) {
            faults += bundleFaults(recent);
            recent.erase(recent.begin());
        }
        const auto packet = packets::message(pattern);
        const auto done = dispatcher.dispatch(packet);
        if (!done || done->TooCostly != 0) {
            ++tooCostly;
            // Skips only the check of the Dispatcher; the matchers and the bundle have already
            // been compared for this round.
            continue;
        }
        for (std::size_t k = 0; k < addresses.size(); ++k) {
            if (called.count(k) != (expected[k] ? 1U : 0U)) {
                ++faults;
                std::printf("FAULT Dispatcher: reference %d\n  pattern %s\n  address %s\n",
                            expected[k] ? 1 : 0, pattern.c_str(), addresses[k].c_str());
            }
        }
    }
    std::printf("bundles: faults %zu\n", bundleFaults(recent));
    std::printf("rounds %zu, matches %zu, long address parts %zu, dispatches too costly %zu, faults %zu\n",
                rounds, yes, longParts, tooCostly, faults);
    return faults == 0 ? 0 : 1;
}
