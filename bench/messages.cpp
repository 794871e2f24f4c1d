/*
 * Gives the encoders their shared test data: display names, computed payload values that come out
 * the same on every run, and reference packets to compare against.
 */
#include "bench/messages.h"

#include <array>

namespace bench {

std::string_view messageName(Message message) {
    switch (message) {
        case Message::example48:
            return "example48";
        case Message::fader:
            return "fader";
        case Message::floats64:
            return "floats64";
        case Message::blob60k:
            return "blob60k";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "?";
}

float floatValue(int index) {
    // Steps of 1/8 are exact in binary, so no rounding enters: index 0 gives -4.0, 32 gives 0.0
    // and 63 gives 3.875.
    return static_cast<float>(index) * 0.125F - 4.0F;
}

std::span<const std::uint8_t> blobData() {
    // Built on the first call and kept, so the returned span stays valid after the call and later
    // calls allocate nothing.
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> bytes(blobSize);
        for (std::size_t index = 0; index < bytes.size(); ++index) {
            // The cast keeps the low eight bits: index 36 gives 255, 37 gives 262, stored as 6.
            bytes[index] = static_cast<std::uint8_t>(index * 7 + 3);
        }
        return bytes;
    }();
    return data;
}

std::vector<std::uint8_t> goldenPacket(Message message) {
    switch (message) {
        case Message::example48:
            return {0x2f, 0x6d, 0x69, 0x78, 0x2f, 0x63, 0x68, 0x2f, 0x33, 0x00, 0x00, 0x00,
                    0x2c, 0x69, 0x66, 0x73, 0x54, 0x62, 0x68, 0x00, 0xff, 0xff, 0xff, 0xfe,
                    0x3e, 0x80, 0x00, 0x00, 0x68, 0x69, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03,
                    0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
        case Message::fader:
            return {0x2f, 0x6d, 0x69, 0x78, 0x65, 0x72, 0x2f, 0x66, 0x61, 0x64, 0x65, 0x72,
                    0x31, 0x00, 0x00, 0x00, 0x2c, 0x66, 0x00, 0x00, 0x3f, 0x40, 0x00, 0x00};
        // An empty result means that there is no reference to compare with, not that the packet is
        // empty.
        case Message::floats64:
        case Message::blob60k:
            break;
    }
    return {};
}

}  // namespace bench
