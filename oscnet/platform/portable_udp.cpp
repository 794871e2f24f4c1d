// The portable POSIX backend of UDP's batches (udp.h): POSIX.1-2008 has no
// batch calls, so a batch is recvmsg a datagram at a time until nothing
// waits or every slot is full, and a sent batch is one send a datagram.
// recvmsg need not give a cut datagram's real size, so each slot has one
// byte more than the largest datagram: a datagram that fills it, or that
// recvmsg flags MSG_TRUNC in its returned flags, was too large. The system
// gives no count of the datagrams it dropped: that count is not known.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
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

int flagsNoSignal() noexcept {
#ifdef MSG_NOSIGNAL
    return MSG_NOSIGNAL;
#else
    return 0;  // the socket has SO_NOSIGPIPE (portable_sockets.cpp)
#endif
}

struct PortableDatagrams {
    int Fd;
    ReceiveBatch& Batch;

    // recvmsg into each slot in turn, until nothing waits or the slots are
    // full. A failure after some datagrams were read ends the batch; the
    // next read meets it again.
    BatchRead read(BatchTarget& target) noexcept {
        std::size_t count = 0;
        while (count < target.Datagrams.size()) {
            Datagram& datagram = target.Datagrams[count];
            iovec piece{target.Buffer + count * target.SlotSize, target.SlotSize};
            msghdr header{};
            header.msg_name = &datagram.Sender.Storage;
            header.msg_namelen = sizeof datagram.Sender.Storage;
            header.msg_iov = &piece;
            header.msg_iovlen = 1;
            const ssize_t got = ::recvmsg(Fd, &header, 0);
            if (got < 0) {
                if (errno == EINTR || errno == ECONNREFUSED) {
                    continue;
                }
                if (count > 0) {
                    break;
                }
                return {0, errno == EWOULDBLOCK ? EAGAIN : errno};
            }
            datagram.Sender.Length = header.msg_namelen;
            Batch.Sizes[count] = static_cast<std::size_t>(got);
            Batch.Cut[count] =
                (header.msg_flags & MSG_TRUNC) != 0 || static_cast<std::size_t>(got) > Batch.MaxPacketSize;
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
    PortableDatagrams source{socket, batch};
    BatchTarget target{batch.Datagrams, batch.Buffer, slotRoom(batch.MaxPacketSize),
                       DropTally{batch.UnusedStamp, batch.UnusedDrops}};
    return receiveBatch(source, target, truncations, local);
}

bool prepareReceiverSocket(SocketHandle) noexcept {
    return true;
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
        if (::send(socket, packet.data(), packet.size(), flagsNoSignal()) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        ++sent;
    }
    return 0;
}

// The receiver's socket is non-blocking: a full send buffer fails at once.
int sendDatagramTo(SocketHandle socket, const Endpoint& to, std::span<const std::uint8_t> bytes) noexcept {
    for (;;) {
        if (::sendto(socket, bytes.data(), bytes.size(), flagsNoSignal(), to.address(), to.Length) >= 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

// ip_mreq names the interface by an address of its own, not by index;
// group_req (RFC 3678), where the system has it, names it by index.
bool ipv4Membership(SocketHandle socket, const Endpoint& group, unsigned interfaceIndex,
                    bool joining) noexcept {
#ifdef MCAST_JOIN_GROUP
    if (interfaceIndex != 0) {
        group_req request{};
        request.gr_interface = interfaceIndex;
        static_assert(sizeof request.gr_group >= sizeof(sockaddr_in));
        std::memcpy(&request.gr_group, &group.Storage, sizeof(sockaddr_in));
        return ::setsockopt(socket, IPPROTO_IP, joining ? MCAST_JOIN_GROUP : MCAST_LEAVE_GROUP, &request,
                            sizeof request) == 0;
    }
#endif
    if (interfaceIndex != 0) {
        errno = ENOPROTOOPT;
        return false;
    }
    ip_mreq request{};
    request.imr_multiaddr = reinterpret_cast<const sockaddr_in*>(&group.Storage)->sin_addr;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return ::setsockopt(socket, IPPROTO_IP, joining ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                        sizeof request) == 0;
}

// IP_MULTICAST_IF takes an address of the interface, and POSIX has no
// call that finds an interface's addresses from its index: an index only
// where the system takes one (IP_MULTICAST_IFINDEX, macOS), else the
// system's choice alone.
bool setIpv4MulticastInterface(SocketHandle socket, unsigned interfaceIndex) noexcept {
#ifdef IP_MULTICAST_IFINDEX
    if (interfaceIndex != 0) {
        return setIntOption(socket, IPPROTO_IP, IP_MULTICAST_IFINDEX, static_cast<int>(interfaceIndex));
    }
#endif
    if (interfaceIndex != 0) {
        errno = ENOPROTOOPT;
        return false;
    }
    in_addr address{};
    address.s_addr = htonl(INADDR_ANY);
    return ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address) == 0;
}

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
