// What a stream decoder finds in a fuzz input, fed whole or in chunks whose
// sizes the input chooses: each packet's bytes, or an error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "fuzz/finding.h"
#include "fuzz/reader.h"
#include "osc/error.h"

namespace fuzzing {

using Event = std::variant<std::vector<std::uint8_t>, osc::Error>;

// Feeds `stream` in pieces of the sizes in `chunkSizes` (cycled; 0 means the
// rest), then ends it.
template <class Decoder>
std::vector<Event> decodeInChunks(Decoder& decoder, std::span<const std::uint8_t> stream,
                                  std::span<const std::uint8_t> chunkSizes) {
    std::vector<Event> events;
    std::size_t next = 0;
    while (!stream.empty()) {
        std::size_t chunk = chunkSizes.empty() ? 0 : chunkSizes[next++ % chunkSizes.size()];
        if (chunk == 0 || chunk > stream.size()) {
            chunk = stream.size();
        }
        // A copy of exactly the chunk, so that AddressSanitizer sees a read past it.
        const std::vector<std::uint8_t> piece(stream.begin(),
                                              stream.begin() + static_cast<std::ptrdiff_t>(chunk));
        std::span<const std::uint8_t> input(piece);
        while (!input.empty()) {
            const auto step = decoder.feed(input);
            if (step.Consumed > input.size()) {
                fail("feed consumed more than it was given");
            }
            if (step.Consumed == 0 && !step.Packet) {
                fail("feed made no progress");
            }
            if (step.Packet && step.Packet->ok()) {
                const auto packet = step.Packet->value();
                events.emplace_back(std::vector<std::uint8_t>(packet.begin(), packet.end()));
            } else if (step.Packet) {
                events.emplace_back(step.Packet->error());
            }
            input = input.subspan(step.Consumed);
        }
        stream = stream.subspan(chunk);
    }
    if (const auto end = decoder.finish(); !end) {
        events.emplace_back(end.error());
    }
    return events;
}

// The property both stream decoders share, checked on one fuzz input: the
// first input byte sizes the decoder's buffer, the next eight are chunk
// sizes, the rest is the stream. Whole or in chunks the decoder finds the
// same; every error lies inside the stream; no packet is larger than the
// buffer (nor empty, unless `emptyAllowed`); and the packets it gives,
// framed again by `reframe`, read back as they are.
template <class Decoder, class Reframe>
void checkStreamDecoder(std::span<const std::uint8_t> data, bool emptyAllowed, Reframe reframe) {
    Reader in(data);
    std::vector<std::uint8_t> buffer(in.byte());
    const auto chunkSizes = in.bytes(8);
    const std::span<const std::uint8_t> stream =
        data.subspan(std::min<std::size_t>(data.size(), 2 + chunkSizes.size()));

    Decoder whole(buffer);
    const auto expected = decodeInChunks(whole, stream, {});
    std::vector<std::uint8_t> otherBuffer(buffer.size());
    Decoder pieces(otherBuffer);
    if (decodeInChunks(pieces, stream, chunkSizes) != expected) {
        fail("chunks change what the decoder finds");
    }

    std::vector<std::uint8_t> reframed;
    std::vector<Event> packets;
    for (const auto& event : expected) {
        if (const auto* error = std::get_if<osc::Error>(&event)) {
            if (error->Offset >= stream.size()) {
                fail("error offset past the stream");
            }
            continue;
        }
        const auto& packet = std::get<std::vector<std::uint8_t>>(event);
        if ((packet.empty() && !emptyAllowed) || packet.size() > buffer.size()) {
            fail("packet empty or larger than the buffer");
        }
        const std::vector<std::uint8_t> frame = reframe(packet);
        reframed.insert(reframed.end(), frame.begin(), frame.end());
        packets.push_back(event);
    }
    Decoder again(buffer);
    if (decodeInChunks(again, reframed, chunkSizes) != packets) {
        fail("packets framed again read back otherwise");
    }
}

}  // namespace fuzzing
