// Printing messages as text: liblo's oscdump line, an exact form and JSON.
//
// Every call appends to the caller's std::string, which is the last
// parameter, and touches nothing else: no allocation but the string's own
// growth, no locale, no exception but std::bad_alloc from that growth. A
// caller that keeps one string and clears it between lines allocates only
// while the string grows to its longest line.
//
// Thread safety: the calls keep no state. Any number of them may run at once,
// on the same views and packet bytes too, as long as each writes to a string
// of its own; two calls must not append to the same string at once.
//
// The three forms:
//
// oscdump form, for scripts written against liblo's oscdump 0.31: the bytes
// that oscdump prints, address and texts as they are (no escape), floats and
// doubles as printf's "%f". The tags that liblo refuses to read, and so
// oscdump never prints, have forms of this library's own: "r" as
// "RGBA [0x01 0x02 0x03 0x04]", array brackets as they stand.
//
// Exact form, for people and for tests: nothing is lost and every line is
// printable ASCII.
//   address, s, S  in double quotes; \" \\ \n \r \t, and every other byte
//                  outside 0x20-0x7e as \xHH (always two lowercase digits)
//   i, h           decimal
//   f, d           the shortest text that reads back to the same bits
//                  (std::to_chars), e.g. 0.1, 1e+20, -0; inf and -inf; the
//                  default quiet NaN as nan or -nan, any other NaN as
//                  nan(0xHHHHHHHH) (f) or nan(0xHHHHHHHHHHHHHHHH) (d) holding
//                  all the value's bits, sign included
//   c              the code in single quotes, escaped as texts are
//                  ('A', '\'', '\x00'), a code outside 0-255 as '\u{HEX}' of
//                  its 32 bits
//   b              the bytes in lowercase hex between angle brackets: <00ffc0db>
//   t              as in the oscdump form: seconds.fraction, 8 hex digits each
//   r, m, T F N I, [ ]   as in the oscdump form, which loses nothing there
//
// JSON form (RFC 8259), valid for any message: see appendJsonMessage for the
// object and appendJsonArgument for each argument's value.
//
// Any ArgumentView is safe to print. One that readPacket made always holds
// in Value what its Tag calls for; one built by hand may not, and then the
// argument's neutral form is printed in place of its value: the tag and "?"
// ("f?") in the oscdump and exact forms, the string "?" as the JSON value
// ({"type":"f","value":"?"}). The tags without data (T F N I [ ]) and
// unknown tags read no value, so they never take the neutral form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "osc/export.h"
#include "osc/reader.h"
#include "osc/timetag.h"

namespace osc {
inline namespace v0_3 {

// ---- oscdump form

/// Appends `time` as oscdump prints a time tag, before each message and for a
/// "t" argument: the seconds and the fraction as 8 lowercase hex digits each,
/// joined by "." (e.g. "e8754700.80000000").
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API void appendOscdumpTime(TimeTag time, std::string& out);

/// Appends one argument as oscdump prints it (liblo's lo_arg_pp): i and h in
/// decimal, f and d as "%f", s as "\"text\"", S as "'text" (no closing
/// quote), c as "'X'" with the code's low byte, b as "[3b 00 0x5 0xff]" (up to
/// 12 bytes, each as "%#02x") or "[13 byte blob]", t as appendOscdumpTime,
/// m as "MIDI [0x00 0x90 0x3c 0x7f]", T F N I as "#T" "#F" "Nil" "Infinitum";
/// the forms of this library's own for "r" and brackets (see the header);
/// nothing for a tag it does not know, and the neutral form "<tag>?" for a
/// Value that is not what Tag calls for.
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API void appendOscdumpArgument(const ArgumentView& argument, std::string& out);

/// Appends the message as oscdump prints it after its time stamp: the
/// address, a space, the type tags without ",", then a space and each
/// argument. No line feed. A message without arguments ends in the space.
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API void appendOscdumpMessage(const MessageView& message, std::string& out);

/// Appends oscdump's whole line for a message: appendOscdumpTime(time), a
/// space, appendOscdumpMessage, a line feed. oscdump stamps a message with
/// oscdumpTime(); see there.
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API void appendOscdumpLine(TimeTag time, const MessageView& message, std::string& out);

/// The time stamp oscdump prints before a message: the time tag of the
/// innermost bundle that holds it, unless that tag is "immediately" (1) or
/// the message came alone, and then the time of arrival. (An enclosing
/// bundle's tag never counts, and a tag of 0 is printed as it is.)
/// `innermostBundle` is empty for a message that came alone.
/// Thread safety: a pure function.
constexpr TimeTag oscdumpTime(std::optional<TimeTag> innermostBundle, TimeTag arrival) noexcept {
    return innermostBundle && *innermostBundle != TimeTag::immediately() ? *innermostBundle : arrival;
}

/// Appends one oscdump line (appendOscdumpLine) for each message in
/// `packet`, in order, bundles opened at every depth, each stamped by
/// oscdumpTime() with `arrival`.
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API void appendOscdumpPacket(const PacketView& packet, TimeTag arrival, std::string& out);

// ---- exact form

/// Appends one argument in the exact form (see the header): nothing for a
/// tag it does not know, and the neutral form "<tag>?" for a Value that is
/// not what Tag calls for.
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API void appendExactArgument(const ArgumentView& argument, std::string& out);

/// Appends the message in the exact form: the quoted address, a space, the
/// type tags without ",", then a space and each argument. No line feed.
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API void appendExactMessage(const MessageView& message, std::string& out);

/// Appends `bytes` in the exact form of a text: double quotes around it,
/// escaped as the header says.
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API void appendExactString(std::string_view bytes, std::string& out);

// ---- JSON form

/// Appends `bytes` as one JSON string, quotes included, and says how: true
/// when the bytes are UTF-8 (RFC 3629: no overlong form, no surrogate,
/// nothing above U+10FFFF) and the string holds exactly them; false when
/// they are not, and the string holds each byte as the code point of the
/// same number (U+0000 to U+00FF, as Latin-1 reads it), every byte from 0x80
/// up written as `\u00HH`. Either way the quote and the backslash are
/// escaped by a backslash, and every byte below 0x20 and 0x7f as `\n` `\r`
/// `\t` `\b` `\f` or `\u00HH`, so the bytes can always
/// be had back: for false, encode the string's code points as Latin-1
/// (Python: value.encode("latin-1")). The callers below mark a false with a
/// field of its own.
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API bool appendJsonString(std::string_view bytes, std::string& out);

/// Appends `time` as a JSON string, quotes included, in the oscdump form:
/// "e8754700.80000000".
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API void appendJsonTimeTag(TimeTag time, std::string& out);

/// Appends one argument as a JSON object {"type":"<tag>","value":...}:
///   i, c    a number (c: the character's 32-bit code)
///   h       a string of the decimal value ("-9223372036854775808"), as jq
///           and JavaScript lose integers above 2^53
///   f, d    a number, the shortest that reads back to the same bits
///           (0.1, 1e+20), with ".0" after a whole number (1.0, -0.0) so
///           that it parses as a float; "Infinity" and "-Infinity"; for a NaN the
///           string "NaN" and a field "bits" with the value's bits in hex
///           ("7fc00000"; 16 digits for d)
///   s, S    a string (appendJsonString); "latin1":true follows when the
///           text is not UTF-8
///   b       a string of the bytes in lowercase hex ("00ffc0db")
///   t       a string (appendJsonTimeTag)
///   r       {"r":1,"g":2,"b":3,"a":4}
///   m       {"port":0,"status":144,"data1":60,"data2":127}
///   T, F    true, false
///   N, I    null, as for any tag it does not know; "type" holds such a tag
///           escaped as a string is (appendJsonString)
/// A Value that is not what Tag calls for gives the string "?" as the value.
/// A bracket is not an argument of its own: pass "[" or "]" and nothing is
/// appended; appendJsonArguments writes arrays.
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API void appendJsonArgument(const ArgumentView& argument, std::string& out);

/// Appends the message's arguments as one JSON array of appendJsonArgument
/// objects, in order; an OSC array is one element {"type":"[","value":[...]}
/// holding its arguments, nested as deep as the brackets are.
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API void appendJsonArguments(const MessageView& message, std::string& out);

/// Fields a caller puts in front of a message's or a packet's own, in this
/// order; each one is left out while it holds nothing.
/// Thread safety: a plain value; the texts it views must outlive the call.
struct JsonExtras {
    std::optional<TimeTag> Time;  ///< "time": appendJsonTimeTag
    std::string_view Sender;      ///< "sender": appendJsonString (no flag)
    std::string_view Protocol;    ///< "protocol": appendJsonString (no flag)
};

/// Appends the message as one JSON object:
///   `{<extras>,"address":"/a","types":"ifs","args":[...]}`
/// "addressLatin1":true follows the address when it is not UTF-8 (see
/// appendJsonString); "types" are the type tags without ",";
/// "args" is appendJsonArguments. No line feed.
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API void appendJsonMessage(const MessageView& message, const JsonExtras& extras,
                                       std::string& out);

/// appendJsonMessage without extras.
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API void appendJsonMessage(const MessageView& message, std::string& out);

/// Appends a whole packet as one JSON object: a message as
/// appendJsonMessage; a bundle as
///   `{<extras>,"bundle":"<time tag>","elements":[...]}`
/// whose elements are messages and bundles in the same forms, without
/// extras. No line feed.
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API void appendJsonPacket(const PacketView& packet, const JsonExtras& extras, std::string& out);

// ---- bytes

/// Appends `bytes` in lowercase hex, two digits a byte, no separator.
/// Thread safety: reentrant; see the header.
VANTREL_OSC_API void appendHex(std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace v0_3
}  // namespace osc
