// The reading example against oscdump: what vantrel sends, caught by a
// loopback receiver (a UDP datagram, a size-prefixed TCP stream, SLIP frames
// over TCP and UDP), is fed to examples/read_packets, which must print the
// line that liblo's oscdump prints for the same message, for every handled
// type letter. Then what the example prints for bundles, streams of several
// packets and malformed input.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "osc/framing.h"
#include "support/oscdump.h"
#include "support/process.h"
#include "support/receivers.h"

namespace {

using testing_support::Bytes;
using testing_support::fromHex;
using testing_support::OscDump;
using testing_support::runProgram;
using testing_support::runVantrel;
using testing_support::Transport;

struct Framing {
    const char* name;
    Transport transport;
    std::vector<std::string> flags;  // what vantrel is given besides the message
    const char* mode;                // the example's switch
};

const Framing framings[] = {
    {"udp", Transport::udp, {}, "--raw"},
    {"tcp", Transport::tcp, {"--protocol", "tcp"}, "--size-prefixed"},
    {"tcpSlip", Transport::tcp, {"--protocol", "tcp", "--slip"}, "--slip"},
    {"udpSlip", Transport::udp, {"--slip"}, "--slip"},
};

// A file of the test's own that holds `bytes`, removed with it.
class InputFile {
  public:
    explicit InputFile(const Bytes& bytes)
        : path_(std::filesystem::temp_directory_path() /
                ("read_packets_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++))) {
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~InputFile() { std::filesystem::remove(path_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    std::string path() const { return path_.string(); }

  private:
    static int& counter() {
        static int next = 0;
        return next;
    }
    std::filesystem::path path_;
};

testing_support::RunResult readPackets(const char* mode, const Bytes& input) {
    const InputFile file(input);
    testing_support::RunOptions options;
    options.inputFile = file.path();
    return runProgram({READ_PACKETS_BINARY, mode}, options);
}

// What a receiver of the framing's transport got from vantrel.
Bytes sent(const Framing& framing, const std::vector<std::string>& words) {
    std::vector<std::string> args = words;
    args.insert(args.end(), framing.flags.begin(), framing.flags.end());
    args.insert(args.end(), {"--host", "127.0.0.1", "--port"});
    if (framing.transport == Transport::udp) {
        testing_support::UdpReceiver receiver;
        args.push_back(std::to_string(receiver.port()));
        EXPECT_EQ(runVantrel(args).exitStatus, 0);
        return receiver.receive().value_or(Bytes{});
    }
    testing_support::TcpReceiver receiver;
    args.push_back(std::to_string(receiver.port()));
    EXPECT_EQ(runVantrel(args).exitStatus, 0);
    return receiver.received().value_or(Bytes{});
}

TEST(ReadPackets, PrintsWhatOscdumpPrintsForEveryHandledTypeLetter) {
    // One message per letter, with the values whose printing differs most;
    // the blobs hold C0 and DB, which SLIP escapes.
    const std::vector<std::vector<std::string>> messages = {
        {"--address", "/none"},
        {"--address", "/s", "--arg", "hi there,,caf\xc3\xa9", "--type", "s,s,s"},
        {"--address", "/i", "--arg", "-2147483648,2147483647,0", "--type", "i,i,i"},
        {"--address", "/h", "--arg", "9223372036854775807,-9223372036854775808", "--type", "h,h"},
        {"--address", "/f", "--arg", "-0,0.1,1e20,-inf,nan,1e-50", "--type", "f,f,f,f,f,f"},
        {"--address", "/d", "--arg", "1e300,-0.5,inf,nan", "--type", "d,d,d,d"},
        {"--address", "/b", "--arg", ",00ffc0db,000102030405060708090a0b,000102030405060708090a0b0c",
         "--type", "b,b,b,b"},
        {"--address", "/TFN", "--arg", "x,x,x", "--type", "T,F,N"},
        {"--address", "/all", "--arg", "hi,-2,1099511627776,0.25,0.1,c0db,x,x,x", "--type",
         "s,i,h,f,d,b,T,F,N"},
    };
    OscDump dump(Transport::udp);
    for (const auto& words : messages) {
        SCOPED_TRACE(words[1]);
        std::vector<std::string> args = words;
        args.insert(args.end(), {"--host", "127.0.0.1", "--port", std::to_string(dump.port())});
        ASSERT_EQ(runVantrel(args).exitStatus, 0);
        const auto dumped = dump.nextMessage();
        ASSERT_TRUE(dumped.has_value());
        for (const auto& framing : framings) {
            SCOPED_TRACE(framing.name);
            const auto run = readPackets(framing.mode, sent(framing, words));
            EXPECT_EQ(run.out, *dumped + "\n");
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.exitStatus, 0);
        }
    }
}

const std::string bundleHead = "23 62 75 6e 64 6c 65 00 00 00 00 00 00 00 00 01 ";  // "#bundle", immediately

TEST(ReadPackets, PrintsTheMessagesOfABundleAndTheTagsOscdumpDoesNotRead) {
    const std::string first = "2f 61 00 00 2c 69 00 00 00 00 00 07";  // /a i 7
    const std::string second =
        "2f 62 00 00 2c 53 63 74 6d 72 5b 49 5d 00 00 00 73 79 6d 00 00 00 00 41 "
        "00 00 00 01 80 00 00 00 00 90 3c 7f 01 02 03 04";  // /b Sctmr[I]
    const auto run =
        readPackets("--raw", fromHex(bundleHead + "00 00 00 0c " + first + "00 00 00 28 " + second));
    EXPECT_EQ(
        run.out,
        "/a i 7\n"
        "/b Sctmr[I] 'sym 'A' 00000001.80000000 MIDI [0x00 0x90 0x3c 0x7f] RGBA [0x01 0x02 0x03 0x04] [ "
        "Infinitum ]\n");
    EXPECT_EQ(run.exitStatus, 0);
}

TEST(ReadPackets, ReadsStreamsOfSeveralPackets) {
    const Bytes first = fromHex("2f 61 00 00 2c 00 00 00");
    const Bytes second = fromHex("2f 62 00 00 2c 46 00 00");
    Bytes prefixed(osc::sizePrefixLength * 2 + first.size() + second.size());
    auto at = std::span(prefixed);
    for (const auto* packet : {&first, &second}) {
        at = at.subspan(osc::sizePrefixEncodeInto(*packet, at)->size());
    }
    EXPECT_EQ(readPackets("--size-prefixed", prefixed).out, "/a \n/b F #F\n");

    // Single END framing, as some senders use, and empty frames.
    Bytes slip = osc::slipEncode(first);
    const auto secondFrame = osc::slipEncode(second);
    slip.insert(slip.end(), secondFrame.begin() + 1, secondFrame.end());
    slip.push_back(osc::slip::END);
    EXPECT_EQ(readPackets("--slip", slip).out, "/a \n/b F #F\n");
}

// Every offset counts from the start of the input, and a packet's error names
// the packet and the input bytes it came in, SLIP's escapes included.
TEST(ReadPackets, PrintsEachErrorWithItsInputOffsetAndFailsTheRun) {
    struct Case {
        const char* mode;
        std::string input;
        std::string out;
    };
    const Case cases[] = {
        {"--raw", "2f 61 00 00 2c 69 00 00 00 00", "packet 1 (stream bytes 0-9): truncated at byte 8\n"},
        {"--raw", "2f 61 00 00 2c 78 00 00", "packet 1 (stream bytes 0-7): unknown type tag at byte 5\n"},
        // A blob holding C0, escaped as DB DC, then 4 bytes too many.
        {"--slip", "c0 2f 61 00 00 2c 62 00 00 00 00 00 01 db dc 00 00 00 ff ff ff ff c0",
         "packet 1 (stream bytes 1-21): bytes after the last argument at byte 18\n"},
        {"--slip", "c0 2f 61 00 00 2c 00 00 00 c0 c0 01 db 02 c0 2f 62 00 00 2c 00 00 00",
         "/a \nstream error: SLIP escape byte followed by neither ESC_END nor ESC_ESC at byte 12\n"
         "stream error: SLIP frame still open at the end of the input at byte 15\n"},
        {"--size-prefixed", "00 00 00 08 2f 61 00 00 2c 00 00 00 00 00 00 04 2f 61 00 00 00 00",
         "/a \npacket 2 (stream bytes 16-19): type tags missing or not starting with \",\" at byte 20\n"
         "stream error: truncated at byte 20\n"},
        {"--size-prefixed", "00 00 00 00", "packet 1 (empty, at stream byte 4): truncated at byte 4\n"},
        {"--size-prefixed", "ff ff ff ff", "stream error: packet larger than allowed at byte 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto run = readPackets(c.mode, fromHex(c.input));
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.exitStatus, 2);
    }
    const auto misuse = runProgram({READ_PACKETS_BINARY, "--udp"});
    EXPECT_EQ(misuse.exitStatus, 2);
    EXPECT_EQ(misuse.err, "usage: read_packets [--raw | --size-prefixed | --slip] < stream\n");
}

}  // namespace
