// oscpack names its namespace osc as well, so it lives apart from this
// project's library.
#include <oscpack/osc/OscOutboundPacketStream.h>

#include <array>

#include "bench/encoders.h"

namespace bench {
namespace {

// Writes one complete message; the packet is finished only after EndMessage. oscpack throws if the
// stream's buffer is too small.
void write(osc::OutboundPacketStream& stream, Message message) {
    switch (message) {
        case Message::example48:
            // BeginMessage takes a C string, so the address constants must be zero-terminated. The
            // int32 and int64 wrappers select the overload, and with it the tag i or h; true adds
            // only the tag T and no argument bytes.
            stream << osc::BeginMessage(exampleAddress.data()) << osc::int32{exampleInt} << exampleFloat
                   << exampleText << true << osc::Blob(exampleBlob, sizeof exampleBlob)
                   << osc::int64{exampleInt64} << osc::EndMessage;
            return;
        case Message::fader:
            stream << osc::BeginMessage(faderAddress.data()) << faderValue << osc::EndMessage;
            return;
        case Message::floats64:
            stream << osc::BeginMessage(floatsAddress.data());
            for (int index = 0; index < floatCount; ++index) {
                stream << floatValue(index);
            }
            stream << osc::EndMessage;
            return;
        case Message::blob60k: {
            const auto data = blobData();
            stream << osc::BeginMessage(blobAddress.data())
                   << osc::Blob(data.data(), static_cast<osc::osc_bundle_element_size_t>(data.size()))
                   << osc::EndMessage;
            return;
        }
    }
}

// Room for the largest message with its type tags while they are built.
constexpr std::size_t capacity = blobSize + 1024;

// The span points into the buffer the stream was given, not into the stream, so it stays valid
// after a local stream is gone.
std::span<const std::uint8_t> bytesOf(const osc::OutboundPacketStream& stream) {
    return {reinterpret_cast<const std::uint8_t*>(stream.Data()), stream.Size()};
}

class Reused final : public Encoder {
  public:
    explicit Reused(Message message) : message_(message) {}
    std::span<const std::uint8_t> encode() override {
        // A new stream over the same buffer starts again at its first byte and overwrites the
        // previous packet.
        osc::OutboundPacketStream stream(buffer_.data(), buffer_.size());
        write(stream, message_);
        return bytesOf(stream);
    }

  private:
    Message message_;
    std::array<char, capacity> buffer_{};
};

// A new vector of the packet's own size (oscpack cannot tell it beforehand,
// so it is learnt once from the reused buffer).
class Fresh final : public Encoder {
  public:
    // The temporary Reused encodes the message once and only the length of its span is kept, since
    // the bytes vanish with the temporary.
    explicit Fresh(Message message) : message_(message), size_(Reused(message).encode().size()) {}
    std::span<const std::uint8_t> encode() override {
        // The vector zero-fills its bytes before oscpack writes them, so that cost is part of each
        // packet here.
        std::vector<char> buffer(size_);
        osc::OutboundPacketStream stream(buffer.data(), buffer.size());
        write(stream, message_);
        buffer.resize(stream.Size());
        // Moving hands over the allocation without copying the bytes, and the previous packet is
        // freed.
        packet_ = std::move(buffer);
        return {reinterpret_cast<const std::uint8_t*>(packet_.data()), packet_.size()};
    }

  private:
    Message message_;
    std::size_t size_;
    std::vector<char> packet_;
};

}  // namespace

std::unique_ptr<Encoder> makeOscpackReused(Message message) {
    return std::make_unique<Reused>(message);
}

std::unique_ptr<Encoder> makeOscpackFresh(Message message) {
    return std::make_unique<Fresh>(message);
}

}  // namespace bench
