// The 3-argument fader message written, read and both, by this project,
// oscpack, liblo and (where its headers were found) oscpp; a bundle of two
// fader messages written by this project and oscpack and read by each but
// liblo; a message of one 1,000-byte blob read likewise: instructions
// (callgrind, one dump a task) and allocations per operation. Every task is
// checked against its peers before anything is measured.
// usage: roundtrip_bench [--check | --instructions N]
#include <valgrind/callgrind.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/allocations.h"
#include "bench/roundtrip.h"

namespace {

using bench::FaderInputs;

// One measured operation. `name` labels both its callgrind dump and its printed line. `run` hands
// back a number taken from the work done, the bytes written for a write task and the reader's fold
// for the others, so that the caller has something to sum.
struct Task {
    std::string name;
    std::function<std::uint64_t()> run;
};

// What every task works on: the inputs, made from the command line's length
// so that no value is known when the tasks are compiled, and a buffer each.
struct Inputs {
    explicit Inputs(int argc) {
        // The compiler can't prove that argc stays at 100 or below, so the values derived from
        // this can't be folded into constants. In a normal run they come to channel 3, level 0.75,
        // second 0.25 and label "on".
        const int unknown = argc > 100 ? argc : 0;  // 0 in every real run
        fader.address = "/mixer/fader1";
        fader.addressText = "/mixer/fader1";
        fader.channel = 3 + unknown;
        fader.level = 0.75F + static_cast<float>(unknown);
        fader.labelText = unknown != 0 ? "off" : "on";
        fader.label = fader.labelText;
        fader.second = 0.25F + static_cast<float>(unknown);
        // The vector starts at 256 bytes so the writer has room, then shrinks to what was written:
        // 36 bytes here and 72 for the bundle below. The write finishes before resize() runs. A
        // writer that fails returns 0 and leaves an empty packet.
        packet.resize(bench::writeVantrel(fader, packet));
        bundle.resize(bench::bundleVantrel(fader, bundle));
        blob = blobPacket(static_cast<std::uint8_t>(7 + unknown));
    }
    // "/mixer/blob" ,b and 1,000 bytes counting up from `first`.
    static std::vector<std::uint8_t> blobPacket(std::uint8_t first) {
        // The address takes 11 characters and one null, 12 bytes in all; the type tags ",b" are
        // padded to 4; the big-endian length 0x000003e8 is 1000. With the data the packet is 1,020
        // bytes, and 1,000 is a multiple of 4, so no padding follows.
        std::vector<std::uint8_t> bytes{'/', 'm', 'i', 'x', 'e', 'r', '/', 'b', 'l',  'o',
                                        'b', 0,   ',', 'b', 0,   0,   0,   0,   0x03, 0xe8};
        for (int index = 0; index < 1000; ++index) {
            // The cast wraps at 256. Starting from 7, the last byte is 7 + 999 = 1006, which is
            // stored as 238.
            bytes.push_back(static_cast<std::uint8_t>(first + index));
        }
        return bytes;
    }
    FaderInputs fader;
    std::vector<std::uint8_t> packet = std::vector<std::uint8_t>(256);
    std::vector<std::uint8_t> bundle = std::vector<std::uint8_t>(256);
    std::vector<std::uint8_t> blob;
    // Scratch space shared by the write and the write-then-read tasks, each starting again at its
    // front, so the tasks have to run one at a time.
    std::array<std::uint8_t, 256> out{};
};

std::uint64_t writeThenRead(std::size_t (*write)(const FaderInputs&, std::span<std::uint8_t>),
                            std::uint64_t (*read)(std::span<const std::uint8_t>), Inputs& in) {
    // The reader is given only the bytes just written, since the rest of `out` may still hold an
    // earlier task's longer packet.
    const auto size = write(in.fader, in.out);
    return read(std::span<const std::uint8_t>(in.out).first(size));
}

// The lambdas refer to the caller's Inputs and copy nothing, so that object must outlive the
// returned vector. A task's name has the form operation/library. A new task needs a matching
// comparison in tasksAgree(), which does not go through this list.
std::vector<Task> tasks(Inputs& in) {
    std::vector<Task> all = {
        {"fader3_write/vantrel", [&] { return bench::writeVantrel(in.fader, in.out); }},
        {"fader3_write/oscpack", [&] { return bench::writeOscpack(in.fader, in.out); }},
        {"fader3_write/liblo", [&] { return bench::writeLiblo(in.fader, in.out); }},
        {"fader3_read/vantrel", [&] { return bench::readVantrel(in.packet); }},
        {"fader3_read/oscpack", [&] { return bench::readOscpack(in.packet); }},
        {"fader3_read/liblo", [&] { return bench::readLiblo(in.packet); }},
        {"fader3_both/vantrel", [&] { return writeThenRead(bench::writeVantrel, bench::readVantrel, in); }},
        {"fader3_both/oscpack", [&] { return writeThenRead(bench::writeOscpack, bench::readOscpack, in); }},
        {"fader3_both/liblo", [&] { return writeThenRead(bench::writeLiblo, bench::readLiblo, in); }},
        {"bundle2faders_write/vantrel", [&] { return bench::bundleVantrel(in.fader, in.out); }},
        {"bundle2faders_write/oscpack", [&] { return bench::bundleOscpack(in.fader, in.out); }},
        {"bundle2faders_read/vantrel", [&] { return bench::readBundleVantrel(in.bundle); }},
        {"bundle2faders_read/oscpack", [&] { return bench::readBundleOscpack(in.bundle); }},
        {"blob1000_read/vantrel", [&] { return bench::readBlobVantrel(in.blob); }},
        {"blob1000_read/oscpack", [&] { return bench::readBlobOscpack(in.blob); }},
    };
#if defined(VANTREL_BENCH_OSCPP)
    const std::vector<Task> oscpp = {
        {"fader3_write/oscpp", [&] { return bench::writeOscpp(in.fader, in.out); }},
        {"fader3_read/oscpp", [&] { return bench::readOscpp(in.packet); }},
        {"fader3_both/oscpp", [&] { return writeThenRead(bench::writeOscpp, bench::readOscpp, in); }},
        {"bundle2faders_read/oscpp", [&] { return bench::readBundleOscpp(in.bundle); }},
        {"blob1000_read/oscpp", [&] { return bench::readBlobOscpp(in.blob); }},
    };
    all.insert(all.end(), oscpp.begin(), oscpp.end());
#endif
    // Runs through the same loop and std::function call as the others but does no work, so its
    // count shows the overhead contained in every other task's count.
    all.push_back({"empty/empty", [] { return std::uint64_t{0}; }});
    return all;
}

// Every writer gives the same bytes, every reader the same fold.
bool tasksAgree(Inputs& in) {
    using Writer = std::size_t (*)(const FaderInputs&, std::span<std::uint8_t>);
    const auto bytesOf = [&](Writer write) {
        std::array<std::uint8_t, 256> buffer{};
        // The write happens while the constructor's arguments are evaluated, so the buffer is
        // filled before the vector copies from it. A result of 0 gives an empty vector.
        return std::vector<std::uint8_t>(buffer.begin(),
                                         buffer.begin() + static_cast<long>(write(in.fader, buffer)));
    };
    bool agree = true;
    const auto ours = bytesOf(bench::writeVantrel);
    // 36 is the address padded to 16, the tags ",ifs" padded to 8, 4 each for the int and the
    // float, and "on" padded to 4. Checking the size as well catches writers that agree with each
    // other on a wrong length.
    if (ours.size() != 36 || ours != bytesOf(bench::writeOscpack) || ours != bytesOf(bench::writeLiblo)) {
        for (const auto write : {bench::writeVantrel, bench::writeOscpack, bench::writeLiblo}) {
            for (const auto byte : bytesOf(write)) {
                std::fprintf(stderr, "%02x ", byte);
            }
            std::fprintf(stderr, "\n");
        }
        std::fprintf(stderr, "the message writers disagree\n");
        agree = false;
    }
    const auto fold = bench::readVantrel(ours);
    // The readers return 0 when they refuse a packet, so a zero fold must count as a failure;
    // otherwise readers that all refuse would seem to agree. For these inputs the fold is 47 + 3 +
    // 1061158912 + 111 = 1061159073.
    if (fold == 0 || fold != bench::readOscpack(ours) || fold != bench::readLiblo(ours)) {
        std::fprintf(stderr, "the readers fold the message differently\n");
        agree = false;
    }
    if (bytesOf(bench::bundleVantrel) != bytesOf(bench::bundleOscpack)) {
        std::fprintf(stderr, "the bundle writers disagree\n");
        agree = false;
    }
    const auto bundleFold = bench::readBundleVantrel(in.bundle);
    const auto blobFold = bench::readBlobVantrel(in.blob);
    if (bundleFold == 0 || bundleFold != bench::readBundleOscpack(in.bundle) || blobFold == 0 ||
        blobFold != bench::readBlobOscpack(in.blob)) {
        std::fprintf(stderr, "the bundle or blob readers disagree\n");
        agree = false;
    }
#if defined(VANTREL_BENCH_OSCPP)
    if (ours != bytesOf(bench::writeOscpp) || fold != bench::readOscpp(ours) ||
        bundleFold != bench::readBundleOscpp(in.bundle) || blobFold != bench::readBlobOscpp(in.blob)) {
        std::fprintf(stderr, "oscpp disagrees\n");
        agree = false;
    }
#endif
    return agree;
}

int countInstructions(Inputs& in, int repetitions) {
    std::printf("repetitions %d\n", repetitions);
    for (const auto& task : tasks(in)) {
        task.run();  // warm: lazy binding and first pages paid once
        const auto before = bench::allocationCount();
        std::uint64_t sink = 0;
        // Drops the instructions counted so far, the warm-up call and the previous task's printing
        // among them, so the dump after the loop covers the repetitions alone.
        CALLGRIND_ZERO_STATS;
        for (int index = 0; index < repetitions; ++index) {
            // The sum is printed below, which keeps the results in use. For a write task it is the
            // packet size times the repetitions, 36000 for 1,000 fader messages.
            sink += task.run();
        }
        CALLGRIND_DUMP_STATS_AT(task.name.c_str());
        const auto allocations = bench::allocationCount() - before;
        std::printf("%s allocs %.3f fold %llu\n", task.name.c_str(),
                    static_cast<double>(allocations) / repetitions, static_cast<unsigned long long>(sink));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Inputs in(argc);
    // This comes before the mode is looked at, so a disagreement ends any run with status 1 and no
    // figures.
    if (!tasksAgree(in)) {
        std::fprintf(stderr, "the tasks disagree; nothing was measured\n");
        return 1;
    }
    // Only --instructions goes on to measure, 1,000 repetitions a task unless a count follows.
    // Other arguments, --check included, end with the comparison already made.
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    if (mode == "--instructions") {
        return countInstructions(in, argc >= 3 ? std::stoi(argv[2]) : 1000);
    }
    std::printf("the writers and the readers agree\n");
    return 0;
}
