// The printing forms against peers: the oscdump form against liblo's own
// oscdump, which is sent the same packets over loopback; the JSON form read
// back by Python's json, with the constants it would let through refused.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "library/message_bytes.h"
#include "osc/print.h"
#include "osc/reader.h"
#include "support/oscdump.h"
#include "support/process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using namespace message_bytes;

// The port is in host byte order and is turned round here. Each call opens a socket of its own and
// sends the whole packet as one datagram, so oscdump gets packets one at a time, never joined. The
// function returns nothing because googletest's ASSERT macros need a void function; when one
// fails, it leaves this helper only and the calling test goes on.
void sendDatagram(int port, const Bytes& bytes) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    const auto sent =
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
    // Compared after the close, since a failing ASSERT returns at once and would leave the
    // descriptor open. A sendto that fails gives -1, which no size equals, so it is caught here
    // too.
    ASSERT_EQ(sent, static_cast<ssize_t>(bytes.size()));
}

// The result has neither time stamp nor line end, which is the shape that nextMessage is compared
// with. The bytes must hold a message, not a bundle.
std::string oscdumpMessage(const Bytes& bytes) {
    std::string out;
    osc::appendOscdumpMessage(readMessage(bytes), out);
    return out;
}

// ---- the oscdump form against oscdump

// One message per letter that liblo reads, with the values whose printing
// differs most; texts hold every byte but the line feed, which would split
// oscdump's line.
std::vector<Bytes> messagesOfEveryLetter() {
    // Starts at 1 because a zero byte ends an OSC string and would cut the text short. The 255
    // values left, less the line feed, give 254 bytes.
    std::string everyByte;
    for (int byte = 1; byte < 256; ++byte) {
        if (byte != '\n') {
            everyByte += static_cast<char>(byte);
        }
    }
    // The blob lengths cover both sides of the padding: 1 and 13 bytes need three zeros to reach a
    // multiple of four, while 0, 4, 12 and 200 need none. The third time tag has 0x80000000 in its
    // low word, half a second as a fraction, and the tag 1 is the "immediately" of OSC, here as a
    // plain argument.
    std::vector<Bytes> messages = {
        Message("/none").bytes(),
        Message("/i")
            .i(std::numeric_limits<std::int32_t>::min())
            .i(std::numeric_limits<std::int32_t>::max())
            .i(0)
            .bytes(),
        Message("/h")
            .h(std::numeric_limits<std::int64_t>::min())
            .h(std::numeric_limits<std::int64_t>::max())
            .h(-1)
            .bytes(),
        Message("/s").s("").s("hi there").s("caf\xc3\xa9 \xff\xfe\x01\x7f").s(everyByte).bytes(),
        Message("/S").S("").S("sym").S(everyByte).bytes(),
        Message("/c").c('A').c(0).c(0xe9).c(0x1f600).c(-1).c('\'').bytes(),
        Message("/b")
            .b({})
            .b({0x00})
            .b({0x00, 0x05, 0x10, 0xff})
            .b(Bytes(12, 0xab))
            .b(Bytes(13, 0))
            .b(Bytes(200, 1))
            .bytes(),
        Message("/t").t(0).t(1).t(0xe875470080000000).t(0xffffffffffffffff).bytes(),
        Message("/m").m(0x00903c7f).m(0xffffffff).bytes(),
        Message("/TFNI").tag('T').tag('F').tag('N').tag('I').bytes(),
        Message("/\x01\xff addr\"with'bytes").i(1).bytes(),
        Message("/all")
            .s("hi")
            .i(-2)
            .h(1099511627776)
            .f(0.25f)
            .d(0.1)
            .b({0xc0, 0xdb})
            .tag('T')
            .S("x")
            .c('z')
            .t(5)
            .m(1)
            .bytes(),
    };
    const auto floats = floatBitsToTry(512);
    // Cuts the values into messages of 64 arguments, the last taking what is left: 130 values
    // would make messages of 64, 64 and 2. The std::min keeps the inner loop from running past the
    // end in that last one.
    for (std::size_t at = 0; at < floats.size(); at += 64) {
        Message message("/f");
        for (std::size_t n = at; n < std::min(at + 64, floats.size()); ++n) {
            message.fBits(floats[n]);
        }
        messages.push_back(message.bytes());
    }
    const auto doubles = doubleBitsToTry(128);
    // The same cut as for the floats, but with 16 values to a message, so a message carries at
    // most 128 bytes of doubles.
    for (std::size_t at = 0; at < doubles.size(); at += 16) {
        Message message("/d");
        for (std::size_t n = at; n < std::min(at + 16, doubles.size()); ++n) {
            message.dBits(doubles[n]);
        }
        messages.push_back(message.bytes());
    }
    return messages;
}

TEST(OscdumpForm, PrintsWhatOscdumpPrintsForEveryLetterItReads) {
    // Started before anything is sent, because UDP does not repeat a datagram that found nobody
    // listening.
    testing_support::OscDump dump(testing_support::Transport::udp);
    for (const auto& bytes : messagesOfEveryLetter()) {
        // Sends one packet and reads its answer before the next goes out, so each dumped message
        // is held against the bytes that caused it and no queue builds up in between.
        sendDatagram(dump.port(), bytes);
        const auto dumped = dump.nextMessage();
        // Must be an ASSERT: the optional is dereferenced on the next line, and with no answer to
        // this packet the later ones could not be paired up either.
        ASSERT_TRUE(dumped.has_value());
        EXPECT_EQ(oscdumpMessage(bytes), *dumped);
    }
}

TEST(OscdumpForm, StampsTheMessagesOfBundlesAsOscdumpDoes) {
    // "immediately" takes the time of arrival, which oscdump reads from its
    // clock: only the rest of that line can match.
    const auto one = Message("/in").i(7).bytes();
    // Printed depth first, this gives six lines: /in under the outer tag, /in and /deep under the
    // inner one, /in under 0, /in under 1, and /in under the outer tag again. The last one shows
    // that the outer tag is in force again after the nested bundles.
    const auto packet =
        bundle(0xe875470000000001, {one, bundle(0xe875470100000002, {one, Message("/deep").s("x").bytes()}),
                                    bundle(0, {one}), bundle(1, {one}), one});
    // Stands in for the clock on our side. Its two words print as "12345678.90abcdef", the very
    // text that is put into oscdump's line below, so the two must be changed together.
    const osc::TimeTag arrival{0x1234567890abcdef};
    std::string ours;
    osc::appendOscdumpPacket(read(packet), arrival, ours);
    testing_support::OscDump dump(testing_support::Transport::udp);
    sendDatagram(dump.port(), packet);
    std::string theirs;
    // Six is the number of messages in the packet, as each prints one line. Adding a message above
    // means changing this count and perhaps the index of the line that is patched.
    for (int line = 0; line < 6; ++line) {
        const auto dumped = dump.nextLine();
        ASSERT_TRUE(dumped.has_value());
        theirs += (line == 4 ? "12345678.90abcdef" + dumped->substr(dumped->find(' ')) : *dumped) + "\n";
    }
    EXPECT_EQ(ours, theirs);
}

// ---- the JSON form, read by Python

// Reads JSON Lines on standard input with Python's json, refusing NaN and the
// infinities that it would otherwise take, and strict about UTF-8; prints for
// each line what the values decode to: texts as their bytes in hex, floats as
// their bits, so that the test can hold them against the packet's own bytes.
constexpr const char* jsonReader = R"(
import json, struct, sys
def refuse(name):
    raise ValueError("not JSON: " + name)
def text(value, latin1):
    assert type(value) is str
    return (value.encode("latin-1") if latin1 else value.encode("utf-8")).hex()
def argument(a, out):
    kind, value = a["type"], a["value"]
    if kind == "[":
        out.append("[")
        for inner in value:
            argument(inner, out)
        out.append("]")
    elif kind in "ic":
        assert type(value) is int
        out.append(str(value))
    elif kind == "h":
        assert type(value) is str
        out.append(str(int(value)))
    elif kind in "fd":
        layout = ">f" if kind == "f" else ">d"
        if value == "NaN":
            out.append(a["bits"])
        elif value in ("Infinity", "-Infinity"):
            out.append(struct.pack(layout, float(value)).hex())
        else:
            assert type(value) is float
            out.append(struct.pack(layout, value).hex())
    elif kind in "sS":
        out.append(text(value, a.get("latin1", False)))
    elif kind in "bt":
        assert type(value) is str
        out.append(value)
    elif kind == "r":
        out.append(bytes([value["r"], value["g"], value["b"], value["a"]]).hex())
    elif kind == "m":
        out.append(bytes([value["port"], value["status"], value["data1"], value["data2"]]).hex())
    else:
        out.append(json.dumps(value))
def packet(p, out):
    if "bundle" in p:
        out.append("bundle " + p["bundle"])
        for element in p["elements"]:
            packet(element, out)
        out.append("end")
        return
    out.append("address " + text(p["address"], p.get("addressLatin1", False)))
    out.append("types " + p["types"])
    for a in p["args"]:
        argument(a, out)
for line in sys.stdin.buffer.read().decode("utf-8").split("\n")[:-1]:
    p = json.loads(line, parse_constant=refuse)
    out = []
    for extra in ("time", "sender", "protocol"):
        if extra in p:
            out.append(extra + " " + p[extra])
    packet(p, out)
    print(" | ".join(out))
)";

// Gives the text the form that the script gets from Python's hex(), so texts are compared byte for
// byte, whichever of the two encodings the JSON used for them.
std::string hexOf(std::string_view bytes) {
    std::string out;
    osc::appendHex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, out);
    return out;
}

// What the reader's values are, in the words of the reader script above.
void describeValues(const osc::PacketView& packet, std::vector<std::string>& out) {
    // A bundle becomes "bundle" with its time, then the words of its elements, then "end". The
    // closing word matters: without it, an element after a nested bundle would read the same as
    // one inside it.
    if (const auto* bundle = std::get_if<osc::BundleView>(&packet)) {
        std::string time;
        osc::appendOscdumpTime(bundle->time(), time);
        out.push_back("bundle " + time);
        for (const auto& element : *bundle) {
            describeValues(element, out);
        }
        out.push_back("end");
        return;
    }
    const auto& message = std::get<osc::MessageView>(packet);
    out.push_back("address " + hexOf(message.address()));
    out.push_back("types " + std::string(message.typeTags()));
    // Brackets come through this loop as arguments of their own, so an array is described flat.
    // The script walks the nested JSON arrays and puts out "[" and "]" itself, which brings both
    // sides to the same words.
    for (const auto& argument : message) {
        const auto& v = argument.Value;
        // The longest text written here is the 16 hex digits of a double with the closing zero, 17
        // bytes.
        char text[32];
        switch (argument.Tag) {
            case 'i':
            case 'c':
                out.push_back(std::to_string(std::get<std::int32_t>(v)));
                break;
            case 'h':
                out.push_back(std::to_string(std::get<std::int64_t>(v)));
                break;
            case 'f':
                // Compares bits, not numbers: a NaN is unequal to itself, and -0 equals 0. Eight
                // digits with leading zeros match what the script gets from packing the float
                // big-endian, so 0.5 is "3f000000" on both sides.
                std::snprintf(text, sizeof text, "%08" PRIx32,
                              std::bit_cast<std::uint32_t>(std::get<float>(v)));
                out.push_back(text);
                break;
            case 'd':
                std::snprintf(text, sizeof text, "%016" PRIx64,
                              std::bit_cast<std::uint64_t>(std::get<double>(v)));
                out.push_back(text);
                break;
            case 's':
            case 'S':
                out.push_back(hexOf(std::get<std::string_view>(v)));
                break;
            case 'b': {
                std::string blob;
                osc::appendHex(std::get<std::span<const std::uint8_t>>(v), blob);
                out.push_back(blob);
                break;
            }
            case 't': {
                std::string time;
                osc::appendOscdumpTime(std::get<osc::TimeTag>(v), time);
                out.push_back(time);
                break;
            }
            case 'r': {
                const auto c = std::get<osc::OSCColor>(v);
                std::snprintf(text, sizeof text, "%02x%02x%02x%02x", c.r, c.g, c.b, c.a);
                out.push_back(text);
                break;
            }
            case 'm': {
                const auto m = std::get<osc::MidiMessage>(v);
                std::snprintf(text, sizeof text, "%02x%02x%02x%02x", m.Port, m.Status, m.Data1, m.Data2);
                out.push_back(text);
                break;
            }
            case 'T':
            case 'F':
                out.push_back(argument.Tag == 'T' ? "true" : "false");
                break;
            case 'N':
            case 'I':
                // Both letters are null in JSON, so this word cannot tell them apart. The "types"
                // word pushed earlier does.
                out.push_back("null");
                break;
            default:
                // Takes in the brackets, each as a word of one letter.
                out.push_back(std::string(1, argument.Tag));
                break;
        }
    }
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        // The separator depends on the text so far being empty, so the first word must not be
        // empty. It never is here, as it starts with "address", "bundle" or "time". Later words
        // may be: an empty blob still gets its separator and stays visible as a gap.
        out += (out.empty() ? "" : " | ") + word;
    }
    return out;
}

// The decoded lines of Python's reading of `lines`.
std::vector<std::string> readByPython(const std::string& lines) {
    // The process id keeps test programs that run at the same time from writing to each other's
    // file.
    const auto path = std::filesystem::temp_directory_path() / ("print_test_" + std::to_string(::getpid()));
    // The stream is a temporary, gone at the end of this statement, so the text is flushed and the
    // file closed before Python opens it.
    std::ofstream(path, std::ios::binary) << lines;
    testing_support::RunOptions options;
    options.inputFile = path.string();
    const auto run = testing_support::runProgram({"python3", "-c", jsonReader}, options);
    std::filesystem::remove(path);
    // EXPECT and not ASSERT, because this function returns a value. When Python stops on a line,
    // its traceback goes into the failure message and the lines decoded so far are still returned.
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> decoded;
    std::size_t from = 0;
    // Takes only what a line feed ends: "a\nb\n" gives "a" and "b", with no empty entry after the
    // last one.
    for (std::size_t end; (end = run.out.find('\n', from)) != std::string::npos; from = end + 1) {
        decoded.push_back(run.out.substr(from, end - from));
    }
    return decoded;
}

TEST(JsonForm, EveryValueOfHostilePacketsReadsBackThroughPythonsJson) {
    // A text that is not valid UTF-8 has to come back through the latin1 flag. For the bytes c3 a9
    // e9 the script must print "c3a9e9"; were the flag missing, the last character would be
    // encoded as c3 a9 and the line would differ.
    std::vector<Bytes> packets = {
        Message("/caf\xc3\xa9/\xe6\x97\xa5/\xf0\x9f\x98\x80").s("ok").bytes(),
        Message("/\xff\xfe").bytes(),
        Message("/ctl\x01\x1f\x7f\"\\\t\n\b\f\r").s("\x01\x7f\"\\/").bytes(),
        Message("/utf8")
            .s("\xc0\xaf")                      // overlong
            .s("\xed\xa0\x80")                  // surrogate
            .s("\xf4\x90\x80\x80")              // above U+10FFFF
            .s("\xe2\x82")                      // cut short
            .s("\x80")                          // continuation alone
            .s("\xc3\xa9\xe9")                  // valid, then not: the whole text as bytes
            .S("\xf0\x9f\x98\x80\xef\xbf\xbf")  // valid, to the edges
            .bytes(),
        Message("/f")
            .fBits(0x7fc00000)
            .fBits(0xffc00000)
            .fBits(0x7fa00001)
            .f(INFINITY)
            .f(-INFINITY)
            .f(-0.0f)
            .f(0.0f)
            .f(1e-45f)
            .f(3.4028235e38f)
            .f(0.1f)
            .f(100.0f)
            .f(1e20f)
            .bytes(),
        Message("/d")
            .dBits(0x7ff8000000000000)
            .dBits(0xfff0000000000001)
            .d(-INFINITY)
            .d(-0.0)
            .d(5e-324)
            .d(1.7976931348623157e308)
            .d(0.1)
            .d(1e22)
            .bytes(),
        Message("/ints")
            .i(std::numeric_limits<std::int32_t>::min())
            .h(std::numeric_limits<std::int64_t>::min())
            .h(std::numeric_limits<std::int64_t>::max())
            .h((std::int64_t{1} << 53) + 1)
            .bytes(),
        Message("/every")
            .c(0x1f600)
            .c(-1)
            .b({})
            .b({0x00, 0xff, 0xc0})
            .t(0)
            .t(1)
            .t(0xffffffffffffffff)
            .r(0x01ff0080)
            .m(0x00903c7f)
            .tag('T')
            .tag('F')
            .tag('N')
            .tag('I')
            .bytes(),
        Message("/arrays").tag('[').tag(']').tag('[').i(1).tag('[').s("x").tag(']').tag(']').i(2).bytes(),
        bundle(0xe875470000000001,
               {Message("/a").i(1).bytes(), bundle(1, {Message("/b").f(0.5f).bytes()}), bundle(2, {})}),
    };
    // The loop variable is a bit pattern, not a packet. Each value gets a packet of its own and so
    // a line of its own, which lets a mismatch point at one value.
    for (const auto& bytes : floatBitsToTry(300)) {
        packets.push_back(Message("/random").fBits(bytes).bytes());
    }
    for (const auto& bytes : doubleBitsToTry(300)) {
        packets.push_back(Message("/random").dBits(bytes).bytes());
    }
    // The two grow in step, one line of JSON for one entry of expected words; the comparison at
    // the end rests on that order.
    std::string lines;
    std::vector<std::string> expected;
    for (const auto& bytes : packets) {
        // The JSON must stay on one line, since the line feed added next is what separates the
        // records. The /ctl address has a raw line feed in it, so leaving that unescaped would
        // split its record in two.
        osc::appendJsonPacket(read(bytes), {}, lines);
        lines += '\n';
        std::vector<std::string> words;
        describeValues(read(bytes), words);
        expected.push_back(joined(words));
    }
    // The extras, in front of a message's fields and a bundle's.
    const osc::JsonExtras extras{osc::TimeTag{0xe8754700ffffffff}, "127.0.0.1:9000", "udp"};
    for (const auto& bytes : {packets[0], packets.back()}) {
        osc::appendJsonPacket(read(bytes), extras, lines);
        lines += '\n';
        // The script looks for the three extras in this fixed order and prints them ahead of the
        // packet, so they go in before describeValues appends its words.
        std::vector<std::string> words = {"time e8754700.ffffffff", "sender 127.0.0.1:9000", "protocol udp"};
        describeValues(read(bytes), words);
        expected.push_back(joined(words));
    }
    // Comparing whole vectors also checks the number of lines, so a record that was split, lost or
    // never reached shows up as well.
    EXPECT_EQ(readByPython(lines), expected);
}

}  // namespace
