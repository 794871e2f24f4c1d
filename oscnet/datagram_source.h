// Where a UdpReceiver's datagrams come from: each system's backend reads a
// batch (Linux: one recvmmsg, udp_receive_linux.h) and describes each
// datagram it read, and receiveBatch() makes Datagrams of them the same way
// on every system. The backend is a template parameter, so that the Linux
// path pays for no indirect call and walks the batch once; the fuzz target
// drives receiveBatch() through a backend of its own, without sockets.
// Not installed.
//
// Thread safety: the calls keep no state but what they are given; a batch
// and its counts belong to one receiver, used from one thread at a time.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include "osc/result.h"
#include "oscnet/endpoint.h"
#include "oscnet/error.h"
#include "oscnet/internal.h"
#include "oscnet/udp.h"

namespace osc::net {
inline namespace v0_3 {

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

// Where one read of a batch goes, prepared once by the receiver: slot i's
// bytes at Buffer + i * SlotSize, its description in Datagrams[i].
struct BatchTarget {
    std::span<Datagram> Datagrams;
    std::uint8_t* Buffer = nullptr;
    std::size_t SlotSize = 0;
    DropTally Drops;
};

// What one read gave: the number of datagrams read into the first slots, or
// the system's error number (Count 0). EAGAIN: nothing was waiting.
struct BatchRead {
    std::size_t Count = 0;
    int Error = 0;
};

// A backend is a type with
//   BatchRead read(BatchTarget&) noexcept;
//     one read of the datagrams waiting, without waiting, at most one a slot,
//     each datagram's bytes into its slot (as many as fit);
//   void describe(std::size_t index, Datagram&, DropTally&) noexcept;
//     for the datagram of slot `index` of that read: its Size (the real size,
//     also when it did not fit), Truncated (the system cut it) and Sender
//     (Storage and Length, never longer than Storage, as every system's
//     calls take the room for the address and keep to it), and each drop
//     stamp it carries noted.

// A receive error on `local`; out of line, off the path of every datagram.
[[nodiscard]] NetError receiveError(const Endpoint& local, int error);

// A sender on an IPv4-mapped address is reported as the IPv4 address, so
// that a dual-stack receiver names its IPv4 senders as an IPv4 one would.
inline void unmap(Endpoint& sender) noexcept {
    if (sender.family() != AF_INET6) {
        return;
    }
    const auto& v6 = *reinterpret_cast<const sockaddr_in6*>(&sender.Storage);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        sender = ipv6Endpoint(v6.sin6_addr, 0, ntohs(v6.sin6_port));
    }
}

// Reads one batch from `source` into `target` and makes Datagrams of it:
// each datagram's bytes are a view into its slot (empty when the system cut
// it or when its size is larger than the slot: a backend that reports a
// size it could not hold is never believed past the slot), its sender is an
// IPv4 address where it was IPv4-mapped, and each truncated datagram is counted in `truncations`. Nothing
// waiting is an empty batch; another error is a receive error on `local`.
template <class Source>
[[nodiscard]] osc::Result<std::span<const Datagram>, NetError> receiveBatch(Source& source,
                                                                            BatchTarget& target,
                                                                            std::uint64_t& truncations,
                                                                            const Endpoint& local) {
    const BatchRead read = source.read(target);
    if (read.Error == EAGAIN) {
        return std::span<const Datagram>{};
    }
    if (read.Error != 0) {
        return receiveError(local, read.Error);
    }
    const std::size_t count = std::min(read.Count, target.Datagrams.size());
    for (std::size_t index = 0; index < count; ++index) {
        Datagram& datagram = target.Datagrams[index];
        source.describe(index, datagram, target.Drops);
        datagram.Truncated = datagram.Truncated || datagram.Size > target.SlotSize;
        datagram.Bytes = {target.Buffer + index * target.SlotSize, datagram.Truncated ? 0 : datagram.Size};
        unmap(datagram.Sender);
        truncations += datagram.Truncated ? 1 : 0;
    }
    return std::span<const Datagram>(target.Datagrams.data(), count);
}

}  // namespace v0_3
}  // namespace osc::net
