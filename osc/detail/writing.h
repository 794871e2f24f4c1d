// The packet writer's speed choices, each beside the plain form it stands
// for (tests/library/packet_writer_test.cpp holds each pair to the same
// bytes; VANTREL_PLAIN_FORMS makes the writer use the plain forms).
// Internal to the library: no interface, and may change in any release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "osc/detail/wire.h"

namespace osc::writing {

// wire::putString with the text copied by two overlapping fixed-size moves
// where it is 1 to 16 bytes long (addresses and labels are): no call of
// memmove (with the writer's other choices: the fader message's write in 176
// instructions, 371 by the plain forms; BENCHMARKS.md).
inline std::uint8_t* putShortString(std::uint8_t* out, std::string_view text) noexcept {
    const std::size_t size = wire::stringSize(text.size());
    wire::putUint32(out + size - 4, 0);
    const std::size_t n = text.size();
    const char* const from = text.data();
    if (n >= 8 && n <= 16) {
        std::memcpy(out, from, 8);
        std::memcpy(out + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(out, from, 4);
        std::memcpy(out + n - 4, from + n - 4, 4);
    } else if (n != 0 && n < 4) {
        // The first, middle and last byte cover texts of 1 to 3.
        out[0] = static_cast<std::uint8_t>(from[0]);
        out[n / 2] = static_cast<std::uint8_t>(from[n / 2]);
        out[n - 1] = static_cast<std::uint8_t>(from[n - 1]);
    } else if (n != 0) {
        std::memcpy(out, from, n);
    }
    return out + size;
}

// std::memmove(to, from, size) for a size that is a multiple of 4 and at most
// 16, with `to` below `from`: every byte loaded before any is stored. Spares
// the two-fader bundle a call of memmove per message (with the writer's
// other choices: 358 instructions, 588 by the plain forms; BENCHMARKS.md).
inline void moveShortDown(std::uint8_t* to, const std::uint8_t* from, std::size_t size) noexcept {
    if (size >= 8) {
        std::uint64_t head;
        std::uint64_t tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + size - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + size - 8, &tail, 8);
    } else if (size == 4) {
        std::uint32_t word;
        std::memcpy(&word, from, 4);
        std::memcpy(to, &word, 4);
    }
}

}  // namespace osc::writing
