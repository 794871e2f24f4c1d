#include "osc/framing.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace osc {

using slip::END;
using slip::ESC;
using slip::ESC_END;
using slip::ESC_ESC;

std::size_t slipFrameSize(std::span<const std::uint8_t> packet) noexcept {
    const auto escapes = std::count_if(packet.begin(), packet.end(),
                                       [](std::uint8_t byte) { return byte == END || byte == ESC; });
    return 2 + packet.size() + static_cast<std::size_t>(escapes);
}

Result<std::span<std::uint8_t>> slipEncodeInto(std::span<const std::uint8_t> packet,
                                               std::span<std::uint8_t> out) noexcept {
    const auto size = slipFrameSize(packet);
    if (out.size() < size) {
        return Error{ErrorCode::bufferTooSmall, size};
    }
    auto* at = out.data();
    *at++ = END;
    for (const auto byte : packet) {
        if (byte == END) {
            *at++ = ESC;
            *at++ = ESC_END;
        } else if (byte == ESC) {
            *at++ = ESC;
            *at++ = ESC_ESC;
        } else {
            *at++ = byte;
        }
    }
    *at = END;
    return out.first(size);
}

std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> packet) {
    std::vector<std::uint8_t> frame(slipFrameSize(packet));
    static_cast<void>(slipEncodeInto(packet, frame));
    return frame;
}

Result<std::span<std::uint8_t>> writeSizePrefix(std::size_t packetSize,
                                                std::span<std::uint8_t> out) noexcept {
    if (packetSize > std::numeric_limits<std::uint32_t>::max()) {
        return Error{ErrorCode::packetTooLarge, 0};
    }
    if (out.size() < sizePrefixLength) {
        return Error{ErrorCode::bufferTooSmall, sizePrefixLength};
    }
    const auto size = static_cast<std::uint32_t>(packetSize);
    out[0] = static_cast<std::uint8_t>(size >> 24);
    out[1] = static_cast<std::uint8_t>(size >> 16);
    out[2] = static_cast<std::uint8_t>(size >> 8);
    out[3] = static_cast<std::uint8_t>(size);
    return out.first(sizePrefixLength);
}

Result<std::span<std::uint8_t>> sizePrefixEncodeInto(std::span<const std::uint8_t> packet,
                                                     std::span<std::uint8_t> out) noexcept {
    if (packet.size() <= std::numeric_limits<std::uint32_t>::max() &&
        out.size() < sizePrefixLength + packet.size()) {
        return Error{ErrorCode::bufferTooSmall, sizePrefixLength + packet.size()};
    }
    const auto prefix = writeSizePrefix(packet.size(), out);
    if (!prefix) {
        return prefix;
    }
    std::copy(packet.begin(), packet.end(), out.begin() + sizePrefixLength);
    return out.first(sizePrefixLength + packet.size());
}

FrameStep SlipDecoder::feed(std::span<const std::uint8_t> input) noexcept {
    FrameStep step;
    std::size_t i = 0;
    // Each return below takes the bytes up to and including the one that
    // decided it, so the stream offset moves on by exactly what was consumed.
    const auto finishStep = [&] {
        step.consumed = i;
        streamOffset_ += i;
        return step;
    };
    while (i != input.size()) {
        const auto byte = input[i];
        const auto offset = streamOffset_ + i;
        ++i;
        if (byte == END) {
            const bool badEnd = escaped_ && !dropping_;
            const bool complete = inFrame_ && !dropping_ && !badEnd && length_ != 0;
            const auto frameLength = length_;
            inFrame_ = escaped_ = dropping_ = false;
            length_ = 0;
            if (badEnd) {
                step.error = Error{ErrorCode::badEscape, offset - 1};
                return finishStep();
            }
            if (complete) {
                step.packet = std::span<const std::uint8_t>(buffer_.first(frameLength));
                return finishStep();
            }
            continue;  // an empty frame, or the end of a dropped one
        }
        if (!inFrame_) {
            inFrame_ = true;
            frameStart_ = offset;
        }
        if (dropping_) {
            continue;
        }
        std::uint8_t decoded = byte;
        if (escaped_) {
            escaped_ = false;
            if (byte == ESC_END) {
                decoded = END;
            } else if (byte == ESC_ESC) {
                decoded = ESC;
            } else {
                dropping_ = true;
                step.error = Error{ErrorCode::badEscape, offset - 1};
                return finishStep();
            }
        } else if (byte == ESC) {
            escaped_ = true;
            continue;
        }
        if (length_ == buffer_.size()) {
            dropping_ = true;
            step.error = Error{ErrorCode::packetTooLarge, decoded == byte ? offset : offset - 1};
            return finishStep();
        }
        buffer_[length_++] = decoded;
    }
    return finishStep();
}

std::optional<Error> SlipDecoder::finish() noexcept {
    const bool open = inFrame_ && !dropping_;
    inFrame_ = escaped_ = dropping_ = false;
    length_ = 0;
    if (open) {
        return Error{ErrorCode::unterminatedFrame, frameStart_};
    }
    return std::nullopt;
}

FrameStep SizePrefixDecoder::takePrefix(std::span<const std::uint8_t> input) noexcept {
    FrameStep step;
    if (prefixLength_ == 0) {
        frameStart_ = streamOffset_;
    }
    const auto take = std::min(sizePrefixLength - prefixLength_, input.size());
    std::copy_n(input.begin(), take, prefix_ + prefixLength_);
    prefixLength_ += take;
    step.consumed = take;
    if (prefixLength_ < sizePrefixLength) {
        return step;
    }
    packetSize_ = (std::size_t{prefix_[0]} << 24) | (std::size_t{prefix_[1]} << 16) |
                  (std::size_t{prefix_[2]} << 8) | std::size_t{prefix_[3]};
    length_ = 0;
    if (packetSize_ > buffer_.size()) {
        stopped_ = true;
        step.error = Error{ErrorCode::packetTooLarge, frameStart_};
    }
    return step;
}

FrameStep SizePrefixDecoder::feed(std::span<const std::uint8_t> input) noexcept {
    if (stopped_) {
        streamOffset_ += input.size();
        return {input.size(), std::nullopt, std::nullopt};
    }
    FrameStep step;
    if (prefixLength_ < sizePrefixLength) {
        step = takePrefix(input);
        input = input.subspan(step.consumed);
        if (step.error || prefixLength_ < sizePrefixLength) {
            streamOffset_ += step.consumed;
            return step;
        }
        // A packet that arrives whole is given where it lies, uncopied.
        if (input.size() >= packetSize_) {
            step.packet = input.first(packetSize_);
            step.consumed += packetSize_;
            prefixLength_ = 0;
            streamOffset_ += step.consumed;
            return step;
        }
    }
    const auto take = std::min(packetSize_ - length_, input.size());
    std::copy_n(input.begin(), take, buffer_.begin() + static_cast<std::ptrdiff_t>(length_));
    length_ += take;
    step.consumed += take;
    streamOffset_ += step.consumed;
    if (length_ == packetSize_) {
        step.packet = std::span<const std::uint8_t>(buffer_.first(packetSize_));
        prefixLength_ = 0;
    }
    return step;
}

std::optional<Error> SizePrefixDecoder::finish() noexcept {
    const bool open = prefixLength_ != 0 && !stopped_;
    prefixLength_ = 0;
    length_ = 0;
    stopped_ = false;
    if (open) {
        return Error{ErrorCode::truncated, frameStart_};
    }
    return std::nullopt;
}

}  // namespace osc
