// The whole public API of the osc library in one include. Each header it
// names is self-contained as well, for a program that wants only a part.
//
// The original encoding layer (osc/types.h records, OSCMessage::ToBytes and
// the atom functions of osc/osc.h) keeps its names, bytes and
// standard-output lines; everything else follows the library's one
// convention (CONTRIBUTING.md).
#pragma once

#include "osc/bundle.h"       // Bundle, BundleElement, packetSize and encodeInto of a bundle
#include "osc/diagnostics.h"  // DiagnosticSink and the diagnostic lines
#include "osc/error.h"        // Error, ErrorCode, describe, Result
#include "osc/framing.h"      // SLIP and size-prefix framing, both ways
#include "osc/message.h"      // packetSize, MeasuredMessage and encodeInto of a message
#include "osc/osc.h"          // the atom functions, argsToBuffer, argsSize, writeArgs
#include "osc/print.h"        // the oscdump line, the exact form and JSON of a message view
#include "osc/reader.h"       // readPacket and the views of what it read
#include "osc/result.h"       // Result, by its own name
#include "osc/timetag.h"      // TimeTag
#include "osc/types.h"        // OSCMessage, OSCArg, OSCColor, NativeInt, arg()
#include "osc/value.h"        // Message and Value, the owning message of every letter
#include "osc/version.h"      // VANTREL_OSC_VERSION
#include "osc/writer.h"       // PacketWriter, encodeInto of a Message
