// Encodes the worked example message (/mix/ch/3 with i -2, f 0.25, s "hi",
// T, b 01 02 03, h 1) twice without allocating: from the records into a
// stack buffer with encodeInto, which discards diagnostic lines, and from values with
// the packet writer. Prints each 48-byte packet as one line of hex.
#include <osc/message.h>
#include <osc/version.h>
#include <osc/writer.h>

#include <cstdint>
#include <cstdio>
#include <span>

static_assert(VANTREL_OSC_VERSION >= 200, "needs the osc library 0.2 or later");

namespace {

void printHex(std::span<const std::uint8_t> packet) {
    for (std::size_t i = 0; i < packet.size(); ++i) {
        std::printf("%02x%c", packet[i], i + 1 == packet.size() ? '\n' : ' ');
    }
}

}  // namespace

int main() {
    const std::uint8_t blob[] = {1, 2, 3};
    const osc::OSCMessage message{"/mix/ch/3",
                                  {osc::arg(-2), osc::arg(0.25f), osc::arg("hi"), osc::arg(true),
                                   osc::arg(std::span<const std::uint8_t>(blob)), osc::arg(std::int64_t{1})}};
    std::uint8_t buffer[64];
    const auto packet = osc::encodeInto(message, buffer);  // diagnostic lines discarded
    if (!packet) {
        std::fprintf(stderr, "the packet needs %zu bytes, not %zu\n", packet.error().Needed, sizeof buffer);
        return 2;
    }
    printHex(packet.value());

    std::uint8_t direct[64];
    osc::PacketWriter writer(direct);
    const auto written = writer.openMessage("/mix/ch/3")
                             .int32(-2)
                             .float32(0.25f)
                             .string("hi")
                             .boolean(true)
                             .blob(blob)
                             .int64(1)
                             .close();
    if (!written) {
        const auto error = written.error();
        std::fprintf(stderr, "packet writer: %.*s at byte %zu\n",
                     static_cast<int>(osc::describe(error.Code).size()), osc::describe(error.Code).data(),
                     error.Offset);
        return 2;
    }
    printHex(written.value());
    return 0;
}
