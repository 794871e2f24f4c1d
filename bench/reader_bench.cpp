// The packet reader and the bundle encoder beside oscpack: reading the 48-byte
// example and the message of 64 floats and touching every argument, and
// encoding a bundle of two fader messages into a reused buffer. Each task is
// checked against its peer before anything is measured. With --instructions
// the program runs each task a fixed number of times between callgrind client
// requests, one dump per task (bench/reader.sh reads them); with --check it
// only runs the checks.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/allocations.h"
#include "bench/messages.h"
#include "bench/oscpack_tasks.h"
#include "osc/bundle.h"
#include "osc/reader.h"
#include "osc/types.h"
#include "osc/writer.h"

namespace {

using bench::foldOscpack;
using bench::oscpackBundle;
using Packet = std::vector<std::uint8_t>;

// One measured operation; run() returns a value that depends on all it read,
// so that nothing is optimised away.
struct Task {
    std::string name;
    std::function<std::uint64_t()> run;
};

// Written by the message writer: building the records here draws a false
// warning from GCC 12 about the texts of moved arguments.
Packet floatsPacket() {
    Packet packet(1024);
    osc::PacketWriter writer(packet);
    writer.openMessage(bench::floatsAddress, bench::floatCount);
    for (int index = 0; index < bench::floatCount; ++index) {
        writer.float32(bench::floatValue(index));
    }
    packet.resize(writer.close()->size());
    return packet;
}

// Every argument's value folded into one number, read as its tag says.
std::uint64_t foldOurs(std::span<const std::uint8_t> packet) {
    const auto read = osc::readPacket(packet);
    if (!read) {
        return 0;
    }
    const auto& message = *std::get_if<osc::MessageView>(&read.value());
    std::uint64_t fold = static_cast<unsigned char>(message.address()[0]);
    for (const auto& argument : message) {
        const auto& v = argument.Value;
        switch (argument.Tag) {
            case 'i':
                fold += static_cast<std::uint32_t>(*std::get_if<std::int32_t>(&v));
                break;
            case 'h':
                fold += static_cast<std::uint64_t>(*std::get_if<std::int64_t>(&v));
                break;
            case 'f':
                fold += std::bit_cast<std::uint32_t>(*std::get_if<float>(&v));
                break;
            case 's':
                fold += static_cast<unsigned char>(std::get_if<std::string_view>(&v)->front());
                break;
            case 'b':
                fold += std::get_if<std::span<const std::uint8_t>>(&v)->size();
                break;
            case 'T':
                fold += *std::get_if<bool>(&v) ? 1 : 0;
                break;
            default:
                break;
        }
    }
    return fold;
}

osc::Bundle faderBundle() {
    return {
        osc::TimeTag::immediately(),
        {osc::OSCMessage{"/mixer/fader1", {{0.75f, "f"}}}, osc::OSCMessage{"/mixer/fader2", {{0.25f, "f"}}}}};
}

// What every task works on, made once.
struct Inputs {
    Packet example = bench::goldenPacket(bench::Message::example48);
    Packet floats = floatsPacket();
    osc::Bundle bundle = faderBundle();
    std::array<std::uint8_t, 256> ourBuffer{};
    std::array<char, 256> oscpackBuffer{};
};

std::vector<Task> tasks(Inputs& in) {
    return {
        {"example48_read/vantrel", [&] { return foldOurs(in.example); }},
        {"example48_read/oscpack", [&] { return bench::foldOscpack(in.example); }},
        {"floats64_read/vantrel", [&] { return foldOurs(in.floats); }},
        {"floats64_read/oscpack", [&] { return bench::foldOscpack(in.floats); }},
        {"bundle2faders_encode/vantrel", [&] { return osc::encodeInto(in.bundle, in.ourBuffer)->size(); }},
        {"bundle2faders_encode/oscpack", [&] { return bench::oscpackBundle(in.oscpackBuffer).size(); }},
        {"empty/empty", [] { return std::uint64_t{0}; }},
    };
}

bool tasksAgree(Inputs& in) {
    bool agree = true;
    for (const auto* packet : {&in.example, &in.floats}) {
        if (foldOurs(*packet) != bench::foldOscpack(*packet) || foldOurs(*packet) == 0) {
            std::fprintf(stderr, "the readers fold a packet of %zu bytes differently\n", packet->size());
            agree = false;
        }
    }
    const auto encoded = osc::encodeInto(in.bundle, in.ourBuffer);
    const auto ours =
        encoded ? std::span<const std::uint8_t>(encoded.value()) : std::span<const std::uint8_t>();
    const auto theirs = bench::oscpackBundle(in.oscpackBuffer);
    if (!std::equal(ours.begin(), ours.end(), theirs.begin(), theirs.end())) {
        std::fprintf(stderr, "the bundle encoders disagree (%zu and %zu bytes)\n", ours.size(),
                     theirs.size());
        agree = false;
    }
    return agree;
}

int countInstructions(Inputs& in, int repetitions) {
    std::printf("repetitions %d\n", repetitions);
    for (const auto& task : tasks(in)) {
        task.run();  // warm: lazy binding and first pages paid once
        const auto before = bench::allocationCount();
        CALLGRIND_ZERO_STATS;
        for (int index = 0; index < repetitions; ++index) {
            benchmark::DoNotOptimize(task.run());
        }
        CALLGRIND_DUMP_STATS_AT(task.name.c_str());
        const auto allocations = bench::allocationCount() - before;
        std::printf("%s allocs %.3f\n", task.name.c_str(), static_cast<double>(allocations) / repetitions);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Inputs in;
    if (!tasksAgree(in)) {
        std::fprintf(stderr, "the tasks disagree; nothing was measured\n");
        return 1;
    }
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    if (mode == "--check") {
        std::printf("the readers and the bundle encoders agree\n");
        return 0;
    }
    if (mode == "--instructions") {
        return countInstructions(in, argc >= 3 ? std::stoi(argv[2]) : 1000);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    for (auto& task : tasks(in)) {
        if (task.name == "empty/empty") {
            continue;
        }
        benchmark::RegisterBenchmark(task.name.c_str(), [run = task.run](benchmark::State& state) {
            const auto before = bench::allocationCount();
            for (auto _ : state) {
                benchmark::DoNotOptimize(run());
            }
            state.counters["allocs"] = benchmark::Counter(
                static_cast<double>(bench::allocationCount() - before), benchmark::Counter::kAvgIterations);
        });
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
