#include "oscnet/pattern.h"

#include "oscnet/keyed_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace osc::net {
inline namespace v0_3 {

namespace {

// FNV-1a, one byte at a time, so that the matcher hashes every prefix of an
// address part in one pass. Each Pattern starts it from FNV's offset basis
// with its own secret folded in (Pattern::keyedStart()), so that strings
// whose hashes meet cannot be searched for offline.
constexpr std::uint64_t hashStep(std::uint64_t hash, char byte) noexcept {
    return (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
}

// Whether compile() splits a pattern of up to onePassBytes bytes into its
// parts in the same pass that finds its literal parts (compileSplitInOnePass)
// rather than by a search per part (with the word scan of the address,
// about 210 fewer a pattern message, BENCHMARKS.md, "The fixed cost of a
// message"); longer ones take the searches, each a vectorised scan.
#if defined(VANTREL_PLAIN_FORMS)
constexpr bool splitInOnePass = false;
#else
constexpr bool splitInOnePass = true;
#endif
constexpr std::size_t onePassBytes = 256;

// Whether matchesAmong() takes a part's leading bytes down the trie one
// lookup at a time before its walk of node sets starts (/mixer/fader? at
// K = 1, 4,037 to 3,482 a message, BENCHMARKS.md, "The last misses of the
// scaling table").
#if defined(VANTREL_PLAIN_FORMS)
constexpr bool leadingBytes = false;
#else
constexpr bool leadingBytes = true;
#endif

// Whether compile() takes "[x]" for the byte x and a list of one-byte
// strings for the class of its bytes, which the walk over a depth's parts
// takes a lookup at a time or a child at a time, with no table of strings
// (/ch/5[0][0]/fader 3,305 to 2,520, BENCHMARKS.md, "The fixed cost of a
// message").
#if defined(VANTREL_PLAIN_FORMS)
constexpr bool oneByteSets = false;
#else
constexpr bool oneByteSets = true;
#endif

// Whether compilePart() reads a class of one range ("[0-9]") by its five
// bytes, not by compileClass()'s search for its "]" and loop over its
// members (/ch/1[0-9][0-9]/fader at K = 100, 2,160 to 2,025 a message,
// BENCHMARKS.md, "The last misses of the scaling table").
#if defined(VANTREL_PLAIN_FORMS)
constexpr bool oneRangeClasses = false;
#else
constexpr bool oneRangeClasses = true;
#endif

// Whether partCount() reads the bytes past its last whole word as the
// address's last eight bytes, not a byte at a time (/ch/1[0-9][0-9]/fader
// at K = 100, 2,040 to 2,025 a message, BENCHMARKS.md, "The last misses of
// the scaling table").
#if defined(VANTREL_PLAIN_FORMS)
constexpr bool tailAsWord = false;
#else
constexpr bool tailAsWord = true;
#endif

// What each byte is to the one-pass split: a table, one load a byte where
// four comparisons took 14 instructions.
constexpr std::uint8_t slash = 1, wildcard = 2;
constexpr std::array<std::uint8_t, 256> byteKinds = [] {
    std::array<std::uint8_t, 256> kinds{};
    kinds['/'] = slash;
    for (const unsigned char c : {'*', '?', '[', '{'}) {
        kinds[c] = wildcard;
    }
    return kinds;
}();

constexpr std::size_t saturatingAdd(std::size_t a, std::size_t b) noexcept {
    return a > Pattern::anyLength - b ? Pattern::anyLength : a + b;
}

// What a pattern uses, in one pass: "*" or "?", and "[" or "{".
struct Uses {
    bool wildcards = false;
    bool brackets = false;
};

Uses usesOf(std::string_view pattern) noexcept {
    Uses uses;
    for (const char c : pattern) {
        uses.wildcards = uses.wildcards || c == '*' || c == '?';
        uses.brackets = uses.brackets || c == '[' || c == '{';
    }
    return uses;
}

// A part without "[" or "{", by the classic two-finger glob: on a mismatch,
// go back to just after the last "*" and let it take one byte more. Only the
// last "*" is ever returned to, never an earlier one, so a part of m bytes
// against n costs O(m * n) at most and nothing recurses.
bool globPart(std::string_view p, std::string_view a) noexcept {
    std::size_t pi = 0;
    std::size_t ai = 0;
    std::size_t afterStar = std::string_view::npos;
    std::size_t starTook = 0;
    while (ai < a.size()) {
        if (pi < p.size() && p[pi] == '*') {
            afterStar = ++pi;
            starTook = ai;
        } else if (pi < p.size() && (p[pi] == '?' || p[pi] == a[ai])) {
            ++pi;
            ++ai;
        } else if (afterStar != std::string_view::npos) {
            pi = afterStar;
            ai = ++starTook;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') {
        ++pi;
    }
    return pi == p.size();
}

// Both split at "/" together; the part counts must be equal. The one split
// of its own beside forEachPart (which reads one text at a time): the
// standalone call's in-place glob, walking pattern and address in step
// without a callback (BENCHMARKS.md, "Address patterns and dispatch").
bool globMatches(std::string_view pattern, std::string_view address) noexcept {
    std::size_t p = 0;
    std::size_t a = 0;
    for (;;) {
        std::size_t patternEnd = p;
        while (patternEnd < pattern.size() && pattern[patternEnd] != '/') {
            ++patternEnd;
        }
        std::size_t addressEnd = a;
        while (addressEnd < address.size() && address[addressEnd] != '/') {
            ++addressEnd;
        }
        if (!globPart(pattern.substr(p, patternEnd - p), address.substr(a, addressEnd - a))) {
            return false;
        }
        if (patternEnd == pattern.size() || addressEnd == address.size()) {
            return patternEnd == pattern.size() && addressEnd == address.size();
        }
        p = patternEnd + 1;
        a = addressEnd + 1;
    }
}

// Up to this product of lengths the glob beats compiling: it allocates
// nothing, and its O(m * n) stays small.
constexpr std::size_t globLimit = 1U << 14;

// Strings of lists are short: up to a word, a loop beats a call of memcmp.
bool sameBytes(const char* a, const char* b, std::size_t size) noexcept {
    if (size > 8) {
        return std::memcmp(a, b, size) == 0;
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

constexpr std::uint64_t bit(std::size_t i) noexcept {
    return std::uint64_t{1} << (i % 64);
}

// A set of address positions 0..n, one bit each, in `words` words.
struct Positions {
    std::uint64_t* bits;
    std::size_t words;

    void clear() const noexcept { std::fill(bits, bits + words, 0); }
    void set(std::size_t i) const noexcept { bits[i / 64] |= bit(i); }
    [[nodiscard]] bool has(std::size_t i) const noexcept { return (bits[i / 64] & bit(i)) != 0; }
    [[nodiscard]] bool empty() const noexcept {
        return std::all_of(bits, bits + words, [](std::uint64_t word) { return word == 0; });
    }
    // Every position from the first one of `from` up to n: what a "*" reaches.
    void fillFromFirstOf(const Positions& from, std::size_t n) const noexcept {
        std::size_t word = 0;
        while (from.bits[word] == 0) {
            ++word;
        }
        bits[word] = ~((from.bits[word] & -from.bits[word]) - 1);
        std::fill(bits + word + 1, bits + words, ~std::uint64_t{0});
        if (const std::size_t top = n % 64; top != 63) {
            bits[words - 1] &= (std::uint64_t{1} << (top + 1)) - 1;
        }
    }
};

template <class Visit>
void forEachPosition(const std::uint64_t* bits, std::size_t words, Visit visit) {
    for (std::size_t word = 0; word < words; ++word) {
        for (std::uint64_t left = bits[word]; left != 0; left &= left - 1) {
            visit(word * 64 + static_cast<std::size_t>(std::countr_zero(left)));
        }
    }
}

// Eight bytes at a time: a byte of `word` is zero exactly when adding 0x7f
// to its low seven bits carries nothing into its top bit and that bit is clear.
std::size_t zeroBytesIn(std::uint64_t word) noexcept {
    constexpr std::uint64_t low7 = 0x7f7f'7f7f'7f7f'7f7fULL;
    const std::uint64_t zeroTops = ~(((word & low7) + low7) | word | low7);
    return static_cast<std::size_t>(((zeroTops >> 7) * 0x0101'0101'0101'0101ULL) >> 56);
}

}  // namespace

std::size_t partCount(std::string_view address) noexcept {
    constexpr std::uint64_t slashes = 0x2f2f'2f2f'2f2f'2f2fULL;
    std::size_t count = 1;
    std::size_t i = 0;
    for (; i + 8 <= address.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, address.data() + i, 8);
        count += zeroBytesIn(word ^ slashes);
    }
    if (tailAsWord && i != address.size() && address.size() >= 8) {
        // The last eight bytes as one word, those counted already made
        // bytes of no "/" (in memory order, whatever the byte order).
        constexpr unsigned char countedFirst[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        std::uint64_t word;
        std::uint64_t counted;
        std::memcpy(&word, address.data() + address.size() - 8, 8);
        std::memcpy(&counted, countedFirst + (address.size() - i), 8);
        return count + zeroBytesIn((word ^ slashes) | counted);
    }
    for (; i < address.size(); ++i) {
        count += address[i] == '/' ? 1 : 0;
    }
    return count;
}

bool matches(std::string_view pattern, std::string_view address) {
    const auto uses = usesOf(pattern);
    if (!uses.wildcards && !uses.brackets) {
        return pattern == address;
    }
    if (!uses.brackets && pattern.size() * address.size() <= globLimit) {
        return globMatches(pattern, address);
    }
    MatchBudget budget{std::numeric_limits<std::size_t>::max()};
    return matches(pattern, address, budget) == MatchOutcome::yes;
}

void Pattern::reserve(std::size_t patternBytes, std::size_t partBytes, std::size_t parts) {
    // What compile() can hold before a part's minimum length passes
    // partBytes: partBytes + 1 one-byte elements, a "*" or a run of optional
    // lists around each, in every part.
    const std::size_t perPart = 3 * (partBytes + 1) + 1;
    text_.reserve(patternBytes);
    parts_.reserve(std::min(parts, patternBytes + 1));
    elements_.reserve(std::min(patternBytes, parts * perPart));
    classes_.reserve(std::min(patternBytes / 3 + 1, parts * (partBytes + 1)));
    classRuns_.reserve(classes_.capacity());
    runs_.reserve(patternBytes + 1);
    listText_.reserve(patternBytes / 2 + 1);
    usedKeys_.reserve(256 + patternBytes / 2 + 1);
    keys_.reserve(256 + patternBytes / 2 + 1);  // the one-byte strings come first
    occurrences_.reserve(patternBytes / 2 + 1);
    listsOfKey_.reserve(patternBytes / 2 + 1);
    if (const auto size = std::bit_ceil(patternBytes + 2); table_.size() < size) {
        table_.assign(size, 0);
        tableMask_ = size - 1;
        tableShift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    }
}

void MatchScratch::reserve(std::size_t partBytes, std::size_t trieNodes) {
    reached_.resize(std::max(reached_.size(), partBytes / 64 + 1));
    next_.resize(reached_.size());
    walk_.resize(reached_.size());
    if (partBytes >= 64) {
        atMost_.reserve(256 * reached_.size());
        ofByte_.reserve(256 * reached_.size());
    }
    firstList_.resize(std::max(firstList_.size(), partBytes + 1));
    from_.reserve(trieNodes);
    to_.reserve(trieNodes);
    stamps_.resize(std::max(stamps_.size(), trieNodes));
}

bool Pattern::compile(std::string_view pattern, std::size_t longestPart) {
    return compileInPlace(text_.copy(pattern), longestPart);
}

bool Pattern::compileInPlace(std::string_view pattern, std::size_t longestPart) {
    text_ = pattern;
    parts_.clear();
    elements_.clear();
    classes_.clear();
    classRuns_.clear();
    runs_.clear();
    listText_.clear();
    occurrences_.clear();
    listCount_ = 0;
    copyEnd_ = noKey;
    // Runs serve only the word-by-word step, which parts of 64 bytes or more take.
    runsKept_ = longestPart >= 64;
    // Offsets are 32-bit; no datagram comes near that.
    canMatch_ = pattern.size() < std::numeric_limits<std::uint32_t>::max();
    tableStarted_ = false;
    if (canMatch_ && splitInOnePass && pattern.size() <= onePassBytes) {
        canMatch_ = compileSplitInOnePass(longestPart);
    } else if (canMatch_) {
        canMatch_ = forEachPart(text_, [&](std::string_view text) {
            const auto start = static_cast<std::uint32_t>(text.data() - text_.data());
            return compilePart(start, start + static_cast<std::uint32_t>(text.size()), longestPart);
        });
    }
    if (canMatch_ && !occurrences_.empty()) {
        indexLists();
    }
    return canMatch_;
}

// A short pattern's parts in one pass over its bytes: each part ends at its
// "/" and a part without a wildcard is recorded there, with no search for
// the "/" and no second look at its bytes; any other part is compiled.
bool Pattern::compileSplitInOnePass(std::size_t longestPart) {
    const char* text = text_.data();
    const auto size = static_cast<std::uint32_t>(text_.size());
    std::uint32_t start = 0;
    for (;;) {
        // The kinds of the part's bytes, or-ed: a load and an or a byte.
        std::uint8_t kinds = 0;
        std::uint32_t at = start;
        for (; at != size; ++at) {
            const auto kind = byteKinds[static_cast<unsigned char>(text[at])];
            if (kind == slash) {
                break;
            }
            kinds |= kind;
        }
        if ((kinds & wildcard) != 0 || at - start > longestPart) {
            if (!compilePart(start, at, longestPart)) {
                return false;
            }
        } else {
            Part& part = parts_.emplace_back();
            part.kind = PartKind::literal;
            part.textStart = start;
            part.textSize = at - start;
            part.firstElement = static_cast<std::uint32_t>(elements_.size());
            part.minLength = part.maxLength = part.textSize;
        }
        if (at == size) {
            return true;
        }
        start = at + 1;
    }
}

// The byte values first to last into `members`, a word at a time: a range
// costs a few steps however wide it is. A reversed range holds nothing.
static void addRange(std::array<std::uint64_t, 4>& members, unsigned first, unsigned last) noexcept {
    if (first > last) {
        return;
    }
    constexpr std::uint64_t all = ~std::uint64_t{0};
    for (unsigned word = first / 64; word <= last / 64; ++word) {
        const unsigned low = word == first / 64 ? first % 64 : 0;
        const unsigned high = word == last / 64 ? last % 64 : 63;
        members[word] |= (all >> (63 - high)) & (all << low);
    }
}

bool Pattern::compilePart(std::uint32_t start, std::uint32_t end, std::size_t longestPart) {
    Part part;
    part.textStart = start;
    part.textSize = end - start;
    part.firstElement = static_cast<std::uint32_t>(elements_.size());
    // A part without a wildcard, the most common kind, is its text alone;
    // one longer than any address part is read by the loop below, which
    // stops at the first byte past that length.
    const char* text = text_.data();
    if (part.textSize <= longestPart && std::none_of(text + start, text + end, [](char c) {
            return c == '*' || c == '?' || c == '[' || c == '{';
        })) {
        part.kind = PartKind::literal;
        part.minLength = part.maxLength = part.textSize;
        parts_.push_back(part);
        return true;
    }
    bool literal = true;
    bool bytesOnly = true;
    for (std::uint32_t at = start; at < end;) {
        const char c = text_[at];
        if (c == '*') {
            addStar(part.firstElement);
            part.maxLength = anyLength;
            while (at < end && text_[at] == '*') {
                ++at;
            }
            literal = false;
            bytesOnly = false;
            continue;
        }
        const auto elements = elements_.size();
        if (c == '{' && oneByteSets && compileByteList(at, end)) {
            // A list of one-byte strings is the class of those bytes.
            literal = false;
            bytesOnly = bytesOnly && elements_[elements].kind == ElementKind::byte;
            ++part.minLength;
            part.maxLength = saturatingAdd(part.maxLength, 1);
        } else if (c == '{') {
            bytesOnly = false;
            if (!tableStarted_) {
                startTable();
                tableStarted_ = true;
            }
            if (at == copyEnd_ && copies_ >= longestPart) {
                if (const auto past = skipCopies(at, end); past != at) {
                    at = past;
                    continue;
                }
            }
            if (!compileStrings(at, end, longestPart, part)) {
                return false;
            }
            literal = false;
        } else {
            if (c == '[' && oneByteSets && at + 2 < end && text_[at + 1] != '!' && text_[at + 2] == ']') {
                // "[x]" is the byte x, "[]]" the byte "]".
                elements_.push_back({ElementKind::byte, static_cast<std::uint8_t>(text_[at + 1])});
                literal = false;
                at += 3;
            } else if (c == '[' && oneRangeClasses && at + 4 < end && text[at + 1] != '!' &&
                       text[at + 2] == '-' && text[at + 3] != ']' && text[at + 4] == ']') {
                // "[a-z]", a class of one range: its members set at once,
                // with no search for its "]" nor a loop over its bytes.
                ByteClass members{};
                const auto first = static_cast<unsigned char>(text[at + 1]);
                const auto last = static_cast<unsigned char>(text[at + 3]);
                if (first / 64 == last / 64 && first <= last) {
                    constexpr std::uint64_t all = ~std::uint64_t{0};
                    members[first / 64] = (all >> (63 - last % 64)) & (all << first % 64);
                } else {
                    addRange(members, first, last);
                }
                addClass(members);
                literal = false;
                bytesOnly = false;
                at += 5;
            } else if (c == '[') {
                if (!compileClass(at, end)) {
                    return false;
                }
                literal = false;
                bytesOnly = false;
            } else {
                elements_.push_back(
                    {c == '?' ? ElementKind::anyByte : ElementKind::byte, static_cast<std::uint8_t>(c)});
                literal = literal && c != '?';
                bytesOnly = bytesOnly && c != '?';
                ++at;
            }
            ++part.minLength;
            part.maxLength = saturatingAdd(part.maxLength, 1);
        }
        if (part.minLength > longestPart) {
            return false;
        }
    }
    part.elementCount = static_cast<std::uint32_t>(elements_.size()) - part.firstElement;
    if (literal) {
        part.kind = PartKind::literal;
    } else if (bytesOnly) {
        part.bytesOnly = true;
    } else if (part.elementCount == 1 && elements_.back().kind == ElementKind::star) {
        part.kind = PartKind::any;
    }
    parts_.push_back(part);
    return true;
}

bool Pattern::compileClass(std::uint32_t& at, std::uint32_t end) {
    std::uint32_t i = at + 1;
    const bool negated = i < end && text_[i] == '!';
    i += negated ? 1 : 0;
    // A "]" right after "[" or "[!" is a member, so the class ends at the
    // first "]" after that.
    if (i >= end) {
        return false;  // not closed within the part
    }
    // A loop within the part, not a search of the whole text (memchr's
    // call: 19 instructions a short class).
    const char* text = text_.data();
    std::uint32_t close = i + 1;
    while (close < end && text[close] != ']') {
        ++close;
    }
    if (close >= end) {
        return false;  // not closed within the part
    }
    ByteClass members{};
    while (i < close) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (text[i + 1] == '-' && i + 2 < close) {
            addRange(members, byte, static_cast<unsigned char>(text[i + 2]));
            i += 3;
        } else {
            members[byte / 64] |= bit(byte);
            ++i;
        }
    }
    if (negated) {
        for (auto& word : members) {
            word = ~word;
        }
    }
    addClass(members);
    at = static_cast<std::uint32_t>(close) + 1;
    return true;
}

void Pattern::addClass(const ByteClass& members) {
    elements_.push_back({ElementKind::byteClass, 0, static_cast<std::uint32_t>(classes_.size())});
    classes_.push_back(members);
    // Without runs, nothing reads classRuns_ (moveLongOneByte goes position
    // by position), so it is left empty.
    if (runsKept_) {
        noteClassRuns(members);
    }
}

// "{...}" at `at` when each of its strings is one byte: the byte alone, or
// the class of its bytes, with no table of strings. False, having added
// nothing, for any other list (an empty string, a longer one, or none
// closed in the part), which compileStrings() then reads.
bool Pattern::compileByteList(std::uint32_t& at, std::uint32_t end) {
    const char* text = text_.data();
    ByteClass members{};
    bool oneByte = true;  // every string the first one (no popcount: a call on baseline x86-64)
    std::uint32_t i = at + 1;
    for (;; i += 2) {
        if (i + 1 >= end || text[i] == ',' || text[i] == '}' || (text[i + 1] != ',' && text[i + 1] != '}')) {
            return false;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        members[byte / 64] |= bit(byte);
        oneByte = oneByte && text[i] == text[at + 1];
        if (text[i + 1] == '}') {
            break;
        }
    }
    if (oneByte) {
        elements_.push_back({ElementKind::byte, static_cast<std::uint8_t>(text[at + 1])});
    } else {
        addClass(members);
    }
    at = i + 2;
    return true;
}

// The class as runs of byte values: its members', or its non-members' when
// those are fewer. Either is at most one more than the ranges and bytes its
// text lists, so the word-by-word step costs in proportion to the text.
void Pattern::noteClassRuns(const ByteClass& members) {
    // The first byte value from `from` on whose membership is `member`, or 256.
    const auto nextWith = [&members](unsigned from, bool member) {
        for (unsigned word = from / 64; word < 4; ++word) {
            std::uint64_t bits = member ? members[word] : ~members[word];
            if (word == from / 64) {
                bits &= ~std::uint64_t{0} << (from % 64);
            }
            if (bits != 0) {
                return word * 64 + static_cast<unsigned>(std::countr_zero(bits));
            }
        }
        return 256U;
    };
    const auto runsOf = [&](bool member, auto visit) {
        for (unsigned first = nextWith(0, member); first < 256;) {
            const unsigned end = nextWith(first, !member);
            visit(first, end - 1);
            first = end < 256 ? nextWith(end, member) : 256;
        }
    };
    const auto note = [this](unsigned first, unsigned last) {
        runs_.emplace_back(static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(last));
    };
    Runs runs;
    runs.first = static_cast<std::uint32_t>(runs_.size());
    runsOf(true, note);
    // The runs alternate, so the non-members' are one fewer than the
    // members', and one more for each end of the byte values that is not a
    // member.
    const std::size_t memberRuns = runs_.size() - runs.first;
    const std::size_t otherRuns =
        memberRuns - 1 + ((members[0] & 1) == 0 ? 1 : 0) + (members[3] >> 63 == 0 ? 1 : 0);
    runs.complement = otherRuns < memberRuns;
    if (runs.complement) {
        runs_.resize(runs.first);
        runsOf(false, note);
    }
    runs.count = static_cast<std::uint32_t>(runs_.size()) - runs.first;
    classRuns_.push_back(runs);
}

// Keys 0 to 255 are the one-byte strings, found without hashing. Entries of
// earlier compiles carry an older stamp and count as free, so the table of
// longer strings is never cleared.
// The keyed hash times a large odd constant, its top bits: they depend on
// every bit of the hash and the key. FNV-1a's own low bits depend on its low
// bits alone, so they cannot pick the slot.
std::uint64_t Pattern::slotOf(std::uint64_t hash) const noexcept {
    return ((hash ^ slotKey_) * 0x9e37'79b9'7f4a'7c15ULL) >> tableShift_;
}

void Pattern::startTable() {
    if (slotKey_ == 0) {
        slotKey_ = freshKey();
    }
    if (keys_.size() < 256) {
        keys_.assign(256, Key{0, 0, 1, noKey});
    } else {
        keys_.resize(256);  // the longer strings of the last compile go
        for (const auto key : usedKeys_) {
            if (key < 256) {
                keys_[key] = Key{0, 0, 1, noKey};
            }
        }
    }
    usedKeys_.clear();
    const auto size = std::bit_ceil(text_.size() + 2);
    if (table_.size() < size) {
        table_.assign(size, 0);
        tableMask_ = size - 1;
        tableShift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
        tableStamp_ = 0;
    }
    if (++tableStamp_ == 0) {
        std::fill(table_.begin(), table_.end(), 0);
        tableStamp_ = 1;
    }
}

// That the string of key `index` is in `list`; a string twice in one list
// counts once.
[[gnu::always_inline]] inline void Pattern::noteString(std::uint32_t index, std::uint32_t list) {
    auto& key = keys_[index];
    if (key.lastList != list) {
        if (key.lastList == noKey) {
            usedKeys_.push_back(index);
        }
        key.lastList = list;
        occurrences_.emplace_back(index, list);
    }
}

[[gnu::always_inline]] inline void Pattern::addString(std::uint64_t hash, std::uint32_t start,
                                                      std::uint32_t size, std::uint32_t list) {
    const char* text = text_.data();
    std::uint32_t index;
    if (size == 1) {
        index = static_cast<unsigned char>(text[start]);
    } else {
        auto slot = slotOf(hash);
        for (;; slot = (slot + 1) & tableMask_) {
            if ((table_[slot] >> 32) != tableStamp_) {
                keys_.push_back({hash, start, size, noKey});
                table_[slot] = (std::uint64_t{tableStamp_} << 32) | keys_.size();
                index = static_cast<std::uint32_t>(keys_.size() - 1);
                break;
            }
            index = static_cast<std::uint32_t>(table_[slot] & 0xffff'ffffU) - 1;
            const auto& key = keys_[index];
            if (key.hash == hash && key.size == size && sameBytes(text + key.start, text + start, size)) {
                break;
            }
        }
    }
    noteString(index, list);
}

// Past the copies, from `at` on, of the optional list that ends a run with
// as many copies as the longest part has bytes. Further copies change
// nothing: a part of at most that many bytes uses at most that many lists of
// a run, since each list used takes a byte or more; the copies are alike, so
// whichever copies a match uses, the first ones do as well; and a run with
// more copies matches no more, since any copy may be skipped. So they are
// stepped over unread. (A datagram of {,a}: 4,143,867 instructions to 1,278,064.)
std::uint32_t Pattern::skipCopies(std::uint32_t at, std::uint32_t end) {
    const std::uint32_t size = copyEnd_ - copyStart_;
    const char* text = text_.data();
    while (size <= end - at && sameBytes(text + copyStart_, text + at, size)) {
        at += size;
    }
    if (at != copyEnd_) {
        copyStart_ = at - size;
        copyEnd_ = at;
    }
    return at;
}

// One pass over "{...}": each string is hashed as it is read and entered in
// the table at its end.
bool Pattern::compileStrings(std::uint32_t& at, std::uint32_t end, std::size_t longestPart, Part& part) {
    const std::uint32_t copySize = copyEnd_ - copyStart_;
    const bool copy = at == copyEnd_ && copySize <= end - at &&
                      sameBytes(text_.data() + copyStart_, text_.data() + at, copySize);
    const std::uint32_t listStart = at;
    // List ids are never reused within a compile, so a key's last list
    // always names a list that still exists or none.
    const std::uint32_t list = listCount_++;
    listText_.emplace_back(listStart, listStart);
    const std::size_t before = occurrences_.size();
    bool optional = false;
    bool kept = false;
    std::size_t shortest = anyLength;
    std::size_t longest = 0;
    const char* text = text_.data();
    const auto endsString = [text](std::uint32_t i) { return text[i] == ',' || text[i] == '}'; };
    std::uint32_t lastStart = 0, lastSize = 0;  // the last string of two bytes or more
    for (std::uint32_t start = at + 1;;) {
        // One-byte strings followed by more, two bytes each and nothing else
        // to decide. (A datagram of {a,...,a,aa}: 1,799,852 instructions to
        // 981,224.)
        if (longestPart != 0 && start + 1 < end && text[start + 1] == ',' && !endsString(start)) {
            do {
                noteString(static_cast<unsigned char>(text[start]), list);
                start += 2;
            } while (start + 1 < end && text[start + 1] == ',' && !endsString(start));
            kept = true;
            shortest = 1;
            longest = std::max<std::size_t>(longest, 1);
        }
        // Empty and one-byte strings, the common case of long lists and of
        // runs of optional ones, are told apart without a loop or a hash.
        std::uint32_t stop = start;
        std::uint64_t hash = 0;
        if (start < end && !endsString(start)) {
            if (start + 1 < end && endsString(start + 1)) {
                stop = start + 1;
            } else if (lastSize != 0 && start + lastSize < end && endsString(start + lastSize) &&
                       sameBytes(text + lastStart, text + start, lastSize)) {
                // The last longer string again, already in the list: read
                // unhashed. (A datagram of {fader,fader,...}: 2,586,115
                // instructions to 1,211,790.)
                start += lastSize + 1;
                if (text[start - 1] == '}') {
                    at = start;
                    break;
                }
                continue;
            } else {
                hash = keyedStart();
                while (stop < end && !endsString(stop)) {
                    hash = hashStep(hash, text[stop]);
                    ++stop;
                }
                lastStart = start;
                lastSize = stop - start;
            }
        }
        if (stop >= end) {
            return false;  // not closed within the part
        }
        const std::uint32_t size = stop - start;
        if (size == 0) {
            optional = true;
        } else if (size <= longestPart) {
            if (size == 1) {
                noteString(static_cast<unsigned char>(text[start]), list);
            } else {
                addString(hash, start, size, list);
            }
            kept = true;
            shortest = std::min<std::size_t>(shortest, size);
            longest = std::max<std::size_t>(longest, size);
        }
        if (text[stop] == '}') {
            at = stop + 1;
            break;
        }
        start = stop + 1;
    }
    listText_[list].second = at;
    const bool afterStar = elements_.size() > part.firstElement && elements_.back().kind == ElementKind::star;
    if (optional) {
        if (!kept || afterStar) {
            occurrences_.resize(before);  // matches the empty string only, or within the "*" before it
            return true;
        }
        part.maxLength = saturatingAdd(part.maxLength, longest);
        copies_ = copy ? copies_ + 1 : 1;
        copyStart_ = listStart;
        copyEnd_ = at;
        if (elements_.size() > part.firstElement && elements_.back().kind == ElementKind::optionalStrings) {
            auto& run = elements_.back();
            run.end = list + 1;
            run.longest = std::max(run.longest, static_cast<std::uint32_t>(longest));
            return true;
        }
        elements_.push_back(
            {ElementKind::optionalStrings, 0, list, list + 1, static_cast<std::uint32_t>(longest)});
        return true;
    }
    if (!kept) {
        return false;  // every string is longer than any address part
    }
    elements_.push_back({ElementKind::strings, 0, list, list + 1, static_cast<std::uint32_t>(longest)});
    part.minLength = saturatingAdd(part.minLength, shortest);
    part.maxLength = saturatingAdd(part.maxLength, longest);
    return true;
}

// Each key's lists, ascending, in one array.
void Pattern::indexLists() {
    for (const auto& [key, list] : occurrences_) {
        ++keys_[key].listCount;
    }
    std::uint32_t first = 0;
    for (const auto used : usedKeys_) {
        auto& key = keys_[used];
        key.firstList = first;
        first += key.listCount;
        key.listCount = 0;
    }
    listsOfKey_.resize(occurrences_.size());
    for (const auto& [key, list] : occurrences_) {
        auto& entry = keys_[key];
        listsOfKey_[entry.firstList + entry.listCount++] = list;
    }
}

std::uint32_t Pattern::findKey(std::uint64_t hash, std::string_view text) const {
    if (text.size() == 1) {
        return static_cast<unsigned char>(text[0]);
    }
    for (auto slot = slotOf(hash); (table_[slot] >> 32) == tableStamp_; slot = (slot + 1) & tableMask_) {
        const auto index = static_cast<std::uint32_t>(table_[slot] & 0xffff'ffffU) - 1;
        const auto& key = keys_[index];
        if (key.hash == hash && key.size == text.size() &&
            sameBytes(text_.data() + key.start, text.data(), text.size())) {
            return index;
        }
    }
    return noKey;
}

// A "*" also matches whatever optional lists stand right before it.
void Pattern::addStar(std::uint32_t firstElement) {
    if (elements_.size() > firstElement && elements_.back().kind == ElementKind::optionalStrings) {
        const auto firstList = elements_.back().index;
        elements_.pop_back();
        while (!occurrences_.empty() && occurrences_.back().second >= firstList) {
            occurrences_.pop_back();
        }
    }
    if (elements_.size() > firstElement && elements_.back().kind == ElementKind::star) {
        return;
    }
    elements_.push_back({ElementKind::star});
}

namespace {

constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();

// Takes `cost` steps from what is left, or nothing when they are not there.
bool spend(std::size_t& steps, std::size_t cost) noexcept {
    if (cost > steps) {
        return false;
    }
    steps -= cost;
    return true;
}

std::size_t positionCount(const std::uint64_t* bits, std::size_t words) noexcept {
    std::size_t count = 0;
    for (std::size_t word = 0; word < words; ++word) {
        count += static_cast<std::size_t>(std::popcount(bits[word]));
    }
    return count;
}

// What hashing costs for a list whose strings are up to `longest` bytes,
// from `positions` positions of a part of n bytes: each position taken
// from the set and its hash started, then a lookup per prefix, each
// comparing up to its length once its hash is found and searching the
// string's lists (of `lists` in all) for the one at hand. (A list of
// one-byte strings after a "*" cost 94 instructions a position at 5 steps
// before the position was paid for: 2,672,266 a datagram,
// bench/attack_bench.cpp.)
std::size_t hashingCost(std::size_t positions, std::size_t longest, std::size_t n,
                        std::size_t lists) noexcept {
    const std::size_t most = std::min(longest, n);
    const auto search = static_cast<std::size_t>(std::bit_width(lists));
    return positions * (3 + most * (4 + search) + most * most / 16) + 1;
}

// The steps of building the byte table for a part of n bytes in `words`.
constexpr std::size_t tableCost(std::size_t n, std::size_t words) noexcept {
    return 768 * words + n / 2;
}

// A list's text, "{" to "}" inclusive: calls `visit` with each of its strings.
template <class Visit>
void forEachString(std::string_view list, Visit visit) {
    std::size_t start = 1;
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (list[i] == ',' || list[i] == '}') {
            visit(list.substr(start, i - start));
            start = i + 1;
        }
    }
}

}  // namespace

MatchOutcome matches(std::string_view pattern, std::string_view address, MatchBudget& budget) {
    // Compiling reads every byte of the pattern and hashes its strings.
    if (!spend(budget.Steps, Pattern::compileCost(pattern.size()) + address.size() / 8 + 1)) {
        return MatchOutcome::tooCostly;
    }
    std::size_t longest = 0;
    forEachPart(address, [&longest](std::string_view part) {
        longest = std::max(longest, part.size());
        return true;
    });
    Pattern compiled;
    compiled.compileInPlace(pattern, longest);
    return compiled.matches(address, budget);
}

bool Pattern::matches(std::string_view address) const {
    MatchBudget budget{unlimited};
    return matches(address, budget) == MatchOutcome::yes;
}

MatchOutcome Pattern::matches(std::string_view address, MatchBudget& budget) const {
    MatchScratch scratch;
    return matches(address, budget, scratch);
}

MatchOutcome Pattern::matches(std::string_view address, MatchBudget& budget, MatchScratch& scratch) const {
    if (!canMatch_) {
        return MatchOutcome::no;
    }
    std::size_t part = 0;
    auto outcome = MatchOutcome::yes;
    forEachPart(address, [&](std::string_view text) {
        if (part >= parts_.size()) {
            outcome = MatchOutcome::no;
        } else if (!spend(budget.Steps, text.size() / 16 + 1)) {
            outcome = MatchOutcome::tooCostly;
        } else {
            outcome = matchesPart(part++, text, budget, scratch);
        }
        return outcome == MatchOutcome::yes;
    });
    return outcome == MatchOutcome::yes && part != parts_.size() ? MatchOutcome::no : outcome;
}

bool Pattern::matchesPart(std::size_t index, std::string_view addressPart) const {
    MatchBudget budget{unlimited};
    return matchesPart(index, addressPart, budget) == MatchOutcome::yes;
}

MatchOutcome Pattern::matchesPart(std::size_t index, std::string_view addressPart,
                                  MatchBudget& budget) const {
    MatchScratch scratch;
    return matchesPart(index, addressPart, budget, scratch);
}

MatchOutcome Pattern::matchesPart(std::size_t index, std::string_view addressPart, MatchBudget& budget,
                                  MatchScratch& scratch) const {
    const Part& part = parts_[index];
    const auto answer = [](bool yes) { return yes ? MatchOutcome::yes : MatchOutcome::no; };
    switch (part.kind) {
        case PartKind::literal:
            return spend(budget.Steps, addressPart.size() / 16 + 1) ? answer(addressPart == literal(index))
                                                                    : MatchOutcome::tooCostly;
        case PartKind::any:
            return MatchOutcome::yes;
        case PartKind::general:
            break;
    }
    if (addressPart.size() < part.minLength || addressPart.size() > part.maxLength) {
        return MatchOutcome::no;
    }
    return addressPart.size() < 64 ? matchShort(part, addressPart, budget.Steps, scratch)
                                   : matchGeneral(part, addressPart, budget.Steps, scratch);
}

// The bytes of an element's lists' text, what walking them word by word reads.
std::size_t Pattern::listBytes(const Element& element) const noexcept {
    return listText_[element.end - 1].second - listText_[element.index].first;
}

// The positions of the address part reachable after each element, element
// by element: no choice is ever taken back, so nothing backtracks. For a part
// of fewer than 64 bytes the positions fit one word, and a byte, a class or
// a "*" moves all of them at once.
MatchOutcome Pattern::matchShort(const Part& part, std::string_view address, std::size_t& steps,
                                 MatchScratch& scratch) const {
    auto& positionsOf = scratch.positionsOf_;
    const std::size_t n = address.size();
    if (!spend(steps, n + 8)) {
        return MatchOutcome::tooCostly;
    }
    std::array<unsigned char, 64> distinct{};  // the bytes of the address, each once
    std::size_t distinctCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(address[i]);
        if (positionsOf[byte] == 0) {
            distinct[distinctCount++] = byte;
        }
        positionsOf[byte] |= bit(i);
    }
    const std::uint64_t consuming = bit(n) - 1;  // positions before the end
    const std::uint64_t all = n == 63 ? ~std::uint64_t{0} : (bit(n + 1) - 1);
    std::uint64_t reached = 1;
    std::uint64_t next = 0;
    std::uint64_t walked = 0;
    bool spent = false;
    // One byte of a string walked over the positions in `set`.
    const auto stepByte = [&positionsOf](unsigned char byte, std::uint64_t* set) {
        *set = (*set & positionsOf[byte]) << 1;
        return *set;
    };
    const auto* element = elements_.data() + part.firstElement;
    for (const auto* last = element + part.elementCount; !spent && element != last && reached != 0;
         ++element) {
        switch (element->kind) {
            case ElementKind::byte:
                spent = !spend(steps, 1);
                reached = (reached & positionsOf[element->byte]) << 1;
                break;
            case ElementKind::anyByte:
                spent = !spend(steps, 1);
                reached = (reached & consuming) << 1;
                break;
            case ElementKind::byteClass: {
                if ((spent = !spend(steps, distinctCount + 1))) {
                    break;
                }
                const auto& members = classes_[element->index];
                std::uint64_t inClass = 0;
                for (std::size_t d = 0; d < distinctCount; ++d) {
                    if ((members[distinct[d] / 64] & bit(distinct[d])) != 0) {
                        inClass |= positionsOf[distinct[d]];
                    }
                }
                reached = (reached & inClass) << 1;
                break;
            }
            case ElementKind::star:
                spent = !spend(steps, 1);
                reached = all & ~((reached & -reached) - 1);
                break;
            case ElementKind::strings:
            case ElementKind::optionalStrings: {
                const bool optional = element->kind == ElementKind::optionalStrings;
                const std::size_t positions =
                    optional ? n + 1 - static_cast<std::size_t>(std::countr_zero(reached))
                             : static_cast<std::size_t>(std::popcount(reached));
                const std::size_t hashing =
                    hashingCost(positions, element->longest, n, listCount_) + (optional ? n : 0);
                const std::size_t walking = 2 * listBytes(*element) + 1;
                if ((spent = !spend(steps, std::min(hashing, walking)))) {
                    break;
                }
                next = 0;
                if (walking <= hashing) {
                    walkLists(*element, stepByte, &reached, &walked, &next, 1);
                } else if (optional) {
                    stepOptionalRun(*element, address, &reached, &next, 1, scratch.firstList_);
                } else {
                    stepStrings(*element, address, &reached, &next, 1);
                }
                reached = next;
                break;
            }
        }
    }
    for (std::size_t d = 0; d < distinctCount; ++d) {
        positionsOf[distinct[d]] = 0;
    }
    if (spent) {
        return MatchOutcome::tooCostly;
    }
    return (reached & bit(n)) != 0 ? MatchOutcome::yes : MatchOutcome::no;
}

// The byte tables: row b of ofByte_ holds the positions whose byte is b,
// row b of atMost_ those whose byte is at most b.
void Pattern::buildByteTable(std::string_view address, std::size_t words, MatchScratch& scratch) {
    auto& ofByte = scratch.ofByte_;
    auto& atMost = scratch.atMost_;
    ofByte.assign(256 * words, 0);
    atMost.resize(256 * words);
    for (std::size_t i = 0; i < address.size(); ++i) {
        ofByte[static_cast<unsigned char>(address[i]) * words + i / 64] |= bit(i);
    }
    std::copy(ofByte.begin(), ofByte.begin() + static_cast<std::ptrdiff_t>(words), atMost.begin());
    for (std::size_t row = 1; row < 256; ++row) {
        for (std::size_t word = 0; word < words; ++word) {
            atMost[row * words + word] = atMost[(row - 1) * words + word] | ofByte[row * words + word];
        }
    }
}

// One match of an address part of 64 bytes or more: the part, its two sets
// of positions, whether the byte table is built for it yet, and the steps
// spent position by position so far.
struct Pattern::LongPart {
    std::string_view address;
    std::size_t n;
    std::size_t words;
    std::uint64_t* reached;
    std::uint64_t* next;
    std::size_t& steps;
    MatchScratch& scratch;
    bool tableBuilt = false;
    std::size_t positional = 0;
};

MatchOutcome Pattern::matchGeneral(const Part& part, std::string_view address, std::size_t& steps,
                                   MatchScratch& scratch) const {
    const std::size_t n = address.size();
    const std::size_t words = n / 64 + 1;
    if (scratch.reached_.size() < words) {
        scratch.reached_.resize(words);
        scratch.next_.resize(words);
    }
    if (scratch.walk_.size() < words) {
        scratch.walk_.resize(words);
    }
    if (!spend(steps, words + 1)) {
        return MatchOutcome::tooCostly;
    }
    LongPart match{address, n, words, scratch.reached_.data(), scratch.next_.data(), steps, scratch};
    Positions{match.reached, words}.clear();
    Positions{match.reached, words}.set(0);
    const auto* element = elements_.data() + part.firstElement;
    for (const auto* last = element + part.elementCount; element != last; ++element) {
        // Counting or finding the positions reached reads every word.
        if (!spend(steps, words)) {
            return MatchOutcome::tooCostly;
        }
        if (const auto moved = moveLong(*element, match); moved != MatchOutcome::yes) {
            return moved;  // too costly, or no position left
        }
        std::swap(match.reached, match.next);
    }
    return Positions{match.reached, words}.has(n) ? MatchOutcome::yes : MatchOutcome::no;
}

// Position by position until the steps spent so would pay for the byte
// table; from then on word by word. So a long run of cheap positional steps
// costs at most twice the table, never the positions times the elements.
// Spends the steps of the way taken (`walk`: word by word); false when they
// are not there.
bool Pattern::chooseWay(LongPart& match, std::size_t byPosition, std::size_t walking, bool& walk) const {
    const std::size_t table = match.tableBuilt ? 0 : tableCost(match.n, match.words);
    walk = match.tableBuilt || walking + table < byPosition || match.positional + byPosition >= table;
    if (!spend(match.steps, walk ? walking + table : byPosition)) {
        return false;
    }
    match.positional += walk ? 0 : byPosition;
    if (walk && !match.tableBuilt) {
        buildByteTable(match.address, match.words, match.scratch);
        match.tableBuilt = true;
    }
    return true;
}

// One element over the positions of match.reached into match.next: yes
// while some position is left, no when none is, tooCostly when the steps
// are not there.
MatchOutcome Pattern::moveLong(const Element& element, LongPart& match) const {
    const std::size_t words = match.words;
    const auto outcome = [](bool left) { return left ? MatchOutcome::yes : MatchOutcome::no; };
    switch (element.kind) {
        case ElementKind::byte:
        case ElementKind::byteClass:
            return moveLongOneByte(element, match);
        case ElementKind::anyByte:
            if (!spend(match.steps, words)) {
                return MatchOutcome::tooCostly;
            }
            return outcome(moveByAnyByte(match.reached, match.next, match.n));
        case ElementKind::star: {
            if (!spend(match.steps, 2 * words)) {
                return MatchOutcome::tooCostly;
            }
            const Positions next{match.next, words};
            next.clear();
            next.fillFromFirstOf(Positions{match.reached, words}, match.n);
            return MatchOutcome::yes;
        }
        case ElementKind::strings:
        case ElementKind::optionalStrings:
            break;
    }
    return moveLongLists(element, match);
}

// A byte or a class: each reachable position whose byte it takes moves on.
MatchOutcome Pattern::moveLongOneByte(const Element& element, LongPart& match) const {
    const std::size_t words = match.words;
    const bool isClass = element.kind == ElementKind::byteClass;
    // A byte element has no class to point to.
    const ByteClass* members = isClass ? &classes_[element.index] : nullptr;
    const auto inClass = [members](unsigned char c) { return ((*members)[c / 64] & bit(c)) != 0; };
    if (isClass && !runsKept_) {
        // Compiled for shorter parts than this one: no runs to walk by,
        // so position by position.
        if (!spend(match.steps, 2 * positionCount(match.reached, words) + 2 * words)) {
            return MatchOutcome::tooCostly;
        }
        return moveByPosition(match, inClass) ? MatchOutcome::yes : MatchOutcome::no;
    }
    const std::size_t byPosition =
        match.tableBuilt ? anyLength : 2 * positionCount(match.reached, words) + 2 * words;
    const std::size_t walking = isClass ? (classRuns_[element.index].count + 1) * words : words;
    bool walk = false;
    if (!chooseWay(match, byPosition, walking, walk)) {
        return MatchOutcome::tooCostly;
    }
    bool left = false;
    if (walk) {
        left = isClass ? moveByClass(element, match.reached, match.next, words, match.scratch.atMost_.data())
                       : moveByByte(match.scratch.ofByte_.data() + std::size_t{element.byte} * words,
                                    match.reached, match.next, words);
    } else if (isClass) {
        left = moveByPosition(match, inClass);
    } else {
        left = moveByPosition(match, [byte = element.byte](unsigned char c) { return c == byte; });
    }
    return left ? MatchOutcome::yes : MatchOutcome::no;
}

// A list, or a run of optional lists: hashed at each reachable position, or
// each string walked over all of them, whichever costs less.
MatchOutcome Pattern::moveLongLists(const Element& element, LongPart& match) const {
    const std::size_t words = match.words;
    const bool optional = element.kind == ElementKind::optionalStrings;
    std::size_t first = 0;
    while (match.reached[first / 64] == 0) {
        first += 64;
    }
    first += static_cast<std::size_t>(std::countr_zero(match.reached[first / 64]));
    const std::size_t positions = optional ? match.n + 1 - first : positionCount(match.reached, words);
    const std::size_t hashing =
        hashingCost(positions, element.longest, match.n, listCount_) + (optional ? match.n : 0) + 3 * words;
    bool walk = false;
    if (!chooseWay(match, hashing, 2 * (listBytes(element) + 2) * words, walk)) {
        return MatchOutcome::tooCostly;
    }
    const Positions next{match.next, words};
    next.clear();
    if (walk) {
        // One byte of a string walked over `set`, in place.
        const std::uint64_t* ofByte = match.scratch.ofByte_.data();
        const auto stepByte = [ofByte, words](unsigned char byte, std::uint64_t* set) {
            return moveByByte(ofByte + std::size_t{byte} * words, set, set, words);
        };
        walkLists(element, stepByte, match.reached, match.scratch.walk_.data(), match.next, words);
    } else if (optional) {
        stepOptionalRun(element, match.address, match.reached, match.next, words, match.scratch.firstList_);
    } else {
        stepStrings(element, match.address, match.reached, match.next, words);
    }
    return next.empty() ? MatchOutcome::no : MatchOutcome::yes;
}

// Position by position: each reachable position before the end whose byte
// `accepts` takes moves one on. Returns whether any is left.
template <class Accepts>
bool Pattern::moveByPosition(const LongPart& match, Accepts accepts) {
    const Positions next{match.next, match.words};
    next.clear();
    forEachPosition(match.reached, match.words, [&](std::size_t i) {
        if (i < match.n && accepts(static_cast<unsigned char>(match.address[i]))) {
            next.set(i + 1);
        }
    });
    return !next.empty();
}

// From `from` into `to` (which may be the same): the positions whose byte
// is the byte of `positions` (its row of the byte table) move one on.
// Returns whether any is left. One pass, a few instructions a word: this
// carries the matcher's bound.
bool Pattern::moveByByte(const std::uint64_t* positions, const std::uint64_t* from, std::uint64_t* to,
                         std::size_t words) noexcept {
    std::uint64_t carry = 0;
    std::uint64_t any = 0;
    std::size_t word = 0;
    // Two words a turn: the loop's own count and test are half the cost of
    // a word otherwise (BENCHMARKS.md, "The bound of one match").
    for (; word + 2 <= words; word += 2) {
        const std::uint64_t low = from[word] & positions[word];
        const std::uint64_t high = from[word + 1] & positions[word + 1];
        to[word] = (low << 1) | carry;
        to[word + 1] = (high << 1) | (low >> 63);
        carry = high >> 63;
        any |= to[word] | to[word + 1];
    }
    if (word < words) {
        const std::uint64_t moving = from[word] & positions[word];
        to[word] = (moving << 1) | carry;
        any |= to[word];
    }
    return any != 0;
}

// Every position before the end moves one on: what "?" does.
bool Pattern::moveByAnyByte(const std::uint64_t* from, std::uint64_t* to, std::size_t n) noexcept {
    const std::size_t words = n / 64 + 1;
    // The last word keeps positions up to n, the end of the part.
    const std::uint64_t lastWordMask = n % 64 == 63 ? ~std::uint64_t{0} : (bit(n + 1) - 1);
    std::uint64_t carry = 0;
    std::uint64_t any = 0;
    for (std::size_t word = 0; word + 1 < words; ++word) {
        to[word] = (from[word] << 1) | carry;
        carry = from[word] >> 63;
        any |= to[word];
    }
    to[words - 1] = ((from[words - 1] << 1) | carry) & lastWordMask;
    return (any | to[words - 1]) != 0;
}

// The same for the bytes of a class, a run of members (or of non-members)
// at a time.
bool Pattern::moveByClass(const Element& element, const std::uint64_t* from, std::uint64_t* to,
                          std::size_t words, const std::uint64_t* atMost) const {
    const auto& runs = classRuns_[element.index];
    // The class's positions into `to` a run at a time, then moved in place.
    std::fill(to, to + words, 0);
    for (std::uint32_t r = runs.first; r != runs.first + runs.count; ++r) {
        const auto [first, last] = runs_[r];
        const std::uint64_t* upTo = atMost + std::size_t{last} * words;
        if (first == 0) {
            for (std::size_t word = 0; word < words; ++word) {
                to[word] |= upTo[word];
            }
            continue;
        }
        const std::uint64_t* below = atMost + (std::size_t{first} - 1) * words;
        for (std::size_t word = 0; word < words; ++word) {
            to[word] |= upTo[word] & ~below[word];
        }
    }
    const std::uint64_t* every = atMost + 255 * words;  // every position before the end
    const std::uint64_t flip = runs.complement ? ~std::uint64_t{0} : 0;
    std::uint64_t carry = 0;
    std::uint64_t any = 0;
    for (std::size_t word = 0; word < words; ++word) {
        const std::uint64_t moving = from[word] & ((to[word] ^ flip) & every[word]);
        to[word] = (moving << 1) | carry;
        carry = moving >> 63;
        any |= to[word];
    }
    return any != 0;
}

// Word by word: each string of each list walked over the whole set of
// positions at once, a byte at a time, until no position is left. The
// lists of a run in turn, each from the positions before it (a string
// never follows another of its own list); `reached` is used up.
template <class StepByte>
void Pattern::walkLists(const Element& element, StepByte stepByte, std::uint64_t* reached,
                        std::uint64_t* scratch, std::uint64_t* next, std::size_t words) const {
    const bool optional = element.kind == ElementKind::optionalStrings;
    for (std::uint32_t list = element.index; list != element.end; ++list) {
        if (optional) {
            std::copy(reached, reached + words, next);  // the empty string
        }
        const auto [start, end] = listText_[list];
        forEachString(text_.substr(start, end - start), [&](std::string_view string) {
            if (string.empty()) {
                return;
            }
            std::copy(reached, reached + words, scratch);
            std::uint64_t any = 1;
            for (std::size_t b = 0; b < string.size() && any != 0; ++b) {
                any = stepByte(static_cast<unsigned char>(string[b]), scratch);
            }
            if (any != 0) {
                for (std::size_t word = 0; word < words; ++word) {
                    next[word] |= scratch[word];
                }
            }
        });
        if (optional && list + 1 != element.end) {
            std::copy(next, next + words, reached);
        }
    }
}

// One list: from each position reached, every string of the list that the
// address continues with, found by hashing the address's prefixes there.
void Pattern::stepStrings(const Element& element, std::string_view address, const std::uint64_t* reached,
                          std::uint64_t* next, std::size_t words) const {
    const std::size_t n = address.size();
    forEachPosition(reached, words, [&](std::size_t i) {
        std::uint64_t hash = keyedStart();
        const std::size_t most = std::min<std::size_t>(n - i, element.longest);
        for (std::size_t size = 1; size <= most; ++size) {
            hash = hashStep(hash, address[i + size - 1]);
            const auto key = findKey(hash, address.substr(i, size));
            if (key == noKey) {
                continue;
            }
            const auto* lists = listsOfKey_.data() + keys_[key].firstList;
            if (std::binary_search(lists, lists + keys_[key].listCount, element.index)) {
                next[(i + size) / 64] |= bit(i + size);
            }
        }
    });
}

// A run of optional lists. Any of them may be skipped, so a position reached
// earlier in the run is as good as the same position reached later: each
// position keeps the first list it may still use, and a string found there
// moves on to the first list at or after it that holds the string.
void Pattern::stepOptionalRun(const Element& element, std::string_view address, const std::uint64_t* reached,
                              std::uint64_t* next, std::size_t words,
                              std::vector<std::uint32_t>& firstList) const {
    constexpr auto unreached = std::numeric_limits<std::uint32_t>::max();
    const std::size_t n = address.size();
    if (firstList.size() < n + 1) {
        firstList.resize(n + 1);
    }
    std::fill(firstList.begin(), firstList.begin() + static_cast<std::ptrdiff_t>(n + 1), unreached);
    forEachPosition(reached, words, [&](std::size_t i) { firstList[i] = element.index; });
    for (std::size_t i = 0; i <= n; ++i) {
        const auto first = firstList[i];
        if (first == unreached) {
            continue;
        }
        next[i / 64] |= bit(i);
        std::uint64_t hash = keyedStart();
        const std::size_t most = std::min<std::size_t>(n - i, element.longest);
        for (std::size_t size = 1; size <= most; ++size) {
            hash = hashStep(hash, address[i + size - 1]);
            const auto key = findKey(hash, address.substr(i, size));
            if (key == noKey) {
                continue;
            }
            const auto* lists = listsOfKey_.data() + keys_[key].firstList;
            const auto* end = lists + keys_[key].listCount;
            const auto* use = std::lower_bound(lists, end, first);
            if (use != end && *use < element.end) {
                firstList[i + size] = std::min(firstList[i + size], *use + 1);
            }
        }
    }
}

}  // namespace v0_3
}  // namespace osc::net

// The trie of address parts, and one pattern part walked over it.

namespace osc::net {
inline namespace v0_3 {

void PartTrie::insert(std::string_view part, std::uint32_t id) {
    std::uint32_t node = 0;
    for (std::size_t depth = 0;; ++depth) {
        nodes_[node].height = std::max(nodes_[node].height, static_cast<std::uint32_t>(part.size() - depth));
        if (depth == part.size()) {
            break;
        }
        const auto byte = static_cast<unsigned char>(part[depth]);
        auto child = childOf(node, byte);
        if (child == 0) {
            // The node first, then the link to it: a throw leaves a node
            // that nothing reaches, never a link to a node that is missing.
            child = static_cast<std::uint32_t>(nodes_.size());
            nodes_.emplace_back();
            auto& children = nodes_[node].children;
            const auto at =
                std::lower_bound(children.begin(), children.end(), byte,
                                 [](const auto& entry, unsigned char b) { return entry.first < b; });
            children.insert(at, {byte, child});
        }
        node = child;
    }
    if (nodes_[node].part == noPart) {
        nodes_[node].part = id;
    }
}

std::uint32_t PartTrie::find(std::string_view part) const {
    std::uint32_t node = 0;
    for (const char c : part) {
        node = childOf(node, static_cast<unsigned char>(c));
        if (node == 0) {
            return noPart;
        }
    }
    return nodes_[node].part;
}

// One walk: the nodes reached before the element at hand (scratch.from_)
// and after it (scratch.to_), and the bytes that the elements after it need
// at least, one per byte, "?" and class: a node whose longest part below is
// shorter cannot lead to a match and is left out.
struct Pattern::TrieWalk {
    const PartTrie& trie;
    MatchScratch& scratch;
    std::size_t& steps;
    std::size_t fixedLeft = 0;

    [[nodiscard]] const PartTrie::Node& node(std::uint32_t index) const { return trie.nodes_[index]; }
    // A new set after the next element; stamps that wrap are forgotten.
    void startSet() {
        scratch.to_.clear();
        if (++scratch.stamp_ == 0) {
            std::fill(scratch.stamps_.begin(), scratch.stamps_.end(), 0);
            scratch.stamp_ = 1;
        }
    }
    // `index` into the set after the element, once, where it can still lead
    // to a match.
    void enter(std::uint32_t index) {
        if (scratch.stamps_[index] != scratch.stamp_ && trie.nodes_[index].height >= fixedLeft) {
            scratch.stamps_[index] = scratch.stamp_;
            scratch.to_.push_back(index);
        }
    }
};

// The prices of a walk, in steps (callgrind, BENCHMARKS.md, "The bound of
// one datagram"): each node taken from a set, each child of it that an
// element tries (its byte's test, its stamp, its height and its place in
// the set), each lookup of one byte among a node's children (more for the
// search among many), each string of a list walked from a node and each
// byte of a list's text read for its strings.
constexpr std::size_t perNode = 2;
constexpr std::size_t perChild = 4;
constexpr std::size_t perLookup = 6;
constexpr std::size_t perString = 6;
constexpr std::size_t perTextByte = 1;

std::size_t lookupCost(std::size_t children) noexcept {
    return perLookup + static_cast<std::size_t>(std::bit_width(children));
}

// One string of a list from `node` down the trie, a lookup a byte, each
// paid for first. False when the steps ran out.
bool Pattern::walkString(std::string_view string, std::uint32_t node, TrieWalk& walk) const {
    if (!spend(walk.steps, perString)) {
        return false;
    }
    for (const char c : string) {
        if (!spend(walk.steps, lookupCost(walk.node(node).children.size()))) {
            return false;
        }
        node = walk.trie.childOf(node, static_cast<unsigned char>(c));
        if (node == 0) {
            return true;  // no registered part goes on so
        }
    }
    walk.enter(node);
    return true;
}

// "*": every node reached and every node below each, a breadth-first walk
// through the set it fills.
bool Pattern::walkStar(TrieWalk& walk) const {
    auto& to = walk.scratch.to_;
    for (const auto index : walk.scratch.from_) {
        walk.enter(index);
    }
    for (std::size_t i = 0; i < to.size(); ++i) {
        const auto& children = walk.node(to[i]).children;
        if (!spend(walk.steps, perNode + perChild * children.size())) {
            return false;
        }
        for (const auto& [byte, child] : children) {
            walk.enter(child);
        }
    }
    return true;
}

// One element from the nodes of scratch.from_ into scratch.to_; false when
// the steps ran out.
bool Pattern::walkElement(const Element& element, TrieWalk& walk) const {
    const auto& from = walk.scratch.from_;
    const auto eachChild = [&](auto accepts) {
        for (const auto index : from) {
            const auto& children = walk.node(index).children;
            if (!spend(walk.steps, perNode + perChild * children.size())) {
                return false;
            }
            for (const auto& [byte, child] : children) {
                if (accepts(byte)) {
                    walk.enter(child);
                }
            }
        }
        return true;
    };
    // Every string of the element's lists from each node of the set so far;
    // reading a list's text for its strings is paid for by the byte.
    // A run of optional lists goes on from the set it fills, a list at a
    // time: the first `nodes` of it are those from before the list.
    const auto& source = element.kind == ElementKind::strings ? from : walk.scratch.to_;
    const auto eachString = [&](std::uint32_t list, std::size_t nodes) {
        const auto [start, end] = listText_[list];
        const auto text = text_.substr(start, end - start);
        for (std::size_t i = 0; i < nodes; ++i) {
            const auto index = source[i];
            if (!spend(walk.steps, perNode + perTextByte * text.size())) {
                return false;
            }
            bool paid = true;
            forEachString(text, [&](std::string_view string) {
                paid = paid && (string.empty() || walkString(string, index, walk));
            });
            if (!paid) {
                return false;
            }
        }
        return true;
    };
    switch (element.kind) {
        case ElementKind::byte:
            for (const auto index : from) {
                if (!spend(walk.steps, perNode + lookupCost(walk.node(index).children.size()))) {
                    return false;
                }
                if (const auto child = walk.trie.childOf(index, element.byte); child != 0) {
                    walk.enter(child);
                }
            }
            return true;
        case ElementKind::anyByte:
            return eachChild([](unsigned char) { return true; });
        case ElementKind::byteClass:
            return eachChild([&members = classes_[element.index]](unsigned char c) {
                return (members[c / 64] & bit(c)) != 0;
            });
        case ElementKind::star:
            return walkStar(walk);
        case ElementKind::strings:
            return eachString(element.index, from.size());
        case ElementKind::optionalStrings:
            // Each list of the run may be skipped: the set keeps what it
            // had, and each list goes on from the set before it.
            for (const auto index : from) {
                walk.enter(index);
            }
            for (std::uint32_t list = element.index; list != element.end; ++list) {
                if (!eachString(list, walk.scratch.to_.size())) {
                    return false;
                }
            }
            return true;
    }
    return true;
}

MatchOutcome Pattern::walkLiteral(std::string_view text, const PartTrie& parts, MatchBudget& budget,
                                  std::vector<std::uint32_t>& found) const {
    if (!spend(budget.Steps, 2 * text.size() + 1)) {
        return MatchOutcome::tooCostly;
    }
    const auto id = parts.find(text);
    if (id == PartTrie::noPart) {
        return MatchOutcome::no;
    }
    found.push_back(id);
    return MatchOutcome::yes;
}

// A part of bytes alone ("5[0][0]"): one lookup a byte down the trie.
MatchOutcome Pattern::walkBytes(const Part& part, const PartTrie& parts, MatchBudget& budget,
                                std::vector<std::uint32_t>& found) const {
    if (!spend(budget.Steps, 2 * part.elementCount + 1)) {
        return MatchOutcome::tooCostly;
    }
    std::uint32_t node = 0;
    const auto* element = elements_.data() + part.firstElement;
    for (const auto* last = element + part.elementCount; element != last && node != PartTrie::noPart;
         ++element) {
        node = parts.childOf(node, element->byte);
        node = node == 0 ? PartTrie::noPart : node;
    }
    if (node == PartTrie::noPart || parts.nodes_[node].part == PartTrie::noPart) {
        return MatchOutcome::no;
    }
    found.push_back(parts.nodes_[node].part);
    return MatchOutcome::yes;
}

MatchOutcome Pattern::matchesAmong(std::size_t index, const PartTrie& parts, MatchBudget& budget,
                                   MatchScratch& scratch, std::vector<std::uint32_t>& found) const {
    found.clear();
    const Part& part = parts_[index];
    const auto& nodes = parts.nodes_;
    if (part.kind == PartKind::literal) {
        return walkLiteral(literal(index), parts, budget, found);
    }
    if (part.bytesOnly) {
        return walkBytes(part, parts, budget, found);
    }
    if (part.kind == PartKind::any || part.minLength > nodes[0].height) {
        const bool any = part.kind == PartKind::any;
        if (!spend(budget.Steps, any ? nodes.size() + 1 : 1)) {
            return MatchOutcome::tooCostly;
        }
        for (std::size_t i = 0; any && i < nodes.size(); ++i) {
            if (nodes[i].part != PartTrie::noPart) {
                found.push_back(nodes[i].part);
            }
        }
        return found.empty() ? MatchOutcome::no : MatchOutcome::yes;
    }
    if (scratch.stamps_.size() < nodes.size()) {
        scratch.stamps_.resize(nodes.size());
        scratch.from_.reserve(nodes.size());
        scratch.to_.reserve(nodes.size());
    }
    const auto* element = elements_.data() + part.firstElement;
    const auto* last = element + part.elementCount;
    if (!spend(budget.Steps, part.elementCount / 8 + 2)) {
        return MatchOutcome::tooCostly;
    }
    TrieWalk walk{parts, scratch, budget.Steps};
    walk.fixedLeft = static_cast<std::size_t>(std::count_if(element, last, [](const Element& e) {
        return e.kind == ElementKind::byte || e.kind == ElementKind::anyByte ||
               e.kind == ElementKind::byteClass;
    }));
    // The part's leading bytes from the root, a lookup each as the walk
    // takes a byte from a set of one node, without the set's stamps and
    // swaps (/mixer/fader? at K = 10, 4,061 to 3,513 a message,
    // BENCHMARKS.md, "The last misses of the scaling table").
    std::uint32_t start = 0;
    for (; leadingBytes && element != last && element->kind == ElementKind::byte; ++element) {
        if (!spend(budget.Steps, perNode + lookupCost(nodes[start].children.size()))) {
            return MatchOutcome::tooCostly;
        }
        --walk.fixedLeft;
        start = parts.childOf(start, element->byte);
        if (start == 0 || nodes[start].height < walk.fixedLeft) {
            return MatchOutcome::no;
        }
    }
    scratch.from_.assign(1, start);
    for (; element != last; ++element) {
        const bool fixed = element->kind == ElementKind::byte || element->kind == ElementKind::anyByte ||
                           element->kind == ElementKind::byteClass;
        walk.fixedLeft -= fixed ? 1 : 0;
        walk.startSet();
        if (!walkElement(*element, walk)) {
            return MatchOutcome::tooCostly;
        }
        std::swap(scratch.from_, scratch.to_);
        if (scratch.from_.empty()) {
            return MatchOutcome::no;
        }
    }
    if (!spend(budget.Steps, scratch.from_.size())) {
        return MatchOutcome::tooCostly;
    }
    for (const auto reached : scratch.from_) {
        if (nodes[reached].part != PartTrie::noPart) {
            found.push_back(nodes[reached].part);
        }
    }
    return found.empty() ? MatchOutcome::no : MatchOutcome::yes;
}

}  // namespace v0_3
}  // namespace osc::net
