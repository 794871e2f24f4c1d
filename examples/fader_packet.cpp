// Encodes the OSC message that moves a fader and prints the packet as hex,
// the same bytes that `vantrel --address /mixer/fader1 --arg 0.75 --type f`
// sends.
#include <osc/types.h>

#include <cstdio>

int main() {
    const osc::OSCMessage message{"/mixer/fader1", {osc::OSCArg{0.75f, "f"}}};
    const osc::Bytes packet = message.ToBytes();
    for (std::size_t i = 0; i < packet.size(); ++i)
        std::printf("%02x%c", packet[i], i + 1 == packet.size() ? '\n' : ' ');
    return 0;
}
