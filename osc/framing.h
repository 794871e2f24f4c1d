/// \file
/// OSC packets on a byte stream, both ways: SLIP framing (RFC 1055 values) and
/// the 4-byte big-endian size prefix.
///
/// The encoders write into the caller's buffer and report a buffer too small
/// as a value, before writing anything. The decoders take the stream in
/// whatever pieces it arrives and give whole packets.
///
/// Buffer policy of the decoders: each one works in a buffer that the caller
/// lends it for its lifetime and never allocates; the buffer's size is the
/// largest packet the decoder gives. A longer packet is an error
/// (packetTooLarge), never a reason to allocate or to wait for its bytes. A
/// packet given by feed() is a view valid until the next call of feed() and,
/// when the decoder gives a view of the input itself (the size-prefix decoder
/// does when a packet arrives whole), as long as that input.
///
/// Error offsets count bytes of the stream, from the first byte ever fed.
///
/// Thread safety: the encoding functions may run in any number of threads at
/// once; each decoder is used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "osc/error.h"
#include "osc/export.h"
#include "osc/result.h"

namespace osc {

/// The special bytes of SLIP, with the names and values of RFC 1055.
namespace slip {
inline constexpr std::uint8_t END = 0xC0;      ///< ends a frame
inline constexpr std::uint8_t ESC = 0xDB;      ///< starts an escape
inline constexpr std::uint8_t ESC_END = 0xDC;  ///< after ESC: a data byte END
inline constexpr std::uint8_t ESC_ESC = 0xDD;  ///< after ESC: a data byte ESC
}  // namespace slip

/// The frame of `packet`: END, the packet with END and ESC escaped, END.
/// Sending END first as well as last ends any noise the receiver has taken for
/// the start of a frame.
VANTREL_OSC_API std::size_t slipFrameSize(std::span<const std::uint8_t> packet) noexcept;
/// Writes the frame at the front of `out` and returns the written part; a
/// buffer shorter than slipFrameSize(packet) gives bufferTooSmall (offset: the
/// size needed) and is left untouched.
VANTREL_OSC_API Result<std::span<std::uint8_t>> slipEncodeInto(std::span<const std::uint8_t> packet,
                                                               std::span<std::uint8_t> out) noexcept;
/// The frame as a new byte list.
VANTREL_OSC_API std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> packet);

/// The length of the size prefix of a packet on a stream.
inline constexpr std::size_t sizePrefixLength = 4;
/// Writes the 4-byte big-endian size of a packet of `packetSize` bytes at the
/// front of `out`, for a caller that writes the packet after it. A size of
/// 2^32 or more gives packetTooLarge (offset 0); an `out` shorter than 4
/// bytes gives bufferTooSmall (offset 4).
VANTREL_OSC_API Result<std::span<std::uint8_t>> writeSizePrefix(std::size_t packetSize,
                                                                std::span<std::uint8_t> out) noexcept;
/// The prefix and the packet at the front of `out`, with the errors of
/// writeSizePrefix, and bufferTooSmall (offset: the size needed) when the
/// packet does not fit after it.
VANTREL_OSC_API Result<std::span<std::uint8_t>> sizePrefixEncodeInto(std::span<const std::uint8_t> packet,
                                                                     std::span<std::uint8_t> out) noexcept;

/// What one call of feed() did: it took `consumed` bytes from the front of the
/// input and, at most once per call, found a packet or an error. Call feed()
/// again with the rest of the input until it is all consumed.
///
/// Thread safety: a plain value; its packet is a view into the decoder's
/// buffer or the input.
struct FrameStep {
    std::size_t consumed = 0;                             ///< bytes taken from the input
    std::optional<std::span<const std::uint8_t>> packet;  ///< the packet found, if any
    std::optional<Error> error;                           ///< the fault found, if any
};

/// SLIP frames: the bytes between two END bytes. A frame before the first END
/// counts as well, so both the double-END framing (END packet END) and the
/// single-END framing (packet END) read the same; empty frames between END
/// bytes are skipped. ESC followed by anything but ESC_END or ESC_ESC is
/// badEscape (offset of the ESC byte), and a frame longer than the buffer is
/// packetTooLarge (offset of the first byte that does not fit); either way the
/// rest of that frame, up to its END, is dropped and decoding goes on.
///
/// Thread safety: one decoder from one thread at a time; distinct decoders
/// with distinct buffers may run in distinct threads.
class VANTREL_OSC_API SlipDecoder {
  public:
    /// A decoder that works in `buffer`, which must outlive it.
    explicit SlipDecoder(std::span<std::uint8_t> buffer) noexcept : buffer_(buffer) {}

    /// Takes the next bytes of the stream, as FrameStep says.
    FrameStep feed(std::span<const std::uint8_t> input) noexcept;
    /// At the end of the stream: unterminatedFrame (offset of the frame's
    /// first byte) if a frame is still open. The decoder starts afresh after it.
    std::optional<Error> finish() noexcept;

  private:
    std::span<std::uint8_t> buffer_;
    std::size_t length_ = 0;        // bytes of the open frame in buffer_
    std::size_t streamOffset_ = 0;  // bytes fed before the current input
    std::size_t frameStart_ = 0;    // stream offset of the open frame's first byte
    bool inFrame_ = false;
    bool escaped_ = false;
    bool dropping_ = false;  // after an error, until the frame's END
};

/// Size-prefixed packets: a 4-byte big-endian size, then that many bytes. A
/// size larger than the buffer is packetTooLarge (offset of the size field);
/// the stream cannot be followed past it, so the decoder stops: every later
/// feed() consumes its input and finds nothing, and stopped() says so. A
/// packet of size 0 is given as an empty packet.
///
/// Thread safety: one decoder from one thread at a time; distinct decoders
/// with distinct buffers may run in distinct threads.
class VANTREL_OSC_API SizePrefixDecoder {
  public:
    /// A decoder that works in `buffer`, which must outlive it.
    explicit SizePrefixDecoder(std::span<std::uint8_t> buffer) noexcept : buffer_(buffer) {}

    /// Takes the next bytes of the stream, as FrameStep says.
    FrameStep feed(std::span<const std::uint8_t> input) noexcept;
    /// At the end of the stream: truncated (offset of the size field) if a
    /// size field or a packet is incomplete. The decoder starts afresh after it.
    std::optional<Error> finish() noexcept;
    /// Whether a size too large stopped the decoder for good.
    [[nodiscard]] bool stopped() const noexcept { return stopped_; }

  private:
    FrameStep takePrefix(std::span<const std::uint8_t> input) noexcept;

    std::span<std::uint8_t> buffer_;
    std::uint8_t prefix_[sizePrefixLength] = {};
    std::size_t prefixLength_ = 0;  // bytes of the size field seen
    std::size_t packetSize_ = 0;    // once the size field is complete
    std::size_t length_ = 0;        // bytes of the packet in buffer_
    std::size_t streamOffset_ = 0;
    std::size_t frameStart_ = 0;
    bool stopped_ = false;
};

}  // namespace osc
