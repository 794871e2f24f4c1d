// Hand-built OSC packets for the dispatcher's tests and benchmarks:
// messages of int32 arguments, bundles of them, byte for byte as the wire
// has them, and the repeated pieces that fill a datagram.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace packets {

using Bytes = std::vector<std::uint8_t>;

inline void appendString(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.resize((out.size() & ~std::size_t{3}) + 4, 0);
}

inline void appendUint32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// A message of int32 arguments.
inline Bytes message(std::string_view address, std::vector<std::int32_t> ints = {}) {
    Bytes out;
    appendString(out, address);
    appendString(out, "," + std::string(ints.size(), 'i'));
    for (const auto value : ints) {
        appendUint32(out, static_cast<std::uint32_t>(value));
    }
    return out;
}

inline Bytes bundle(std::uint64_t time, const std::vector<Bytes>& elements) {
    Bytes out;
    appendString(out, "#bundle");
    appendUint32(out, static_cast<std::uint32_t>(time >> 32));
    appendUint32(out, static_cast<std::uint32_t>(time));
    for (const auto& element : elements) {
        appendUint32(out, static_cast<std::uint32_t>(element.size()));
        out.insert(out.end(), element.begin(), element.end());
    }
    return out;
}

// As many copies of `one` as a bundle of `size` bytes holds (a whole
// datagram by default).
inline Bytes fullBundle(const Bytes& one, std::size_t size = 65507) {
    std::vector<Bytes> elements;
    std::size_t used = 16;
    while (used + 4 + one.size() <= size) {
        elements.push_back(one);
        used += 4 + one.size();
    }
    return bundle(1, elements);
}

// `head`, then as many copies of `piece` as keep it within `size` bytes.
inline std::string repeated(std::string head, std::string_view piece, std::size_t size) {
    while (head.size() + piece.size() <= size) {
        head += piece;
    }
    return head;
}

}  // namespace packets
