// Bundle::ToBytes beside encodeInto of the message it holds, per "i"
// argument: a message of 1 and of 1,001 "i" arguments, encoded 100 times
// each way between two callgrind client requests, so that the difference
// over the 1,000 added arguments is the cost of one argument. encodeInto of
// the bundle into a reused buffer and OSCMessage::ToBytes, which zero-fills
// its byte list as Bundle::ToBytes does, are counted beside them.
// usage: bundle_tobytes (under callgrind: bench/bundle_tobytes.sh)
#include <valgrind/callgrind.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "osc/bundle.h"

namespace {

constexpr int repetitions = 100;

void keep(const void* data) {
    asm volatile("" : : "r"(data) : "memory");
}

osc::OSCMessage integers(int count) {
    osc::OSCMessage message{"/scale", {}};
    for (int index = 0; index < count; ++index) {
        message.Args.push_back(osc::arg(index % 10));
    }
    return message;
}

template <class Encode>
void count(const std::string& name, Encode encode) {
    encode();
    CALLGRIND_ZERO_STATS;
    for (int index = 0; index < repetitions; ++index) {
        encode();
    }
    CALLGRIND_DUMP_STATS_AT(name.c_str());
}

}  // namespace

int main() {
    std::printf("repetitions %d\n", repetitions);
    for (const int arguments : {1, 1001}) {
        const osc::OSCMessage message = integers(arguments);
        const osc::Bundle bundle{osc::TimeTag::immediately(), {message}};
        std::vector<std::uint8_t> buffer(osc::packetSize(bundle));
        const std::string suffix = "/" + std::to_string(arguments);
        count("message_encodeInto" + suffix, [&] { keep(osc::encodeInto(message, buffer)->data()); });
        count("message_ToBytes" + suffix, [&] {
            const auto bytes = message.ToBytes();
            keep(bytes.data());
        });
        count("bundle_ToBytes" + suffix, [&] {
            const auto bytes = bundle.ToBytes();
            keep(bytes.data());
        });
        count("bundle_encodeInto" + suffix, [&] { keep(osc::encodeInto(bundle, buffer)->data()); });
    }
    return 0;
}
