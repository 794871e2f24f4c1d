// The Linux backend of a UdpReceiver's reads (datagram_source.h): the
// message headers that recvmmsg fills, prepared once; one recvmmsg a batch,
// with each datagram's drop stamp (SO_RXQ_OVFL) taken from its control data;
// the socket's own drop counter (SO_MEMINFO). Every system call of the
// receive path is here. Not installed.
//
// Thread safety: a backend belongs to one receiver, used from one thread at
// a time.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "oscnet/datagram_source.h"

namespace osc::net {
inline namespace v0_3 {

// The control data a header has room for: one drop stamp.
inline constexpr std::size_t linuxControlPerDatagram = CMSG_SPACE(sizeof(std::uint32_t));

// Points header i at slot i of `buffer` (through pieces[i]), at
// datagrams[i]'s Sender for the sender's address and at its share of
// `control`, each share `controlWords` words.
void prepareLinuxHeaders(std::span<mmsghdr> headers, std::span<iovec> pieces, std::span<Datagram> datagrams,
                         std::uint8_t* buffer, std::size_t slotSize, std::uint64_t* control,
                         std::size_t controlWords) noexcept;

// The drop stamps in a header's control data, noted in `drops`.
void noteLinuxDrops(const msghdr& header, DropTally& drops) noexcept;

// A receiver's socket and the headers prepared above, with how many of them
// the kernel wrote into last time (the only ones to reset before a read).
// The kernel writes each sender's address straight into its Datagram.
struct LinuxDatagrams {
    int Fd;
    std::span<mmsghdr> Headers;
    std::size_t& LastBatch;

    // One recvmmsg of the datagrams waiting, without waiting.
    BatchRead read(BatchTarget& target) noexcept;

    void describe(std::size_t index, Datagram& datagram, DropTally& drops) const noexcept {
        const mmsghdr& received = Headers[index];
        datagram.Size = received.msg_len;
        datagram.Truncated = (received.msg_hdr.msg_flags & MSG_TRUNC) != 0;
        datagram.Sender.Length = received.msg_hdr.msg_namelen;
        // The kernel stamps a datagram only once its socket has dropped one.
        if (received.msg_hdr.msg_controllen != 0) {
            noteLinuxDrops(received.msg_hdr, drops);
        }
    }
};

// The socket's drop counter now (SO_MEMINFO), when the kernel tells it.
[[nodiscard]] std::optional<std::uint32_t> linuxDropCounter(int fd) noexcept;

}  // namespace v0_3
}  // namespace osc::net
