/*
 * Encodes the benchmark messages with this project's library, either from a prepared OSCMessage or
 * straight from the values through PacketWriter, and adds two reference encoders, one that copies
 * finished bytes and one that does nothing. Where an OSCMessage is needed, buildMessage() makes it
 * in the constructor, so its cost stays out of encode(). The table at the end joins these encoders
 * with the liblo and oscpack ones, and a caller makes each through its function pointer.
 */
#include <cstring>
#include <utility>
#include <vector>

#include "bench/encoders.h"
#include "osc/message.h"
#include "osc/types.h"
#include "osc/writer.h"

namespace bench {
namespace {

// The type tag is given by hand and nothing here checks it against the value, so the two must be
// kept in step: a float goes with f, a 64-bit integer with h.
osc::OSCArg arg(osc::ArgValue value, const char* type) {
    return {std::move(value), type};
}

// Arguments are pushed in the same order as in the liblo and oscpack encoders, so that the packets
// compared carry the same content. The text and the blob are copied into the message.
osc::OSCMessage buildMessage(Message message) {
    osc::OSCMessage built;
    auto& args = built.Args;
    switch (message) {
        case Message::example48: {
            built.Address = exampleAddress;
            const auto blob = std::span(exampleBlob);
            args.push_back(arg(exampleInt, "i"));
            args.push_back(arg(exampleFloat, "f"));
            args.push_back(arg(std::string(exampleText), "s"));
            args.push_back(arg(true, "T"));
            args.push_back(arg(osc::Bytes(blob.begin(), blob.end()), "b"));
            args.push_back(arg(exampleInt64, "h"));
            break;
        }
        case Message::fader:
            built.Address = faderAddress;
            args.push_back(arg(faderValue, "f"));
            break;
        case Message::floats64:
            built.Address = floatsAddress;
            for (int index = 0; index < floatCount; ++index) {
                args.push_back(arg(floatValue(index), "f"));
            }
            break;
        case Message::blob60k: {
            built.Address = blobAddress;
            const auto data = blobData();
            args.push_back(arg(osc::Bytes(data.begin(), data.end()), "b"));
            break;
        }
    }
    return built;
}

class ToBytes final : public Encoder {
  public:
    explicit ToBytes(Message message) : message_(buildMessage(message)) {}
    std::span<const std::uint8_t> encode() override {
        // The new packet is complete before it replaces the old one; the span from the previous
        // call ends here.
        packet_ = message_.ToBytes();
        return packet_;
    }

  private:
    osc::OSCMessage message_;
    osc::Bytes packet_;
};

// Room for the largest message.
constexpr std::size_t capacity = blobSize + 1024;

class EncodeInto final : public Encoder {
  public:
    explicit EncodeInto(Message message) : message_(buildMessage(message)), buffer_(capacity) {}
    // value() is taken without testing the result, so capacity must cover every message that
    // buildMessage() can make.
    std::span<const std::uint8_t> encode() override { return osc::encodeInto(message_, buffer_).value(); }

  private:
    osc::OSCMessage message_;
    std::vector<std::uint8_t> buffer_;
};

class Writer final : public Encoder {
  public:
    explicit Writer(Message message) : message_(message), buffer_(capacity) {}
    std::span<const std::uint8_t> encode() override {
        // A writer made per call starts afresh on the kept buffer. The calls after openMessage
        // supply both tags and values, so their order must match buildMessage().
        osc::PacketWriter writer(buffer_);
        switch (message_) {
            case Message::example48:
                writer.openMessage(exampleAddress)
                    .int32(exampleInt)
                    .float32(exampleFloat)
                    .string(exampleText)
                    .boolean(true)
                    .blob(exampleBlob)
                    .int64(exampleInt64);
                break;
            case Message::fader:
                writer.openMessage(faderAddress).float32(faderValue);
                break;
            case Message::floats64:
                writer.openMessage(floatsAddress);
                // Unlike in the blob case, the number of arguments is not announced to
                // openMessage.
                for (int index = 0; index < floatCount; ++index) {
                    writer.float32(floatValue(index));
                }
                break;
            case Message::blob60k:
                // With its one argument announced: the 60,000 bytes are not moved at
                // close (without it, 120,174 instructions; BENCHMARKS.md).
                writer.openMessage(blobAddress, 1).blob(blobData());
                break;
        }
        const auto packet = writer.close();
        // A failure in the writer comes out as an empty span, not as an exception or a partial
        // packet.
        return packet ? packet.value() : std::span<std::uint8_t>();
    }

  private:
    Message message_;
    std::vector<std::uint8_t> buffer_;
};

class AllocateAndCopy final : public Encoder {
  public:
    explicit AllocateAndCopy(Message message) : finished_(buildMessage(message).ToBytes()) {}
    std::span<const std::uint8_t> encode() override {
        // Plain new[] leaves the bytes uninitialised, where make_unique would zero them first and
        // raise the floor being measured. reset() frees the previous packet after the new one is
        // allocated, so both are alive for a moment.
        packet_.reset(new std::uint8_t[finished_.size()]);
        std::memcpy(packet_.get(), finished_.data(), finished_.size());
        return {packet_.get(), finished_.size()};
    }

  private:
    osc::Bytes finished_;
    std::unique_ptr<std::uint8_t[]> packet_;
};

class Empty final : public Encoder {
  public:
    std::span<const std::uint8_t> encode() override { return {}; }
};

}  // namespace

std::unique_ptr<Encoder> makeToBytes(Message message) {
    return std::make_unique<ToBytes>(message);
}

std::unique_ptr<Encoder> makeEncodeInto(Message message) {
    return std::make_unique<EncodeInto>(message);
}

std::unique_ptr<Encoder> makePacketWriter(Message message) {
    return std::make_unique<Writer>(message);
}

std::unique_ptr<Encoder> makeAllocateAndCopy(Message message) {
    return std::make_unique<AllocateAndCopy>(message);
}

std::unique_ptr<Encoder> makeEmpty(Message) {
    return std::make_unique<Empty>();
}

// The header promises the empty encoder last, so a new row goes above it.
std::vector<EncoderKind> encoderKinds() {
    return {{"vantrel_ToBytes", makeToBytes},
            {"vantrel_encodeInto", makeEncodeInto},
            {"vantrel_writer", makePacketWriter},
            {"liblo_prebuilt", makeLibloPrebuilt},
            {"liblo_fresh", makeLibloFresh},
            {"oscpack_reused", makeOscpackReused},
            {"oscpack_fresh", makeOscpackFresh},
            {"limit_alloc_copy", makeAllocateAndCopy},
            {"empty", makeEmpty}};
}

}  // namespace bench
