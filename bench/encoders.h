// The ways of making one packet that the benchmark sets side by side. Each
// encoder is set up once for its message; encode() makes one packet, which
// stays readable until the next call.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/messages.h"

namespace bench {

class Encoder {
  public:
    virtual ~Encoder() = default;
    virtual std::span<const std::uint8_t> encode() = 0;
};

struct EncoderKind {
    std::string name;
    std::unique_ptr<Encoder> (*make)(Message);
};

// This project: ToBytes on a message filled once; encodeInto of that message
// into one buffer kept for every packet; the packet writer straight from
// the values into one buffer kept for every packet (no OSCMessage at all).
std::unique_ptr<Encoder> makeToBytes(Message message);
std::unique_ptr<Encoder> makeEncodeInto(Message message);
std::unique_ptr<Encoder> makePacketWriter(Message message);
// The floor for a fresh packet: one allocation and one copy of the finished
// bytes (a zero-cost encoder would still pay this).
std::unique_ptr<Encoder> makeAllocateAndCopy(Message message);
// Nothing at all: measures the benchmark's own loop and call.
std::unique_ptr<Encoder> makeEmpty(Message message);

// oscpack's OutboundPacketStream into one buffer kept for every packet, and
// into a new std::vector per packet.
std::unique_ptr<Encoder> makeOscpackReused(Message message);
std::unique_ptr<Encoder> makeOscpackFresh(Message message);

// liblo: serialising a message built once into one buffer kept for every
// packet, and lo_message_new, the adds, serialise and free per packet.
std::unique_ptr<Encoder> makeLibloPrebuilt(Message message);
std::unique_ptr<Encoder> makeLibloFresh(Message message);

// Every encoder that is measured, the empty one last.
std::vector<EncoderKind> encoderKinds();

}  // namespace bench
