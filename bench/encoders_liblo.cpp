/*
 * Encodes the benchmark messages through liblo in two ways: one builds the message in its
 * constructor and only serialises it per call, the other builds, serialises and frees it per call.
 * Both keep the address apart from the message, since liblo takes the path at serialisation. The
 * spans they return point into memory that the encoder owns.
 */
#include <lo/lo.h>

#include <cstdlib>
#include <string>

#include "bench/encoders.h"

namespace bench {
namespace {

std::string_view addressOf(Message message) {
    switch (message) {
        case Message::example48:
            return exampleAddress;
        case Message::fader:
            return faderAddress;
        case Message::floats64:
            return floatsAddress;
        case Message::blob60k:
            return blobAddress;
    }
    return {};
}

// A message and the blob made for it, released together.
struct Built {
    lo_message message = nullptr;
    lo_blob blob = nullptr;
};

// The order of the adds fixes the order of the type tags, so example48 comes out as i, f, s, T, b,
// h. The caller owns the result and must pass it to release().
Built build(Message message) {
    Built built{lo_message_new(), nullptr};
    auto* const m = built.message;
    switch (message) {
        case Message::example48:
            built.blob = lo_blob_new(sizeof exampleBlob, exampleBlob);
            lo_message_add_int32(m, exampleInt);
            lo_message_add_float(m, exampleFloat);
            lo_message_add_string(m, exampleText);
            lo_message_add_true(m);
            lo_message_add_blob(m, built.blob);
            lo_message_add_int64(m, exampleInt64);
            break;
        case Message::fader:
            lo_message_add_float(m, faderValue);
            break;
        case Message::floats64:
            for (int index = 0; index < floatCount; ++index) {
                lo_message_add_float(m, floatValue(index));
            }
            break;
        case Message::blob60k:
            built.blob = lo_blob_new(static_cast<std::int32_t>(blobData().size()), blobData().data());
            lo_message_add_blob(m, built.blob);
            break;
    }
    return built;
}

// The blob is freed apart from its message; fader and floats64 make none, hence the null test.
void release(Built& built) {
    lo_message_free(built.message);
    if (built.blob != nullptr) {
        lo_blob_free(built.blob);
    }
}

class Prebuilt final : public Encoder {
  public:
    explicit Prebuilt(Message message)
        : address_(addressOf(message)), built_(build(message)), buffer_(blobSize + 1024) {}
    ~Prebuilt() override { release(built_); }
    // A copy would free the same liblo handles twice.
    Prebuilt(const Prebuilt&) = delete;
    Prebuilt& operator=(const Prebuilt&) = delete;

    std::span<const std::uint8_t> encode() override {
        std::size_t size = 0;
        // lo_message_serialise is given no capacity, so buffer_ must already hold the largest
        // message: the blob plus 1,024 bytes for address, tags and length. The call sets size to
        // the bytes written.
        lo_message_serialise(built_.message, address_.c_str(), buffer_.data(), &size);
        return {buffer_.data(), size};
    }

  private:
    std::string address_;
    Built built_;
    std::vector<std::uint8_t> buffer_;
};

class Fresh final : public Encoder {
  public:
    explicit Fresh(Message message) : message_(message), address_(addressOf(message)) {}
    ~Fresh() override { std::free(packet_); }
    Fresh(const Fresh&) = delete;
    Fresh& operator=(const Fresh&) = delete;

    std::span<const std::uint8_t> encode() override {
        // Ends the life of the previous packet; on the first call packet_ is null and free does
        // nothing.
        std::free(packet_);
        Built built = build(message_);
        std::size_t size = 0;
        // With a null target liblo allocates the packet itself with malloc, so it outlives the
        // message released below and is freed with free.
        packet_ =
            static_cast<std::uint8_t*>(lo_message_serialise(built.message, address_.c_str(), nullptr, &size));
        release(built);
        return {packet_, size};
    }

  private:
    Message message_;
    std::string address_;
    std::uint8_t* packet_ = nullptr;
};

}  // namespace

std::unique_ptr<Encoder> makeLibloPrebuilt(Message message) {
    return std::make_unique<Prebuilt>(message);
}

std::unique_ptr<Encoder> makeLibloFresh(Message message) {
    return std::make_unique<Fresh>(message);
}

}  // namespace bench
