#include "oscnet/pattern.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace osc::net {

namespace {

// FNV-1a, one byte at a time, so that the matcher hashes every prefix of an
// address part in one pass.
constexpr std::uint64_t hashStart = 0xcbf29ce484222325ULL;
constexpr std::uint64_t hashStep(std::uint64_t hash, char byte) noexcept {
    return (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
}

std::uint64_t hashOf(std::string_view text) noexcept {
    std::uint64_t hash = hashStart;
    for (const char byte : text) {
        hash = hashStep(hash, byte);
    }
    return hash;
}

constexpr std::size_t saturatingAdd(std::size_t a, std::size_t b) noexcept {
    return a > Pattern::anyLength - b ? Pattern::anyLength : a + b;
}

bool hasWildcard(std::string_view text) noexcept {
    return text.find_first_of("*?[{") != std::string_view::npos;
}

// A set of address positions 0..n, one bit each, in `words` words.
struct Positions {
    std::uint64_t* bits;
    std::size_t words;

    void clear() const noexcept { std::fill(bits, bits + words, 0); }
    void set(std::size_t i) const noexcept { bits[i / 64] |= std::uint64_t{1} << (i % 64); }
    [[nodiscard]] bool has(std::size_t i) const noexcept { return ((bits[i / 64] >> (i % 64)) & 1) != 0; }
    [[nodiscard]] bool empty() const noexcept {
        return std::all_of(bits, bits + words, [](std::uint64_t word) { return word == 0; });
    }
    template <class Visit>
    void forEach(Visit visit) const {
        for (std::size_t word = 0; word < words; ++word) {
            for (std::uint64_t left = bits[word]; left != 0; left &= left - 1) {
                visit(word * 64 + static_cast<std::size_t>(std::countr_zero(left)));
            }
        }
    }
    // Every position from the first one held up to n: what a "*" reaches.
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

}  // namespace

bool matches(std::string_view pattern, std::string_view address) {
    if (!hasWildcard(pattern)) {
        return pattern == address;
    }
    std::size_t longest = 0;
    for (std::size_t start = 0; start <= address.size();) {
        const auto slash = std::min(address.find('/', start), address.size());
        longest = std::max(longest, slash - start);
        start = slash + 1;
    }
    Pattern compiled;
    compiled.compile(pattern, longest);
    return compiled.matches(address);
}

void Pattern::reserve(std::size_t patternBytes, std::size_t partBytes, std::size_t parts) {
    // What compile() can hold before a part's minimum length passes
    // partBytes: partBytes + 1 one-byte elements, a "*" or a run of optional
    // lists around each, in every part.
    const std::size_t perPart = 3 * (partBytes + 1) + 1;
    const std::size_t elements = std::min(patternBytes, parts * perPart);
    text_.reserve(patternBytes);
    parts_.reserve(std::min(parts, patternBytes + 1));
    elements_.reserve(elements);
    classes_.reserve(std::min(patternBytes / 3 + 1, parts * (partBytes + 1)));
    alternatives_.reserve(patternBytes / 2 + 1);
    keys_.reserve(patternBytes / 2 + 1);
    keyOfAlternative_.reserve(patternBytes / 2 + 1);
    listsOfKey_.reserve(patternBytes / 2 + 1);
    table_.reserve(std::bit_ceil(patternBytes + 2));
    reached_.resize(std::max(reached_.size(), partBytes / 64 + 1));
    next_.resize(reached_.size());
    firstList_.resize(std::max(firstList_.size(), partBytes + 1));
}

bool Pattern::compile(std::string_view pattern, std::size_t longestPart) {
    text_.assign(pattern);
    parts_.clear();
    elements_.clear();
    classes_.clear();
    alternatives_.clear();
    listCount_ = 0;
    partCount_ = static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '/')) + 1;
    // Offsets are 32-bit; no datagram comes near that.
    canMatch_ = pattern.size() < std::numeric_limits<std::uint32_t>::max();
    for (std::size_t start = 0; canMatch_;) {
        const auto slash = std::min(text_.find('/', start), text_.size());
        canMatch_ =
            compilePart(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(slash), longestPart);
        if (slash == text_.size()) {
            break;
        }
        start = slash + 1;
    }
    if (canMatch_) {
        indexAlternatives();
    }
    return canMatch_;
}

bool Pattern::compilePart(std::uint32_t start, std::uint32_t end, std::size_t longestPart) {
    Part part;
    part.textStart = start;
    part.textSize = end - start;
    part.firstElement = static_cast<std::uint32_t>(elements_.size());
    bool literal = true;
    for (std::uint32_t at = start; at < end;) {
        const char c = text_[at];
        if (c == '*') {
            addStar(part.firstElement);
            part.maxLength = anyLength;
            ++at;
        } else if (c == '{') {
            if (!compileStrings(at, end, longestPart, part)) {
                return false;
            }
        } else {
            if (c == '[') {
                if (!compileClass(at, end)) {
                    return false;
                }
            } else {
                elements_.push_back(
                    {c == '?' ? ElementKind::anyByte : ElementKind::byte, static_cast<std::uint8_t>(c)});
                ++at;
            }
            ++part.minLength;
            part.maxLength = saturatingAdd(part.maxLength, 1);
        }
        literal = literal && c != '*' && c != '?' && c != '[' && c != '{';
        if (part.minLength > longestPart) {
            return false;
        }
    }
    part.elementCount = static_cast<std::uint32_t>(elements_.size()) - part.firstElement;
    if (literal) {
        part.kind = PartKind::literal;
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
    const std::uint32_t first = i;
    ByteClass members{};
    const auto add = [&members](unsigned byte) { members[byte / 64] |= std::uint64_t{1} << (byte % 64); };
    for (;;) {
        if (i >= end) {
            return false;  // not closed within the part
        }
        const auto byte = static_cast<unsigned char>(text_[i]);
        if (byte == ']' && i > first) {
            break;
        }
        if (i + 2 < end && text_[i + 1] == '-' && text_[i + 2] != ']') {
            const auto last = static_cast<unsigned char>(text_[i + 2]);
            for (unsigned member = byte; member <= last; ++member) {
                add(member);
            }
            i += 3;
        } else {
            add(byte);
            ++i;
        }
    }
    if (negated) {
        for (auto& word : members) {
            word = ~word;
        }
    }
    elements_.push_back({ElementKind::byteClass, 0, static_cast<std::uint32_t>(classes_.size())});
    classes_.push_back(members);
    at = i + 1;
    return true;
}

bool Pattern::compileStrings(std::uint32_t& at, std::uint32_t end, std::size_t longestPart, Part& part) {
    const auto close = text_.find('}', at + 1);
    if (close == std::string::npos || close >= end) {
        return false;  // not closed within the part
    }
    const std::uint32_t list = listCount_;
    const std::size_t before = alternatives_.size();
    bool optional = false;
    std::size_t shortest = anyLength;
    std::size_t longest = 0;
    for (std::uint32_t start = at + 1; start <= close;) {
        const auto comma = static_cast<std::uint32_t>(std::min(text_.find(',', start), close));
        const std::size_t size = comma - start;
        if (size == 0) {
            optional = true;
        } else if (size <= longestPart) {
            alternatives_.push_back({start, static_cast<std::uint32_t>(size), list});
            shortest = std::min(shortest, size);
            longest = std::max(longest, size);
        }
        start = comma + 1;
    }
    at = static_cast<std::uint32_t>(close) + 1;
    const bool kept = alternatives_.size() > before;
    const bool afterStar = elements_.size() > part.firstElement && elements_.back().kind == ElementKind::star;
    if (optional) {
        if (!kept || afterStar) {
            alternatives_.resize(before);  // matches the empty string only, or within the "*" before it
            return true;
        }
        ++listCount_;
        part.maxLength = saturatingAdd(part.maxLength, longest);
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
    ++listCount_;
    elements_.push_back({ElementKind::strings, 0, list, list + 1, static_cast<std::uint32_t>(longest)});
    part.minLength = saturatingAdd(part.minLength, shortest);
    part.maxLength = saturatingAdd(part.maxLength, longest);
    return true;
}

// A "*" also matches whatever optional lists stand right before it.
void Pattern::addStar(std::uint32_t firstElement) {
    if (elements_.size() > firstElement && elements_.back().kind == ElementKind::optionalStrings) {
        const auto firstList = elements_.back().index;
        elements_.pop_back();
        while (!alternatives_.empty() && alternatives_.back().list >= firstList) {
            alternatives_.pop_back();
        }
        listCount_ = firstList;
    }
    if (elements_.size() > firstElement && elements_.back().kind == ElementKind::star) {
        return;
    }
    elements_.push_back({ElementKind::star});
}

// One hash table over the distinct strings of all lists; each string keeps
// the ascending ids of the lists that hold it.
void Pattern::indexAlternatives() {
    keys_.clear();
    if (alternatives_.empty()) {
        return;
    }
    const std::size_t size = std::bit_ceil(alternatives_.size() * 2);
    table_.assign(size, 0);
    tableMask_ = size - 1;
    keyOfAlternative_.resize(alternatives_.size());
    for (std::size_t i = 0; i < alternatives_.size(); ++i) {
        const auto& alternative = alternatives_[i];
        const std::string_view text(text_.data() + alternative.start, alternative.size);
        const auto hash = hashOf(text);
        auto slot = hash & tableMask_;
        while (table_[slot] != 0) {
            const auto& key = keys_[table_[slot] - 1];
            if (key.hash == hash && std::string_view(text_.data() + key.start, key.size) == text) {
                break;
            }
            slot = (slot + 1) & tableMask_;
        }
        if (table_[slot] == 0) {
            keys_.push_back({hash, alternative.start, alternative.size});
            table_[slot] = static_cast<std::uint32_t>(keys_.size());
        }
        keyOfAlternative_[i] = table_[slot] - 1;
        ++keys_[table_[slot] - 1].listCount;
    }
    std::uint32_t first = 0;
    for (auto& key : keys_) {
        key.firstList = first;
        first += key.listCount;
        key.listCount = 0;
    }
    listsOfKey_.resize(alternatives_.size());
    for (std::size_t i = 0; i < alternatives_.size(); ++i) {
        auto& key = keys_[keyOfAlternative_[i]];
        listsOfKey_[key.firstList + key.listCount++] = alternatives_[i].list;
    }
}

std::uint32_t Pattern::findKey(std::uint64_t hash, std::string_view text) const {
    for (auto slot = hash & tableMask_; table_[slot] != 0; slot = (slot + 1) & tableMask_) {
        const auto& key = keys_[table_[slot] - 1];
        if (key.hash == hash && std::string_view(text_.data() + key.start, key.size) == text) {
            return table_[slot] - 1;
        }
    }
    return noKey;
}

std::string_view Pattern::literal(std::size_t part) const {
    return {text_.data() + parts_[part].textStart, parts_[part].textSize};
}

bool Pattern::matches(std::string_view address) const {
    if (!canMatch_) {
        return false;
    }
    std::size_t part = 0;
    for (std::size_t start = 0;; ++part) {
        const auto slash = std::min(address.find('/', start), address.size());
        if (part >= partCount_ || !matchesPart(part, address.substr(start, slash - start))) {
            return false;
        }
        if (slash == address.size()) {
            return part + 1 == partCount_;
        }
        start = slash + 1;
    }
}

bool Pattern::matchesPart(std::size_t index, std::string_view addressPart) const {
    const Part& part = parts_[index];
    switch (part.kind) {
        case PartKind::literal:
            return addressPart == literal(index);
        case PartKind::any:
            return true;
        case PartKind::general:
            break;
    }
    if (addressPart.size() < part.minLength || addressPart.size() > part.maxLength) {
        return false;
    }
    return matchGeneral(part, addressPart);
}

// The positions of the address part reachable after each element, element
// by element: no choice is ever taken back, so nothing backtracks.
bool Pattern::matchGeneral(const Part& part, std::string_view address) const {
    const std::size_t n = address.size();
    const std::size_t words = n / 64 + 1;
    if (reached_.size() < words) {
        reached_.resize(words);
        next_.resize(words);
    }
    Positions reached{reached_.data(), words};
    Positions next{next_.data(), words};
    reached.clear();
    reached.set(0);
    const auto* element = elements_.data() + part.firstElement;
    for (const auto* last = element + part.elementCount; element != last; ++element) {
        next.clear();
        switch (element->kind) {
            case ElementKind::byte:
                reached.forEach([&](std::size_t i) {
                    if (i < n && static_cast<std::uint8_t>(address[i]) == element->byte) {
                        next.set(i + 1);
                    }
                });
                break;
            case ElementKind::anyByte:
                reached.forEach([&](std::size_t i) {
                    if (i < n) {
                        next.set(i + 1);
                    }
                });
                break;
            case ElementKind::byteClass: {
                const auto& members = classes_[element->index];
                reached.forEach([&](std::size_t i) {
                    if (i < n) {
                        const auto byte = static_cast<unsigned char>(address[i]);
                        if (((members[byte / 64] >> (byte % 64)) & 1) != 0) {
                            next.set(i + 1);
                        }
                    }
                });
                break;
            }
            case ElementKind::star:
                next.fillFromFirstOf(reached, n);
                break;
            case ElementKind::strings:
                reached.forEach([&](std::size_t i) {
                    std::uint64_t hash = hashStart;
                    const std::size_t most = std::min<std::size_t>(n - i, element->longest);
                    for (std::size_t size = 1; size <= most; ++size) {
                        hash = hashStep(hash, address[i + size - 1]);
                        const auto key = findKey(hash, address.substr(i, size));
                        if (key == noKey) {
                            continue;
                        }
                        const auto* lists = listsOfKey_.data() + keys_[key].firstList;
                        if (std::binary_search(lists, lists + keys_[key].listCount, element->index)) {
                            next.set(i + size);
                        }
                    }
                });
                break;
            case ElementKind::optionalStrings: {
                // The first list of the run that each position can still
                // use: a list may be skipped, so reaching a position earlier
                // in the run is always as good as reaching it later.
                constexpr auto unreached = std::numeric_limits<std::uint32_t>::max();
                if (firstList_.size() < n + 1) {
                    firstList_.resize(n + 1);
                }
                std::fill(firstList_.begin(), firstList_.begin() + static_cast<std::ptrdiff_t>(n + 1),
                          unreached);
                reached.forEach([&](std::size_t i) { firstList_[i] = element->index; });
                for (std::size_t i = 0; i <= n; ++i) {
                    const auto first = firstList_[i];
                    if (first == unreached) {
                        continue;
                    }
                    next.set(i);
                    std::uint64_t hash = hashStart;
                    const std::size_t most = std::min<std::size_t>(n - i, element->longest);
                    for (std::size_t size = 1; size <= most; ++size) {
                        hash = hashStep(hash, address[i + size - 1]);
                        const auto key = findKey(hash, address.substr(i, size));
                        if (key == noKey) {
                            continue;
                        }
                        const auto* lists = listsOfKey_.data() + keys_[key].firstList;
                        const auto* end = lists + keys_[key].listCount;
                        const auto* use = std::lower_bound(lists, end, first);
                        if (use != end && *use < element->end) {
                            firstList_[i + size] = std::min(firstList_[i + size], *use + 1);
                        }
                    }
                }
                break;
            }
        }
        std::swap(reached, next);
        if (reached.empty()) {
            return false;
        }
    }
    return reached.has(n);
}

}  // namespace osc::net
