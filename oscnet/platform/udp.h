// The system calls of UDP's batches, one backend a system: linux_udp.cpp
// (recvmmsg and sendmmsg, the kernel's drop count through SO_RXQ_OVFL and
// SO_MEMINFO, SO_RCVBUFFORCE, ip_mreqn), portable_udp.cpp (POSIX.1-2008:
// recvmsg, send and sendto) and windows_udp.cpp (Winsock: recvfrom, send
// and sendto), whose calls of one datagram each, receiveIntoSlot() and
// sendOneDatagram(), datagram_udp.cpp makes into batches, with no drop
// count. UdpSender and
// UdpReceiver keep what a backend needs between calls in a ReceiveBatch or
// a SendBatch of that backend's own, so that the public header names no
// system structure. Not installed.
//
// Thread safety: a batch belongs to one receiver or sender, used from one
// thread at a time; the calls on a socket alone may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "osc/result.h"
#include "oscnet/descriptor.h"
#include "oscnet/endpoint.h"
#include "oscnet/error.h"
#include "oscnet/udp.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {

// A receiver's bookkeeping for its reads (the headers recvmmsg fills, the
// drop stamps seen), prepared once when the receiver is made.
// (ReceiveBatchDeleter is declared in oscnet/udp.h, which holds the pointer.)
using ReceiveBatchPointer = std::unique_ptr<ReceiveBatch, ReceiveBatchDeleter>;

// The bytes a slot takes for datagrams of up to `maxPacketSize` bytes: the
// portable and Windows backends read one byte more, which only a datagram
// too large fills, since POSIX's recvmsg and Winsock's recvfrom need not
// give a datagram's real size.
[[nodiscard]] std::size_t slotRoom(std::size_t maxPacketSize) noexcept;

// The bookkeeping for one read into `datagrams`, slot i's bytes at
// buffer + i * slotRoom(maxPacketSize). Throws std::bad_alloc.
[[nodiscard]] ReceiveBatchPointer prepareReceiveBatch(std::span<Datagram> datagrams, std::uint8_t* buffer,
                                                      std::size_t maxPacketSize);

// Reads the datagrams waiting on `socket` without waiting, at most one a
// slot, and describes them as receiveBatch() (datagram_source.h) does; the
// truncated ones are counted in `truncations`.
[[nodiscard]] osc::Result<std::span<const Datagram>, NetError> receiveDatagrams(ReceiveBatch& batch,
                                                                                SocketHandle socket,
                                                                                std::uint64_t& truncations,
                                                                                const Endpoint& local);

// What a new receiver's socket needs before its first read (Linux: the drop
// stamps asked for); false with lastError() set.
[[nodiscard]] bool prepareReceiverSocket(SocketHandle socket) noexcept;
// The receive buffer asked for (Linux: forced past rmem_max where the
// process may); false with lastError() set.
[[nodiscard]] bool setReceiveBuffer(SocketHandle socket, int bytes) noexcept;
// Datagrams the system dropped for want of room since the socket was bound,
// or nothing where the system does not tell.
[[nodiscard]] std::optional<std::uint64_t> droppedDatagrams(const ReceiveBatch& batch,
                                                            SocketHandle socket) noexcept;

// What one receiveIntoSlot() gave: Error 0, the bytes it put in the slot
// (the slot's whole size where the system cut the datagram) and whether
// the system says it cut it; or the system's error, EAGAIN when nothing
// waits.
struct SlotRead {
    int Error = 0;
    std::size_t Size = 0;
    bool Cut = false;
};

// The portable and Winsock backends' one read: the datagram waiting first
// on `socket` into `slot`, its sender into `sender`, without waiting. An
// interruption, and the error that an ICMP port unreachable met by a send
// of the socket's own leaves, are read past to the next datagram.
[[nodiscard]] SlotRead receiveIntoSlot(SocketHandle socket, std::span<std::uint8_t> slot,
                                       Endpoint& sender) noexcept;

// Their one send: `bytes` as one datagram on `socket`, to `to` or (null)
// to the peer it is connected to, without raising a signal, an
// interruption sent past: 0, or the system's error.
[[nodiscard]] int sendOneDatagram(SocketHandle socket, std::span<const std::uint8_t> bytes,
                                  const Endpoint* to) noexcept;

// A sender's bookkeeping for its batches, grown to the largest batch.
using SendBatchPointer = std::unique_ptr<SendBatch, SendBatchDeleter>;

// Sends each of `packets` as its own datagram on the connected `socket`,
// in order, never raising a signal; `sent` counts those the system took.
// 0 when all went, else the error that stopped the batch at packet `sent`.
// Allocates `batch` on first use and grows it (std::bad_alloc).
[[nodiscard]] int sendDatagrams(SendBatchPointer& batch, SocketHandle socket,
                                std::span<const std::span<const std::uint8_t>> packets, std::size_t& sent);

// One datagram from `socket` to `to` without blocking or raising a signal:
// 0, or the system's error (EAGAIN when the send buffer is full).
[[nodiscard]] int sendDatagramTo(SocketHandle socket, const Endpoint& to,
                                 std::span<const std::uint8_t> bytes) noexcept;

// Joins (or leaves) the IPv4 multicast `group` on the interface of index
// `interfaceIndex` (0: the system's choice); false with lastError() set.
[[nodiscard]] bool ipv4Membership(SocketHandle socket, const Endpoint& group, unsigned interfaceIndex,
                                  bool joining) noexcept;
// The interface IPv4 multicast datagrams leave `socket` by, by index.
[[nodiscard]] bool setIpv4MulticastInterface(SocketHandle socket, unsigned interfaceIndex) noexcept;

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
