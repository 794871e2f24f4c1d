// Reads OSC packets from standard input and prints each message on one line,
// in the text form of liblo's oscdump (without its leading time stamp): the
// address, the type tags, then each value. Each error is printed as a line
// with its byte offset, and the program ends with status 2 if there was any.
//
//   read_packets [--raw | --size-prefixed | --slip] < stream
//
// --raw (the default): the whole input is one packet, as a UDP datagram.
// --size-prefixed: packets each after a 4-byte big-endian size, as on TCP.
// --slip: SLIP frames.
//
// Messages inside bundles are printed in order, one line each. The tags that
// oscdump does not read ("r" and arrays) are printed in a form of this
// program's own: "RGBA [0x01 0x02 0x03 0x04]" and the brackets as they stand.
#include <osc/framing.h>
#include <osc/reader.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Texts are bytes: written as they are, never through a format.
void put(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void putBlob(std::span<const std::uint8_t> data) {
    // oscdump lists up to 12 bytes, each as "%#02x", and counts longer blobs.
    if (data.size() > 12) {
        std::printf("[%zu byte blob]", data.size());
        return;
    }
    std::printf("[%zub ", data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::printf(i + 1 < data.size() ? "%#02x " : "%#02x", static_cast<unsigned>(data[i]));
    }
    put("]");
}

void putFourBytes(const char* name, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    std::printf("%s [0x%02x 0x%02x 0x%02x 0x%02x]", name, a, b, c, d);
}

void putArgument(const osc::ArgumentView& argument) {
    const auto& v = argument.Value;
    switch (argument.Tag) {
        case 'i':
            std::printf("%" PRId32, std::get<std::int32_t>(v));
            break;
        case 'c':
            std::printf("'%c'", static_cast<char>(std::get<std::int32_t>(v)));
            break;
        case 'h':
            std::printf("%" PRId64, std::get<std::int64_t>(v));
            break;
        case 'f':
            std::printf("%f", static_cast<double>(std::get<float>(v)));
            break;
        case 'd':
            std::printf("%f", std::get<double>(v));
            break;
        case 's':
            put("\"");
            put(std::get<std::string_view>(v));
            put("\"");
            break;
        case 'S':  // oscdump opens the quote of a symbol and never closes it
            put("'");
            put(std::get<std::string_view>(v));
            break;
        case 'b':
            putBlob(std::get<std::span<const std::uint8_t>>(v));
            break;
        case 't': {
            const auto ntp = std::get<osc::TimeTag>(v).Ntp;
            std::printf("%08" PRIx32 ".%08" PRIx32, static_cast<std::uint32_t>(ntp >> 32),
                        static_cast<std::uint32_t>(ntp));
            break;
        }
        case 'm': {
            const auto midi = std::get<osc::MidiMessage>(v);
            putFourBytes("MIDI", midi.Port, midi.Status, midi.Data1, midi.Data2);
            break;
        }
        case 'r': {
            const auto color = std::get<osc::OSCColor>(v);
            putFourBytes("RGBA", color.r, color.g, color.b, color.a);
            break;
        }
        case 'T':
            put("#T");
            break;
        case 'F':
            put("#F");
            break;
        case 'N':
            put("Nil");
            break;
        case 'I':
            put("Infinitum");
            break;
        default:  // [ and ]
            std::printf("%c", argument.Tag);
            break;
    }
}

void putPacket(const osc::PacketView& packet) {
    if (const auto* bundle = std::get_if<osc::BundleView>(&packet)) {
        for (const auto& element : *bundle) {
            putPacket(element);
        }
        return;
    }
    const auto& message = std::get<osc::MessageView>(packet);
    put(message.address());
    put(" ");
    put(message.typeTags());
    for (const auto& argument : message) {
        put(" ");
        putArgument(argument);
    }
    put("\n");
}

// Reads and prints one packet; false if it is malformed.
bool printPacket(std::span<const std::uint8_t> bytes) {
    const auto read = osc::readPacket(bytes);
    if (!read) {
        std::printf("packet error: %.*s at byte %zu\n",
                    static_cast<int>(osc::describe(read.error().Code).size()),
                    osc::describe(read.error().Code).data(), read.error().Offset);
        return false;
    }
    putPacket(read.value());
    return true;
}

void printStreamError(const osc::Error& error) {
    const auto text = osc::describe(error.Code);
    std::printf("stream error: %.*s at byte %zu\n", static_cast<int>(text.size()), text.data(), error.Offset);
}

// The largest packet the stream decoders take: the largest UDP payload.
constexpr std::size_t maxPacketSize = 65507;

template <class Decoder>
bool printStream() {
    std::vector<std::uint8_t> packetBuffer(maxPacketSize);
    Decoder decoder(packetBuffer);
    bool clean = true;
    std::uint8_t chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) != 0) {
        std::span<const std::uint8_t> input(chunk, got);
        while (!input.empty()) {
            const auto step = decoder.feed(input);
            if (step.Packet && step.Packet->ok()) {
                clean = printPacket(step.Packet->value()) && clean;
            } else if (step.Packet) {
                printStreamError(step.Packet->error());
                clean = false;
            }
            input = input.subspan(step.Consumed);
        }
    }
    if (const auto end = decoder.finish(); !end) {
        printStreamError(end.error());
        clean = false;
    }
    return clean;
}

bool printRawPacket() {
    std::vector<std::uint8_t> packet;
    std::uint8_t chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) != 0) {
        packet.insert(packet.end(), chunk, chunk + got);
    }
    return printPacket(packet);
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
