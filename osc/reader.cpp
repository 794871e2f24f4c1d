#include "osc/reader.h"

#include <bit>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

#include "osc/detail/checking.h"
#include "osc/detail/reading.h"
#include "osc/detail/wire.h"

namespace osc {
inline namespace v0_3 {
namespace {

using wire::bundleHeader;
constexpr std::size_t bundlePreamble = wire::bundlePreambleSize;

using reading::AtomKind;
using reading::kindOf;
using reading::textAt;
using wire::loadUint32;
using wire::loadUint64;

constexpr std::size_t paddedStringSize(std::size_t textLength) noexcept {
    return wire::stringSize(textLength);
}

constexpr std::size_t paddedBlobDataSize(std::size_t dataLength) noexcept {
    return wire::blobSize(dataLength) - 4;
}

bool startsBundle(const std::uint8_t* at, std::size_t available) {
    return available >= bundleHeader.size() && std::memcmp(at, bundleHeader.data(), bundleHeader.size()) == 0;
}

MessageView messageAt(const std::uint8_t* at) {
    const auto address = textAt(at);
    const auto* tagString = at + paddedStringSize(address.size());
    const auto tags = textAt(tagString).substr(1);
    return {address, tags, tagString + paddedStringSize(tags.size() + 1)};
}

PacketView packetAt(const std::uint8_t* at, std::size_t size) {
    if (startsBundle(at, size)) {
        return BundleView{TimeTag{loadUint64(at + 8)}, {at + bundlePreamble, size - bundlePreamble}};
    }
    return messageAt(at);
}

// The checks of readPacket over one packet, every offset counted from the
// front of the outermost packet. Each check gives the offset just past what
// it checked, or `failed` with the fault kept in error_.
class Checker {
  public:
    static constexpr std::size_t failed = static_cast<std::size_t>(-1);

    Checker(std::span<const std::uint8_t> bytes, ReadLimits limits) : bytes_(bytes), limits_(limits) {}

    [[nodiscard]] Error error() const { return error_; }

    // The bundle in [begin, end), the innermost of `depth` bundles.
    std::size_t bundle(std::size_t begin, std::size_t end, std::size_t depth) {
        if (depth > limits_.MaxBundleDepth) {
            return fail(ErrorCode::nestingTooDeep, begin);
        }
        if (end - begin < bundlePreamble) {
            return fail(ErrorCode::truncated, begin + bundleHeader.size());
        }
        std::size_t at = begin + bundlePreamble;
        while (at != end) {
            if (end - at < 4) {
                return fail(ErrorCode::truncated, at);
            }
            const std::size_t size = loadUint32(bytes_.data() + at);
            if (size % 4 != 0) {
                return fail(ErrorCode::elementSizeNotMultipleOf4, at);
            }
            if (size > end - at - 4) {
                return fail(ErrorCode::elementSizePastEnd, at);
            }
            if (packet(at + 4, at + 4 + size, depth) == failed) {
                return failed;
            }
            at += 4 + size;
        }
        return end;
    }

    // The message in [begin, end), in three steps: its address and type-tag
    // string, the data its tags call for, and nothing after it. Its layout
    // goes to `view` when it is given.
    std::size_t message(std::size_t begin, std::size_t end, MessageView* view) {
        Header header;
        if (!readHeader(begin, end, header)) {
            return failed;
        }
        if (view != nullptr) {
            *view = MessageView(header.address, header.tags, bytes_.data() + header.data);
        }
        const std::size_t at = arguments(header, end);
        if (at == failed) {
            return failed;
        }
        if (at != end) {
            return fail(ErrorCode::trailingBytes, at);
        }
        return end;
    }

  private:
    // Where a message's parts lie: its address, its tags after the ",", the
    // offset of the "," and of its first data byte.
    struct Header {
        std::string_view address;
        std::string_view tags;
        std::size_t tagString = 0;
        std::size_t data = 0;
    };

    bool readHeader(std::size_t begin, std::size_t end, Header& header) {
        std::size_t addressLength = 0;
        const auto afterAddress = string(begin, end, addressLength);
        if (afterAddress == failed) {
            return false;
        }
        if (limits_.RequireSlashAddress && (addressLength == 0 || bytes_[begin] != '/')) {
            fail(ErrorCode::addressWithoutSlash, begin);
            return false;
        }
        if (afterAddress == end || bytes_[afterAddress] != ',') {
            fail(ErrorCode::missingTypeTags, afterAddress);
            return false;
        }
        std::size_t tagsLength = 0;
        const std::size_t data = string(afterAddress, end, tagsLength);
        if (data == failed) {
            return false;
        }
        const auto* text = reinterpret_cast<const char*>(bytes_.data());
        header = {
            {text + begin, addressLength}, {text + afterAddress + 1, tagsLength - 1}, afterAddress, data};
        return true;
    }

    // The data of every argument of `header`, in one pass over its tags;
    // gives the offset just past the last.
    std::size_t arguments(const Header& header, std::size_t end) {
        std::size_t at = header.data;
        std::size_t openArrays = 0;
        std::size_t outermostOpen = 0;
        for (std::size_t index = 0; index < header.tags.size(); ++index) {
            const auto kind = kindOf(header.tags[index]);
            if (kind <= 8) {
                if (end - at < kind) {
                    return fail(ErrorCode::truncated, at);
                }
                at += kind;
                continue;
            }
            const auto tagOffset = header.tagString + 1 + index;
            std::size_t ignored = 0;
            switch (kind) {
                case AtomKind::stringAtom:
                    at = string(at, end, ignored);
                    break;
                case AtomKind::blobAtom:
                    at = blob(at, end);
                    break;
                case AtomKind::arrayOpen:
                    if (openArrays++ == 0) {
                        outermostOpen = tagOffset;
                    }
                    break;
                case AtomKind::arrayClose:
                    if (openArrays == 0) {
                        return fail(ErrorCode::unbalancedArray, tagOffset);
                    }
                    --openArrays;
                    break;
                default:
                    return fail(ErrorCode::unknownTag, tagOffset);
            }
            if (at == failed) {
                return failed;
            }
        }
        if (openArrays != 0) {
            return fail(ErrorCode::unbalancedArray, outermostOpen);
        }
        return at;
    }

    std::size_t fail(ErrorCode code, std::size_t offset) {
        error_ = Error{code, offset};
        return failed;
    }

    // The element in [begin, end) of a bundle inside `depth` bundles.
    std::size_t packet(std::size_t begin, std::size_t end, std::size_t depth) {
        if (startsBundle(bytes_.data() + begin, end - begin)) {
            return bundle(begin, end, depth + 1);
        }
        return message(begin, end, nullptr);
    }

    // An OSC-string at `at`; its length without the zero byte goes to `length`.
    // It is read a word at a time: the word with the first zero byte ends it,
    // and the rest of that word is its padding, checked in the same word.
    std::size_t string(std::size_t at, std::size_t end, std::size_t& length) {
        if (at == end) {
            return fail(ErrorCode::truncated, at);
        }
        std::size_t word = at;
        for (; end - word >= 4; word += 4) {
            const auto bytes = reading::firstByteLowAt(bytes_.data() + word);
            if (const auto zeros = reading::zeroBytes(bytes); zeros != 0) {
                const auto zero = reading::firstZeroByte(zeros);
                length = word + zero - at;
                // The zero byte and every byte after it in the word are zero.
                if ((bytes >> (8 * zero)) == 0) {
                    return word + 4;
                }
                return padding(word + zero + 1, word + 4);
            }
        }
        // No zero byte in the whole words: one in the bytes left over lacks
        // its padding, and none at all leaves the text open.
        const auto tail = at + (end - at) / 4 * 4;
        const bool zeroInTail = std::memchr(bytes_.data() + tail, 0, end - tail) != nullptr;
        return fail(zeroInTail ? ErrorCode::truncated : ErrorCode::unterminatedString, at);
    }

    std::size_t blob(std::size_t at, std::size_t end) {
        if (end - at < 4) {
            return fail(ErrorCode::truncated, at);
        }
        const std::size_t length = loadUint32(bytes_.data() + at);
        if (length > end - at - 4) {
            return fail(ErrorCode::sizePastEnd, at);
        }
        const auto dataSize = paddedBlobDataSize(length);
        if (dataSize > end - at - 4) {
            return fail(ErrorCode::truncated, at);
        }
        return padding(at + 4 + length, at + 4 + dataSize);
    }

    // Padding bytes in [at, end) must be zero; gives `end`.
    std::size_t padding(std::size_t at, std::size_t end) {
        for (; at != end; ++at) {
            if (bytes_[at] != 0) {
                return fail(ErrorCode::nonZeroPadding, at);
            }
        }
        return end;
    }

    std::span<const std::uint8_t> bytes_;
    ReadLimits limits_;
    Error error_{ErrorCode::truncated, 0};
};

// The quick check of a message packet: the same rules as Checker, for the
// messages of fixed-size atoms, texts and blobs, with no error kept, in one
// pass over the tags. It gives the message's layout when the packet is
// well-formed, and a layout of data 0 when it is not or holds a tag it leaves
// to Checker (brackets); Checker then decides, and names the fault. Texts are
// read eight bytes a step. Offsets may run past `end` between checks; no
// byte is read outside [0, end).
class QuickChecker {
  public:
    explicit QuickChecker(std::span<const std::uint8_t> bytes) : bytes_(bytes.data()), end_(bytes.size()) {}

    // Where a well-formed message's parts lie; `data` is 0 for any other.
    struct Layout {
        std::size_t addressLength = 0;
        std::size_t tagString = 0;
        std::size_t tagsLength = 0;  // after the ","
        std::size_t data = 0;
    };

    [[gnu::always_inline]] Layout message(bool requireSlash) const noexcept {
        const auto address = string(0);
        // No text (end 0), or no type tags after it; "#bundle" is a bundle's.
        if (address.end - 1 >= end_ - 1 || bytes_[address.end] != ',' || (requireSlash && bytes_[0] != '/') ||
            (address.end == 8 && startsBundle(bytes_, end_))) {
            return {};
        }
        const auto tagString = string(address.end);
        if (tagString.end == 0) {
            return {};
        }
        const auto* text = reinterpret_cast<const char*>(bytes_);
        const std::string_view tags(text + address.end + 1, tagString.length - 1);
        std::size_t at = tagString.end;
        for (const char tag : tags) {
            const auto kind = kindOf(tag);
            if (kind <= 8) {
                at += kind;  // held to `end_` below, before any read
                continue;
            }
            if (at > end_) {
                return {};
            }
            if (kind == AtomKind::stringAtom) {
                at = string(at).end;
            } else if (kind == AtomKind::blobAtom) {
                at = blob(at);
            } else {
                return {};
            }
            if (at == 0) {
                return {};
            }
        }
        if (at != end_) {
            return {};
        }
        return {address.length, address.end, tags.size(), tagString.end};
    }

  private:
    // A text's end, its padding included, and its length.
    struct Text {
        std::size_t end = 0;
        std::size_t length = 0;
    };

    // The well-formed OSC-string at `at`, ending at most at end_; its end
    // is 0 when there is none.
    [[gnu::always_inline]] Text string(std::size_t at) const noexcept {
        const std::size_t begin = at;
        for (; end_ - at >= 8; at += 8) {
            const auto bytes = reading::firstByteLow64At(bytes_ + at);
            if (const auto zeros = reading::zeroBytes64(bytes); zeros != 0) {
                const auto zeroBit = static_cast<unsigned>(std::countr_zero(zeros)) & ~7U;
                const std::size_t length = at + zeroBit / 8 - begin;
                // The zero byte and the rest of its word are zero; a zero
                // in the first word ends the text there.
                if (static_cast<std::uint32_t>(zeros) != 0) {
                    return {(static_cast<std::uint32_t>(bytes) >> zeroBit) == 0 ? at + 4 : 0, length};
                }
                return {(bytes >> zeroBit) == 0 ? at + 8 : 0, length};
            }
        }
        if (end_ - at >= 4) {
            const auto bytes = reading::firstByteLowAt(bytes_ + at);
            if (const auto zeros = reading::zeroBytes(bytes); zeros != 0) {
                const auto zeroBit = static_cast<unsigned>(std::countr_zero(zeros)) & ~7U;
                return {(bytes >> zeroBit) == 0 ? at + 4 : 0, at + zeroBit / 8 - begin};
            }
        }
        return {};
    }

    // The end of the well-formed blob at `at` (at most end_); 0 when there
    // is none.
    [[gnu::always_inline]] std::size_t blob(std::size_t at) const noexcept {
        if (end_ - at < 4) {
            return 0;
        }
        const std::size_t length = loadUint32(bytes_ + at);
        if (length > end_ - at - 4) {
            return 0;
        }
        const std::size_t size = wire::blobSize(length);
        if (size > end_ - at) {
            return 0;
        }
        // The padding ends the blob's last word.
        const std::size_t padding = size - 4 - length;
        if (padding != 0 && (reading::firstByteLowAt(bytes_ + at + size - 4) >> (32 - 8 * padding)) != 0) {
            return 0;
        }
        return at + size;
    }

    const std::uint8_t* bytes_;
    std::size_t end_;
};

// Every check of Checker inlined into the one call: with the quick check
// off, the fader message's read in 362 instructions against 410 for the
// calls of the plain form (BENCHMARKS.md).
#if defined(VANTREL_PLAIN_FORMS)
#define VANTREL_OSC_FLATTENED
#else
#define VANTREL_OSC_FLATTENED [[gnu::flatten]]
#endif

// The checks of readPacket, plain: Checker alone. Kept out of readPacket, so
// that the quick check's path saves no registers for it.
[[gnu::noinline]] VANTREL_OSC_FLATTENED Result<PacketView> checkedPacket(std::span<const std::uint8_t> bytes,
                                                                         ReadLimits limits) noexcept {
    Checker checker(bytes, limits);
    if (startsBundle(bytes.data(), bytes.size())) {
        if (checker.bundle(0, bytes.size(), 1) == Checker::failed) {
            return checker.error();
        }
        return packetAt(bytes.data(), bytes.size());
    }
    // A message, the common case, keeps the layout found by the check.
    MessageView message({}, {}, nullptr);
    if (checker.message(0, bytes.size(), &message) == Checker::failed) {
        return checker.error();
    }
    return PacketView{message};
}

}  // namespace

PacketView ElementIterator::operator*() const noexcept {
    return packetAt(at_ + 4, loadUint32(at_));
}

bool ElementIterator::isBundle() const noexcept {
    return startsBundle(at_ + 4, loadUint32(at_));
}

ElementIterator& ElementIterator::operator++() noexcept {
    at_ += 4 + loadUint32(at_);
    return *this;
}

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

// A message packet goes through QuickChecker first: the fader message's read
// in 286 instructions against 362 by Checker alone (BENCHMARKS.md). Its
// plain form, reading::readPacketPlain, is Checker alone; Checker also
// decides every packet that QuickChecker does not accept, so a refused
// packet is looked at twice and its fault is always Checker's.
#if defined(VANTREL_PLAIN_FORMS)
constexpr bool useQuickChecker = false;
#else
constexpr bool useQuickChecker = true;
#endif

Result<PacketView> readPacket(std::span<const std::uint8_t> bytes, ReadLimits limits) noexcept {
    if (useQuickChecker) {
        if (const auto layout = QuickChecker(bytes).message(limits.RequireSlashAddress); layout.data != 0) {
            const auto* text = reinterpret_cast<const char*>(bytes.data());
            return PacketView{MessageView({text, layout.addressLength},
                                          {text + layout.tagString + 1, layout.tagsLength},
                                          bytes.data() + layout.data)};
        }
    }
    return checkedPacket(bytes, limits);
}

}  // namespace v0_3

Result<PacketView> reading::readPacketPlain(std::span<const std::uint8_t> bytes, ReadLimits limits) noexcept {
    return checkedPacket(bytes, limits);
}

}  // namespace osc
