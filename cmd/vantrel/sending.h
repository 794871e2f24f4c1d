// Sending: the message from the argument texts, its framing and its delivery.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "osc/types.h"

namespace vantrel {

// SLIP byte values (RFC 1055).
inline constexpr std::uint8_t END = 0xC0;
inline constexpr std::uint8_t ESC = 0xDB;
inline constexpr std::uint8_t ESC_END = 0xDC;
inline constexpr std::uint8_t ESC_ESC = 0xDD;

// Types one argument text by its type letter. An unhandled type text writes
// "unhandled osc type: <text>." on standard output and gives an argument with
// nothing in it and an empty Type. A text that its parser rejects throws
// Failure.
osc::OSCArg argToTypedArg(std::string_view rawArg, std::string_view oscType);

// The message of `address` with every argument text typed by the type text
// at its position ("s" where there is none); extra type texts are ignored.
osc::OSCMessage buildMessage(std::string_view address, std::span<const std::string_view> args,
                             std::span<const std::string_view> types);

// END, the bytes with END and ESC escaped, END.
std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> bytes);

// The bytes to write: SLIP when `slip`, else a 4-byte big-endian size prefix
// under "tcp", else the packet itself.
std::vector<std::uint8_t> frame(std::vector<std::uint8_t> packet, std::string_view protocol, bool slip);

// The packet of `message` (its ToBytes) framed as frame() frames it, built in
// one buffer.
std::vector<std::uint8_t> framedPacket(const osc::OSCMessage& message, std::string_view protocol, bool slip);

// "host:port", the port in decimal.
std::string netAddress(std::string_view host, std::int32_t port);

// Builds, encodes, frames and writes one message, closing the connection on
// every way out. Returns only after the write succeeded; throws Failure
// otherwise, after "Dial err ..." or "Write err ..." on standard output.
void send(std::string_view host, std::int32_t port, std::string_view address,
          std::span<const std::string_view> args, std::span<const std::string_view> types,
          std::string_view protocol, bool slip);

}  // namespace vantrel
