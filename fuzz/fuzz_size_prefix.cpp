// The size-prefix decoder on any stream: the same packets and errors whatever
// the chunk sizes, no packet larger than its buffer, and the packets it gives
// framed again read back unchanged.
#include <cstdint>
#include <vector>

#include "fuzz/finding.h"
#include "fuzz/stream_events.h"
#include "osc/framing.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::keepReportChannel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::checkStreamDecoder<osc::SizePrefixDecoder>(
        {data, size}, true, [](const std::vector<std::uint8_t>& packet) {
            std::vector<std::uint8_t> frame(osc::sizePrefixLength + packet.size());
            if (!osc::sizePrefixEncodeInto(packet, frame)) {
                fuzzing::fail("a packet it gave cannot be framed again");
            }
            return frame;
        });
    return 0;
}
