#include "osc/reader.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "osc/detail/checking.h"
#include "osc/detail/reading.h"
#include "osc/detail/wire.h"

namespace osc {
inline namespace v0_3 {
namespace {

using reading::AtomKind;
using reading::kindOf;
using reading::startsBundle;
using wire::loadUint32;
using wire::loadUint64;
using Byte = std::uint8_t;

// The one check of readPacket. Each step checks one part of the packet and
// gives where the next part starts, or the byte of the first fault and its
// code; the offsets of readPacket's contract are these bytes' distance from
// the packet's first byte. A message's steps are inlined into one pass over
// it; a bundle is checked by a function of its own, which calls itself for
// the bundles nested in it. Where a fault lies within a word or a tail is
// found out of line, where only a refused packet goes.
struct Step {
    const Byte* at = nullptr;  // past what was checked, or the faulty byte
    std::size_t length = 0;    // a text's length without its zero byte
    ErrorCode fault = ErrorCode::truncated;
    bool failed = false;  // a constant on each path, so that inlined steps drop the test
};

constexpr Step faultAt(const Byte* at, ErrorCode code) noexcept {
    return {at, 0, code, true};
}

// A fault found out of line: its byte and its code, two words returned in
// registers, where a step would be returned through memory.
struct Fault {
    const Byte* at;
    ErrorCode code;
};

[[gnu::always_inline]] inline Step stepOf(Fault fault) noexcept {
    return faultAt(fault.at, fault.code);
}

// A fault not located, for a quick pass whose refusals the whole check
// looks at again.
constexpr Step unlocated() noexcept {
    return faultAt(nullptr, ErrorCode::truncated);
}

// Whether `size` bytes from `at` end at most at `end`: compared as
// addresses, one instruction fewer than a count of the bytes left (the
// fader message's read in 227 instructions against 230, BENCHMARKS.md, "One
// check of the packet"). No address comes within 8 bytes of wrapping.
#if defined(VANTREL_PLAIN_FORMS)
constexpr bool compareAddresses = false;
#else
constexpr bool compareAddresses = true;
#endif

[[gnu::always_inline]] inline bool fits(const Byte* at, std::size_t size, const Byte* end) noexcept {
    if constexpr (compareAddresses) {
        return reinterpret_cast<std::uintptr_t>(at) + size <= reinterpret_cast<std::uintptr_t>(end);
    }
    return size <= static_cast<std::size_t>(end - at);
}

// The padding after a text's zero byte from `from` on holds a byte that is
// not zero within the same word: the first such byte.
[[gnu::cold, gnu::noinline]] Fault paddingFault(const Byte* from) noexcept {
    while (*from == 0) {
        ++from;
    }
    return {from, ErrorCode::nonZeroPadding};
}

// No whole word from `at` holds a zero byte, and `tail` is where the bytes
// too few for a word begin: a zero byte among them lacks its padding, and
// none at all leaves the text open.
[[gnu::cold, gnu::noinline]] Fault textFault(const Byte* at, const Byte* tail, const Byte* end) noexcept {
    if (at == end || std::memchr(tail, 0, static_cast<std::size_t>(end - tail)) != nullptr) {
        return {at, ErrorCode::truncated};
    }
    return {at, ErrorCode::unterminatedString};
}

// Texts are read sixteen bytes a step where sixteen are left and the
// machine compares sixteen at once (SSE2), else eight bytes a step where
// eight are left, then four bytes a step, the plain form's only step: the
// fader message's read in 227 instructions against 269, 229 without the
// sixteen-byte step; the two-message bundle's in 334 against 425 and 339
// (BENCHMARKS.md, "One check of the packet").
// readPacketPlain is the same check with the plain form.
#if defined(VANTREL_PLAIN_FORMS)
constexpr bool wideTextSteps = false;
#else
constexpr bool wideTextSteps = true;
#endif

// The OSC-string at `at`, which ends at most at `end`: the word with its
// first zero byte ends it, and the rest of that word is its padding, checked
// in the same word. Its words are looked at from `word` on, the caller
// having found no zero byte before it.
template <bool wideSteps, bool locate = true>
[[gnu::always_inline]] inline Step text(const Byte* at, const Byte* end, const Byte* word) noexcept {
#if defined(__SSE2__)
    if constexpr (wideSteps) {
        for (; end - word >= 16; word += 16) {
            const auto bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word));
            const auto zeros =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
            if (zeros != 0) {
                const auto zero = static_cast<std::size_t>(std::countr_zero(zeros));
                // The padding after the zero byte within its word: the
                // non-zero bytes from the zero byte on, at most the 3 after it.
                if (((~zeros >> zero) & (0xEU >> (zero & 3U))) != 0) {
                    return locate ? stepOf(paddingFault(word + zero + 1)) : unlocated();
                }
                return {word + (zero | 3U) + 1, static_cast<std::size_t>(word - at) + zero};
            }
        }
    }
#else
    if constexpr (wideSteps) {
        for (; end - word >= 8; word += 8) {
            const auto bytes = reading::firstByteLow64At(word);
            if (const auto zeros = reading::zeroBytes64(bytes); zeros != 0) {
                const auto zeroBit = static_cast<unsigned>(std::countr_zero(zeros)) & ~7U;
                const auto length = static_cast<std::size_t>(word - at) + zeroBit / 8;
                // A zero byte in the first four bytes ends the text there.
                const bool inFirstWord = static_cast<std::uint32_t>(zeros) != 0;
                const auto rest =
                    inFirstWord ? static_cast<std::uint32_t>(bytes) >> zeroBit : bytes >> zeroBit;
                if (rest != 0) {
                    return locate ? stepOf(paddingFault(word + zeroBit / 8 + 1)) : unlocated();
                }
                return {word + (inFirstWord ? 4 : 8), length};
            }
        }
    }
#endif
    for (; end - word >= 4; word += 4) {
        const auto bytes = reading::firstByteLowAt(word);
        if (const auto zeros = reading::zeroBytes(bytes); zeros != 0) {
            const auto zeroBit = static_cast<unsigned>(std::countr_zero(zeros)) & ~7U;
            if ((bytes >> zeroBit) != 0) {
                return locate ? stepOf(paddingFault(word + zeroBit / 8 + 1)) : unlocated();
            }
            return {word + 4, static_cast<std::size_t>(word - at) + zeroBit / 8};
        }
    }
    return locate ? stepOf(textFault(at, word, end)) : unlocated();
}

// A text among the arguments, most often short: its first word looked at
// before the wider steps, which go on from the second (the fader message's
// read in 227 instructions against 232, BENCHMARKS.md, "One check of the
// packet").
#if defined(VANTREL_PLAIN_FORMS)
constexpr bool argumentTextFirstWord = false;
#else
constexpr bool argumentTextFirstWord = true;
#endif

template <bool wideSteps, bool locate = true>
[[gnu::always_inline]] inline Step argumentText(const Byte* at, const Byte* end) noexcept {
    if constexpr (wideSteps && argumentTextFirstWord) {
        if (fits(at, 4, end)) {
            const auto bytes = reading::firstByteLowAt(at);
            if (const auto zeros = reading::zeroBytes(bytes); zeros != 0) {
                const auto zeroBit = static_cast<unsigned>(std::countr_zero(zeros)) & ~7U;
                if ((bytes >> zeroBit) != 0) {
                    return locate ? stepOf(paddingFault(at + zeroBit / 8 + 1)) : unlocated();
                }
                return {at + 4};  // an argument's text needs no length
            }
            return text<wideSteps, locate>(at, end, at + 4);
        }
    }
    return text<wideSteps, locate>(at, end, at);
}

// The blob at `at`: its size field, its data within `end`, and its padding.
[[gnu::always_inline]] inline Step blob(const Byte* at, const Byte* end) noexcept {
    const auto left = static_cast<std::size_t>(end - at);
    if (left < 4) {
        return faultAt(at, ErrorCode::truncated);
    }
    const std::size_t length = loadUint32(at);
    if (length > left - 4) {
        return faultAt(at, ErrorCode::sizePastEnd);
    }
    const std::size_t size = wire::blobSize(length);
    if (size > left) {
        return faultAt(at, ErrorCode::truncated);
    }
    for (const Byte* padding = at + 4 + length; padding != at + size; ++padding) {
        if (*padding != 0) {
            return faultAt(padding, ErrorCode::nonZeroPadding);
        }
    }
    return {at + size};
}

// The outermost "[" among the tags in [tag, tagsEnd) that is never
// closed, where one is: found again only for a refused packet, so that the
// check keeps no place for it.
[[gnu::cold, gnu::noinline]] Fault unclosedArray(const char* tag, const char* tagsEnd) noexcept {
    std::size_t open = 0;
    const char* outermost = nullptr;
    for (; tag != tagsEnd; ++tag) {
        if (*tag == '[' && open++ == 0) {
            outermost = tag;
        } else if (*tag == ']') {
            --open;
        }
    }
    return {reinterpret_cast<const Byte*>(outermost), ErrorCode::unbalancedArray};
}

const Byte* byteOf(const char* tag) noexcept {
    return reinterpret_cast<const Byte*>(tag);
}

// The data of the tags in [tag, tagsEnd), from `at` on: one pass over the
// tags, a table look-up each; gives the end of the last atom. Without
// `locate`, a quick pass for a caller that has the whole check look again
// at a message it refuses: a fault is not located (no call is made for
// it), and a bracket fails it as an unknown tag would.
template <bool wideSteps, bool locate = true>
[[gnu::always_inline]] inline Step arguments(const char* tag, const char* tagsEnd, const Byte* at,
                                             const Byte* end) noexcept {
    const char* const firstTag = tag;
    std::size_t openArrays = 0;
    for (; tag != tagsEnd; ++tag) {
        const auto kind = kindOf(*tag);
        if (kind <= 8) {
            if (!fits(at, kind, end)) {
                return faultAt(at, ErrorCode::truncated);
            }
            at += kind;
            continue;
        }
        Step atom;
        if (kind == AtomKind::stringAtom) {
            atom = argumentText<wideSteps, locate>(at, end);
        } else if (kind == AtomKind::blobAtom) {
            atom = blob(at, end);
        } else if (kind == AtomKind::arrayOpen && locate) {
            ++openArrays;
            continue;
        } else if (kind == AtomKind::arrayClose && locate) {
            if (openArrays == 0) {
                return faultAt(byteOf(tag), ErrorCode::unbalancedArray);
            }
            --openArrays;
            continue;
        } else {
            return faultAt(byteOf(tag), ErrorCode::unknownTag);
        }
        if (atom.failed) {
            return atom;
        }
        at = atom.at;
    }
    if (openArrays != 0) {
        return stepOf(unclosedArray(firstTag, tagsEnd));
    }
    return {at};
}

// Where a checked message's parts lie.
// The tags are kept as two ends, which the check's loop over them holds
// anyway, so that no length stays live beside them.
struct MessageParts {
    const char* firstTag = nullptr;  // after the ","
    const char* tagsEnd = nullptr;
    const Byte* data = nullptr;
};

// The parts of the message at `begin` whose head the mask found.
[[gnu::always_inline]] inline MessageParts partsOf(const Byte* begin,
                                                   const reading::MessageHead& head) noexcept {
    const auto* text = reinterpret_cast<const char*>(begin);
    return {text + head.tagString + 1, text + head.tagsEnd, begin + head.data};
}

// The rest of the message whose texts were found to keep every rule: the
// data its tags call for, and nothing after it.
template <bool wideSteps, bool locate = true>
[[gnu::always_inline]] inline Step messageData(const Byte* end, const MessageParts& parts) noexcept {
    const auto data = arguments<wideSteps, locate>(parts.firstTag, parts.tagsEnd, parts.data, end);
    if (data.failed) {
        return data;
    }
    if (data.at != end) {
        return faultAt(data.at, ErrorCode::trailingBytes);
    }
    return data;
}

// The message in [begin, end) whose texts are found by the word-at-a-time
// steps, which also find the first fault in them.
template <bool wideSteps>
[[gnu::always_inline]] inline Step steppedMessage(const Byte* begin, const Byte* end, ReadLimits limits,
                                                  MessageParts& parts) noexcept {
    const auto address = text<wideSteps>(begin, end, begin);
    if (address.failed) {
        return address;
    }
    if (limits.RequireSlashAddress && *begin != '/') {
        return faultAt(begin, ErrorCode::addressWithoutSlash);
    }
    const Byte* tagString = address.at;
    if (tagString == end || *tagString != ',') {
        return faultAt(tagString, ErrorCode::missingTypeTags);
    }
    const auto tags = text<wideSteps>(tagString, end, tagString);
    if (tags.failed) {
        return tags;
    }
    const auto* firstTag = reinterpret_cast<const char*>(tagString) + 1;
    parts = {firstTag, firstTag + (tags.length - 1), tags.at};
    return messageData<wideSteps>(end, parts);
}

// The message in [begin, end): its address, its type-tag string, the data
// its tags call for, and nothing after it. Its parts go to `parts`. Where
// both texts end within the head's mask and keep every rule there, they are
// taken from it; else, and on any fault in them, the word-at-a-time steps
// find them and the first fault, as if the mask had not been looked at.
template <bool wideSteps>
[[gnu::always_inline]] inline Step message(const Byte* begin, const Byte* end, ReadLimits limits,
                                           MessageParts& parts) noexcept {
    if constexpr (wideSteps && reading::useHeadMask) {
        const auto size = static_cast<std::size_t>(end - begin);
        if (size >= 16) {
            if (const auto found = reading::headAt(begin, size); found.found) {
                if (limits.RequireSlashAddress && *begin != '/') {
                    return faultAt(begin, ErrorCode::addressWithoutSlash);
                }
                parts = partsOf(begin, found.head);
                return messageData<wideSteps>(end, parts);
            }
        }
    }
    return steppedMessage<wideSteps>(begin, end, limits, parts);
}

// The bundle in [begin, end), the innermost of `depth` bundles: its time tag
// and its elements, each a size and that many bytes of a message or a bundle.
// Its fault comes back as two words in registers; the nested bundles' calls
// need no room for a step.
template <bool wideSteps>
Fault bundle(const Byte* begin, const Byte* end, std::size_t depth, ReadLimits limits) noexcept;

// The elements of a bundle from the one whose size field is at `at` on:
// each a size and that many bytes of a message or a bundle.
template <bool wideSteps>
[[gnu::always_inline]] inline Fault elementLoop(const Byte* at, const Byte* end, std::size_t depth,
                                                ReadLimits limits) noexcept {
    while (at != end) {
        const auto left = static_cast<std::size_t>(end - at);
        if (left < 4) {
            return {at, ErrorCode::truncated};
        }
        const std::size_t size = loadUint32(at);
        if (size % 4 != 0) {
            return {at, ErrorCode::elementSizeNotMultipleOf4};
        }
        if (size > left - 4) {
            return {at, ErrorCode::elementSizePastEnd};
        }
        const Byte* element = at + 4;
        at = element + size;
        if (startsBundle(element, size)) {
            if (const auto fault = bundle<wideSteps>(element, at, depth + 1, limits); fault.at != nullptr) {
                return fault;
            }
            continue;
        }
        MessageParts ignored;
        if (const auto checked = message<wideSteps>(element, at, limits, ignored); checked.failed) {
            return {checked.at, checked.fault};
        }
    }
    return {nullptr, ErrorCode::truncated};
}

template <bool wideSteps>
Fault bundle(const Byte* begin, const Byte* end, std::size_t depth, ReadLimits limits) noexcept {
    if (depth > limits.MaxBundleDepth) {
        return {begin, ErrorCode::nestingTooDeep};
    }
    if (end - begin < static_cast<std::ptrdiff_t>(wire::bundlePreambleSize)) {
        return {begin + wire::bundleHeader.size(), ErrorCode::truncated};
    }
    return elementLoop<wideSteps>(begin + wire::bundlePreambleSize, end, depth, limits);
}

// The elements of a top-level bundle from `at` on.
[[gnu::noinline]] bool elementsFrom(const Byte* at, const Byte* end, ReadLimits limits) noexcept {
    return elementLoop<wideTextSteps>(at, end, 1, limits).at == nullptr;
}

// Whether the top-level bundle in [begin, end) keeps every rule; not its
// fault, which readBundlePacket finds. While its elements are messages whose
// heads read as one mask and whose tags hold no array, a quick pass that
// calls nothing checks them, with its values in registers that no call
// may take; the loop above takes over at the first other element, or at
// one this pass refuses, and checks it again from its start (the
// two-message bundle read in 334 instructions, 358 through the loop above
// alone, BENCHMARKS.md, "One check of the packet").
#if defined(VANTREL_PLAIN_FORMS)
constexpr bool messagesLoopFirst = false;
#else
constexpr bool messagesLoopFirst = true;
#endif

bool keepsEveryRule(const Byte* begin, const Byte* end, ReadLimits limits) noexcept {
    if (limits.MaxBundleDepth < 1 || end - begin < static_cast<std::ptrdiff_t>(wire::bundlePreambleSize)) {
        return false;
    }
    const Byte* at = begin + wire::bundlePreambleSize;
    if constexpr (wideTextSteps && reading::useHeadMask && messagesLoopFirst) {
        while (at != end) {
            const auto left = static_cast<std::size_t>(end - at);
            const std::size_t size = left < 4 ? 0 : loadUint32(at);
            if (left < 4 || size % 4 != 0 || size > left - 4) {
                return false;
            }
            const Byte* element = at + 4;
            if (size < 16 || startsBundle(element, size)) {
                break;
            }
            const auto found = reading::headAt(element, size);
            if (!found.found) {
                break;
            }
            if (limits.RequireSlashAddress && *element != '/') {
                return false;
            }
            const Byte* next = element + size;
            if (messageData<wideTextSteps, false>(next, partsOf(element, found.head)).failed) {
                break;
            }
            at = next;
        }
    }
    return at == end || elementsFrom(at, end, limits);
}

Error errorAt(const Byte* at, ErrorCode code, const Byte* begin) noexcept {
    return Error{code, static_cast<std::size_t>(at - begin)};
}

// A packet that starts as a bundle, out of line: a message's path keeps no
// room or registers for it.
template <bool wideSteps>
Result<PacketView> checkedBundle(std::span<const Byte> bytes, ReadLimits limits) noexcept {
    const Byte* begin = bytes.data();
    const Byte* end = begin + bytes.size();
    if (const auto fault = bundle<wideSteps>(begin, end, 1, limits); fault.at != nullptr) {
        return errorAt(fault.at, fault.code, begin);
    }
    return PacketView{BundleView{TimeTag{loadUint64(begin + wire::bundleHeader.size())},
                                 {begin + wire::bundlePreambleSize, end}}};
}

// A packet that does not start as a bundle: inlined into readPacket.
template <bool wideSteps>
[[gnu::always_inline]] inline Result<PacketView> checkedMessage(std::span<const Byte> bytes,
                                                                ReadLimits limits) noexcept {
    const Byte* begin = bytes.data();
    const Byte* end = begin + bytes.size();
    MessageParts parts;
    const auto checked = message<wideSteps>(begin, end, limits, parts);
    if (checked.failed) {
        return errorAt(checked.at, checked.fault, begin);
    }
    return PacketView{MessageView(begin, reinterpret_cast<const Byte*>(parts.firstTag) - 1, parts.data)};
}

template <bool wideSteps>
Result<PacketView> checkedPacket(std::span<const Byte> bytes, ReadLimits limits) noexcept {
    if (startsBundle(bytes.data(), bytes.size())) {
        return checkedBundle<wideSteps>(bytes, limits);
    }
    return checkedMessage<wideSteps>(bytes, limits);
}

}  // namespace

namespace {

// The owning value of one argument as read.
Value owningValue(const ArgumentView& argument) {
    return std::visit(
        [&](const auto& held) -> Value {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::string_view>) {
                return {argument.Tag, std::string(held)};
            } else if constexpr (std::is_same_v<Held, std::span<const std::uint8_t>>) {
                return {argument.Tag, Bytes(held.begin(), held.end())};
            } else {
                return {argument.Tag, held};
            }
        },
        argument.Value);
}

}  // namespace

Message toMessage(const MessageView& message) {
    Message owned{std::string(message.address()), {}};
    owned.Args.reserve(message.typeTags().size());
    for (const auto& argument : message) {
        owned.Args.push_back(owningValue(argument));
    }
    return owned;
}

}  // namespace v0_3

bool reading::checkBundle(std::span<const std::uint8_t> bytes, ReadLimits limits) noexcept {
    const Byte* begin = bytes.data();
    return keepsEveryRule(begin, begin + bytes.size(), limits);
}

reading::CheckedMessage reading::checkMessage(std::span<const std::uint8_t> bytes,
                                              ReadLimits limits) noexcept {
    const Byte* begin = bytes.data();
    MessageParts parts;
    if (message<wideTextSteps>(begin, begin + bytes.size(), limits, parts).failed) {
        return {};
    }
    return {reinterpret_cast<const Byte*>(parts.firstTag) - 1, parts.data};
}

Result<PacketView> reading::readBundlePacket(std::span<const std::uint8_t> bytes,
                                             ReadLimits limits) noexcept {
    return checkedBundle<wideTextSteps>(bytes, limits);
}

Result<PacketView> reading::readMessagePacket(std::span<const std::uint8_t> bytes,
                                              ReadLimits limits) noexcept {
    return checkedMessage<wideTextSteps>(bytes, limits);
}

Result<PacketView> reading::readPacketPlain(std::span<const std::uint8_t> bytes, ReadLimits limits) noexcept {
    return checkedPacket<false>(bytes, limits);
}

}  // namespace osc
