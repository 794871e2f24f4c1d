#include "osc/framing.h"

#include <algorithm>
#include <limits>

#include "osc/detail/wire.h"

namespace osc {
inline namespace v0_3 {

using slip::END;
using slip::ESC;
using slip::ESC_END;
using slip::ESC_ESC;

namespace {

constexpr std::size_t largestPrefixedSize = std::numeric_limits<std::uint32_t>::max();

Error tooSmall(std::span<const std::uint8_t> out, std::size_t needed) {
    return Error{ErrorCode::bufferTooSmall, out.size(), needed};
}

// The number of bytes at the front of `bytes` before the first one equal to
// one of `stops`: all of them if there is none.
template <typename... Stops>
std::size_t lengthBefore(std::span<const std::uint8_t> bytes, Stops... stops) noexcept {
    const auto stop =
        std::find_if(bytes.begin(), bytes.end(), [=](std::uint8_t byte) { return ((byte == stops) || ...); });
    return static_cast<std::size_t>(stop - bytes.begin());
}

}  // namespace

std::size_t slipFrameSize(std::span<const std::uint8_t> packet) noexcept {
    const auto escapes = std::count_if(packet.begin(), packet.end(),
                                       [](std::uint8_t byte) { return byte == END || byte == ESC; });
    return 2 + packet.size() + static_cast<std::size_t>(escapes);
}

Result<std::span<std::uint8_t>> slipEncodeInto(std::span<const std::uint8_t> packet,
                                               std::span<std::uint8_t> out) noexcept {
    const auto size = slipFrameSize(packet);
    if (out.size() < size) {
        return tooSmall(out, size);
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
    if (packetSize > largestPrefixedSize) {
        return Error{ErrorCode::packetTooLarge, 0};
    }
    if (out.size() < sizePrefixLength) {
        return tooSmall(out, sizePrefixLength);
    }
    wire::putUint32(out.data(), static_cast<std::uint32_t>(packetSize));
    return out.first(sizePrefixLength);
}

Result<std::span<std::uint8_t>> sizePrefixEncodeInto(std::span<const std::uint8_t> packet,
                                                     std::span<std::uint8_t> out) noexcept {
    if (packet.size() <= largestPrefixedSize && out.size() < sizePrefixLength + packet.size()) {
        return tooSmall(out, sizePrefixLength + packet.size());
    }
    const auto prefix = writeSizePrefix(packet.size(), out);
    if (!prefix) {
        return prefix;
    }
    std::copy(packet.begin(), packet.end(), out.begin() + sizePrefixLength);
    return out.first(sizePrefixLength + packet.size());
}

// The SLIP decoder takes a run of data bytes at once: up to the next END or
// ESC, found with one search and copied into the buffer in one piece (or
// skipped, in a dropped frame). The byte that ends a run goes to take(),
// which decides what it is (an END, a byte of a dropped frame, the byte after
// an ESC, an ESC, a data byte that does not fit), and each case is a small
// function of its own. feed() stops at the first byte that completes a packet
// or an error.
FrameStep SlipDecoder::feed(std::span<const std::uint8_t> input) noexcept {
    std::size_t taken = 0;
    Found found;
    while (!found && taken != input.size()) {
        taken += takeRun(input.subspan(taken), streamOffset_ + taken);
        if (taken != input.size()) {
            const std::size_t offset = streamOffset_ + taken;
            found = take(input[taken++], offset);
        }
    }
    streamOffset_ += taken;
    return {taken, std::move(found)};
}

// Takes the data bytes at the front of `rest`, which starts at stream offset
// `offset`, as far as the buffer holds them, and returns how many it took.
// The byte after an ESC is no data byte of a run: it is left to take().
std::size_t SlipDecoder::takeRun(std::span<const std::uint8_t> rest, std::size_t offset) noexcept {
    if (escaped_) {
        return 0;
    }
    const std::size_t run = lengthBefore(rest, END, ESC);
    if (run == 0) {
        return 0;
    }
    if (!inFrame_) {
        inFrame_ = true;
        frameStart_ = offset;
    }
    if (dropping_) {
        return run;
    }
    const std::size_t fits = std::min(run, buffer_.size() - length_);
    std::copy_n(rest.begin(), fits, buffer_.begin() + static_cast<std::ptrdiff_t>(length_));
    length_ += fits;
    return fits;
}

SlipDecoder::Found SlipDecoder::take(std::uint8_t byte, std::size_t offset) noexcept {
    if (byte == END) {
        return endFrame(offset);
    }
    if (!inFrame_) {
        inFrame_ = true;
        frameStart_ = offset;
    }
    if (dropping_) {
        return std::nullopt;
    }
    if (escaped_) {
        return takeEscaped(byte, offset);
    }
    if (byte == ESC) {
        escaped_ = true;
        return std::nullopt;
    }
    return append(byte, offset);
}

// An END closes the frame: a packet if it holds bytes, badEscape if an ESC
// came right before it, nothing for an empty frame or a dropped one.
SlipDecoder::Found SlipDecoder::endFrame(std::size_t offset) noexcept {
    const bool dropped = dropping_;
    const bool escapeOpen = escaped_;
    const std::size_t length = length_;
    resetFrame();
    if (dropped) {
        return std::nullopt;
    }
    if (escapeOpen) {
        return Error{ErrorCode::badEscape, offset - 1};
    }
    if (length == 0) {
        return std::nullopt;
    }
    return Result<std::span<const std::uint8_t>>(std::span<const std::uint8_t>(buffer_.first(length)));
}

SlipDecoder::Found SlipDecoder::takeEscaped(std::uint8_t byte, std::size_t offset) noexcept {
    escaped_ = false;
    const std::size_t escapeOffset = offset - 1;
    if (byte == ESC_END) {
        return append(END, escapeOffset);
    }
    if (byte == ESC_ESC) {
        return append(ESC, escapeOffset);
    }
    return drop(Error{ErrorCode::badEscape, escapeOffset});
}

// `offset` is where the decoded byte starts in the stream: its ESC, if it
// was escaped.
SlipDecoder::Found SlipDecoder::append(std::uint8_t decoded, std::size_t offset) noexcept {
    if (length_ == buffer_.size()) {
        return drop(Error{ErrorCode::packetTooLarge, offset});
    }
    buffer_[length_++] = decoded;
    return std::nullopt;
}

SlipDecoder::Found SlipDecoder::drop(Error error) noexcept {
    dropping_ = true;
    return error;
}

void SlipDecoder::resetFrame() noexcept {
    inFrame_ = escaped_ = dropping_ = false;
    length_ = 0;
}

Result<std::size_t> SlipDecoder::finish() noexcept {
    const bool open = inFrame_ && !dropping_;
    resetFrame();
    if (open) {
        return Error{ErrorCode::unterminatedFrame, frameStart_};
    }
    return streamOffset_;
}

FrameStep SizePrefixDecoder::takePrefix(std::span<const std::uint8_t> input) noexcept {
    if (prefixLength_ == 0) {
        frameStart_ = streamOffset_;
    }
    const auto take = std::min(sizePrefixLength - prefixLength_, input.size());
    // A size field that arrives whole is read where it lies.
    const std::uint8_t* field = input.data();
    if (take != sizePrefixLength) {
        std::copy_n(input.begin(), take, prefix_ + prefixLength_);
        field = prefix_;
    }
    prefixLength_ += take;
    FrameStep step{take, std::nullopt};
    if (prefixLength_ < sizePrefixLength) {
        return step;
    }
    packetSize_ = wire::loadUint32(field);
    length_ = 0;
    if (packetSize_ > buffer_.size()) {
        stopped_ = true;
        step.Packet = Error{ErrorCode::packetTooLarge, frameStart_};
    }
    return step;
}

// The packet's bytes after a complete size field: given where they lie when
// they are all in `input`, copied into the buffer otherwise.
FrameStep SizePrefixDecoder::takePacket(std::span<const std::uint8_t> input) noexcept {
    if (length_ == 0 && input.size() >= packetSize_) {
        prefixLength_ = 0;
        return {packetSize_, std::span<const std::uint8_t>(input.first(packetSize_))};
    }
    const auto take = std::min(packetSize_ - length_, input.size());
    std::copy_n(input.begin(), take, buffer_.begin() + static_cast<std::ptrdiff_t>(length_));
    length_ += take;
    if (length_ != packetSize_) {
        return {take, std::nullopt};
    }
    prefixLength_ = 0;
    return {take, std::span<const std::uint8_t>(buffer_.first(packetSize_))};
}

FrameStep SizePrefixDecoder::feed(std::span<const std::uint8_t> input) noexcept {
    if (stopped_) {
        streamOffset_ += input.size();
        return {input.size(), std::nullopt};
    }
    FrameStep step;
    if (prefixLength_ < sizePrefixLength) {
        step = takePrefix(input);
        input = input.subspan(step.Consumed);
    }
    if (!step.Packet && prefixLength_ == sizePrefixLength) {
        const FrameStep packet = takePacket(input);
        step.Consumed += packet.Consumed;
        step.Packet = packet.Packet;
    }
    streamOffset_ += step.Consumed;
    return step;
}

Result<std::size_t> SizePrefixDecoder::finish() noexcept {
    const bool open = prefixLength_ != 0 && !stopped_;
    prefixLength_ = 0;
    length_ = 0;
    stopped_ = false;
    if (open) {
        return Error{ErrorCode::truncated, frameStart_};
    }
    return streamOffset_;
}

}  // namespace v0_3
}  // namespace osc
