// The printing forms: the oscdump form against liblo's own oscdump, which is
// sent the same packets over loopback; the JSON form read back by Python's
// json, with the constants it would let through refused; the exact form's
// numbers read back bit for bit.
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

#include "osc/print.h"
#include "osc/reader.h"
#include "support/oscdump.h"
#include "support/process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- packets by hand, so that every letter and every byte can be had

void putWord(Bytes& out, std::uint32_t word) {
    // Most significant byte first, as OSC wants: 0x00903c7f becomes 00 90 3c 7f. The shift is
    // signed because the loop ends when it falls below zero, which an unsigned count never does.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(word >> shift));
    }
}

// The padding is reckoned from the size of the whole buffer, so the buffer must already be a
// multiple of four long when this is called. Strings pass true and get at least one zero; blobs
// pass false and may get none.
void putPadded(Bytes& out, std::string_view bytes, bool terminated) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (terminated) {
        out.push_back(0);
    }
    // "/in" and its zero fill four bytes and need no more, "/none" and its zero are six and grow
    // to eight, and a text of four characters also takes eight because of its zero.
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
}

// Builds one message through chained calls. Letters and argument bytes are gathered apart, since
// the packet has the whole type tag string ahead of the first argument, and bytes() puts them
// together. Nothing checks that brackets match or that a letter is known, so a test can write
// whatever it needs.
class Message {
  public:
    explicit Message(std::string address) : address_(std::move(address)) {}

    // The casts to unsigned keep the two's complement bits, so -1 is sent as ffffffff.
    Message& i(std::int32_t value) { return word('i', static_cast<std::uint32_t>(value)); }
    Message& c(std::int32_t code) { return word('c', static_cast<std::uint32_t>(code)); }
    Message& f(float value) { return word('f', std::bit_cast<std::uint32_t>(value)); }
    // Takes the pattern without passing through a float, so that a signalling NaN such as
    // 0x7fa00001 cannot be changed on the way into the packet.
    Message& fBits(std::uint32_t bits) { return word('f', bits); }
    Message& h(std::int64_t value) { return doubleWord('h', static_cast<std::uint64_t>(value)); }
    Message& d(double value) { return doubleWord('d', std::bit_cast<std::uint64_t>(value)); }
    Message& dBits(std::uint64_t bits) { return doubleWord('d', bits); }
    Message& t(std::uint64_t ntp) { return doubleWord('t', ntp); }
    Message& s(std::string_view text) { return string('s', text); }
    Message& S(std::string_view text) { return string('S', text); }
    // The size word counts the data alone, not the padding: 13 bytes are written as the word 13,
    // the bytes and three zeros, 20 in all. No zero is added as an end mark, so a blob of four
    // bytes takes eight.
    Message& b(const Bytes& data) {
        tags_ += 'b';
        putWord(data_, static_cast<std::uint32_t>(data.size()));
        putPadded(data_, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), false);
        return *this;
    }
    Message& m(std::uint32_t fourBytes) { return word('m', fourBytes); }
    Message& r(std::uint32_t fourBytes) { return word('r', fourBytes); }
    // These letters have no argument bytes, so only the tags grow. An array is written by putting
    // the calls for its elements between tag('[') and tag(']').
    Message& tag(char letter) {  // T F N I [ ]
        tags_ += letter;
        return *this;
    }

    // Message("/in").i(7) gives "/in" with one zero, ",i" with two zeros and 00 00 00 07, 12 bytes
    // in all. The object is left as it was, so more arguments could be added and bytes() called
    // again.
    Bytes bytes() const {
        Bytes out;
        putPadded(out, address_, true);
        // The comma is added here, not kept in the tags. A message without arguments still gets a
        // tag string, a comma and three zeros.
        putPadded(out, "," + tags_, true);
        out.insert(out.end(), data_.begin(), data_.end());
        return out;
    }

  private:
    Message& word(char letter, std::uint32_t value) {
        tags_ += letter;
        putWord(data_, value);
        return *this;
    }
    Message& doubleWord(char letter, std::uint64_t value) {
        tags_ += letter;
        // High word first, which with putWord's order makes the eight bytes big-endian.
        putWord(data_, static_cast<std::uint32_t>(value >> 32));
        putWord(data_, static_cast<std::uint32_t>(value));
        return *this;
    }
    Message& string(char letter, std::string_view text) {
        tags_ += letter;
        putPadded(data_, text, true);
        return *this;
    }

    std::string address_;
    std::string tags_;
    // Its length is a multiple of four after every call, as words are four bytes and texts and
    // blobs are padded. putPadded relies on this, and bytes() can append it as it stands.
    Bytes data_;
};

// The elements are packets already encoded, messages or other bundles, which is how tests nest
// them. With "#bundle" and its zero at 8 bytes and the time at 8, an empty bundle takes 16; one
// 12-byte message adds its size word and itself, making 32.
Bytes bundle(std::uint64_t time, const std::vector<Bytes>& elements) {
    Bytes out;
    putPadded(out, "#bundle", true);
    putWord(out, static_cast<std::uint32_t>(time >> 32));
    putWord(out, static_cast<std::uint32_t>(time));
    for (const auto& element : elements) {
        putWord(out, static_cast<std::uint32_t>(element.size()));
        out.insert(out.end(), element.begin(), element.end());
    }
    return out;
}

// Uses EXPECT because a function that returns a value cannot hold an ASSERT. The bytes are those a
// test built to be well formed, so a refusal counts as a failure of the test.
osc::PacketView read(const Bytes& bytes) {
    const auto packet = osc::readPacket(bytes);
    EXPECT_TRUE(packet.ok());
    return packet.value();
}

// std::get throws std::bad_variant_access if the packet is a bundle, so only the bytes of a single
// message may be given.
osc::MessageView readMessage(const Bytes& bytes) {
    return std::get<osc::MessageView>(read(bytes));
}

void sendDatagram(int port, const Bytes& bytes) {
    // A new socket for each packet, with no bind or connect: the system picks the source port, and
    // the target is given to sendto.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    const auto sent =
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
    // Only after the socket is closed, because ASSERT returns from here on failure. The test that
    // called is not stopped by it and would next find no answer from oscdump.
    ASSERT_EQ(sent, static_cast<ssize_t>(bytes.size()));
}

std::string oscdumpMessage(const Bytes& bytes) {
    std::string out;
    osc::appendOscdumpMessage(readMessage(bytes), out);
    return out;
}

// Random values of every bit pattern, NaNs with payloads and subnormals
// included, and the values where "%f" rounds a tie or leaves the fast range.
std::vector<std::uint32_t> floatBitsToTry(std::size_t randomCount) {
    std::vector<std::uint32_t> bits;
    // 0.0078125 is exactly 1/128 and has seven decimals, so "%f" stands halfway between 0.007812
    // and 0.007813 and takes the even 0.007812; 0.0234375 is a tie as well and goes up to
    // 0.023438. 16777217 does not fit a float's 24 bits and is stored as 16777216.
    for (const float value : {0.0f, -0.0f, 0.1f, 0.0078125f, 0.0234375f, -0.0000005f, 0.0000005f, 1e-45f,
                              3.4028235e38f, 3.999999e9f, 4e9f, 4.0000005e9f, 1e20f, 16777217.0f, -2.5e-7f}) {
        bits.push_back(std::bit_cast<std::uint32_t>(value));
    }
    // Given as bits, since literals cannot name them all: both infinities, the plain quiet NaN
    // with either sign, and two signalling NaNs, one with the smallest payload and one negative.
    bits.insert(bits.end(), {0x7f800000, 0xff800000, 0x7fc00000, 0xffc00000, 0x7f800001, 0xffa5a5a5});
    // The seed is fixed and the standard fixes the generator's sequence, so every run tries the
    // same values and a failure can be repeated.
    std::mt19937 random(18);
    for (std::size_t n = 0; n < randomCount; ++n) {
        // The generator's result type may be wider than 32 bits on some platforms, though its
        // values are not, hence the cast.
        bits.push_back(static_cast<std::uint32_t>(random()));
    }
    return bits;
}

std::vector<std::uint64_t> doubleBitsToTry(std::size_t randomCount) {
    std::vector<std::uint64_t> bits;
    for (const double value :
         {0.0, -0.0, 0.1, 1e300, -0.5, 5e-324, 1.7976931348623157e308, 0.0000005, 2.5e-7}) {
        bits.push_back(std::bit_cast<std::uint64_t>(value));
    }
    // The doubles' counterpart: both infinities, the quiet NaN with either sign, and the
    // signalling NaN with the smallest payload. With the nine values above, 14 patterns come
    // before the random ones.
    bits.insert(bits.end(), {0x7ff0000000000000, 0xfff0000000000000, 0x7ff8000000000000, 0xfff8000000000000,
                             0x7ff0000000000001});
    // The 64-bit generator fills a whole double with each draw, so sign, exponent and fraction all
    // vary.
    std::mt19937_64 random(18);
    for (std::size_t n = 0; n < randomCount; ++n) {
        bits.push_back(random());
    }
    return bits;
}

// ---- the oscdump form against oscdump

// One message per letter that liblo reads, with the values whose printing
// differs most; texts hold every byte but the line feed, which would split
// oscdump's line.
std::vector<Bytes> messagesOfEveryLetter() {
    // Zero is left out because it would end the string inside the packet. With the line feed gone
    // too, 254 bytes remain, quotes, backslash and control characters among them.
    std::string everyByte;
    for (int byte = 1; byte < 256; ++byte) {
        if (byte != '\n') {
            everyByte += static_cast<char>(byte);
        }
    }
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
    // 21 chosen patterns and 512 random ones make 533, which fill eight messages of 64 and leave
    // 21 for a ninth.
    const auto floats = floatBitsToTry(512);
    for (std::size_t at = 0; at < floats.size(); at += 64) {
        Message message("/f");
        for (std::size_t n = at; n < std::min(at + 64, floats.size()); ++n) {
            message.fBits(floats[n]);
        }
        messages.push_back(message.bytes());
    }
    // 14 chosen and 128 random patterns make 142, so eight messages of 16 and a ninth of 14.
    const auto doubles = doubleBitsToTry(128);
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
    // One oscdump serves the whole loop. It has to be there before the first datagram, which would
    // otherwise be lost.
    testing_support::OscDump dump(testing_support::Transport::udp);
    for (const auto& bytes : messagesOfEveryLetter()) {
        sendDatagram(dump.port(), bytes);
        // Waits for the answer to this packet before the loop sends another, so the order of the
        // answers is never in question.
        const auto dumped = dump.nextMessage();
        ASSERT_TRUE(dumped.has_value());
        EXPECT_EQ(oscdumpMessage(bytes), *dumped);
    }
}

TEST(OscdumpForm, StampsEachMessageOfABundleAsOscdumpDoes) {
    // The innermost bundle's time tag, never an enclosing one's; 0 as it is;
    // "immediately" and a message alone take the time of arrival, which
    // oscdump reads from its clock: only the rest of those lines can match.
    const auto one = Message("/in").i(7).bytes();
    // The two tags differ in both words, so a line stamped with the wrong bundle's time cannot
    // pass by chance.
    const std::uint64_t outer = 0xe875470000000001, inner = 0xe875470100000002;
    const auto packet = bundle(outer, {one, bundle(inner, {one, Message("/deep").s("x").bytes()}),
                                       bundle(0, {one}), bundle(1, {one}), one});
    const osc::OSCTimeTag arrival{0x1234567890abcdef};
    std::string ours;
    osc::appendOscdumpPacket(read(packet), arrival, ours);
    // Pins our own text first, so the choice of time tag is checked line by line before oscdump
    // comes into it. In the fifth line the tag 1 has given way to the arrival time, while the 0 in
    // the fourth is printed as it is.
    EXPECT_EQ(ours,
              "e8754700.00000001 /in i 7\n"
              "e8754701.00000002 /in i 7\n"
              "e8754701.00000002 /deep s \"x\"\n"
              "00000000.00000000 /in i 7\n"
              "12345678.90abcdef /in i 7\n"
              "e8754700.00000001 /in i 7\n");

    testing_support::OscDump dump(testing_support::Transport::udp);
    sendDatagram(dump.port(), packet);
    std::string theirs;
    for (int line = 0; line < 6; ++line) {
        const auto dumped = dump.nextLine();
        ASSERT_TRUE(dumped.has_value());
        // The fifth line is the one oscdump stamps from its clock. Its stamp, up to the first
        // blank, is replaced by our arrival time, so the address and arguments of that line are
        // still compared.
        theirs += (line == 4 ? "12345678.90abcdef" + dumped->substr(dumped->find(' ')) : *dumped) + "\n";
    }
    EXPECT_EQ(ours, theirs);

    std::string alone;
    // The empty optional stands for a message outside any bundle, and oscdumpTime then gives the
    // arrival time. Unlike appendOscdumpMessage, this call writes the stamp and the line feed too.
    osc::appendOscdumpLine(osc::oscdumpTime(std::nullopt, arrival), readMessage(one), alone);
    EXPECT_EQ(alone, "12345678.90abcdef /in i 7\n");
}

TEST(OscdumpForm, PrintsTheTagsOscdumpCannotReadInFormsOfItsOwn) {
    // The tag string is printed without blanks, then each bracket again as a word among the
    // arguments. The colour's four bytes come out in packet order, so 0x01020304 reads 01 02 03
    // 04.
    EXPECT_EQ(oscdumpMessage(Message("/x").r(0x01020304).tag('[').i(1).tag('[').tag(']').tag(']').bytes()),
              "/x r[i[]] RGBA [0x01 0x02 0x03 0x04] [ 1 [ ] ]");
}

TEST(OscdumpForm, PrintsFloatsAsPrintfDoes) {
    // The float's own fast path against the C library's "%f", on many more
    // values than oscdump is sent.
    for (const auto bits : floatBitsToTry(200000)) {
        const float value = std::bit_cast<float>(bits);
        // Ample room: the largest float has 39 digits before the point, and with sign, point, six
        // decimals and the closing zero that is 48 bytes.
        char expected[400];
        // Widening a float to double is exact, so printf rounds the very value our own code was
        // given.
        std::snprintf(expected, sizeof expected, "%f", static_cast<double>(value));
        std::string ours;
        osc::appendOscdumpArgument(osc::Argument{'f', value}, ours);
        // Stops at the first difference instead of reporting up to 200000 of them, and shows the
        // bits, since the printed text may not tell which float it was.
        ASSERT_EQ(ours, expected) << std::hex << bits;
    }
}

// ---- the exact form

std::string exact(const osc::Argument& argument) {
    std::string out;
    osc::appendExactArgument(argument, out);
    return out;
}

// Reads back a float or double of the exact form, "nan(0x...)" included.
template <class Float, class Bits>
Bits readBack(const std::string& text) {
    // With position 0, rfind only looks at the start of the text, so this asks whether it begins
    // with the prefix.
    if (text.rfind("nan(0x", 0) == 0) {
        Bits bits = 0;
        // Skips the six characters of "nan(0x" and leaves off the closing bracket:
        // "nan(0x7fa00001)" yields 0x7fa00001. The number is the whole bit pattern, sign included,
        // not just the payload, and so is returned as it is.
        std::from_chars(text.data() + 6, text.data() + text.size() - 1, bits, 16);
        return bits;
    }
    Float value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_EQ(error, std::errc{}) << text;
    // from_chars stops quietly at the first character it cannot use, so the end must be checked
    // too; otherwise "0.1x" would pass as 0.1.
    EXPECT_EQ(end, text.data() + text.size()) << text;
    return std::bit_cast<Bits>(value);
}

TEST(ExactForm, FloatsReadBackToTheSameBits) {
    for (const auto bits : floatBitsToTry(200000)) {
        const auto text = exact(osc::Argument{'f', std::bit_cast<float>(bits)});
        // The extra parentheses keep the comma between the template arguments from being taken as
        // a separator of the macro's arguments.
        ASSERT_EQ((readBack<float, std::uint32_t>(text)), bits) << text;
    }
    for (const auto bits : doubleBitsToTry(200000)) {
        const auto text = exact(osc::Argument{'d', std::bit_cast<double>(bits)});
        ASSERT_EQ((readBack<double, std::uint64_t>(text)), bits) << text;
    }
    // The round trip alone would allow longer or other spellings, so these fix the text: the
    // shortest digits that read back, the sign of zero kept, plain "-nan" for the quiet NaN
    // without payload, and the full bits for any NaN that reading "nan" would not restore.
    EXPECT_EQ(exact(osc::Argument{'f', 0.1f}), "0.1");
    EXPECT_EQ(exact(osc::Argument{'f', -0.0f}), "-0");
    EXPECT_EQ(exact(osc::Argument{'f', std::bit_cast<float>(0xffc00000U)}), "-nan");
    EXPECT_EQ(exact(osc::Argument{'f', std::bit_cast<float>(0x7fa00001U)}), "nan(0x7fa00001)");
    EXPECT_EQ(exact(osc::Argument{'d', 1e300}), "1e+300");
}

TEST(ExactForm, EscapesEveryByteThatIsNotPrintableAscii) {
    const auto message = Message("/a b\"\\\x01\xff")
                             .s("tab\tcr\rlf\n'q'")
                             .S("")
                             .c('\'')
                             .c(0)
                             .c(0x1f600)
                             .c(-1)
                             .b({0x00, 0xff})
                             .b({})
                             .i(-3)
                             .h(-4)
                             .t(1)
                             .tag('N')
                             .bytes();
    std::string out;
    osc::appendExactMessage(readMessage(message), out);
    // The single quotes stand bare within the text but are escaped as a character, the other way
    // round from the double quotes in the address. Characters outside ASCII are written as code
    // points in braces, and -1 appears there as its unsigned bits, ffffffff. An empty text and an
    // empty blob still show, as "" and <>.
    EXPECT_EQ(
        out,
        "\"/a b\\\"\\\\\\x01\\xff\" sSccccbbihtN \"tab\\tcr\\rlf\\n'q'\" \"\" '\\'' '\\x00' '\\u{1f600}' "
        "'\\u{ffffffff}' <00ff> <> -3 -4 00000000.00000001 Nil");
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

std::string hexOf(std::string_view bytes) {
    std::string out;
    // The cast lets the text be read as unsigned bytes, with no sign to spoil values from 0x80 up.
    // A text in the packet thus gives the same digits as the script's re-encoded one.
    osc::appendHex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, out);
    return out;
}

// What the reader's values are, in the words of the reader script above.
void describeValues(const osc::PacketView& packet, std::vector<std::string>& out) {
    if (const auto* bundle = std::get_if<osc::BundleView>(&packet)) {
        std::string time;
        osc::appendOscdumpTime(bundle->time(), time);
        out.push_back("bundle " + time);
        for (const auto& element : *bundle) {
            // Nested bundles append to the same list, so depth shows only through the "bundle" and
            // "end" words around them.
            describeValues(element, out);
        }
        out.push_back("end");
        return;
    }
    const auto& message = std::get<osc::MessageView>(packet);
    out.push_back("address " + hexOf(message.address()));
    out.push_back("types " + std::string(message.typeTags()));
    for (const auto& argument : message) {
        const auto& v = argument.value;
        char text[32];
        switch (argument.tag) {
            case 'i':
            case 'c':
                out.push_back(std::to_string(std::get<std::int32_t>(v)));
                break;
            case 'h':
                // In JSON this number is a string, which the script turns into a Python int of any
                // size. A detour through a double would show: 2^53 + 1, sent in /ints, would come
                // back as 2^53.
                out.push_back(std::to_string(std::get<std::int64_t>(v)));
                break;
            case 'f':
                std::snprintf(text, sizeof text, "%08" PRIx32,
                              std::bit_cast<std::uint32_t>(std::get<float>(v)));
                out.push_back(text);
                break;
            case 'd':
                // All 16 digits, so a NaN's payload and the sign of a zero count. For a NaN the
                // script passes on the "bits" member, which must therefore be written in this same
                // form.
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
                osc::appendOscdumpTime(std::get<osc::OSCTimeTag>(v), time);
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
                const auto m = std::get<osc::OSCMidiMessage>(v);
                std::snprintf(text, sizeof text, "%02x%02x%02x%02x", m.port, m.status, m.data1, m.data2);
                out.push_back(text);
                break;
            }
            case 'T':
            case 'F':
                // Spelled as json.dumps prints Python's True and False, the script's way for
                // letters it has no case for.
                out.push_back(argument.tag == 'T' ? "true" : "false");
                break;
            case 'N':
            case 'I':
                out.push_back("null");
                break;
            default:
                // An array's brackets end up here, matching the "[" and "]" that the script puts
                // around the elements of a nested array.
                out.push_back(std::string(1, argument.tag));
                break;
        }
    }
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        // {"address 2f61", "types i", "1"} becomes "address 2f61 | types i | 1", the same joining
        // as the script's last line.
        out += (out.empty() ? "" : " | ") + word;
    }
    return out;
}

// The decoded lines of Python's reading of `lines`.
std::vector<std::string> readByPython(const std::string& lines) {
    const auto path = std::filesystem::temp_directory_path() / ("print_test_" + std::to_string(::getpid()));
    // Binary, so the line feeds reach Python unchanged. The unnamed stream closes at the end of
    // the statement, before the program that reads the file is run.
    std::ofstream(path, std::ios::binary) << lines;
    testing_support::RunOptions options;
    options.inputFile = path.string();
    const auto run = testing_support::runProgram({"python3", "-c", jsonReader}, options);
    // Removed before the exit status is looked at, so a script that fails leaves no file behind.
    std::filesystem::remove(path);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> decoded;
    std::size_t from = 0;
    // Moves from one line feed to the next: for "a\nb\n" the start goes 0, 2, 4 and the search
    // then finds nothing. The script's print ends each line, so no decoded line is left over.
    for (std::size_t end; (end = run.out.find('\n', from)) != std::string::npos; from = end + 1) {
        decoded.push_back(run.out.substr(from, end - from));
    }
    return decoded;
}

TEST(JsonForm, EveryValueOfHostilePacketsReadsBackThroughPythonsJson) {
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
    for (const auto& bytes : floatBitsToTry(300)) {
        packets.push_back(Message("/random").fBits(bytes).bytes());
    }
    for (const auto& bytes : doubleBitsToTry(300)) {
        packets.push_back(Message("/random").dBits(bytes).bytes());
    }
    // All packets go to Python in one run, as one text. The n-th line of it belongs to the n-th
    // entry of expected, so both must be appended to in the same pass.
    std::string lines;
    std::vector<std::string> expected;
    for (const auto& bytes : packets) {
        osc::appendJsonPacket(read(bytes), {}, lines);
        // The packet printer writes no line end of its own, and the script splits on this one. It
        // drops what follows the last line feed, so a record without one would not be read.
        lines += '\n';
        std::vector<std::string> words;
        describeValues(read(bytes), words);
        expected.push_back(joined(words));
    }
    // The extras, in front of a message's fields and a bundle's.
    const osc::JsonExtras extras{osc::OSCTimeTag{0xe8754700ffffffff}, "127.0.0.1:9000", "udp"};
    for (const auto& bytes : {packets[0], packets.back()}) {
        osc::appendJsonPacket(read(bytes), extras, lines);
        lines += '\n';
        // Written by hand in the order in which the script asks for the extras: the time tag as
        // two words of eight hex digits, then sender and protocol as given.
        std::vector<std::string> words = {"time e8754700.ffffffff", "sender 127.0.0.1:9000", "protocol udp"};
        describeValues(read(bytes), words);
        expected.push_back(joined(words));
    }
    EXPECT_EQ(readByPython(lines), expected);
}

TEST(JsonForm, WritesTheStatedShapes) {
    std::string out;
    osc::appendJsonMessage(readMessage(Message("/mixer/fader1")
                                           .i(1)
                                           .f(0.75f)
                                           .s("caf\xe9")
                                           .tag('[')
                                           .tag('N')
                                           .tag(']')
                                           .h(-5)
                                           .f(NAN)
                                           .bytes()),
                           out);
    EXPECT_EQ(out, R"({"address":"/mixer/fader1","types":"ifs[N]hf","args":[{"type":"i","value":1},)"
                   R"({"type":"f","value":0.75},{"type":"s","value":"caf\u00e9","latin1":true},)"
                   R"({"type":"[","value":[{"type":"N","value":null}]},{"type":"h","value":"-5"},)"
                   R"({"type":"f","value":"NaN","bits":"7fc00000"}]})");
}

}  // namespace
