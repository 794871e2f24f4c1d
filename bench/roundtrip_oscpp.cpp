// oscpp (header-only) at its ordinary use: Client::Packet into the caller's
// buffer, Server::Packet with its typed ArgStream, which checks each value
// as it is read. Built only where oscpp's headers are found.
#include <oscpp/client.hpp>
#include <oscpp/server.hpp>

#include <bit>

#include "bench/roundtrip.h"

namespace bench {

// A message that does not fit makes oscpp throw, which becomes a size of 0 here; bytes already
// written to `out` stay there.
std::size_t writeOscpp(const FaderInputs& in, std::span<std::uint8_t> out) {
    try {
        OSC::Client::Packet packet(out.data(), out.size());
        // oscpp wants the number of arguments up front, because the type tags come before the
        // values in the packet. The 3 has to change together with the chained calls below.
        packet.openMessage(in.addressText, 3)
            .int32(in.channel)
            .float32(in.level)
            .string(in.labelText)
            .closeMessage();
        return packet.size();
    } catch (const std::exception&) {
        return 0;
    }
}

// Gives the same fold as readOscpack(), but from a stream of arguments: tag() only looks at the
// next one, and the typed read is what moves past it.
std::uint64_t readOscpp(std::span<const std::uint8_t> packet) {
    try {
        const OSC::Server::Packet received(packet.data(), packet.size());
        if (!received.isMessage()) {
            return 0;
        }
        const OSC::Server::Message message(received);
        std::uint64_t fold = static_cast<unsigned char>(message.address()[0]);
        auto args = message.args();
        while (!args.atEnd()) {
            switch (args.tag()) {
                case 'i':
                    fold += static_cast<std::uint32_t>(args.int32());
                    break;
                case 'f':
                    fold += std::bit_cast<std::uint32_t>(args.float32());
                    break;
                case 's':
                    fold += static_cast<unsigned char>(args.string()[0]);
                    break;
                default:
                    // Without this the stream would stay on an argument of another type and the
                    // loop would not end.
                    args.drop();
                    break;
            }
        }
        return fold;
    } catch (const std::exception&) {
        return 0;
    }
}

std::uint64_t readBundleOscpp(std::span<const std::uint8_t> packet) {
    try {
        const OSC::Server::Packet received(packet.data(), packet.size());
        // Tells a bundle from a message before the Bundle view is made, so a lone message yields
        // 0.
        if (!received.isBundle()) {
            return 0;
        }
        const OSC::Server::Bundle bundle(received);
        std::uint64_t fold = 0;
        auto elements = bundle.packets();
        while (!elements.atEnd()) {
            // next() both returns the element and steps to the one after it, so it may be called
            // just once per turn.
            const OSC::Server::Message message(elements.next());
            fold += static_cast<unsigned char>(message.address()[0]);
            auto args = message.args();
            while (!args.atEnd()) {
                if (args.tag() == 'f') {
                    fold += std::bit_cast<std::uint32_t>(args.float32());
                } else {
                    // The bundle fold counts floats only, yet the others still have to be stepped
                    // over for atEnd() to be reached.
                    args.drop();
                }
            }
        }
        return fold;
    } catch (const std::exception&) {
        return 0;
    }
}

std::uint64_t readBlobOscpp(std::span<const std::uint8_t> packet) {
    try {
        const OSC::Server::Packet received(packet.data(), packet.size());
        const OSC::Server::Message message(received);
        auto args = message.args();
        const auto blob = args.blob();
        // Same rule as in the other blob readers: an empty blob yields 0, as it has no end bytes
        // to add. Otherwise the sum is address byte, length, first and last byte, 1292 for the
        // benchmark's packet.
        if (blob.size() == 0) {
            return 0;
        }
        const auto* bytes = static_cast<const unsigned char*>(blob.data());
        return static_cast<unsigned char>(message.address()[0]) + blob.size() + bytes[0] +
               bytes[blob.size() - 1];
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace bench
