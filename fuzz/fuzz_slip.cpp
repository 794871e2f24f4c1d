// The SLIP decoder on any stream: the same packets and errors whatever the
// chunk sizes, no packet larger than its buffer or empty, every error inside
// the stream, and the packets it gives framed again read back unchanged.
#include <cstdint>
#include <vector>

#include "fuzz/finding.h"
#include "fuzz/reader.h"
#include "fuzz/stream_events.h"
#include "osc/framing.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::keepReportChannel();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Reader in({data, size});
    std::vector<std::uint8_t> buffer(in.byte());
    const auto chunkSizes = in.bytes(8);
    const std::vector<std::uint8_t> stream(data + std::min<std::size_t>(size, 2 + chunkSizes.size()),
                                           data + size);

    osc::SlipDecoder whole(buffer);
    const auto expected = fuzzing::decodeInChunks(whole, stream, {});
    std::vector<std::uint8_t> otherBuffer(buffer.size());
    osc::SlipDecoder pieces(otherBuffer);
    if (fuzzing::decodeInChunks(pieces, stream, chunkSizes) != expected) {
        fuzzing::fail("chunks change what the SLIP decoder finds");
    }

    std::vector<std::uint8_t> reframed;
    std::vector<fuzzing::Event> packets;
    for (const auto& event : expected) {
        if (const auto* error = std::get_if<osc::Error>(&event)) {
            if (error->offset >= stream.size()) {
                fuzzing::fail("error offset past the stream");
            }
            continue;
        }
        const auto& packet = std::get<std::vector<std::uint8_t>>(event);
        if (packet.empty() || packet.size() > buffer.size()) {
            fuzzing::fail("packet empty or larger than the buffer");
        }
        const auto frame = osc::slipEncode(packet);
        reframed.insert(reframed.end(), frame.begin(), frame.end());
        packets.push_back(event);
    }
    osc::SlipDecoder again(buffer);
    if (fuzzing::decodeInChunks(again, reframed, chunkSizes) != packets) {
        fuzzing::fail("packets framed again read back otherwise");
    }
    return 0;
}
