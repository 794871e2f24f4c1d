// One TCP connection's stream, decoded without a socket: the framing told by
// the first byte, size-prefix or SLIP decoding, SLIP's recovery at the next
// END, where the open frame began, and the bytes around a fault. The listener
// feeds it what it reads; a test or fuzz target feeds it bytes in any chunks.
// Internal to osc-net: not installed, no interface.
//
// Thread safety: one object, one thread at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "osc/error.h"
#include "osc/framing.h"
#include "oscnet/tcp_listener.h"

namespace osc::net {
inline namespace v0_3 {
namespace internal {

// A fault in a stream. A fatal one ends it: a size-prefixed stream has no
// way to find its next frame. SLIP's are not: the frame is dropped and
// decoding goes on at the next END.
struct StreamFault {
    Error Frame{};
    bool Fatal = false;
    // Up to faultBytesShown bytes of the stream, starting at stream offset
    // SeenOffset: from Frame.Offset on when those bytes are still held, else
    // the last ones read. A view into the decoder, valid until its next call.
    std::size_t SeenOffset = 0;
    std::span<const std::uint8_t> Seen{};
};

// What one feed() did: Consumed bytes taken, and at most one non-empty packet
// or one fault. Empty packets (a size of 0, END END) are framing, not data:
// they are skipped and never given.
struct StreamStep {
    std::size_t Consumed = 0;
    std::optional<std::span<const std::uint8_t>> Packet;
    std::optional<StreamFault> Fault;
};

inline constexpr std::size_t faultBytesShown = 32;

// Which framing a stream whose first byte is `firstByte` has (see
// StreamFraming::detect).
[[nodiscard]] inline StreamFraming detectFraming(std::uint8_t firstByte) noexcept {
    return firstByte == slip::END || firstByte == '/' || firstByte == '#' ? StreamFraming::slip
                                                                          : StreamFraming::sizePrefix;
}

class StreamDecoder {
  public:
    // Decodes into `buffer`, which must outlive the decoder; its size is the
    // largest packet given.
    StreamDecoder(StreamFraming framing, std::span<std::uint8_t> buffer) noexcept
        : buffer_(buffer), framing_(framing) {
        choose(framing);
    }

    // Takes bytes from the front of `input` up to the end of the next packet
    // or fault, or all of it. After a fatal fault every feed consumes its
    // input and finds nothing.
    StreamStep feed(std::span<const std::uint8_t> input) noexcept {
        if (input.empty()) {
            return {};
        }
        if (std::holds_alternative<std::monostate>(decoder_)) {
            framing_ = detectFraming(input.front());
            choose(framing_);
        }
        const auto found = step(input);
        const auto taken = input.first(found.Consumed);
        StreamStep result{found.Consumed, std::nullopt, std::nullopt};
        if (found.Fault) {
            result.Fault = faultAt(*found.Fault, input);
        }
        remember(taken);
        if (framing_ == StreamFraming::slip) {
            noteLastEnd(taken);
        } else if (found.Packet) {
            frameStart_ = offset_;
        }
        if (found.Packet && !found.Packet->empty()) {
            result.Packet = found.Packet;
        }
        return result;
    }

    // The stream ended: the fault of a frame it ended inside, if any (not for
    // one dropped already after its fault).
    std::optional<StreamFault> finish() noexcept {
        const auto fault = std::visit(
            [](auto& chosen) -> std::optional<Error> {
                if constexpr (std::is_same_v<std::decay_t<decltype(chosen)>, std::monostate>) {
                    return std::nullopt;
                } else {
                    const auto finished = chosen.finish();
                    return finished.ok() ? std::nullopt : std::optional<Error>(finished.error());
                }
            },
            decoder_);
        frameStart_ = offset_;
        if (!fault) {
            return std::nullopt;
        }
        StreamFault ended = faultAt(*fault, {});
        ended.Fatal = true;
        return ended;
    }

    // The stream offset of the open frame's first byte, if a frame is open:
    // bytes have come since the last frame ended (for SLIP: a byte other
    // than END came last). Frames dropped after a SLIP fault stay open up to
    // their END.
    [[nodiscard]] std::optional<std::size_t> openFrameStart() const noexcept {
        if (stopped_ || frameStart_ >= offset_) {
            return std::nullopt;
        }
        return frameStart_;
    }

    // The framing in use: StreamFraming::detect until the first byte.
    [[nodiscard]] StreamFraming framing() const noexcept { return framing_; }
    // Bytes fed so far.
    [[nodiscard]] std::size_t offset() const noexcept { return offset_; }

  private:
    using Decoder = std::variant<std::monostate, SlipDecoder, SizePrefixDecoder>;

    struct Found {
        std::size_t Consumed = 0;
        std::optional<std::span<const std::uint8_t>> Packet;
        std::optional<Error> Fault;
    };

    void choose(StreamFraming framing) noexcept {
        if (framing == StreamFraming::slip) {
            decoder_.emplace<SlipDecoder>(buffer_);
        } else if (framing == StreamFraming::sizePrefix) {
            decoder_.emplace<SizePrefixDecoder>(buffer_);
        }
    }

    Found step(std::span<const std::uint8_t> input) noexcept {
        if (stopped_) {
            return {input.size(), std::nullopt, std::nullopt};
        }
        const auto feedOne = [input](auto& chosen) -> Found {
            if constexpr (std::is_same_v<std::decay_t<decltype(chosen)>, std::monostate>) {
                return {input.size(), std::nullopt, std::nullopt};
            } else {
                const auto fed = chosen.feed(input);
                Found found{fed.Consumed, std::nullopt, std::nullopt};
                if (fed.Packet && fed.Packet->ok()) {
                    found.Packet = fed.Packet->value();
                } else if (fed.Packet) {
                    found.Fault = fed.Packet->error();
                }
                return found;
            }
        };
        return std::visit(feedOne, decoder_);
    }

    // A fault found in `input`, which starts at offset_, with the bytes from
    // its offset as far as they are held (the last ones before `input` and
    // the whole of `input`), or else the last ones held.
    StreamFault faultAt(const Error& error, std::span<const std::uint8_t> input) noexcept {
        StreamFault fault{error, framing_ == StreamFraming::sizePrefix, 0, {}};
        stopped_ = stopped_ || fault.Fatal;
        const std::size_t heldFrom = offset_ - historyLength_;
        const std::size_t heldEnd = offset_ + input.size();
        fault.SeenOffset = error.Offset >= heldFrom && error.Offset <= heldEnd
                               ? error.Offset
                               : heldEnd - std::min(heldEnd - heldFrom, faultBytesShown);
        std::size_t shown = 0;
        for (std::size_t at = fault.SeenOffset; at < heldEnd && shown < faultBytesShown; ++at) {
            seen_[shown++] = at < offset_ ? history_[historyLength_ - (offset_ - at)] : input[at - offset_];
        }
        fault.Seen = std::span<const std::uint8_t>(seen_.data(), shown);
        return fault;
    }

    // Keeps the last faultBytesShown bytes fed, for a fault that points
    // before the input it was found in.
    void remember(std::span<const std::uint8_t> taken) noexcept {
        offset_ += taken.size();
        if (taken.size() >= history_.size()) {
            std::copy(taken.end() - static_cast<std::ptrdiff_t>(history_.size()), taken.end(),
                      history_.begin());
            historyLength_ = history_.size();
            return;
        }
        const std::size_t kept = std::min(historyLength_, history_.size() - taken.size());
        std::copy(history_.begin() + static_cast<std::ptrdiff_t>(historyLength_ - kept),
                  history_.begin() + static_cast<std::ptrdiff_t>(historyLength_), history_.begin());
        std::copy(taken.begin(), taken.end(), history_.begin() + static_cast<std::ptrdiff_t>(kept));
        historyLength_ = kept + taken.size();
    }

    // SLIP frames end at every END, those that give nothing (empty or
    // dropped) too: the open frame starts after the last END taken.
    void noteLastEnd(std::span<const std::uint8_t> taken) noexcept {
        const auto last = std::find(taken.rbegin(), taken.rend(), slip::END);
        if (last != taken.rend()) {
            frameStart_ = offset_ - static_cast<std::size_t>(last - taken.rbegin());
        }
    }

    std::span<std::uint8_t> buffer_;
    StreamFraming framing_;
    Decoder decoder_;
    std::size_t offset_ = 0;      // bytes fed
    std::size_t frameStart_ = 0;  // where the frame after the last one ended starts
    bool stopped_ = false;        // a fatal fault came
    std::array<std::uint8_t, faultBytesShown> history_{};
    std::size_t historyLength_ = 0;
    std::array<std::uint8_t, faultBytesShown> seen_{};
};

}  // namespace internal
}  // namespace v0_3
}  // namespace osc::net
