// The printing forms on the fader message ("/mixer/fader1" f 0.75) and on a
// three-argument one ("/mixer/fader1" ifs): the packet read, then its line
// appended to a string that is cleared and reused, as a receiver prints. A
// task of reading alone is the baseline to take away. With --instructions
// the program runs each task a fixed number of times between callgrind
// client requests, one dump per task (bench/print.sh reads them); with
// --check it checks that every task prints; without either it prints each
// task's line once.
#include <valgrind/callgrind.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "osc/print.h"
#include "osc/reader.h"
#include "osc/writer.h"

namespace {

using Packet = std::vector<std::uint8_t>;

struct Task {
    std::string name;
    std::function<void(const osc::MessageView&, std::string&)> print;  // empty: read only
};

Packet faderPacket(bool threeArguments) {
    Packet packet(64);
    osc::PacketWriter writer(packet);
    writer.openMessage("/mixer/fader1");
    if (threeArguments) {
        writer.int32(7);
    }
    writer.float32(0.75F);
    if (threeArguments) {
        writer.string("gain");
    }
    const auto written = writer.closeMessage().close();
    packet.resize(written ? written->size() : 0);
    return packet;
}

// What a receiver has at hand for each message: a time and the sender.
const osc::TimeTag arrival{0xe8754700'80000000};
const osc::JsonExtras extras{arrival, "127.0.0.1:50123", "udp"};

std::vector<Task> tasks() {
    return {
        {"read", {}},
        {"oscdump",
         [](const osc::MessageView& m, std::string& out) { osc::appendOscdumpLine(arrival, m, out); }},
        {"json",
         [](const osc::MessageView& m, std::string& out) {
             osc::appendJsonMessage(m, extras, out);
             out += '\n';
         }},
        {"exact",
         [](const osc::MessageView& m, std::string& out) {
             osc::appendExactMessage(m, out);
             out += '\n';
         }},
    };
}

// Reads the packet and prints it; the size of the line keeps it all alive.
std::size_t runOnce(const Task& task, const Packet& packet, std::string& out) {
    const auto read = osc::readPacket(packet);
    const auto* message = read ? std::get_if<osc::MessageView>(&read.value()) : nullptr;
    if (message == nullptr) {
        return 0;
    }
    out.clear();
    if (task.print) {
        task.print(*message, out);
    } else {
        out += message->address()[0];
    }
    return out.size();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    const int repetitions = argc >= 3 ? std::stoi(argv[2]) : 1000;
    std::string out;
    out.reserve(4096);
    for (const bool three : {false, true}) {
        const auto packet = faderPacket(three);
        for (const auto& task : tasks()) {
            const auto name = task.name + (three ? "/ifs" : "/fader");
            volatile std::size_t sink = runOnce(task, packet, out);  // warm: lazy binding paid once
            if (mode == "--check") {
                // The oscdump line of the fader message, as liblo's oscdump prints it.
                if (name == "oscdump/fader" && out != "e8754700.80000000 /mixer/fader1 f 0.750000\n") {
                    std::fprintf(stderr, "the oscdump line of the fader message is wrong: %s", out.c_str());
                    return 1;
                }
                if (out.empty()) {
                    std::fprintf(stderr, "%s printed nothing\n", name.c_str());
                    return 1;
                }
                continue;
            }
            if (mode != "--instructions") {
                std::printf("%s: %s", name.c_str(), out.c_str());
                std::printf(task.print ? "" : "\n");
                continue;
            }
            CALLGRIND_ZERO_STATS;
            for (int index = 0; index < repetitions; ++index) {
                sink = sink + runOnce(task, packet, out);
            }
            CALLGRIND_DUMP_STATS_AT(name.c_str());
        }
    }
    if (mode == "--instructions") {
        std::printf("repetitions %d\n", repetitions);
    }
    if (mode == "--check") {
        std::printf("every printing task prints, the fader's oscdump line as oscdump does\n");
    }
    return 0;
}
