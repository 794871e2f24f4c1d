// oscpack at its fastest safe use: a stream into the caller's buffer, and
// its checked reader with its checked accessors (the reader benchmark has
// the unchecked ones).
#include <oscpack/osc/OscOutboundPacketStream.h>
#include <oscpack/osc/OscReceivedElements.h>

#include <bit>

#include "bench/roundtrip.h"

namespace bench {

// Nothing is caught here: oscpack throws when the message does not fit, so `out` has to be large
// enough. The readers below do catch and return 0.
std::size_t writeOscpack(const FaderInputs& in, std::span<std::uint8_t> out) {
    osc::OutboundPacketStream stream(reinterpret_cast<char*>(out.data()), out.size());
    stream << osc::BeginMessage(in.addressText) << osc::int32{in.channel} << in.level << in.labelText
           << osc::EndMessage;
    return stream.Size();
}

// The fold adds the address's first byte, each int and float as its 32 raw bits, and each string's
// first byte. Every library's reader has to add the same things, or tasksAgree() fails.
std::uint64_t readOscpack(std::span<const std::uint8_t> packet) {
    try {
        const osc::ReceivedPacket received(reinterpret_cast<const char*>(packet.data()),
                                           static_cast<osc::osc_bundle_element_size_t>(packet.size()));
        const osc::ReceivedMessage message(received);
        std::uint64_t fold = static_cast<unsigned char>(message.AddressPattern()[0]);
        for (auto arg = message.ArgumentsBegin(); arg != message.ArgumentsEnd(); ++arg) {
            switch (arg->TypeTag()) {
                case 'i':
                    // Going through uint32_t keeps a negative value from being sign-extended to 64
                    // bits: -1 adds 4294967295.
                    fold += static_cast<std::uint32_t>(arg->AsInt32());
                    break;
                case 'f':
                    // The bit pattern is added, not the number, so the sum stays exact: 0.75 adds
                    // 0x3f400000, which is 1061158912.
                    fold += std::bit_cast<std::uint32_t>(arg->AsFloat());
                    break;
                case 's':
                    fold += static_cast<unsigned char>(arg->AsString()[0]);
                    break;
                default:
                    break;
            }
        }
        return fold;
    } catch (const osc::Exception&) {
        // oscpack reports a malformed packet or a wrong argument type by throwing. The part of the
        // fold gathered until then is dropped.
        return 0;
    }
}

std::size_t bundleOscpack(const FaderInputs& in, std::span<std::uint8_t> out) {
    osc::OutboundPacketStream stream(reinterpret_cast<char*>(out.data()), out.size());
    // The bundle is 72 bytes: 8 for "#bundle", 8 for the time tag, then twice a 4-byte size and a
    // 24-byte message. The immediate time tag has to match what bundleVantrel() writes, as the two
    // packets are compared byte for byte.
    stream << osc::BeginBundleImmediate << osc::BeginMessage(in.addressText) << in.level << osc::EndMessage
           << osc::BeginMessage(in.addressText) << in.second << osc::EndMessage << osc::EndBundle;
    return stream.Size();
}

std::uint64_t readBundleOscpack(std::span<const std::uint8_t> packet) {
    try {
        const osc::ReceivedPacket received(reinterpret_cast<const char*>(packet.data()),
                                           static_cast<osc::osc_bundle_element_size_t>(packet.size()));
        const osc::ReceivedBundle bundle(received);
        std::uint64_t fold = 0;
        for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element) {
            const osc::ReceivedMessage message(*element);
            // Each message adds its own address byte, so two faders give 47 + 47 plus the bits of
            // 0.75 and 0.25, 2109735006 in all.
            fold += static_cast<unsigned char>(message.AddressPattern()[0]);
            for (auto arg = message.ArgumentsBegin(); arg != message.ArgumentsEnd(); ++arg) {
                if (arg->IsFloat()) {
                    fold += std::bit_cast<std::uint32_t>(arg->AsFloat());
                }
            }
        }
        return fold;
    } catch (const osc::Exception&) {
        return 0;
    }
}

std::uint64_t readBlobOscpack(std::span<const std::uint8_t> packet) {
    try {
        const osc::ReceivedPacket received(reinterpret_cast<const char*>(packet.data()),
                                           static_cast<osc::osc_bundle_element_size_t>(packet.size()));
        const osc::ReceivedMessage message(received);
        const void* data = nullptr;
        osc::osc_bundle_element_size_t size = 0;
        message.ArgumentsBegin()->AsBlob(data, size);
        // An empty blob has no first or last byte, so it must leave before bytes[size - 1] is
        // formed.
        if (size == 0) {
            return 0;
        }
        const auto* bytes = static_cast<const unsigned char*>(data);
        // Only the two end bytes are read, so the cost is that of finding the blob and not of
        // walking it. The benchmark's blob gives 47 + 1000 + 7 + 238 = 1292.
        return static_cast<unsigned char>(message.AddressPattern()[0]) + static_cast<std::uint64_t>(size) +
               bytes[0] + bytes[size - 1];
    } catch (const osc::Exception&) {
        return 0;
    }
}

}  // namespace bench
