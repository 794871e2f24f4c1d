// The stream decoders on a stream of fader messages ("/mixer/fader1" f, 24
// bytes): 500 frames fed as one input, as a TCP receiver gets them from one
// full read, and the same frames fed one frame per call, as it gets them one
// packet per read. SLIP frames are END packet END; a third SLIP stream
// carries a float whose first byte is END (-2.0), so every packet holds one
// escape. With --instructions the program decodes each stream a fixed number
// of times between callgrind client requests, one dump per task
// (bench/framing.sh reads them); with --check it checks that every task gives
// each packet unchanged; without either it prints the packets each task got.
#include <valgrind/callgrind.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "osc/framing.h"
#include "osc/writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t framesPerStream = 500;

Bytes faderPacket(float value) {
    Bytes packet(64);
    osc::PacketWriter writer(packet);
    writer.openMessage("/mixer/fader1");
    writer.float32(value);
    const auto written = writer.closeMessage().close();
    packet.resize(written ? written->size() : 0);
    return packet;
}

Bytes slipFrame(const Bytes& packet) {
    return osc::slipEncode(packet);
}

Bytes sizePrefixFrame(const Bytes& packet) {
    Bytes frame(osc::sizePrefixLength + packet.size());
    static_cast<void>(osc::sizePrefixEncodeInto(packet, frame));
    return frame;
}

// A stream of `framesPerStream` frames, and where each frame ends in it.
struct Stream {
    Bytes Data;
    std::vector<std::size_t> FrameEnds;
};

Stream streamOf(const Bytes& frame) {
    Stream stream;
    for (std::size_t index = 0; index != framesPerStream; ++index) {
        stream.Data.insert(stream.Data.end(), frame.begin(), frame.end());
        stream.FrameEnds.push_back(stream.Data.size());
    }
    return stream;
}

struct Task {
    std::string Name;
    Bytes Packet;
    Stream Input;
    bool Slip;
    bool OneFramePerCall;
};

// Feeds `input` to `decoder` until it is all consumed; hands each packet to
// `seen` and returns the number of packets, or -1 on any error.
template <typename Decoder>
long feedAll(Decoder& decoder, std::span<const std::uint8_t> input,
             const std::function<void(std::span<const std::uint8_t>)>& seen) {
    long packets = 0;
    while (!input.empty()) {
        const auto step = decoder.feed(input);
        input = input.subspan(step.Consumed);
        if (step.Packet) {
            if (!*step.Packet) {
                return -1;
            }
            ++packets;
            if (seen) {
                seen(step.Packet->value());
            }
        }
    }
    return packets;
}

template <typename Decoder>
long decode(const Task& task, const std::function<void(std::span<const std::uint8_t>)>& seen) {
    std::uint8_t buffer[256];
    Decoder decoder(buffer);
    const std::span<const std::uint8_t> stream(task.Input.Data);
    long packets = 0;
    std::size_t begin = 0;
    for (const auto end : task.Input.FrameEnds) {
        if (task.OneFramePerCall || end == stream.size()) {
            const long got = feedAll(decoder, stream.subspan(begin, end - begin), seen);
            if (got < 0) {
                return -1;
            }
            packets += got;
            begin = end;
        }
    }
    return decoder.finish() ? packets : -1;
}

long run(const Task& task, const std::function<void(std::span<const std::uint8_t>)>& seen = {}) {
    return task.Slip ? decode<osc::SlipDecoder>(task, seen) : decode<osc::SizePrefixDecoder>(task, seen);
}

std::vector<Task> tasks() {
    const auto fader = faderPacket(0.75F);
    const auto escaped = faderPacket(-2.0F);  // 0xC0000000: END as the float's first byte
    std::vector<Task> all;
    for (const bool perFrame : {false, true}) {
        const std::string chunking = perFrame ? "/one-frame-per-call" : "/one-input";
        all.push_back({"slip" + chunking, fader, streamOf(slipFrame(fader)), true, perFrame});
        all.push_back({"slip-escaped" + chunking, escaped, streamOf(slipFrame(escaped)), true, perFrame});
        all.push_back({"size-prefix" + chunking, fader, streamOf(sizePrefixFrame(fader)), false, perFrame});
    }
    return all;
}

bool check(const Task& task) {
    long same = 0;
    const long packets = run(task, [&](std::span<const std::uint8_t> packet) {
        same += Bytes(packet.begin(), packet.end()) == task.Packet ? 1 : 0;
    });
    if (packets != static_cast<long>(framesPerStream) || same != packets) {
        std::fprintf(stderr, "%s: %ld packets, %ld of them unchanged, of %zu\n", task.Name.c_str(), packets,
                     same, framesPerStream);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    const int repetitions = argc >= 3 ? std::stoi(argv[2]) : 20;
    bool allGood = true;
    for (const auto& task : tasks()) {
        if (mode == "--check") {
            allGood = check(task) && allGood;
            continue;
        }
        if (mode != "--instructions") {
            std::printf("%s: %ld packets of %zu bytes\n", task.Name.c_str(), run(task), task.Packet.size());
            continue;
        }
        volatile long sink = run(task);  // warm: lazy binding paid once
        CALLGRIND_ZERO_STATS;
        for (int index = 0; index < repetitions; ++index) {
            sink = sink + run(task);
        }
        CALLGRIND_DUMP_STATS_AT(task.Name.c_str());
    }
    if (mode == "--instructions") {
        std::printf("repetitions %d frames %zu\n", repetitions, framesPerStream);
    }
    if (mode == "--check" && allGood) {
        std::printf("every decoding task gives each of its %zu packets unchanged\n", framesPerStream);
    }
    return allGood ? 0 : 1;
}
