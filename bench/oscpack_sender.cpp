// A sender of one message built with oscpack, for the scaling benchmark to
// count beside vantrel and liblo's oscsend: the same message from words on
// the command line, sent over UDP to 127.0.0.1 (oscpack has no TCP sender,
// so it can send only what fits in one datagram).
//
// usage: oscpack_sender PORT ADDRESS TYPES VALUE...   (types: i and s)
#include <oscpack/ip/UdpSocket.h>
#include <oscpack/osc/OscOutboundPacketStream.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

namespace {

// Room for the address, the type tags and each value, rounded up to words.
std::size_t packetRoom(int count, char** words) {
    std::size_t room = 64 + std::strlen(words[1]) + std::strlen(words[2]);
    for (int index = 3; index < count; ++index) {
        room += std::strlen(words[index]) + 8;
    }
    return room;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    const char* types = argv[3];
    if (std::strlen(types) != static_cast<std::size_t>(argc - 4)) {
        return 2;
    }
    try {
        std::vector<char> buffer(packetRoom(argc - 1, argv + 1));
        osc::OutboundPacketStream stream(buffer.data(), buffer.size());
        stream << osc::BeginMessage(argv[2]);
        for (int index = 4; index < argc; ++index) {
            switch (types[index - 4]) {
                case 'i':
                    stream << static_cast<osc::int32>(std::strtol(argv[index], nullptr, 10));
                    break;
                case 's':
                    stream << argv[index];
                    break;
                default:
                    return 2;
            }
        }
        stream << osc::EndMessage;
        UdpTransmitSocket socket(IpEndpointName(0x7F000001UL, std::atoi(argv[1])));
        socket.Send(stream.Data(), stream.Size());
    } catch (const std::exception&) {
        return 2;
    }
    return 0;
}
