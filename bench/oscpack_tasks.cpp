// The oscpack side of the reader benchmark, in a unit of its own: oscpack
// declares its types in namespace osc too (osc::TimeTag among them), so its
// headers and this library's cannot meet in one translation unit.
#include "bench/oscpack_tasks.h"

#include <oscpack/osc/OscOutboundPacketStream.h>
#include <oscpack/osc/OscReceivedElements.h>

#include <bit>

namespace bench {

// The same with oscpack, through its unchecked accessors, its fastest way.
std::uint64_t foldOscpack(std::span<const std::uint8_t> packet) {
    try {
        const osc::ReceivedPacket received(reinterpret_cast<const char*>(packet.data()),
                                           static_cast<osc::osc_bundle_element_size_t>(packet.size()));
        const osc::ReceivedMessage message(received);
        std::uint64_t fold = static_cast<unsigned char>(message.AddressPattern()[0]);
        for (auto arg = message.ArgumentsBegin(); arg != message.ArgumentsEnd(); ++arg) {
            switch (arg->TypeTag()) {
                case 'i':
                    fold += static_cast<std::uint32_t>(arg->AsInt32Unchecked());
                    break;
                case 'h':
                    fold += static_cast<std::uint64_t>(arg->AsInt64Unchecked());
                    break;
                case 'f':
                    fold += std::bit_cast<std::uint32_t>(arg->AsFloatUnchecked());
                    break;
                case 's':
                    fold += static_cast<unsigned char>(arg->AsStringUnchecked()[0]);
                    break;
                case 'b': {
                    const void* data = nullptr;
                    osc::osc_bundle_element_size_t size = 0;
                    arg->AsBlobUnchecked(data, size);
                    fold += static_cast<std::uint64_t>(size);
                    break;
                }
                case 'T':
                    fold += arg->AsBoolUnchecked() ? 1 : 0;
                    break;
                default:
                    break;
            }
        }
        return fold;
    } catch (const osc::Exception&) {
        return 0;
    }
}

std::span<const std::uint8_t> oscpackBundle(std::span<char> buffer) {
    osc::OutboundPacketStream stream(buffer.data(), buffer.size());
    stream << osc::BeginBundleImmediate << osc::BeginMessage("/mixer/fader1") << 0.75f << osc::EndMessage
           << osc::BeginMessage("/mixer/fader2") << 0.25f << osc::EndMessage << osc::EndBundle;
    return {reinterpret_cast<const std::uint8_t*>(stream.Data()), stream.Size()};
}

}  // namespace bench
