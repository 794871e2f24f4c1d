// What a stream decoder finds in a fuzz input, fed whole or in chunks whose
// sizes the input chooses: each packet's bytes, or an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "fuzz/finding.h"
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
            if (step.consumed > input.size()) {
                fail("feed consumed more than it was given");
            }
            if (step.consumed == 0 && !step.packet && !step.error) {
                fail("feed made no progress");
            }
            if (step.packet) {
                events.emplace_back(std::vector<std::uint8_t>(step.packet->begin(), step.packet->end()));
            }
            if (step.error) {
                events.emplace_back(*step.error);
            }
            input = input.subspan(step.consumed);
        }
        stream = stream.subspan(chunk);
    }
    if (const auto error = decoder.finish()) {
        events.emplace_back(*error);
    }
    return events;
}

}  // namespace fuzzing
