// Reads OSC packets from standard input and prints each message on one line,
// in the text form of liblo's oscdump (without its leading time stamp): the
// address, the type tags, then each value. Each error is printed as a line,
// and the program ends with status 2 if there was any.
//
//   read_packets [--raw | --size-prefixed | --slip] < stream
//
// --raw (the default): the whole input is one packet, as a UDP datagram.
// --size-prefixed: packets each after a 4-byte big-endian size, as on TCP.
// --slip: SLIP frames.
//
// Messages inside bundles are printed in order, one line each; the printing
// is osc/print.h's oscdump form. Every byte offset counts from the start of
// the input, and a packet's error names the packet by its number (from 1)
// and the input bytes it came in, first and last:
//
//   packet 2 (stream bytes 12-21): truncated at byte 20
//   stream error: packet larger than allowed at byte 22
#include <osc/framing.h>
#include <osc/print.h>
#include <osc/reader.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

// Texts are bytes: written as they are, never through a format.
void put(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void appendMessages(const osc::PacketView& packet, std::string& out) {
    if (const auto* bundle = std::get_if<osc::BundleView>(&packet)) {
        for (const auto& element : *bundle) {
            appendMessages(element, out);
        }
        return;
    }
    osc::appendOscdumpMessage(std::get<osc::MessageView>(packet), out);
    out += '\n';
}

// Where a packet came from in the input, and how a byte of the packet maps
// to a byte of the input: one to one, or through SLIP's escapes.
struct PacketPlace {
    std::size_t number = 0;                 // from 1
    std::size_t first = 0;                  // the packet's first input byte
    std::size_t size = 0;                   // input bytes it took, escapes included
    const std::uint8_t* escaped = nullptr;  // the SLIP frame's bytes, or none
};

std::size_t inputOffset(const PacketPlace& place, std::size_t packetOffset) {
    if (place.escaped == nullptr) {
        return place.first + packetOffset;
    }
    std::size_t at = 0;
    for (std::size_t decoded = 0; decoded < packetOffset && at < place.size; ++decoded) {
        at += place.escaped[at] == osc::slip::ESC ? 2 : 1;
    }
    return place.first + at;
}

std::string describeError(const osc::Error& error, std::size_t inputByte) {
    std::string text(osc::describe(error.Code));
    text += " at byte ";
    text += std::to_string(inputByte);
    return text;
}

// Reads and prints one packet; false if it is malformed.
bool printPacket(std::span<const std::uint8_t> bytes, const PacketPlace& place) {
    const auto read = osc::readPacket(bytes);
    std::string out;
    if (!read) {
        const auto first = std::to_string(place.first);
        const auto where = place.size == 0
                               ? "empty, at stream byte " + first
                               : "stream bytes " + first + "-" + std::to_string(place.first + place.size - 1);
        out = "packet " + std::to_string(place.number) + " (" + where +
              "): " + describeError(read.error(), inputOffset(place, read.error().Offset)) + "\n";
        put(out);
        return false;
    }
    appendMessages(read.value(), out);
    put(out);
    return true;
}

void printStreamError(const osc::Error& error) {
    put("stream error: " + describeError(error, error.Offset) + "\n");
}

std::vector<std::uint8_t> readInput() {
    std::vector<std::uint8_t> input;
    std::uint8_t chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) != 0) {
        input.insert(input.end(), chunk, chunk + got);
    }
    return input;
}

// The largest packet the stream decoders take: the largest UDP payload.
constexpr std::size_t maxPacketSize = 65507;

// Where the packet that a step ending at input byte `end` gave lies in the
// input: for SLIP the frame's bytes before its END, back to the END before
// them (a frame holds no END of its own); for a size prefix the packet's
// bytes before `end`.
template <class Decoder>
PacketPlace placeOf(std::span<const std::uint8_t> input, std::size_t end, std::size_t packetSize,
                    std::size_t number) {
    if constexpr (std::is_same_v<Decoder, osc::SlipDecoder>) {
        const std::size_t last = end - 1;  // the END
        std::size_t first = last;
        while (first > 0 && input[first - 1] != osc::slip::END) {
            --first;
        }
        return {number, first, last - first, input.data() + first};
    } else {
        return {number, end - packetSize, packetSize, nullptr};
    }
}

template <class Decoder>
bool printStream() {
    const auto input = readInput();
    std::vector<std::uint8_t> packetBuffer(maxPacketSize);
    Decoder decoder(packetBuffer);
    bool clean = true;
    std::size_t packets = 0;
    // Fed in pieces, as a stream arrives.
    for (std::size_t at = 0; at < input.size();) {
        const auto piece = std::span(input).subspan(at, std::min<std::size_t>(4096, input.size() - at));
        const auto step = decoder.feed(piece);
        at += step.Consumed;
        if (step.Packet && step.Packet->ok()) {
            const auto& packet = step.Packet->value();
            const auto place = placeOf<Decoder>(input, at, packet.size(), ++packets);
            clean = printPacket(packet, place) && clean;
        } else if (step.Packet) {
            printStreamError(step.Packet->error());
            clean = false;
        }
    }
    if (const auto end = decoder.finish(); !end) {
        printStreamError(end.error());
        clean = false;
    }
    return clean;
}

bool printRawPacket() {
    const auto input = readInput();
    return printPacket(input, PacketPlace{1, 0, input.size(), nullptr});
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "--raw";
    bool clean = false;
    if (argc > 2) {
        std::fputs("usage: read_packets [--raw | --size-prefixed | --slip] < stream\n", stderr);
        return 2;
    }
    if (mode == "--raw") {
        clean = printRawPacket();
    } else if (mode == "--size-prefixed") {
        clean = printStream<osc::SizePrefixDecoder>();
    } else if (mode == "--slip") {
        clean = printStream<osc::SlipDecoder>();
    } else {
        std::fputs("usage: read_packets [--raw | --size-prefixed | --slip] < stream\n", stderr);
        return 2;
    }
    return clean ? 0 : 2;
}
