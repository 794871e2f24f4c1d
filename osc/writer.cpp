#include "osc/writer.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "osc/detail/wire.h"

namespace osc {

MessageWriter& MessageWriter::openMessage(std::string_view address, std::size_t argumentCount) noexcept {
    error_.reset();
    nextTag_ = tagsEnd_ = at_ = nullptr;
    const std::size_t room = buffer_.size();
    const std::size_t addressSize = wire::stringSize(address.size());
    // Counted so that no sum can wrap: each part is checked against what is
    // left after the parts before it.
    if (addressSize > room || argumentCount > room ||
        wire::stringSize(1 + argumentCount) > room - addressSize) {
        fail(ErrorCode::bufferTooSmall, 0);
        return *this;
    }
    std::uint8_t* const tags = wire::putString(buffer_.data(), address);
    // The type-tag string's padding goes in first; the letters cover it.
    at_ = tags + wire::stringSize(1 + argumentCount);
    wire::putUint32(at_ - 4, 0);
    tags[0] = ',';
    nextTag_ = tags + 1;
    tagsEnd_ = nextTag_ + argumentCount;
    return *this;
}

std::size_t MessageWriter::offsetOf(const std::uint8_t* at) const noexcept {
    return at == nullptr ? 0 : static_cast<std::size_t>(at - buffer_.data());
}

void MessageWriter::fail(ErrorCode code, std::size_t offset) noexcept {
    if (!error_) {
        error_ = Error{code, offset};
    }
}

std::uint8_t* MessageWriter::claim(char letter, std::size_t atomSize) noexcept {
    if (error_) {
        return nullptr;
    }
    if (nextTag_ == tagsEnd_) {
        // Also before any openMessage, when no letter is announced.
        fail(ErrorCode::argumentCountMismatch, offsetOf(nextTag_));
        return nullptr;
    }
    const auto left = static_cast<std::size_t>(buffer_.data() + buffer_.size() - at_);
    if (atomSize > left) {
        fail(ErrorCode::bufferTooSmall, offsetOf(at_));
        return nullptr;
    }
    *nextTag_++ = static_cast<std::uint8_t>(letter);
    return std::exchange(at_, at_ + atomSize);
}

MessageWriter& MessageWriter::int32(std::int32_t value) noexcept {
    if (auto* out = claim('i', 4)) {
        wire::putInt32(out, value);
    }
    return *this;
}

MessageWriter& MessageWriter::int64(std::int64_t value) noexcept {
    if (auto* out = claim('h', 8)) {
        wire::putInt64(out, value);
    }
    return *this;
}

// The bit patterns are taken at once: a copy of the value through the x87
// registers of a 32-bit x86 build would quiet a signalling NaN.
MessageWriter& MessageWriter::float32(float value) noexcept {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (auto* out = claim('f', 4)) {
        wire::putUint32(out, bits);
    }
    return *this;
}

MessageWriter& MessageWriter::float64(double value) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (auto* out = claim('d', 8)) {
        wire::putUint64(out, bits);
    }
    return *this;
}

MessageWriter& MessageWriter::string(std::string_view text) noexcept {
    // A text longer than the buffer cannot fit; saying so first keeps the
    // padded size from wrapping.
    const std::size_t size = text.size() < buffer_.size() ? wire::stringSize(text.size()) : SIZE_MAX;
    if (auto* out = claim('s', size)) {
        wire::putString(out, text);
    }
    return *this;
}

MessageWriter& MessageWriter::blob(std::span<const std::uint8_t> data) noexcept {
    if (!error_ && data.size() > wire::maxBlobData) {
        fail(ErrorCode::blobTooLarge, offsetOf(at_));
    }
    const std::size_t size = data.size() < buffer_.size() ? wire::blobSize(data.size()) : SIZE_MAX;
    if (auto* out = claim('b', size)) {
        wire::putBlob(out, data);
    }
    return *this;
}

MessageWriter& MessageWriter::color(OSCColor value) noexcept {
    if (auto* out = claim('r', 4)) {
        wire::putColor(out, value.r, value.g, value.b, value.a);
    }
    return *this;
}

MessageWriter& MessageWriter::boolean(bool value) noexcept {
    claim(value ? 'T' : 'F', 0);
    return *this;
}

MessageWriter& MessageWriter::nil() noexcept {
    claim('N', 0);
    return *this;
}

MessageWriter& MessageWriter::impulse() noexcept {
    claim('I', 0);
    return *this;
}

std::span<std::uint8_t> MessageWriter::closeMessage() noexcept {
    if (!error_ && (at_ == nullptr || nextTag_ != tagsEnd_)) {
        fail(ErrorCode::argumentCountMismatch, offsetOf(nextTag_));
    }
    if (error_) {
        return {};
    }
    return buffer_.first(offsetOf(at_));
}

}  // namespace osc
