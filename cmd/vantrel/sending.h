// Sending: the message from the argument texts, and its delivery.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "cmd/vantrel/transport.h"
#include "osc/types.h"

namespace vantrel {

// Types one argument text by its type letter. An unhandled type text writes
// "unhandled osc type: <text>." on standard output and gives an argument with
// nothing in it and an empty Type. A text that its parser rejects throws
// Failure.
osc::OSCArg argToTypedArg(std::string_view rawArg, std::string_view oscType);

// The message of `address` with every argument text typed by the type text
// at its position ("s" where there is none); extra type texts are ignored.
osc::OSCMessage buildMessage(std::string_view address, std::span<const std::string_view> args,
                             std::span<const std::string_view> types);

// The two forms of buildMessage, whichever the build uses: each argument
// typed in its place in the message, and the plain form, each typed by
// argToTypedArg and moved into the message. The same message either way.
osc::OSCMessage buildMessageInPlace(std::string_view address, std::span<const std::string_view> args,
                                    std::span<const std::string_view> types);
osc::OSCMessage buildMessagePlain(std::string_view address, std::span<const std::string_view> args,
                                  std::span<const std::string_view> types);

// Builds, encodes, frames and writes one message, closing the connection on
// every way out. Under TCP the run then waits for the receiver to close its
// side. Returns only after the write succeeded; throws Failure otherwise,
// after "Dial err ..." or "Write err ..." on standard output.
void send(std::string_view host, std::int32_t port, std::string_view address,
          std::span<const std::string_view> args, std::span<const std::string_view> types, Transport protocol,
          bool slip);

}  // namespace vantrel
