// OSC packets on a byte stream, both ways: SLIP framing (RFC 1055 values) and
// the 4-byte big-endian size prefix.
//
// The encoders write into the caller's buffer and report a buffer too small
// as a value, before writing anything. The decoders take the stream in
// whatever pieces it arrives and give whole packets.
//
// Buffer policy of the decoders: each one works in a buffer that the caller
// lends it for its lifetime and never allocates; the buffer's size is the
// largest packet the decoder gives. A longer packet is an error
// (packetTooLarge), never a reason to allocate or to wait for its bytes. A
// packet given by feed() is a view valid until the next call of feed() and,
// when the decoder gives a view of the input itself (the size-prefix decoder
// does when a packet arrives whole), as long as that input.
//
// Error offsets count bytes of the stream, from the first byte ever fed.
//
// Thread safety: the encoders touch nothing but their arguments and may run
// on any threads at once. A decoder is one stream's state: it may move
// between threads, but no two of its calls may run at once, and it must not
// share its buffer with another decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "osc/error.h"
#include "osc/export.h"

namespace osc {
inline namespace v0_3 {

/// How packets are framed on a byte stream: the one framing type of the
/// codec, the network library and both commands. A choice that may also be
/// "no framing" (a UDP datagram) or "decide from the first byte" (a TCP
/// listener) is made of this one: an optional Framing, or
/// osc::net::StreamFraming, whose first members are these.
enum class Framing : std::uint8_t {
    sizePrefix,  ///< a 4-byte big-endian size before each packet (OSC 1.0)
    slip,        ///< SLIP frames (OSC 1.1)
};

/// The byte values of SLIP framing (RFC 1055).
namespace slip {
inline constexpr std::uint8_t END = 0xC0;      ///< ends a frame
inline constexpr std::uint8_t ESC = 0xDB;      ///< starts an escape
inline constexpr std::uint8_t ESC_END = 0xDC;  ///< after ESC: an END byte of the packet
inline constexpr std::uint8_t ESC_ESC = 0xDD;  ///< after ESC: an ESC byte of the packet
}  // namespace slip

/// The size of the SLIP frame of `packet`: END, the packet with END and ESC
/// escaped, END. Sending END first as well as last ends any noise the
/// receiver has taken for the start of a frame.
VANTREL_OSC_API std::size_t slipFrameSize(std::span<const std::uint8_t> packet) noexcept;
/// Writes the SLIP frame of `packet` at the front of `out` and returns the
/// written part. An `out` shorter than slipFrameSize(packet) gives
/// bufferTooSmall (Offset: out.size(), where the output stopped fitting;
/// Needed: the frame's size) and is left untouched.
VANTREL_OSC_API Result<std::span<std::uint8_t>> slipEncodeInto(std::span<const std::uint8_t> packet,
                                                               std::span<std::uint8_t> out) noexcept;
/// The SLIP frame of `packet` as a new byte list; throws std::bad_alloc only.
VANTREL_OSC_API std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> packet);

/// The length of the size prefix: a 32-bit big-endian packet size.
inline constexpr std::size_t sizePrefixLength = 4;
/// Writes the 4-byte big-endian size of a packet of `packetSize` bytes at
/// the front of `out` and returns the written part, for a caller that puts
/// the packet after it. A size of 2^32 or more gives packetTooLarge (Offset
/// 0, the size field); an `out` shorter than 4 bytes gives bufferTooSmall
/// (Offset: out.size(); Needed: 4).
VANTREL_OSC_API Result<std::span<std::uint8_t>> writeSizePrefix(std::size_t packetSize,
                                                                std::span<std::uint8_t> out) noexcept;
/// Writes the size prefix and the packet at the front of `out` and returns
/// the written part, with the errors of writeSizePrefix, and bufferTooSmall
/// (Offset: out.size(); Needed: 4 + the packet's size) when the packet does
/// not fit after the prefix. Nothing is written on an error.
VANTREL_OSC_API Result<std::span<std::uint8_t>> sizePrefixEncodeInto(std::span<const std::uint8_t> packet,
                                                                     std::span<std::uint8_t> out) noexcept;

/// What one call of a decoder's feed() did: it took `Consumed` bytes from the
/// front of the input and, at most once per call, found a packet or an
/// error, which `Packet` then holds; it is empty when the call only took
/// bytes. Call feed() again with the rest of the input until it is all
/// consumed: a step that finds something may leave input behind.
struct FrameStep {
    std::size_t Consumed = 0;                                     ///< bytes taken from the input
    std::optional<Result<std::span<const std::uint8_t>>> Packet;  ///< the packet or error found, if any
};

/// Decodes SLIP frames: the bytes between two END bytes. A frame before the
/// first END counts as well, so both the double-END framing (END packet END)
/// and the single-END framing (packet END) read the same; empty frames
/// between END bytes are skipped. ESC followed by anything but ESC_END or
/// ESC_ESC is badEscape (Offset: the ESC byte), and a frame longer than the
/// buffer is packetTooLarge (Offset: the first byte that does not fit);
/// either way the rest of that frame, up to its END, is dropped without a
/// further error and decoding goes on.
class VANTREL_OSC_API SlipDecoder {
  public:
    /// A decoder that works in `buffer`, which must outlive it; the buffer's
    /// size is the largest packet it gives.
    explicit SlipDecoder(std::span<std::uint8_t> buffer) noexcept : buffer_(buffer) {}

    /// Takes bytes from the front of `input` up to the end of the next packet
    /// or error, or all of it.
    FrameStep feed(std::span<const std::uint8_t> input) noexcept;
    /// Ends the stream: unterminatedFrame (Offset: the frame's first byte) if
    /// a frame is still open, and nothing for one already dropped after its
    /// error; otherwise the number of bytes fed since the decoder was made.
    /// The decoder then starts afresh, its offsets counting on.
    Result<std::size_t> finish() noexcept;

  private:
    using Found = std::optional<Result<std::span<const std::uint8_t>>>;
    std::size_t takeRun(std::span<const std::uint8_t> rest, std::size_t offset) noexcept;
    Found take(std::uint8_t byte, std::size_t offset) noexcept;
    Found endFrame(std::size_t offset) noexcept;
    Found takeEscaped(std::uint8_t byte, std::size_t offset) noexcept;
    Found append(std::uint8_t decoded, std::size_t offset) noexcept;
    Found drop(Error error) noexcept;
    void resetFrame() noexcept;

    std::span<std::uint8_t> buffer_;
    std::size_t length_ = 0;        // bytes of the open frame in buffer_
    std::size_t streamOffset_ = 0;  // bytes fed before the current input
    std::size_t frameStart_ = 0;    // stream offset of the open frame's first byte
    bool inFrame_ = false;
    bool escaped_ = false;
    bool dropping_ = false;  // after an error, until the frame's END
};

/// Decodes size-prefixed packets: a 4-byte big-endian size, then that many
/// bytes. A size larger than the buffer is packetTooLarge (Offset: the size
/// field); the stream cannot be followed past it, so the decoder stops: every
/// later feed() consumes its input and finds nothing, and stopped() says so.
/// A packet of size 0 is given as an empty packet.
class VANTREL_OSC_API SizePrefixDecoder {
  public:
    /// A decoder that works in `buffer`, which must outlive it; the buffer's
    /// size is the largest packet it gives.
    explicit SizePrefixDecoder(std::span<std::uint8_t> buffer) noexcept : buffer_(buffer) {}

    /// Takes bytes from the front of `input` up to the end of the next packet
    /// or error, or all of it. A packet that lies whole in `input` is given
    /// as a view of `input`, uncopied.
    FrameStep feed(std::span<const std::uint8_t> input) noexcept;
    /// Ends the stream: truncated (Offset: the size field) if a size field or
    /// a packet is incomplete; otherwise the number of bytes fed since the
    /// decoder was made. The decoder then starts afresh, its offsets counting
    /// on.
    Result<std::size_t> finish() noexcept;
    /// Whether a size too large for the buffer stopped the decoder.
    [[nodiscard]] bool stopped() const noexcept { return stopped_; }

  private:
    FrameStep takePrefix(std::span<const std::uint8_t> input) noexcept;
    FrameStep takePacket(std::span<const std::uint8_t> input) noexcept;

    std::span<std::uint8_t> buffer_;
    std::uint8_t prefix_[sizePrefixLength] = {};
    std::size_t prefixLength_ = 0;  // bytes of the size field seen
    std::size_t packetSize_ = 0;    // once the size field is complete
    std::size_t length_ = 0;        // bytes of the packet in buffer_
    std::size_t streamOffset_ = 0;
    std::size_t frameStart_ = 0;
    bool stopped_ = false;
};

}  // namespace v0_3
}  // namespace osc
