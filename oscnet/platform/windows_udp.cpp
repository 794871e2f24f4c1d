// The Winsock backend of UDP's batches (udp.h), the sibling of the portable
// POSIX one: a batch is recvfrom a datagram at a time until nothing waits or
// every slot is full, and a sent batch is one send a datagram. Each slot has
// one byte more than the largest datagram: a datagram that fills it, or
// that recvfrom refuses with WSAEMSGSIZE (Winsock's MSG_TRUNC: the datagram
// was cut to the slot and the rest thrown away), was too large. Winsock
// gives no count of the datagrams it dropped: that count is not known.
//
// A UDP socket under Winsock fails its next receive with WSAECONNRESET
// after a send of its own met an ICMP port unreachable; a receiver's socket
// has that turned off (SIO_UDP_CONNRESET), and a receive that meets it
// anyway goes on to the next datagram.
// winsock2.h first: mswsock.h needs its types.
#include <winsock2.h>

#include <mswsock.h>

#include <climits>

#include <cerrno>
#include <vector>

#include "oscnet/datagram_source.h"
#include "oscnet/platform/sockets.h"
#include "oscnet/platform/udp.h"
#include "oscnet/udp.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {

struct ReceiveBatch {
    std::span<Datagram> Datagrams;
    std::uint8_t* Buffer = nullptr;
    std::size_t MaxPacketSize = 0;
    // What each read of the last batch gave: its size and whether the system cut it.
    std::vector<std::size_t> Sizes;
    std::vector<bool> Cut;
    std::uint32_t UnusedStamp = 0;  // no drop stamps here
    std::uint64_t UnusedDrops = 0;
};

void ReceiveBatchDeleter::operator()(ReceiveBatch* batch) const noexcept {
    delete batch;
}

namespace {

int clampedLength(std::size_t size) noexcept {
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

struct WinsockDatagrams {
    SocketHandle Socket;
    ReceiveBatch& Batch;

    // recvfrom into each slot in turn, until nothing waits or the slots are
    // full. A failure after some datagrams were read ends the batch; the
    // next read meets it again.
    BatchRead read(BatchTarget& target) noexcept {
        std::size_t count = 0;
        while (count < target.Datagrams.size()) {
            Datagram& datagram = target.Datagrams[count];
            int length = sizeof datagram.Sender.Storage;
            const int got =
                ::recvfrom(Socket, reinterpret_cast<char*>(target.Buffer + count * target.SlotSize),
                           clampedLength(target.SlotSize), 0,
                           reinterpret_cast<sockaddr*>(&datagram.Sender.Storage), &length);
            bool cut = false;
            std::size_t size = static_cast<std::size_t>(got);
            if (got == SOCKET_ERROR) {
                const int error = ::WSAGetLastError();
                if (error == WSAEINTR || error == WSAECONNRESET) {
                    continue;
                }
                if (error != WSAEMSGSIZE) {
                    if (count > 0) {
                        break;
                    }
                    return {0, error == WSAEWOULDBLOCK ? EAGAIN : error};
                }
                cut = true;
                size = target.SlotSize;
            }
            datagram.Sender.Length = length;
            Batch.Sizes[count] = size;
            Batch.Cut[count] = cut || size > Batch.MaxPacketSize;
            ++count;
        }
        return {count, 0};
    }

    // A datagram too large is known to be larger than the largest read,
    // not by how much: its size is what filled the slot.
    void describe(std::size_t index, Datagram& datagram, DropTally&) const noexcept {
        datagram.Size = Batch.Sizes[index];
        datagram.Truncated = Batch.Cut[index];
    }
};

}  // namespace

std::size_t slotRoom(std::size_t maxPacketSize) noexcept {
    return maxPacketSize + 1;
}

ReceiveBatchPointer prepareReceiveBatch(std::span<Datagram> datagrams, std::uint8_t* buffer,
                                        std::size_t maxPacketSize) {
    ReceiveBatchPointer batch(new ReceiveBatch);
    batch->Datagrams = datagrams;
    batch->Buffer = buffer;
    batch->MaxPacketSize = maxPacketSize;
    batch->Sizes.resize(datagrams.size());
    batch->Cut.resize(datagrams.size());
    return batch;
}

osc::Result<std::span<const Datagram>, NetError> receiveDatagrams(ReceiveBatch& batch, SocketHandle socket,
                                                                  std::uint64_t& truncations,
                                                                  const Endpoint& local) {
    WinsockDatagrams source{socket, batch};
    BatchTarget target{batch.Datagrams, batch.Buffer, slotRoom(batch.MaxPacketSize),
                       DropTally{batch.UnusedStamp, batch.UnusedDrops}};
    return receiveBatch(source, target, truncations, local);
}

// An ICMP port unreachable, which a reply to a sender that has gone may
// bring, must not fail the next receive.
bool prepareReceiverSocket(SocketHandle socket) noexcept {
    BOOL report = FALSE;
    DWORD returned = 0;
    return ::WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
                      nullptr) == 0;
}

bool setReceiveBuffer(SocketHandle socket, int bytes) noexcept {
    return setIntOption(socket, SOL_SOCKET, SO_RCVBUF, bytes);
}

std::optional<std::uint64_t> droppedDatagrams(const ReceiveBatch&, SocketHandle) noexcept {
    return std::nullopt;
}

struct SendBatch {};

void SendBatchDeleter::operator()(SendBatch* batch) const noexcept {
    delete batch;
}

int sendDatagrams(SendBatchPointer&, SocketHandle socket,
                  std::span<const std::span<const std::uint8_t>> packets, std::size_t& sent) {
    sent = 0;
    while (sent < packets.size()) {
        const auto packet = packets[sent];
        if (::send(socket, reinterpret_cast<const char*>(packet.data()), clampedLength(packet.size()), 0) ==
            SOCKET_ERROR) {
            const int error = ::WSAGetLastError();
            if (error == WSAEINTR) {
                continue;
            }
            return error;
        }
        ++sent;
    }
    return 0;
}

// The receiver's socket is non-blocking: a full send buffer fails at once.
int sendDatagramTo(SocketHandle socket, const Endpoint& to, std::span<const std::uint8_t> bytes) noexcept {
    for (;;) {
        if (::sendto(socket, reinterpret_cast<const char*>(bytes.data()), clampedLength(bytes.size()), 0,
                     to.address(), to.Length) != SOCKET_ERROR) {
            return 0;
        }
        if (const int error = ::WSAGetLastError(); error != WSAEINTR) {
            return error;
        }
    }
}

// ip_mreq, whose interface Winsock takes as an address or as an index in
// the form 0.0.0.index (0: the system's choice); group_req is newer and not
// every Winsock (wine's) has it.
bool ipv4Membership(SocketHandle socket, const Endpoint& group, unsigned interfaceIndex,
                    bool joining) noexcept {
    ip_mreq request{};
    request.imr_multiaddr = reinterpret_cast<const sockaddr_in*>(&group.Storage)->sin_addr;
    request.imr_interface.s_addr = htonl(interfaceIndex);
    return setOptionBytes(socket, IPPROTO_IP, joining ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                          sizeof request);
}

// IP_MULTICAST_IF takes an interface index under Winsock as an address of
// the form 0.0.0.index, in network order; 0 is the system's choice.
bool setIpv4MulticastInterface(SocketHandle socket, unsigned interfaceIndex) noexcept {
    in_addr address{};
    address.s_addr = htonl(interfaceIndex);
    return setOptionBytes(socket, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address);
}

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
