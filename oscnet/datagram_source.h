// Where a UdpReceiver's datagrams come from: one read of a batch from the
// system, behind a small table that each system's backend fills in (Linux:
// recvmmsg, in udp_receive_linux.cpp), and the receiver's own handling of
// what a read gave, which is the same on every system. The fuzz target
// drives that handling through a backend of its own, without sockets.
// Not installed.
//
// Thread safety: the calls keep no state but what they are given; a batch
// and its counts belong to one receiver, used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "osc/result.h"
#include "oscnet/endpoint.h"
#include "oscnet/error.h"
#include "oscnet/udp.h"

namespace osc::net {

// The kernel's drop count as a receiver keeps it: the socket's 32-bit
// counter as the last stamp carried it, and every drop since the socket was
// bound, which outlives the counter's wrap. The fields are the receiver's.
struct DropTally {
    std::uint32_t& LastStamp;
    std::uint64_t& Total;

    // A datagram stamped with the socket's counter at the time it was
    // queued: the drops since the stamp before it. Stamps only grow (modulo
    // 2^32), so the difference is the number of new drops.
    void note(std::uint32_t stamp) noexcept {
        Total += static_cast<std::uint32_t>(stamp - LastStamp);
        LastStamp = stamp;
    }
};

// The drop count with the socket's counter as it is now, `counter`: the
// drops that no stamp has told of yet added to the `stamped` ones.
[[nodiscard]] inline std::uint64_t dropsWithCounter(std::uint64_t stamped, std::uint32_t lastStamp,
                                                    std::uint32_t counter) noexcept {
    return stamped + static_cast<std::uint32_t>(counter - lastStamp);
}

// Where one read of a batch goes. The receiver prepares the storage once;
// a backend writes, for each datagram it reads into slot i, Datagrams[i]'s
// Size (the real size, also when it did not fit), Truncated and Sender
// (Storage and Length), the bytes into slot i of Buffer, and notes each drop
// stamp it finds in Drops.
struct BatchTarget {
    std::span<Datagram> Datagrams;
    std::uint8_t* Buffer = nullptr;  // slot i at Buffer + i * SlotSize
    std::size_t SlotSize = 0;
    DropTally Drops;
};

// What one read gave: the datagrams written into the first Count slots, or
// the system's error number (Count 0). EAGAIN: nothing was waiting.
struct BatchRead {
    std::size_t Count = 0;
    int Error = 0;
};

// A system's way to read a batch without waiting: one call per batch, so
// that the indirect call costs nothing per datagram. `state` is the
// backend's own (Linux: the receiver's message headers and its socket).
struct DatagramSource {
    BatchRead (*read)(void* state, BatchTarget& target) noexcept;
    void* state;
};

// Reads one batch from `source` into `target` and makes Datagrams of it:
// each datagram's bytes are a view into its slot (empty when the system cut
// it or when its size is larger than the slot: a backend that reports a
// size it could not hold is never believed past the slot), its sender is an
// IPv4 address where it was IPv4-mapped and never longer than its storage, and each truncated datagram is
// counted in `truncations`. Nothing waiting is an empty batch; another
// error is a receive error on `local`.
[[nodiscard]] osc::Result<std::span<const Datagram>, NetError> receiveBatch(const DatagramSource& source,
                                                                            BatchTarget& target,
                                                                            std::uint64_t& truncations,
                                                                            const Endpoint& local);

}  // namespace osc::net
