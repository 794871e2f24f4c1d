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
// Cost. compile() reads the pattern once, left to right: linear in its
// length, with one hash-table step per string of a "{}" list (expected: the
// table picks a string's slot by its hash keyed with a secret that each
// Pattern draws from std::random_device at its first list, so that strings
// chosen offline do not meet in one slot). Matching never backtracks and
// never recurses. A compiled part is a sequence of elements (a byte, "?", a
// class, "*", a list, a run of optional lists), and matching it against an
// address part of n bytes keeps the set of address positions reachable after
// each element, one bit per position, W = n / 64 + 1 words. Each element
// moves the whole set one of two ways, whichever is cheaper for the set it
// meets, and both are bounded:
// - position by position: a byte, "?" or a class tests each reachable
//   position; a list hashes the prefixes of the address at each reachable
//   position up to its longest string and looks each up;
// - word by word: a table gives, for each byte value b, the positions whose
//   byte is at most b (built once per address part, 256 * W words), so a
//   byte is one operation per word, a class one per run of its members, and
//   a list of strings walks each string's bytes over the whole set at once.
// The word-by-word way costs at most a few operations per word for each
// byte of the pattern part, so matching a part of m bytes costs
// O(m * W + 256 * W + n) however the pattern is made, and a whole pattern
// at most O(M * (N / 64 + 256)) for a pattern of M bytes and an address of N
// (about 70 million word steps for 65,507 bytes each). Compiling normalises
// the elements besides: a run of "*" is one, a "*" absorbs the optional
// lists next to it, strings longer than the longest address part are
// dropped, copies of one optional list past that length are stepped over,
// and a part whose minimum length exceeds that length matches nothing at
// once.
//
// Many parts at once. A PartTrie holds a set of address parts as a
// character trie, and Pattern::matchesAmong() matches one pattern part
// against all of them in one walk: the set of trie nodes reachable after
// each element, element by element, as above for the positions of one
// address part. A byte is a lookup among a node's children, "?" and a class
// try each child, a list walks each string down from each node, and "*"
// takes every node below; nodes whose deepest part is too short for the
// bytes the elements left need are dropped, and each node enters a set
// once. So parts that share no prefix with what the pattern accepts cost
// nothing: the work grows with the nodes the pattern can reach, at most
// the trie's nodes for each element, never with the parts tried one by one.
//
// Budgets. Every match counts its work in steps, about ten instructions
// at most each, and charges each element before it moves the set (the
// cheaper way's cost, known before it starts). A budgeted match stops
// before a step that would overspend and answers MatchOutcome::tooCostly;
// an unbudgeted one never stops.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "oscnet/export.h"

namespace osc::net {
inline namespace v0_3 {

/// What a budgeted match found.
enum class MatchOutcome : std::uint8_t {
    no,         ///< the address does not match
    yes,        ///< the address matches
    tooCostly,  ///< the budget ran out first; whether it matches is not known
};

/// Matching work that may still be spent, in steps of a few instructions
/// each (oscnet/pattern.h, "Budgets"). A budgeted call takes what it spends
/// from Steps; a call that ran out leaves what it did not dare spend.
/// Thread safety: a plain value.
struct MatchBudget {
    std::size_t Steps = 0;  ///< steps left
};

/// The number of "/"-separated parts of an address or a pattern: one more
/// than its "/" bytes ("/a/b" has three, "", "a" and "b").
/// Thread safety: a pure function.
VANTREL_OSC_NET_API std::size_t partCount(std::string_view address) noexcept;

/// Calls `visit(part)` with each "/"-separated part of `address` in turn
/// ("/a/b": "", "a", "b"; "" has one empty part), each a view into
/// `address`, until `visit` returns false. Returns whether it visited them
/// all. The one reading of parts that the matcher, the dispatcher and
/// their callers share.
/// Thread safety: as `visit`.
template <class Visit>
bool forEachPart(std::string_view address, Visit visit) {
    for (std::size_t start = 0;;) {
        const auto slash = address.find('/', start);
        const auto end = slash == std::string_view::npos ? address.size() : slash;
        if (!visit(address.substr(start, end - start))) {
            return false;
        }
        if (end == address.size()) {
            return true;
        }
        start = end + 1;
    }
}

/// Whether `address` matches the OSC address pattern `pattern` (the rules
/// above). A short pattern of bytes, "*" and "?" only is matched in place
/// (a glob that returns only to the last "*": O(m * n) for a pattern of m
/// bytes and an address of n, and only where m * n is at most 2^14); any
/// other is compiled each time, which allocates. To match one pattern
/// against many addresses, compile a Pattern once. The cost is bounded as
/// "Cost" above says, for any pattern and address.
/// Thread safety: a pure function; callable from any thread at once.
VANTREL_OSC_NET_API bool matches(std::string_view pattern, std::string_view address);
/// The same within `budget`, compiling included (a step per few bytes of
/// the pattern): MatchOutcome::tooCostly, having spent no more than the
/// budget, when the answer would cost more.
/// Thread safety: as above; `budget` is the caller's.
VANTREL_OSC_NET_API MatchOutcome matches(std::string_view pattern, std::string_view address,
                                         MatchBudget& budget);

class Pattern;

/// The working space of matches: position sets, the byte tables of a long
/// address part, the node sets of a walk over a PartTrie. A match given one
/// reuses it and allocates only when a part (or a trie) is larger than any
/// it met before; reserve() sizes it up front.
/// Thread safety: one MatchScratch serves one match at a time; give each
/// thread its own.
class VANTREL_OSC_NET_API MatchScratch {
  public:
    /// Empty: it grows to what the matches given it need.
    MatchScratch() = default;
    /// Sizes the space for address parts of up to `partBytes` bytes and
    /// tries of up to `trieNodes` nodes (PartTrie::nodeCount()).
    void reserve(std::size_t partBytes, std::size_t trieNodes = 0);

  private:
    friend class Pattern;
    // Two position sets and the lists' walk for a part of 64 bytes or more.
    std::vector<std::uint64_t> reached_, next_, walk_;
    // The word-by-word step's tables, 256 rows of a part's words: for byte
    // value b, the positions of the address part whose byte is b, and those
    // whose byte is at most b.
    std::vector<std::uint64_t> ofByte_, atMost_;
    // The first list each position may still use, in a run of optional lists.
    std::vector<std::uint32_t> firstList_;
    // The positions of each byte of a part shorter than 64 bytes; all zero
    // between matches.
    std::array<std::uint64_t, 256> positionsOf_{};
    // A walk over a trie: the nodes reached before and after an element, and
    // each node's stamp, the element's, once it is in the set after it.
    std::vector<std::uint32_t> from_, to_, stamps_;
    std::uint32_t stamp_ = 0;
};

/// A set of address parts (strings without "/"), each with an id of the
/// caller's, held as a character trie so that Pattern::matchesAmong() can
/// match one pattern part against all of them in one walk.
/// Memory: at most one node per byte added, and no more than the bytes of
/// the distinct parts; a part, once added, stays.
/// Thread safety: const calls may run from any number of threads at once;
/// insert() not beside any other call.
class VANTREL_OSC_NET_API PartTrie {
  public:
    /// The id of no part.
    static constexpr std::uint32_t noPart = std::numeric_limits<std::uint32_t>::max();

    /// An empty set: the root alone.
    PartTrie() { nodes_.emplace_back(); }
    /// Adds `part` under `id` (not noPart); a part already there keeps its id.
    void insert(std::string_view part, std::uint32_t id);
    /// The id of `part`, or noPart.
    [[nodiscard]] std::uint32_t find(std::string_view part) const;
    /// The trie's nodes, the root included: what a walk over it may visit.
    [[nodiscard]] std::size_t nodeCount() const noexcept { return nodes_.size(); }

  private:
    friend class Pattern;
    struct Node {
        std::uint32_t part = noPart;  // the id of the part that ends here
        std::uint32_t height = 0;     // the bytes of the longest part below, past this node
        std::vector<std::pair<unsigned char, std::uint32_t>> children;  // (byte, node), by byte
    };
    // Up to this many children a node's child is found by a look at each,
    // past it by a search: most nodes have a child or two (with the literal
    // parts read inline and the split's table, 167 fewer a pattern message,
    // BENCHMARKS.md, "The fixed cost of a message").
#if defined(VANTREL_PLAIN_FORMS)
    static constexpr std::size_t fewChildren = 0;
#else
    static constexpr std::size_t fewChildren = 4;
#endif
    [[nodiscard]] std::uint32_t childOf(std::uint32_t node, unsigned char byte) const noexcept {
        const auto& children = nodes_[node].children;
        if (children.size() <= fewChildren) {
            for (const auto& [b, child] : children) {
                if (b >= byte) {
                    return b == byte ? child : 0;
                }
            }
            return 0;
        }
        const auto at = std::lower_bound(children.begin(), children.end(), byte,
                                         [](const auto& child, unsigned char b) { return child.first < b; });
        return at != children.end() && at->first == byte ? at->second : 0;
    }
    std::vector<Node> nodes_;  // nodes_[0] is the root, the empty string
};

/// A compiled address pattern: compile once, then match whole addresses or
/// part by part.
/// Thread safety: matching writes only to a MatchScratch, the caller's or one
/// of its own on the stack, never to the Pattern: a const Pattern may be
/// matched from any number of threads at once, each with its own scratch.
/// compile(), compileInPlace() and reserve() change it, not beside any other
/// call on it. Distinct Patterns are independent.
/// Memory: compile() reuses the buffers of earlier compiles and allocates
/// only when a pattern is longer than any before; reserve() sizes them up
/// front. A match given a MatchScratch allocates only as that says; one
/// without allocates for address parts of 64 bytes or more, so that a
/// receive path passes a scratch of its own.
class VANTREL_OSC_NET_API Pattern {
  public:
    /// No part length limit.
    static constexpr std::size_t anyLength = std::numeric_limits<std::size_t>::max();

    /// What compiling a pattern of `bytes` bytes costs, in the steps of a
    /// MatchBudget: for a caller that charges it before compile().
    static constexpr std::size_t compileCost(std::size_t bytes) noexcept { return 8 * bytes; }

    Pattern() = default;
    /// Compiles `pattern`, as compile() does.
    explicit Pattern(std::string_view pattern) { compile(pattern); }

    /// Sizes the compile's buffers for patterns of up to `patternBytes`
    /// bytes matched against addresses of up to `parts` parts of up to
    /// `partBytes` bytes; a match's own space is its MatchScratch's
    /// (MatchScratch::reserve).
    void reserve(std::size_t patternBytes, std::size_t partBytes, std::size_t parts);

    /// Compiles `pattern` (copied; the argument need not outlive the call).
    /// `longestPart` is the length of the longest address part that will be
    /// matched: a pattern part that needs more bytes makes the pattern match
    /// nothing, and compilation stops there. Returns false when the pattern
    /// can match nothing: a "[" or "{" left open, or a part too long.
    bool compile(std::string_view pattern, std::size_t longestPart = anyLength);
    /// The same without a copy: the bytes of `pattern` must stay valid and
    /// unchanged until the next compile, as a received packet does while it
    /// is dispatched.
    bool compileInPlace(std::string_view pattern, std::size_t longestPart = anyLength);

    /// False when the last compile() found the pattern can match nothing.
    [[nodiscard]] bool canMatch() const noexcept { return canMatch_; }
    /// The number of "/"-separated parts ("/a/b" has three: "", "a" and "b");
    /// known only when canMatch().
    [[nodiscard]] std::size_t partCount() const noexcept { return parts_.size(); }

    /// Whether the whole of `address` matches.
    [[nodiscard]] bool matches(std::string_view address) const;
    /// The same within `budget` (see "Budgets" above).
    [[nodiscard]] MatchOutcome matches(std::string_view address, MatchBudget& budget) const;
    /// The same, working in `scratch`.
    [[nodiscard]] MatchOutcome matches(std::string_view address, MatchBudget& budget,
                                       MatchScratch& scratch) const;
    /// Whether part `part` (below partCount()) matches the address part
    /// `addressPart`, which holds no "/".
    [[nodiscard]] bool matchesPart(std::size_t part, std::string_view addressPart) const;
    /// The same within `budget` (see "Budgets" above).
    [[nodiscard]] MatchOutcome matchesPart(std::size_t part, std::string_view addressPart,
                                           MatchBudget& budget) const;
    /// The same, working in `scratch`.
    [[nodiscard]] MatchOutcome matchesPart(std::size_t part, std::string_view addressPart,
                                           MatchBudget& budget, MatchScratch& scratch) const;
    /// The ids of the parts of `parts` that part `part` (below partCount())
    /// matches, each once, in no set order, into `found` (cleared first;
    /// it allocates only past its capacity), within `budget` (see "Many
    /// parts at once" and "Budgets" above). MatchOutcome::yes when some
    /// part matches, no when none does; tooCostly when the budget ran out
    /// first, with `found` then incomplete.
    MatchOutcome matchesAmong(std::size_t part, const PartTrie& parts, MatchBudget& budget,
                              MatchScratch& scratch, std::vector<std::uint32_t>& found) const;

    /// The fewest bytes an address part needs to match part `part`.
    [[nodiscard]] std::size_t minimumLength(std::size_t part) const { return parts_[part].minLength; }
    /// Whether part `part` has no wildcard: it matches only `literal(part)`.
    [[nodiscard]] bool isLiteral(std::size_t part) const { return parts_[part].kind == PartKind::literal; }
    /// The text of a literal part.
    [[nodiscard]] std::string_view literal(std::size_t part) const {
        return {text_.data() + parts_[part].textStart, parts_[part].textSize};
    }
    /// Whether part `part` matches every address part ("*").
    [[nodiscard]] bool matchesAnyPart(std::size_t part) const { return parts_[part].kind == PartKind::any; }

  private:
    enum class PartKind : std::uint8_t { literal, any, general };
    enum class ElementKind : std::uint8_t { byte, anyByte, byteClass, star, strings, optionalStrings };

    struct Element {
        ElementKind kind;
        std::uint8_t byte = 0;      // byte: the byte
        std::uint32_t index = 0;    // byteClass: the class; strings, optionalStrings: the first list
        std::uint32_t end = 0;      // strings, optionalStrings: one past the last list
        std::uint32_t longest = 0;  // strings, optionalStrings: the longest string
    };
    struct Part {
        PartKind kind = PartKind::general;
        bool bytesOnly = false;  // general, yet every element a byte: "[x]" and "{x}" count as "x"

        std::uint32_t textStart = 0, textSize = 0;
        std::uint32_t firstElement = 0, elementCount = 0;
        std::size_t minLength = 0, maxLength = 0;
    };
    // A distinct string among all lists, and where its lists are recorded.
    struct Key {
        std::uint64_t hash;
        std::uint32_t start, size;
        std::uint32_t lastList = 0;  // the last list that holds it, while compiling
        std::uint32_t firstList = 0, listCount = 0;
    };
    using ByteClass = std::array<std::uint64_t, 4>;
    static constexpr std::uint32_t noKey = std::numeric_limits<std::uint32_t>::max();

    bool compileSplitInOnePass(std::size_t longestPart);
    bool compilePart(std::uint32_t start, std::uint32_t end, std::size_t longestPart);
    bool compileClass(std::uint32_t& at, std::uint32_t end);
    bool compileByteList(std::uint32_t& at, std::uint32_t end);
    void addClass(const ByteClass& members);
    std::uint32_t skipCopies(std::uint32_t at, std::uint32_t end);
    bool compileStrings(std::uint32_t& at, std::uint32_t end, std::size_t longestPart, Part& part);
    void addString(std::uint64_t hash, std::uint32_t start, std::uint32_t size, std::uint32_t list);
    void noteString(std::uint32_t index, std::uint32_t list);
    void addStar(std::uint32_t firstElement);
    void startTable();
    void indexLists();
    [[nodiscard]] std::uint32_t findKey(std::uint64_t hash, std::string_view text) const;
    void noteClassRuns(const ByteClass& members);
    struct LongPart;  // one match of a part of 64 bytes or more
    [[nodiscard]] MatchOutcome matchGeneral(const Part& part, std::string_view address, std::size_t& steps,
                                            MatchScratch& scratch) const;
    [[nodiscard]] bool chooseWay(LongPart& match, std::size_t byPosition, std::size_t walking,
                                 bool& walk) const;
    [[nodiscard]] MatchOutcome moveLong(const Element& element, LongPart& match) const;
    [[nodiscard]] MatchOutcome moveLongOneByte(const Element& element, LongPart& match) const;
    [[nodiscard]] MatchOutcome moveLongLists(const Element& element, LongPart& match) const;
    template <class Accepts>
    static bool moveByPosition(const LongPart& match, Accepts accepts);
    [[nodiscard]] MatchOutcome matchShort(const Part& part, std::string_view address, std::size_t& steps,
                                          MatchScratch& scratch) const;
    [[nodiscard]] std::size_t listBytes(const Element& element) const noexcept;
    void stepStrings(const Element& element, std::string_view address, const std::uint64_t* reached,
                     std::uint64_t* next, std::size_t words) const;
    void stepOptionalRun(const Element& element, std::string_view address, const std::uint64_t* reached,
                         std::uint64_t* next, std::size_t words, std::vector<std::uint32_t>& firstList) const;
    template <class StepByte>
    void walkLists(const Element& element, StepByte stepByte, std::uint64_t* reached, std::uint64_t* scratch,
                   std::uint64_t* next, std::size_t words) const;
    static void buildByteTable(std::string_view address, std::size_t words, MatchScratch& scratch);
    static bool moveByAnyByte(const std::uint64_t* from, std::uint64_t* to, std::size_t n) noexcept;
    static bool moveByByte(const std::uint64_t* positions, const std::uint64_t* from, std::uint64_t* to,
                           std::size_t words) noexcept;
    bool moveByClass(const Element& element, const std::uint64_t* from, std::uint64_t* to, std::size_t words,
                     const std::uint64_t* atMost) const;
    struct TrieWalk;  // one walk over a PartTrie
    [[nodiscard]] bool walkElement(const Element& element, TrieWalk& walk) const;
    [[nodiscard]] bool walkString(std::string_view string, std::uint32_t node, TrieWalk& walk) const;
    [[nodiscard]] bool walkStar(TrieWalk& walk) const;
    [[nodiscard]] MatchOutcome walkLiteral(std::string_view text, const PartTrie& parts, MatchBudget& budget,
                                           std::vector<std::uint32_t>& found) const;
    [[nodiscard]] MatchOutcome walkBytes(const Part& part, const PartTrie& parts, MatchBudget& budget,
                                         std::vector<std::uint32_t>& found) const;

    // The pattern's bytes: a view of the Pattern's own copy after compile(),
    // of the caller's bytes after compileInPlace(). A copy or a move of a
    // Pattern views its own copy of the bytes, never the one it came from.
    class Text : public std::string_view {
      public:
        Text() = default;
        Text(const Text& other) : std::string_view(), storage_(other.storage_) { viewAs(other); }
        Text(Text&& other) noexcept : std::string_view(), storage_(std::move(other.storage_)) {
            viewAs(other);
        }
        Text& operator=(const Text& other) {
            storage_ = other.storage_;
            viewAs(other);
            return *this;
        }
        Text& operator=(Text&& other) noexcept {
            storage_ = std::move(other.storage_);
            viewAs(other);
            return *this;
        }
        ~Text() = default;
        // The caller's bytes, or the ones copy() gave.
        Text& operator=(std::string_view text) noexcept {
            std::string_view::operator=(text);
            owned_ = text.data() == storage_.data();
            return *this;
        }
        // Copies `text` into the own storage and gives the view of it.
        std::string_view copy(std::string_view text) {
            storage_.assign(text);
            return storage_;
        }
        void reserve(std::size_t bytes) { storage_.reserve(bytes); }

      private:
        void viewAs(const Text& other) noexcept {
            owned_ = other.owned_;
            std::string_view::operator=(owned_ ? std::string_view(storage_) : std::string_view(other));
        }
        std::string storage_;
        bool owned_ = false;
    };

    Text text_;
    bool canMatch_ = false;
    std::vector<Part> parts_;
    std::vector<Element> elements_;
    std::vector<ByteClass> classes_;
    // Each class as runs of consecutive byte values, [first, last], for the
    // word-by-word step: its members' runs, or its non-members' where those
    // are fewer (Complement). Runs of class c: classRuns_[c].
    struct Runs {
        std::uint32_t first = 0, count = 0;
        bool complement = false;
    };
    std::vector<Runs> classRuns_;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> runs_;
    // Each list's text, "{" to "}", by list id.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> listText_;
    std::uint32_t listCount_ = 0;
    bool tableStarted_ = false;  // whether this compile has started the table of list strings
    bool runsKept_ = true;       // whether classRuns_ holds each class's runs (else it stays empty)
    // The text of the last optional list of a run, and how many copies of
    // it end the run there.
    std::uint32_t copyStart_ = 0, copyEnd_ = noKey;
    std::size_t copies_ = 0;
    // Lists of strings: a hash table of the distinct strings, stamped per
    // compile so that it is never cleared, and each string's lists.
    std::vector<Key> keys_;                // the 256 one-byte strings first, kept from compile to compile
    std::vector<std::uint32_t> usedKeys_;  // the keys this compile's lists hold
    std::vector<std::pair<std::uint32_t, std::uint32_t>> occurrences_;  // (key, list), by list
    std::vector<std::uint32_t> listsOfKey_;                             // each key's lists, ascending
    std::vector<std::uint64_t> table_;                                  // stamp << 32 | key + 1
    std::uint64_t tableMask_ = 0;
    std::uint32_t tableStamp_ = 0;
    // A secret of this object, drawn at its first list: a string's slot
    // comes from its hash keyed with it, so that strings cannot be chosen
    // offline to meet in one slot.
    std::uint64_t slotKey_ = 0;
    unsigned tableShift_ = 64;  // 64 less the table's size in bits
    [[nodiscard]] std::uint64_t slotOf(std::uint64_t hash) const noexcept;
    // Where this pattern's hashing of list strings starts: FNV-1a's offset
    // basis with the secret folded in.
    [[nodiscard]] std::uint64_t keyedStart() const noexcept { return 0xcbf2'9ce4'8422'2325ULL ^ slotKey_; }
};

}  // namespace v0_3
}  // namespace osc::net
