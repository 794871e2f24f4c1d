// Hand-written packets and command lines for the end-to-end tests: the bytes
// a receiver should get, laid out by the wire rules directly rather than by
// the encoder under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/receivers.h"

namespace testing_support {

// The text's bytes and 1 to 4 zero bytes, up to the next multiple of 4.
inline Bytes oscString(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.resize((text.size() / 4 + 1) * 4, 0);
    return bytes;
}

// The packet of `address` with one text argument.
inline Bytes textPacket(const std::string& address, const std::string& text) {
    Bytes packet = oscString(address);
    for (const Bytes& part : {oscString(",s"), oscString(text)}) {
        packet.insert(packet.end(), part.begin(), part.end());
    }
    return packet;
}

// `packet` after its 4-byte big-endian size, as it goes over TCP.
inline Bytes tcpFramed(const Bytes& packet) {
    const auto size = static_cast<std::uint32_t>(packet.size());
    Bytes framed = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                    static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    framed.insert(framed.end(), packet.begin(), packet.end());
    return framed;
}

// The words of a send to 127.0.0.1:`port` over `protocol`, then `more`.
inline std::vector<std::string> sendWords(int port, const std::string& protocol,
                                          const std::vector<std::string>& more) {
    std::vector<std::string> words = {"--host",     "127.0.0.1", "--port", std::to_string(port),
                                      "--protocol", protocol};
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

}  // namespace testing_support
