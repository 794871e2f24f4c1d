// The hostile pattern families and the 1,000 registered addresses that the
// dispatch tests and the matching benchmark share: patterns built to make a
// backtracking matcher take exponential time, or a per-address one take
// time in the pattern's length for every address, each with the addresses it
// matches by construction.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace families {

inline constexpr std::size_t largestDatagram = 65507;
// The longest address that a datagram of that size holds with its type tags.
inline constexpr std::size_t largestPattern = 65499;

// One-part runs of "a" (with and without a final "b"), which the families
// below reach, "/a/b/c", and the three-part addresses of a mixer and its
// channels, 1,000 in all.
inline std::vector<std::string> registeredAddresses() {
    std::vector<std::string> addresses;
    for (int run = 1; run <= 40; ++run) {
        addresses.push_back("/" + std::string(static_cast<std::size_t>(run), 'a'));
        addresses.push_back("/" + std::string(static_cast<std::size_t>(run), 'a') + "b");
    }
    addresses.push_back("/a/b/c");
    for (int channel = 1; addresses.size() < 541; ++channel) {
        for (const char* leaf : {"/fader", "/mute", "/pan", "/gain"}) {
            addresses.push_back("/mixer/" + std::to_string(channel) + leaf);
        }
    }
    for (int channel = 1; addresses.size() < 1000; ++channel) {
        for (const char* leaf : {"/mute", "/gain", "/pan"}) {
            addresses.push_back("/ch/" + std::to_string(channel) + leaf);
        }
    }
    return addresses;
}

// What programs send every day, against the same addresses.
inline std::vector<std::string> everydayPatterns() {
    return {"/mixer/*/fader", "/ch/{1,2,3}/mute", "/a/b/c", "/mixer/12/fader"};
}

// The number of "a" before an optional final "b" in a one-part address of
// registeredAddresses(), or -1.
inline int runOf(const std::string& address, bool& endsInB) {
    if (address.find('/', 1) != std::string::npos || address.size() < 2) {
        return -1;
    }
    endsInB = address.back() == 'b';
    const auto run = address.size() - 1 - (endsInB ? 1 : 0);
    return address.find_first_not_of('a', 1) >= 1 + run ? static_cast<int>(run) : -1;
}

struct Family {
    std::string name;
    // The pattern of about `bytes` bytes (never more than a datagram holds).
    std::function<std::string(std::size_t bytes)> make;
    // Whether the pattern of `bytes` bytes matches a registered address.
    std::function<bool(std::size_t bytes, const std::string& address)> expects;
};

inline std::string repeated(std::string_view piece, std::size_t bytes, std::string_view before = "/",
                            std::string_view after = "") {
    std::string pattern(before);
    while (pattern.size() + piece.size() + after.size() <= bytes) {
        pattern += piece;
    }
    return pattern + std::string(after);
}

inline std::size_t repeats(std::string_view piece, std::size_t bytes, std::size_t fixed) {
    return bytes >= fixed ? (bytes - fixed) / piece.size() : 0;
}

inline std::vector<Family> hostileFamilies() {
    std::vector<Family> list;
    const auto oneRun = [](const std::string& address, auto test) {
        bool endsInB = false;
        const int run = runOf(address, endsInB);
        return run >= 0 && test(static_cast<std::size_t>(run), endsInB);
    };
    // liblo's worst case: "*a" repeated, then a "b" that decides at the end.
    list.push_back({"/(*a)^n b", [](std::size_t b) { return repeated("*a", b, "/", "b"); },
                    [=](std::size_t b, const std::string& a) {
                        const auto n = repeats("*a", b, 2);
                        return oneRun(
                            a, [n](std::size_t run, bool endsInB) { return endsInB && n > 0 && run >= n; });
                    }});
    list.push_back({"/(*a)^n", [](std::size_t b) { return repeated("*a", b); },
                    [=](std::size_t b, const std::string& a) {
                        const auto n = repeats("*a", b, 1);
                        return oneRun(
                            a, [n](std::size_t run, bool endsInB) { return !endsInB && n > 0 && run >= n; });
                    }});
    list.push_back({"/(*?)^n", [](std::size_t b) { return repeated("*?", b); },
                    [=](std::size_t b, const std::string& a) {
                        const auto n = repeats("*?", b, 1);
                        return oneRun(a, [n](std::size_t run, bool endsInB) {
                            return n > 0 && run + (endsInB ? 1 : 0) >= n;
                        });
                    }});
    list.push_back(
        {"/*...*", [](std::size_t b) { return repeated("*", b); },
         [](std::size_t b, const std::string& a) { return b >= 2 && a.find('/', 1) == std::string::npos; }});
    // Classes: one byte each, and one huge class.
    list.push_back({"/([a-b])^n", [](std::size_t b) { return repeated("[a-b]", b); },
                    [=](std::size_t b, const std::string& a) {
                        const auto n = repeats("[a-b]", b, 1);
                        return oneRun(
                            a, [n](std::size_t run, bool endsInB) { return run + (endsInB ? 1 : 0) == n; });
                    }});
    list.push_back({"/*([!b]*)^n", [](std::size_t b) { return repeated("[!b]*", b, "/*"); },
                    [=](std::size_t b, const std::string& a) {
                        const auto n = repeats("[!b]*", b, 2);
                        return oneRun(a, [n](std::size_t run, bool) { return run >= n; });
                    }});
    list.push_back({"/[a...a]b", [](std::size_t b) { return repeated("a", b, "/[", "]b"); },
                    [](std::size_t b, const std::string& a) { return b >= 5 && a == "/ab"; }});
    // Lists of strings: one long list, runs of lists, runs of optional ones.
    list.push_back({"/{a,...,a,aa}", [](std::size_t b) { return repeated("a,", b, "/{", "aa}"); },
                    [](std::size_t b, const std::string& a) { return a == "/aa" || (b >= 7 && a == "/a"); }});
    list.push_back({"/({a,b})^n", [](std::size_t b) { return repeated("{a,b}", b); },
                    [=](std::size_t b, const std::string& a) {
                        const auto n = repeats("{a,b}", b, 1);
                        return oneRun(
                            a, [n](std::size_t run, bool endsInB) { return run + (endsInB ? 1 : 0) == n; });
                    }});
    list.push_back({"/({,a})^n b", [](std::size_t b) { return repeated("{,a}", b, "/", "b"); },
                    [=](std::size_t b, const std::string& a) {
                        const auto n = repeats("{,a}", b, 2);
                        return oneRun(a, [n](std::size_t run, bool endsInB) { return endsInB && run <= n; });
                    }});
    list.push_back({"/({,aa,a})^n", [](std::size_t b) { return repeated("{,aa,a}", b); },
                    [=](std::size_t b, const std::string& a) {
                        const auto n = repeats("{,aa,a}", b, 1);
                        return oneRun(
                            a, [n](std::size_t run, bool endsInB) { return !endsInB && run <= 2 * n; });
                    }});
    list.push_back({"/mixer/*/{fader,...}",
                    [](std::size_t b) { return repeated("fader,", b, "/mixer/*/{", "mute}"); },
                    [](std::size_t b, const std::string& a) {
                        const bool mixer = a.starts_with("/mixer/");
                        return mixer && (a.ends_with("/mute") || (b >= 21 && a.ends_with("/fader")));
                    }});
    // Long parts and many parts.
    list.push_back({"/a...a", [](std::size_t b) { return repeated("a", b); },
                    [](std::size_t b, const std::string& a) { return a == "/" + std::string(b - 1, 'a'); }});
    list.push_back({"/?...?", [](std::size_t b) { return repeated("?", b); },
                    [](std::size_t b, const std::string& a) {
                        return a.size() == b && a.find('/', 1) == std::string::npos;
                    }});
    list.push_back({"(/*)^n", [](std::size_t b) { return repeated("/*", b, ""); },
                    [](std::size_t b, const std::string& a) {
                        const auto parts = static_cast<std::size_t>(std::count(a.begin(), a.end(), '/'));
                        return parts == b / 2;
                    }});
    list.push_back({"/mixer(/*a)^n", [](std::size_t b) { return repeated("/*a", b, "/mixer"); },
                    [](std::size_t, const std::string&) { return false; }});
    return list;
}

// Pattern sizes from one byte to a whole datagram.
inline std::vector<std::size_t> patternSizes() {
    return {1, 2, 3, 5, 8, 16, 32, 33, 64, 100, 256, 1000, 4096, 16384, largestPattern};
}

}  // namespace families
