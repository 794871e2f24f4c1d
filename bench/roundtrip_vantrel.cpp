/*
 * Writes and reads the benchmark's messages with the project's own writer and reader. The writers
 * chain calls on a PacketWriter over the caller's buffer and return the size of the closed packet.
 * The readers parse with osc::readPacket, pick the message or the bundle out of the result and add
 * up a fold that must equal the other libraries' folds. Failure shows as 0 in both directions,
 * which the benchmark's check relies on, and nothing is kept between calls.
 */
#include <bit>

#include "bench/roundtrip.h"
#include "osc/reader.h"
#include "osc/writer.h"

namespace bench {

std::size_t writeVantrel(const FaderInputs& in, std::span<std::uint8_t> out) {
    osc::PacketWriter writer(out);
    const auto packet =
        writer.openMessage(in.address).int32(in.channel).float32(in.level).string(in.label).close();
    // Errors along the chain are not looked at one by one; the result of close() alone decides
    // between a size and 0.
    return packet ? packet->size() : 0;
}

std::uint64_t readVantrel(std::span<const std::uint8_t> packet) {
    const auto read = osc::readPacket(packet);
    if (!read) {
        return 0;
    }
    const auto* message = std::get_if<osc::MessageView>(&read.value());
    if (message == nullptr) {
        return 0;
    }
    std::uint64_t fold = static_cast<unsigned char>(message->address()[0]);
    for (const auto argument : *message) {
        // The accessors' results are dereferenced without a test, relying on the tag just matched,
        // so a new case must call the accessor that belongs to its tag.
        switch (argument.Tag) {
            case 'i':
                fold += static_cast<std::uint32_t>(*argument.asInt32());
                break;
            case 'f':
                fold += std::bit_cast<std::uint32_t>(*argument.asFloat32());
                break;
            case 's':
                fold += static_cast<unsigned char>(argument.asString()->front());
                break;
            default:
                break;
        }
    }
    return fold;
}

std::size_t bundleVantrel(const FaderInputs& in, std::span<std::uint8_t> out) {
    osc::PacketWriter writer(out);
    // Each message is closed before the next one opens, and the last close() ends the bundle
    // itself. Level comes before second, the order bundleOscpack() uses.
    const auto packet = writer.openBundle()
                            .openMessage(in.address)
                            .float32(in.level)
                            .closeMessage()
                            .openMessage(in.address)
                            .float32(in.second)
                            .closeMessage()
                            .close();
    return packet ? packet->size() : 0;
}

std::uint64_t readBundleVantrel(std::span<const std::uint8_t> packet) {
    const auto read = osc::readPacket(packet);
    if (!read) {
        return 0;
    }
    const auto* bundle = std::get_if<osc::BundleView>(&read.value());
    if (bundle == nullptr) {
        return 0;
    }
    std::uint64_t fold = 0;
    for (const auto element : *bundle) {
        const auto* message = std::get_if<osc::MessageView>(&element);
        // An element that is itself a bundle makes the whole result 0, even when messages before
        // it were already added.
        if (message == nullptr) {
            return 0;
        }
        fold += static_cast<unsigned char>(message->address()[0]);
        for (const auto argument : *message) {
            if (argument.Tag == 'f') {
                fold += std::bit_cast<std::uint32_t>(*argument.asFloat32());
            }
        }
    }
    return fold;
}

std::uint64_t readBlobVantrel(std::span<const std::uint8_t> packet) {
    const auto read = osc::readPacket(packet);
    if (!read) {
        return 0;
    }
    const auto* message = std::get_if<osc::MessageView>(&read.value());
    // Exactly one argument is required, and this is settled before begin() is dereferenced below.
    if (message == nullptr || message->size() != 1) {
        return 0;
    }
    const auto blob = message->begin()->asBlob();
    if (!blob || blob->empty()) {
        return 0;
    }
    return static_cast<unsigned char>(message->address()[0]) + blob->size() + blob->front() + blob->back();
}

}  // namespace bench
