// OSC 1.0 address patterns, matched without backtracking.
//
// Syntax. A pattern and an address are split at every "/" into parts, and
// part i of the pattern matches part i of the address; the part counts must
// be equal. Inside one part:
//   ?         any one character
//   *         any run of characters, the empty one too; a run of "*" is one
//   [abc]     one of the characters listed; [a-z] a range; [!...] none of them
//   {foo,bar} one of the comma-separated strings, compared byte for byte
//   any other byte stands for itself; there is no escape character.
// Since "/" always ends a part, "*" and "?" never match "/", and a class or a
// list of strings cannot hold one.
//
// Edge cases, decided here (liblo 0.31 differs where noted):
// - A "[" or "{" not closed within its part makes the whole pattern match
//   nothing, as in liblo.
// - In a class, a "-" that cannot join two bytes, first ("[-a]") or last
//   ("[a-]"), is the character "-";
//   "!" anywhere but first is the character "!"; a "]" right after "[" or
//   "[!" is a member, so "[]a]" holds "]" and "a". After a range, a "-"
//   starts nothing: "[a-c-e]" holds a, b, c, "-" and e (liblo reads c-e as a
//   second range). A range whose ends are reversed ("[c-a]") holds nothing
//   (liblo holds its two ends). "[a-]" holds "a" and "-" (liblo only "-").
// - Inside "{}", every byte but "," and "}" is literal ("{a*,b}" matches
//   "a*"), strings may be empty ("{,x}y" matches "y" and "xy"; liblo refuses
//   an empty last string), and "{" does not nest.
// - OSC 1.1's "//" (any number of parts) is not supported: "//" is an empty
//   part, which matches only an empty part of the address. liblo supports it.
// - liblo lets "*", "?" and "{a/b,c}" match across "/"; here they never do.
//
// Cost. compile() is linear in the pattern's length. Matching one compiled
// part of m bytes against an address part of n bytes never backtracks: a set
// of the address positions reachable after each element (a table of element
// by position, one bit per entry), so a part costs O(e * n) for its e
// elements, plus, for each list of strings, O(n * k) hash lookups where k is
// the length of its longest string. Elements are normalised as they are
// compiled: runs of "*" become one, a "*" absorbs the optional lists next to
// it ("*{,a}" is "*"), and the part's minimum length is counted, so a part
// whose minimum length exceeds the longest address part compiles to "matches
// nothing" at once. After that normalisation e <= 3 * n + 2 whatever m is,
// and a part costs O(n^2 * k) at most, independent of the pattern's length.
// No input makes the matcher recurse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "oscnet/export.h"

namespace osc::net {

/// Whether `address` matches the OSC address pattern `pattern` (the rules
/// above). Compiles the pattern each time and allocates; to match one pattern
/// against many addresses, compile a Pattern once.
/// Thread safety: a pure function; callable from any thread at once.
VANTREL_OSC_NET_API bool matches(std::string_view pattern, std::string_view address);

/// A compiled address pattern: compile once, then match whole addresses or
/// part by part.
/// Thread safety: matching uses scratch space held in the object, so one
/// Pattern is used by one thread at a time (matching included); distinct
/// Patterns are independent.
/// Memory: compile() and matching reuse the buffers of earlier calls and
/// allocate only when a pattern or an address part is longer than any before;
/// reserve() sizes them up front, so that a receive path allocates nothing.
class VANTREL_OSC_NET_API Pattern {
  public:
    /// No part length limit.
    static constexpr std::size_t anyLength = std::numeric_limits<std::size_t>::max();

    Pattern() = default;
    /// Compiles `pattern`, as compile() does.
    explicit Pattern(std::string_view pattern) { compile(pattern); }

    /// Sizes the buffers for patterns of up to `patternBytes` bytes matched
    /// against addresses of up to `parts` parts of up to `partBytes` bytes.
    void reserve(std::size_t patternBytes, std::size_t partBytes, std::size_t parts);

    /// Compiles `pattern` (copied; the argument need not outlive the call).
    /// `longestPart` is the length of the longest address part that will be
    /// matched: a pattern part that needs more bytes makes the pattern match
    /// nothing, and compilation stops there. Returns false when the pattern
    /// can match nothing: a "[" or "{" left open, or a part too long.
    bool compile(std::string_view pattern, std::size_t longestPart = anyLength);

    /// False when the last compile() found the pattern can match nothing.
    [[nodiscard]] bool canMatch() const noexcept { return canMatch_; }
    /// The number of "/"-separated parts ("/a/b" has three: "", "a" and "b").
    [[nodiscard]] std::size_t partCount() const noexcept { return partCount_; }

    /// Whether the whole of `address` matches.
    [[nodiscard]] bool matches(std::string_view address) const;
    /// Whether part `part` (below partCount()) matches the address part
    /// `addressPart`, which holds no "/".
    [[nodiscard]] bool matchesPart(std::size_t part, std::string_view addressPart) const;

    /// The fewest bytes an address part needs to match part `part`.
    [[nodiscard]] std::size_t minimumLength(std::size_t part) const { return parts_[part].minLength; }
    /// Whether part `part` has no wildcard: it matches only `literal(part)`.
    [[nodiscard]] bool isLiteral(std::size_t part) const { return parts_[part].kind == PartKind::literal; }
    /// The text of a literal part.
    [[nodiscard]] std::string_view literal(std::size_t part) const;
    /// Whether part `part` matches every address part ("*").
    [[nodiscard]] bool matchesAnyPart(std::size_t part) const { return parts_[part].kind == PartKind::any; }

  private:
    enum class PartKind : std::uint8_t { literal, any, general };
    enum class ElementKind : std::uint8_t { byte, anyByte, byteClass, star, strings, optionalStrings };

    struct Element {
        ElementKind kind;
        std::uint8_t byte = 0;      // byte: the byte
        std::uint32_t index = 0;    // byteClass: the class; strings: first list id
        std::uint32_t end = 0;      // optionalStrings: one past the last list id
        std::uint32_t longest = 0;  // strings, optionalStrings: the longest string
    };
    struct Part {
        PartKind kind = PartKind::general;
        std::uint32_t textStart = 0, textSize = 0;
        std::uint32_t firstElement = 0, elementCount = 0;
        std::size_t minLength = 0, maxLength = 0;
    };
    // One string of a list: where its text lies, and the list it belongs to.
    struct Alternative {
        std::uint32_t start, size, list;
    };
    // A distinct string among all lists, and where its lists are recorded.
    struct Key {
        std::uint64_t hash;
        std::uint32_t start, size;
        std::uint32_t firstList = 0, listCount = 0;
    };
    using ByteClass = std::array<std::uint64_t, 4>;
    static constexpr std::uint32_t noKey = std::numeric_limits<std::uint32_t>::max();

    bool compilePart(std::uint32_t start, std::uint32_t end, std::size_t longestPart);
    bool compileClass(std::uint32_t& at, std::uint32_t end);
    bool compileStrings(std::uint32_t& at, std::uint32_t end, std::size_t longestPart, Part& part);
    void addStar(std::uint32_t firstElement);
    void indexAlternatives();
    [[nodiscard]] std::uint32_t findKey(std::uint64_t hash, std::string_view text) const;
    [[nodiscard]] bool matchGeneral(const Part& part, std::string_view address) const;

    std::string text_;
    bool canMatch_ = false;
    std::size_t partCount_ = 0;
    std::vector<Part> parts_;
    std::vector<Element> elements_;
    std::vector<ByteClass> classes_;
    std::uint32_t listCount_ = 0;
    std::vector<Alternative> alternatives_;
    std::vector<Key> keys_;
    std::vector<std::uint32_t> keyOfAlternative_;
    std::vector<std::uint32_t> listsOfKey_;  // the lists of each key, ascending
    std::vector<std::uint32_t> table_;       // open addressing: key index + 1, 0 free
    std::uint64_t tableMask_ = 0;
    // Scratch for matching: two position sets and the optional lists' table.
    mutable std::vector<std::uint64_t> reached_, next_;
    mutable std::vector<std::uint32_t> firstList_;
};

}  // namespace osc::net
