// The TCP listener's stream decoding on any stream, in every framing: fed in
// chunks of sizes the input chooses, it finds the same packets and faults as
// the framing's own decoder fed the whole stream at once (no empty packet; a
// size-prefixed stream nothing after its first fault; SLIP on after every
// one); each fault shows the stream's own bytes; and the open frame is where
// the stream's bytes put it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "fuzz/finding.h"
#include "fuzz/reader.h"
#include "fuzz/stream_events.h"
#include "osc/framing.h"
#include "oscnet/stream_decoder.h"

namespace {

using fuzzing::fail;
using osc::net::StreamFraming;
using osc::net::internal::StreamDecoder;
using osc::net::internal::StreamFault;

struct Outcome {
    std::vector<fuzzing::Event> Events;
    std::optional<std::size_t> OpenFrame;  // before the end
};

void checkSeen(const StreamFault& fault, std::span<const std::uint8_t> stream, std::size_t fedEnd) {
    if (fault.Seen.size() > osc::net::internal::faultBytesShown ||
        fault.SeenOffset + fault.Seen.size() > fedEnd ||
        !std::equal(fault.Seen.begin(), fault.Seen.end(),
                    stream.begin() + static_cast<std::ptrdiff_t>(fault.SeenOffset))) {
        fail("a fault shows bytes that are not the stream's");
    }
    const bool fromOffset = fault.SeenOffset == fault.Frame.Offset;
    if (!fromOffset &&
        (fault.SeenOffset < fault.Frame.Offset || fault.Seen.size() != osc::net::internal::faultBytesShown)) {
        fail("a fault shows neither its own bytes nor the last ones");
    }
    if (fromOffset &&
        fault.Seen.size() != std::min(osc::net::internal::faultBytesShown, fedEnd - fault.SeenOffset)) {
        fail("a fault shows fewer bytes than were read");
    }
}

Outcome decodeInChunks(StreamFraming framing, std::span<std::uint8_t> buffer,
                       std::span<const std::uint8_t> stream, std::span<const std::uint8_t> chunkSizes) {
    StreamDecoder decoder(framing, buffer);
    Outcome outcome;
    std::size_t at = 0;
    std::size_t next = 0;
    while (at < stream.size()) {
        std::size_t chunk = chunkSizes.empty() ? 0 : chunkSizes[next++ % chunkSizes.size()];
        if (chunk == 0 || chunk > stream.size() - at) {
            chunk = stream.size() - at;
        }
        // A copy of exactly the chunk, so that AddressSanitizer sees a read past it.
        const std::vector<std::uint8_t> piece(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                              stream.begin() + static_cast<std::ptrdiff_t>(at + chunk));
        std::span<const std::uint8_t> input(piece);
        while (!input.empty()) {
            const auto step = decoder.feed(input);
            if (step.Consumed > input.size() || (step.Consumed == 0 && !step.Packet && !step.Fault)) {
                fail("feed consumed more than it was given, or made no progress");
            }
            if (step.Packet) {
                outcome.Events.emplace_back(
                    std::vector<std::uint8_t>(step.Packet->begin(), step.Packet->end()));
            }
            if (step.Fault) {
                checkSeen(*step.Fault, stream, at + chunk);
                outcome.Events.emplace_back(step.Fault->Frame);
            }
            input = input.subspan(step.Consumed);
        }
        at += chunk;
        if (decoder.offset() != at) {
            fail("the stream offset is not the bytes fed");
        }
    }
    outcome.OpenFrame = decoder.openFrameStart();
    if (const auto fault = decoder.finish()) {
        checkSeen(*fault, stream, stream.size());
        outcome.Events.emplace_back(fault->Frame);
    }
    return outcome;
}

// The framing's own decoder on the whole stream, with the rules the stream
// decoding adds: empty packets left out, nothing after a size prefix's fault.
template <class Decoder>
std::vector<fuzzing::Event> oracle(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> stream) {
    Decoder decoder(buffer);
    auto events = fuzzing::decodeInChunks(decoder, stream, {});
    std::vector<fuzzing::Event> kept;
    for (auto& event : events) {
        if (const auto* packet = std::get_if<std::vector<std::uint8_t>>(&event); packet && packet->empty()) {
            continue;
        }
        kept.push_back(std::move(event));
        if (std::is_same_v<Decoder, osc::SizePrefixDecoder> &&
            std::holds_alternative<osc::Error>(kept.back())) {
            break;
        }
    }
    return kept;
}

// Where the open frame starts, read off the bytes: after the last END for
// SLIP; for a size prefix, after the last packet, if no fault stopped it.
std::optional<std::size_t> expectedOpenFrame(StreamFraming framing, std::span<const std::uint8_t> stream,
                                             const std::vector<fuzzing::Event>& events) {
    if (framing == StreamFraming::slip) {
        const auto last = std::find(stream.rbegin(), stream.rend(), osc::slip::END);
        const auto start = static_cast<std::size_t>(stream.rend() - last);
        return start < stream.size() ? std::optional<std::size_t>(start) : std::nullopt;
    }
    std::size_t end = 0;
    for (std::size_t at = 0; at + 4 <= stream.size();) {
        const std::size_t size = std::size_t{stream[at]} << 24 | std::size_t{stream[at + 1]} << 16 |
                                 std::size_t{stream[at + 2]} << 8 | stream[at + 3];
        if (at + 4 + size > stream.size()) {
            break;
        }
        at += 4 + size;
        end = at;
    }
    const bool faulted = std::any_of(events.begin(), events.end(), [&](const fuzzing::Event& event) {
        const auto* error = std::get_if<osc::Error>(&event);
        return error != nullptr && error->Code == osc::ErrorCode::packetTooLarge;
    });
    return end < stream.size() && !faulted ? std::optional<std::size_t>(end) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::keepReportChannel();
    return 0;
}

// The first byte chooses the framing, the next sizes the buffer, the next
// eight are chunk sizes, the rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Reader in({data, size});
    const StreamFraming framings[] = {StreamFraming::slip, StreamFraming::sizePrefix, StreamFraming::detect};
    const StreamFraming framing = framings[in.byte() % 3];
    std::vector<std::uint8_t> buffer(1 + in.byte());
    const auto chunkSizes = in.bytes(8);
    const std::span<const std::uint8_t> all(data, size);
    const auto stream = all.subspan(std::min<std::size_t>(size, 3 + chunkSizes.size()));

    const auto whole = decodeInChunks(framing, buffer, stream, {});
    const auto chunked = decodeInChunks(framing, buffer, stream, chunkSizes);
    if (chunked.Events != whole.Events || chunked.OpenFrame != whole.OpenFrame) {
        fail("chunks change what the stream decoding finds");
    }
    if (stream.empty()) {
        return 0;
    }
    const StreamFraming used =
        framing == StreamFraming::detect ? osc::net::internal::detectFraming(stream.front()) : framing;
    std::vector<std::uint8_t> oracleBuffer(buffer.size());
    const auto expected = used == StreamFraming::slip ? oracle<osc::SlipDecoder>(oracleBuffer, stream)
                                                      : oracle<osc::SizePrefixDecoder>(oracleBuffer, stream);
    if (whole.Events != expected) {
        fail("the stream decoding differs from its framing's decoder");
    }
    if (whole.OpenFrame != expectedOpenFrame(used, stream, expected)) {
        fail("the open frame is not where the stream puts it");
    }
    return 0;
}
