// The SLIP decoder on any stream: the same packets and errors whatever the
// chunk sizes, no packet larger than its buffer or empty, every error inside
// the stream, and the packets it gives framed again read back unchanged.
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
    fuzzing::checkStreamDecoder<osc::SlipDecoder>(
        {data, size}, false, [](const std::vector<std::uint8_t>& packet) { return osc::slipEncode(packet); });
    return 0;
}
