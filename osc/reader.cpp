#include "osc/reader.h"

#include <bit>
#include <cstring>

namespace osc {
namespace {

constexpr std::string_view bundleHeader{"#bundle\0", 8};
constexpr std::size_t bundlePreamble = 16;  // the header and the time tag

std::uint32_t uint32At(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
           std::uint32_t{at[3]};
}

std::uint64_t uint64At(const std::uint8_t* at) {
    return (std::uint64_t{uint32At(at)} << 32) | uint32At(at + 4);
}

std::size_t paddedStringSize(std::size_t textLength) {
    return (textLength & ~std::size_t{3}) + 4;
}

std::size_t paddedBlobDataSize(std::size_t dataLength) {
    return (dataLength + 3) & ~std::size_t{3};
}

bool startsBundle(const std::uint8_t* at, std::size_t available) {
    return available >= bundleHeader.size() && std::memcmp(at, bundleHeader.data(), bundleHeader.size()) == 0;
}

// The size of the atom that `tag` calls for at `data`, in a checked packet.
std::size_t atomSize(char tag, const std::uint8_t* data) {
    switch (tag) {
        case 'i':
        case 'f':
        case 'c':
        case 'r':
        case 'm':
            return 4;
        case 'h':
        case 'd':
        case 't':
            return 8;
        case 's':
        case 'S':
            return paddedStringSize(std::strlen(reinterpret_cast<const char*>(data)));
        case 'b':
            return 4 + paddedBlobDataSize(uint32At(data));
        default:
            return 0;
    }
}

std::string_view textAt(const std::uint8_t* at) {
    return {reinterpret_cast<const char*>(at)};
}

MessageView messageAt(const std::uint8_t* at) {
    const auto address = textAt(at);
    const auto* tagString = at + paddedStringSize(address.size());
    const auto tags = textAt(tagString).substr(1);
    return {address, tags, tagString + paddedStringSize(tags.size() + 1)};
}

PacketView packetAt(const std::uint8_t* at, std::size_t size) {
    if (startsBundle(at, size)) {
        return BundleView{OSCTimeTag{uint64At(at + 8)}, {at + bundlePreamble, size - bundlePreamble}};
    }
    return messageAt(at);
}

// The checks of readPacket over one packet, every offset counted from the
// front of the outermost packet.
class Checker {
  public:
    Checker(std::span<const std::uint8_t> bytes, ReadLimits limits) : bytes_(bytes), limits_(limits) {}

    // The element or packet in [begin, end) at `depth` enclosing bundles.
    Result<std::size_t> packet(std::size_t begin, std::size_t end, std::size_t depth) const {
        if (startsBundle(bytes_.data() + begin, end - begin)) {
            return bundle(begin, end, depth + 1);
        }
        return message(begin, end);
    }

  private:
    Result<std::size_t> bundle(std::size_t begin, std::size_t end, std::size_t depth) const {
        if (depth > limits_.maxBundleDepth) {
            return Error{ErrorCode::nestingTooDeep, begin};
        }
        if (end - begin < bundlePreamble) {
            return Error{ErrorCode::truncated, begin + bundleHeader.size()};
        }
        std::size_t at = begin + bundlePreamble;
        while (at != end) {
            if (end - at < 4) {
                return Error{ErrorCode::truncated, at};
            }
            const std::size_t size = uint32At(bytes_.data() + at);
            if (size % 4 != 0) {
                return Error{ErrorCode::elementSizeNotMultipleOf4, at};
            }
            if (size > end - at - 4) {
                return Error{ErrorCode::elementSizePastEnd, at};
            }
            const auto element = packet(at + 4, at + 4 + size, depth);
            if (!element) {
                return element;
            }
            at += 4 + size;
        }
        return end;
    }

    Result<std::size_t> message(std::size_t begin, std::size_t end) const {
        const auto afterAddress = string(begin, end);
        if (!afterAddress) {
            return afterAddress;
        }
        std::size_t at = afterAddress.value();
        if (at == end || bytes_[at] != ',') {
            return Error{ErrorCode::missingTypeTags, at};
        }
        const auto afterTags = string(at, end);
        if (!afterTags) {
            return afterTags;
        }
        const auto tagsBegin = at + 1;
        const auto tagsEnd =
            tagsBegin + std::strlen(reinterpret_cast<const char*>(bytes_.data() + tagsBegin));
        at = afterTags.value();
        std::size_t openArrays = 0;
        std::size_t outermostOpen = 0;
        for (std::size_t tag = tagsBegin; tag != tagsEnd; ++tag) {
            const auto letter = static_cast<char>(bytes_[tag]);
            if (letter == '[') {
                if (openArrays++ == 0) {
                    outermostOpen = tag;
                }
                continue;
            }
            if (letter == ']') {
                if (openArrays == 0) {
                    return Error{ErrorCode::unbalancedArray, tag};
                }
                --openArrays;
                continue;
            }
            const auto afterAtom = atom(letter, tag, at, end);
            if (!afterAtom) {
                return afterAtom;
            }
            at = afterAtom.value();
        }
        if (openArrays != 0) {
            return Error{ErrorCode::unbalancedArray, outermostOpen};
        }
        if (at != end) {
            return Error{ErrorCode::trailingBytes, at};
        }
        return end;
    }

    // The data of one tag (found at `tag`) starting at `at`.
    Result<std::size_t> atom(char letter, std::size_t tag, std::size_t at, std::size_t end) const {
        switch (letter) {
            case 'i':
            case 'f':
            case 'c':
            case 'r':
            case 'm':
                return fixed(at, end, 4);
            case 'h':
            case 'd':
            case 't':
                return fixed(at, end, 8);
            case 's':
            case 'S':
                return string(at, end);
            case 'b':
                return blob(at, end);
            case 'T':
            case 'F':
            case 'N':
            case 'I':
                return at;
            default:
                return Error{ErrorCode::unknownTag, tag};
        }
    }

    static Result<std::size_t> fixed(std::size_t at, std::size_t end, std::size_t size) {
        if (end - at < size) {
            return Error{ErrorCode::truncated, at};
        }
        return at + size;
    }

    Result<std::size_t> string(std::size_t at, std::size_t end) const {
        if (at == end) {
            return Error{ErrorCode::truncated, at};
        }
        const auto* text = bytes_.data() + at;
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(text, 0, end - at));
        if (zero == nullptr) {
            return Error{ErrorCode::unterminatedString, at};
        }
        const auto length = static_cast<std::size_t>(zero - text);
        const auto size = paddedStringSize(length);
        if (size > end - at) {
            return Error{ErrorCode::truncated, at};
        }
        return padding(at + length + 1, at + size);
    }

    Result<std::size_t> blob(std::size_t at, std::size_t end) const {
        if (end - at < 4) {
            return Error{ErrorCode::truncated, at};
        }
        const std::size_t length = uint32At(bytes_.data() + at);
        if (length > end - at - 4) {
            return Error{ErrorCode::sizePastEnd, at};
        }
        const auto dataSize = paddedBlobDataSize(length);
        if (dataSize > end - at - 4) {
            return Error{ErrorCode::truncated, at};
        }
        return padding(at + 4 + length, at + 4 + dataSize);
    }

    // Padding bytes in [at, end) must be zero; gives `end`.
    Result<std::size_t> padding(std::size_t at, std::size_t end) const {
        for (; at != end; ++at) {
            if (bytes_[at] != 0) {
                return Error{ErrorCode::nonZeroPadding, at};
            }
        }
        return end;
    }

    std::span<const std::uint8_t> bytes_;
    ReadLimits limits_;
};

}  // namespace

Argument ArgumentIterator::operator*() const noexcept {
    const char tag = *tag_;
    switch (tag) {
        case 'i':
        case 'c':
            return {tag, static_cast<std::int32_t>(uint32At(data_))};
        case 'h':
            return {tag, static_cast<std::int64_t>(uint64At(data_))};
        case 'f':
            return {tag, std::bit_cast<float>(uint32At(data_))};
        case 'd':
            return {tag, std::bit_cast<double>(uint64At(data_))};
        case 't':
            return {tag, OSCTimeTag{uint64At(data_)}};
        case 's':
        case 'S':
            return {tag, textAt(data_)};
        case 'b':
            return {tag, std::span<const std::uint8_t>{data_ + 4, uint32At(data_)}};
        case 'r':
            return {tag, OSCColor{data_[0], data_[1], data_[2], data_[3]}};
        case 'm':
            return {tag, OSCMidiMessage{data_[0], data_[1], data_[2], data_[3]}};
        case 'T':
            return {tag, true};
        case 'F':
            return {tag, false};
        default:  // N, I, [ and ]
            return {tag, std::monostate{}};
    }
}

ArgumentIterator& ArgumentIterator::operator++() noexcept {
    data_ += atomSize(*tag_, data_);
    ++tag_;
    return *this;
}

PacketView ElementIterator::operator*() const noexcept {
    return packetAt(at_ + 4, uint32At(at_));
}

ElementIterator& ElementIterator::operator++() noexcept {
    at_ += 4 + uint32At(at_);
    return *this;
}

Result<PacketView> readPacket(std::span<const std::uint8_t> bytes, ReadLimits limits) noexcept {
    const auto checked = Checker(bytes, limits).packet(0, bytes.size(), 0);
    if (!checked) {
        return checked.error();
    }
    return packetAt(bytes.data(), bytes.size());
}

}  // namespace osc
