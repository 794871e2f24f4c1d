// ToBytes beside oscpack and liblo on the same four messages. Every encoder's
// packet is checked byte for byte against the others before anything is
// timed. With --instructions the program instead runs each encoder a fixed
// number of times between callgrind client requests, one dump per encoder,
// for instruction counts (bench/tobytes.sh reads them); with --check it
// only compares the packets.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "bench/allocations.h"
#include "bench/encoders.h"
#include "osc/types.h"

namespace {

using bench::Encoder;
using bench::EncoderKind;
using bench::Message;

std::string hexOf(std::span<const std::uint8_t> bytes) {
    std::string text;
    char pair[4];
    for (const auto byte : bytes.first(std::min<std::size_t>(bytes.size(), 64))) {
        std::snprintf(pair, sizeof pair, "%02x ", byte);
        text += pair;
    }
    return bytes.size() > 64 ? text + "..." : text;
}

bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool allEncodersAgree() {
    bool agree = true;
    for (const auto message : bench::allMessages) {
        const auto reference = bench::makeToBytes(message);
        const auto packet = reference->encode();
        const osc::Bytes ours(packet.begin(), packet.end());
        const auto golden = bench::goldenPacket(message);
        if (!golden.empty() && !sameBytes(golden, ours)) {
            std::fprintf(stderr, "%s: ToBytes gives %s, expected %s\n", bench::messageName(message).data(),
                         hexOf(ours).c_str(), hexOf(golden).c_str());
            agree = false;
        }
        for (const auto& kind : bench::encoderKinds()) {
            if (kind.name == "empty") {
                continue;
            }
            const auto encoder = kind.make(message);
            const auto packet = encoder->encode();
            if (!sameBytes(packet, ours)) {
                std::fprintf(stderr, "%s: %s gives %zu bytes %s, ToBytes %zu bytes %s\n",
                             bench::messageName(message).data(), kind.name.c_str(), packet.size(),
                             hexOf(packet).c_str(), ours.size(), hexOf(ours).c_str());
                agree = false;
            }
        }
    }
    return agree;
}

void timeEncoder(benchmark::State& state, const EncoderKind& kind, Message message) {
    const auto encoder = kind.make(message);
    std::size_t size = encoder->encode().size();
    const auto before = bench::allocationCount();
    for (auto _ : state) {
        const auto packet = encoder->encode();
        benchmark::DoNotOptimize(packet.data());
    }
    const auto allocations = bench::allocationCount() - before;
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void registerTimings() {
    for (const auto message : bench::allMessages) {
        for (const auto& kind : bench::encoderKinds()) {
            if (kind.name == "empty") {
                continue;
            }
            const std::string name = std::string(bench::messageName(message)) + "/" + kind.name;
            benchmark::RegisterBenchmark(name.c_str(), [kind, message](benchmark::State& state) {
                timeEncoder(state, kind, message);
            });
        }
    }
}

// One callgrind dump per encoder and message, named "<message>/<encoder>",
// holding exactly `repetitions` packets; one line per dump on standard output
// with its allocations and bytes per packet.
int countInstructions(int repetitions) {
    std::printf("repetitions %d\n", repetitions);
    for (const auto message : bench::allMessages) {
        for (const auto& kind : bench::encoderKinds()) {
            const std::string name = std::string(bench::messageName(message)) + "/" + kind.name;
            const auto encoder = kind.make(message);
            // Warm: lazy symbol binding and the allocator's first pages are
            // paid once per process, not per packet.
            encoder->encode();
            const std::size_t size = encoder->encode().size();
            const auto before = bench::allocationCount();
            CALLGRIND_ZERO_STATS;
            for (int index = 0; index < repetitions; ++index) {
                const auto packet = encoder->encode();
                benchmark::DoNotOptimize(packet.data());
            }
            CALLGRIND_DUMP_STATS_AT(name.c_str());
            const auto allocations = bench::allocationCount() - before;
            std::printf("%s allocs %.3f bytes %zu\n", name.c_str(),
                        static_cast<double>(allocations) / repetitions, size);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!allEncodersAgree()) {
        std::fprintf(stderr, "the encoders disagree; nothing was measured\n");
        return 1;
    }
    if (argc >= 2 && std::string_view(argv[1]) == "--check") {
        std::printf("all encoders agree byte for byte on all messages\n");
        return 0;
    }
    if (argc >= 2 && std::string_view(argv[1]) == "--instructions") {
        return countInstructions(argc >= 3 ? std::stoi(argv[2]) : 1000);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    registerTimings();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
