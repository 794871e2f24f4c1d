#include "osc/writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <variant>

#include "osc/detail/wire.h"

namespace osc {
inline namespace v0_3 {

namespace {

// What is left of a buffer from `at` to `end`.
std::size_t roomBetween(const std::uint8_t* at, const std::uint8_t* end) {
    return static_cast<std::size_t>(end - at);
}

// `a + b`, or SIZE_MAX where the sum would wrap: a size needed that no
// buffer can have.
std::size_t saturatingSum(std::size_t a, std::size_t b) {
    return b > SIZE_MAX - a ? SIZE_MAX : a + b;
}

}  // namespace

void PacketWriter::reset() noexcept {
    at_ = begin_;
    tag_ = tagLast_ = tags_ = element_ = firstOpen_ = bundle_ = nullptr;
    openArrays_ = 0;
    depth_ = 0;
    begun_ = false;
    error_.reset();
}

PacketWriter& PacketWriter::fail(ErrorCode code, std::size_t offset, std::size_t needed) noexcept {
    if (!error_) {
        error_ = Error{code, offset, needed};
    }
    tags_ = tag_ = tagLast_ = nullptr;
    // So that no open takes the inline way before close(): that way starts
    // afresh at the top and takes a bundle's depth for no fault.
    begun_ = true;
    depth_ = 0;
    return *this;
}

// A new element: at the front of the buffer for a packet's first, after a
// size field in an open bundle. False after a fault, inside a message, or
// for a second element at the top of the packet.
bool PacketWriter::beginElement() noexcept {
    if (error_) {
        return false;
    }
    if (tags_ != nullptr || (depth_ == 0 && begun_)) {
        fail(ErrorCode::outOfOrder, nextDataOffset());
        return false;
    }
    if (depth_ == 0) {
        begun_ = true;
        at_ = begin_;
        return true;
    }
    if (roomBetween(at_, end_) < 4) {
        fail(ErrorCode::bufferTooSmall, offsetOf(at_), offsetOf(at_) + 4);
        return false;
    }
    at_ += 4;
    return true;
}

PacketWriter& PacketWriter::openBundle(TimeTag time) noexcept {
    if (!error_ && tags_ == nullptr && depth_ == maxBundleDepth) {
        return fail(ErrorCode::nestingTooDeep, offsetOf(at_));
    }
    if (!beginElement()) {
        return *this;
    }
    std::uint8_t* const sizeField = depth_ > 0 ? at_ - 4 : nullptr;
    if (roomBetween(at_, end_) < wire::bundlePreambleSize) {
        return fail(ErrorCode::bufferTooSmall, offsetOf(at_), offsetOf(at_) + wire::bundlePreambleSize);
    }
    if (sizeField != nullptr) {
        // Until the bundle closes, its size field holds where the enclosing
        // bundle's is (offset + 1, or 0 for the packet's own bundle), so
        // that the open bundles need no list of their own.
        if (offsetOf(sizeField) >= UINT32_MAX) {
            return fail(ErrorCode::packetTooLarge, offsetOf(sizeField));
        }
        wire::putUint32(sizeField,
                        bundle_ == nullptr ? 0 : static_cast<std::uint32_t>(offsetOf(bundle_) + 1));
    }
    at_ = wire::putBytes(at_, wire::bytesOf(wire::bundleHeader));
    at_ = wire::putUint64(at_, time.Ntp);
    bundle_ = sizeField;
    ++depth_;
    return *this;
}

PacketWriter& PacketWriter::closeBundle() noexcept {
    if (error_) {
        return *this;
    }
    if (tags_ != nullptr || depth_ == 0) {
        return fail(ErrorCode::outOfOrder, nextDataOffset());
    }
    --depth_;
    std::uint8_t* const sizeField = bundle_;
    if (sizeField == nullptr) {
        return *this;
    }
    const std::uint32_t enclosing = wire::loadUint32(sizeField);
    bundle_ = enclosing == 0 ? nullptr : begin_ + (enclosing - 1);
    return closeElement(sizeField);
}

PacketWriter& PacketWriter::openMessage(std::string_view address, std::size_t expectedArguments) noexcept {
    if (!beginElement()) {
        return *this;
    }
    std::uint8_t* const sizeField = depth_ > 0 ? at_ - 4 : nullptr;
    const std::size_t room = roomBetween(at_, end_);
    // Counted so that no sum can wrap: each part is checked against what is
    // left after the parts before it. The tags get the room asked for where
    // it fits, else what there is; one word at least.
    const std::size_t addressSize = address.size() < room ? wire::stringSize(address.size()) : SIZE_MAX;
    if (addressSize > room || room - addressSize < 4) {
        return fail(ErrorCode::bufferTooSmall, offsetOf(at_),
                    offsetOf(at_) + wire::stringSize(address.size()) + 4);
    }
    const std::size_t left = (room - addressSize) & ~std::size_t{3};
    const std::size_t tagRoom =
        expectedArguments < left ? std::min(wire::stringSize(1 + expectedArguments), left) : left;
    tags_ = putText(at_, address);
    std::memset(tags_, 0, tagRoom);
    tags_[0] = ',';
    tag_ = tags_ + 1;
    tagLast_ = tags_ + tagRoom - 1;
    at_ = tags_ + tagRoom;
    element_ = sizeField;
    openArrays_ = 0;
    firstOpen_ = nullptr;
    return *this;
}

// More room for the type tags: the data written so far moves up by as much
// again as the tags had (or what the buffer has left, one word at least).
bool PacketWriter::growTags() noexcept {
    std::uint8_t* const data = tagLast_ + 1;
    const std::size_t grow = std::min(roomBetween(tags_, data), roomBetween(at_, end_) & ~std::size_t{3});
    if (grow == 0) {
        return false;
    }
    std::memmove(data + grow, data, roomBetween(data, at_));
    std::memset(data, 0, grow);
    tagLast_ += grow;
    at_ += grow;
    return true;
}

// The tags' room down to what their letters and one more need; the data
// written so far moves down with it.
void PacketWriter::shrinkTags() noexcept {
    std::uint8_t* const data = tagLast_ + 1;
    std::uint8_t* const to = tags_ + wire::stringSize(roomBetween(tags_, tag_) + 1);
    if (to != data) {
        std::memmove(to, data, roomBetween(data, at_));
        at_ -= roomBetween(to, data);
        tagLast_ = to - 1;
    }
}

std::uint8_t* PacketWriter::claimSlowly(char letter, std::size_t atomSize) noexcept {
    if (error_) {
        return nullptr;
    }
    if (tags_ == nullptr) {
        fail(ErrorCode::outOfOrder, offsetOf(at_));
        return nullptr;
    }
    if (tag_ == tagLast_ && !growTags()) {
        // The tags need one more word, which the buffer does not have.
        fail(ErrorCode::bufferTooSmall, offsetOf(tagLast_ + 1), saturatingSum(nextDataOffset(), atomSize));
        return nullptr;
    }
    if (atomSize > roomBetween(at_, end_)) {
        // The tags' room that no letter took yet may be what is missing.
        shrinkTags();
        if (atomSize > roomBetween(at_, end_)) {
            const std::size_t offset = nextDataOffset();
            fail(ErrorCode::bufferTooSmall, offset, saturatingSum(offset, atomSize));
            return nullptr;
        }
    }
    *tag_++ = static_cast<std::uint8_t>(letter);
    auto* const out = at_;
    at_ += atomSize;
    return out;
}

std::size_t PacketWriter::nextDataOffset() const noexcept {
    if (tags_ == nullptr) {
        return offsetOf(at_);
    }
    const std::size_t tags = wire::stringSize(roomBetween(tags_, tag_) + 1);
    return offsetOf(tags_) + tags + roomBetween(tagLast_ + 1, at_);
}

PacketWriter& PacketWriter::failBlobTooLarge() noexcept {
    return fail(ErrorCode::blobTooLarge, nextDataOffset());
}

PacketWriter& PacketWriter::openArray() noexcept {
    if (claim('[', 0) != nullptr && openArrays_++ == 0) {
        firstOpen_ = tag_ - 1;
    }
    return *this;
}

PacketWriter& PacketWriter::closeArray() noexcept {
    if (!error_ && tags_ != nullptr && openArrays_ == 0) {
        return fail(ErrorCode::unbalancedArray, offsetOf(tag_));
    }
    if (claim(']', 0) != nullptr) {
        --openArrays_;
    }
    return *this;
}

PacketWriter& PacketWriter::closeMessageSlowly() noexcept {
    if (error_) {
        return *this;
    }
    if (tags_ == nullptr) {
        return fail(ErrorCode::outOfOrder, offsetOf(at_));
    }
    if (openArrays_ != 0) {
        return fail(ErrorCode::unbalancedArray, offsetOf(firstOpen_));
    }
    // Fewer tags than their room: the data moves down over the rest, which
    // is zero and so already the tags' padding.
    const std::size_t used = wire::stringSize(roomBetween(tags_, tag_));
    std::uint8_t* const data = tagLast_ + 1;
    if (tags_ + used != data) {
        std::memmove(tags_ + used, data, roomBetween(data, at_));
        at_ -= roomBetween(tags_ + used, data);
    }
    tags_ = tag_ = tagLast_ = nullptr;
    std::uint8_t* const sizeField = std::exchange(element_, nullptr);
    return sizeField != nullptr ? closeElement(sizeField) : *this;
}

namespace {

// The argument call of `value`'s tag with its data, or false where the data
// is not what the tag calls for.
template <class T>
const T* heldAs(const Value& value) {
    return std::get_if<T>(&value.Data);
}

bool writeValue(PacketWriter& writer, const Value& value) {
    switch (value.Tag) {
        case 'i':
            return heldAs<std::int32_t>(value) && (writer.int32(*heldAs<std::int32_t>(value)), true);
        case 'c':
            return heldAs<std::int32_t>(value) &&
                   (writer.character(static_cast<char32_t>(*heldAs<std::int32_t>(value))), true);
        case 'h':
            return heldAs<std::int64_t>(value) && (writer.int64(*heldAs<std::int64_t>(value)), true);
        case 'f':
            return heldAs<float>(value) && (writer.float32(*heldAs<float>(value)), true);
        case 'd':
            return heldAs<double>(value) && (writer.float64(*heldAs<double>(value)), true);
        case 's':
            return heldAs<std::string>(value) && (writer.string(*heldAs<std::string>(value)), true);
        case 'S':
            return heldAs<std::string>(value) && (writer.symbol(*heldAs<std::string>(value)), true);
        case 'b':
            return heldAs<Bytes>(value) && (writer.blob(*heldAs<Bytes>(value)), true);
        case 't':
            return heldAs<TimeTag>(value) && (writer.timeTag(*heldAs<TimeTag>(value)), true);
        case 'r':
            return heldAs<OSCColor>(value) && (writer.color(*heldAs<OSCColor>(value)), true);
        case 'm':
            return heldAs<MidiMessage>(value) && (writer.midi(*heldAs<MidiMessage>(value)), true);
        case 'T':
        case 'F':
            return (writer.boolean(value.Tag == 'T'), true);
        case 'N':
            return (writer.nil(), true);
        case 'I':
            return (writer.impulse(), true);
        case '[':
            return (writer.openArray(), true);
        case ']':
            return (writer.closeArray(), true);
        default:
            return false;
    }
}

}  // namespace

PacketWriter& PacketWriter::value(const Value& value) noexcept {
    if (error_) {
        return *this;
    }
    if (tags_ == nullptr) {
        return fail(ErrorCode::outOfOrder, offsetOf(at_));
    }
    const std::size_t offset = nextDataOffset();
    if (!writeValue(*this, value)) {
        return fail(ErrorCode::tagMismatch, offset);
    }
    return *this;
}

PacketWriter& PacketWriter::message(const Message& message) noexcept {
    openMessage(message.Address, message.Args.size());
    for (const auto& argument : message.Args) {
        value(argument);
    }
    return closeMessage();
}

Result<std::span<std::uint8_t>> PacketWriter::closeSlowly() noexcept {
    while (!error_ && depth_ > 0) {
        closeBundle();
    }
    if (!error_ && !begun_) {
        fail(ErrorCode::outOfOrder, 0);
    }
    if (error_) {
        const Error error = *error_;
        reset();
        return error;
    }
    const std::span<std::uint8_t> packet{begin_, offsetOf(at_)};
    reset();
    return packet;
}

Result<std::span<std::uint8_t>> encodeInto(const Message& message, std::span<std::uint8_t> out) noexcept {
    PacketWriter writer(out);
    return writer.message(message).close();
}

}  // namespace v0_3
}  // namespace osc
