// Hand-written packets and command lines for the end-to-end tests: the bytes
// a receiver should get, laid out by the wire rules directly rather than by
// the encoder under test.
#pragma once

#include <cstdint>
#include <cstdio>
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

// SLIP byte values (RFC 1055), written out here rather than taken from the
// code under test.
inline constexpr std::uint8_t slipEnd = 0xC0;
inline constexpr std::uint8_t slipEsc = 0xDB;
inline constexpr std::uint8_t slipEscEnd = 0xDC;
inline constexpr std::uint8_t slipEscEsc = 0xDD;

// `packet` between two END bytes, END and ESC inside it escaped.
inline Bytes slipFramed(const Bytes& packet) {
    Bytes framed = {slipEnd};
    for (const std::uint8_t byte : packet) {
        if (byte == slipEnd) {
            framed.insert(framed.end(), {slipEsc, slipEscEnd});
        } else if (byte == slipEsc) {
            framed.insert(framed.end(), {slipEsc, slipEscEsc});
        } else {
            framed.push_back(byte);
        }
    }
    framed.push_back(slipEnd);
    return framed;
}

// `packet` framed as it goes over TCP: SLIP or the size prefix.
inline Bytes streamFramed(const Bytes& packet, bool slip) {
    return slip ? slipFramed(packet) : tcpFramed(packet);
}

// The packet inside what a TCP receiver got: behind the size prefix, or
// between the two SLIP END bytes with the escapes undone. Empty when the
// framing is broken.
inline Bytes unframe(const Bytes& stream, bool slip) {
    Bytes packet;
    if (!slip) {
        if (stream.size() < 4)
            return {};
        const std::uint32_t size = std::uint32_t{stream[0]} << 24 | std::uint32_t{stream[1]} << 16 |
                                   std::uint32_t{stream[2]} << 8 | stream[3];
        return size == stream.size() - 4 ? Bytes(stream.begin() + 4, stream.end()) : Bytes{};
    }
    if (stream.size() < 2 || stream.front() != slipEnd || stream.back() != slipEnd)
        return {};
    for (std::size_t i = 1; i + 1 < stream.size(); ++i) {
        if (stream[i] == slipEnd)
            return {};
        if (stream[i] != slipEsc) {
            packet.push_back(stream[i]);
        } else if (++i + 1 < stream.size() && (stream[i] == slipEscEnd || stream[i] == slipEscEsc)) {
            packet.push_back(stream[i] == slipEscEnd ? slipEnd : slipEsc);
        } else {
            return {};
        }
    }
    return packet;
}

// A text of `size` bytes in which every 7-byte stretch is numbered, so a
// lost, repeated or reordered piece cannot go unnoticed.
inline std::string numberedText(std::size_t size) {
    std::string text;
    char piece[16];
    for (unsigned i = 0; text.size() < size; ++i) {
        std::snprintf(piece, sizeof piece, "%06u|", i % 1000000);
        text += piece;
    }
    text.resize(size);
    return text;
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
