// The Linux backend of UDP's batches (udp.h): one recvmmsg a batch into
// message headers prepared once, each datagram's drop stamp (SO_RXQ_OVFL)
// taken from its control data, the socket's own drop counter (SO_MEMINFO);
// one sendmmsg for up to 1,024 datagrams sent.
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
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
namespace {

// The control data a header has room for: one drop stamp.
constexpr std::size_t controlPerDatagram = CMSG_SPACE(sizeof(std::uint32_t));
constexpr std::size_t controlWords = (controlPerDatagram + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
// Most datagrams a single sendmmsg takes (UIO_MAXIOV).
constexpr std::size_t largestSendBatch = 1024;

void resetHeader(msghdr& header) noexcept {
    header.msg_namelen = sizeof(sockaddr_storage);
    header.msg_controllen = controlPerDatagram;
    header.msg_flags = 0;
}

// The counter is the socket's, 32 bits, and wraps.
void noteDrops(const msghdr& header, DropTally& drops) noexcept {
    for (const cmsghdr* entry = CMSG_FIRSTHDR(&header); entry != nullptr;
         entry = CMSG_NXTHDR(const_cast<msghdr*>(&header), const_cast<cmsghdr*>(entry))) {
        if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SO_RXQ_OVFL) {
            std::uint32_t count = 0;
            std::memcpy(&count, CMSG_DATA(entry), sizeof count);
            drops.note(count);
        }
    }
}

// The socket's drop counter now (SO_MEMINFO), when the kernel tells it.
std::optional<std::uint32_t> dropCounter(int fd) noexcept {
    std::uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memory;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
        length <= SK_MEMINFO_DROPS * sizeof(std::uint32_t)) {
        return std::nullopt;
    }
    return memory[SK_MEMINFO_DROPS];
}

bool setInt(int fd, int level, int name, int value) noexcept {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

struct ReceiveBatch {
    std::span<Datagram> Datagrams;
    std::uint8_t* Buffer = nullptr;
    std::size_t SlotSize = 0;
    std::vector<mmsghdr> Headers;
    std::vector<iovec> Pieces;
    std::vector<std::uint64_t> Control;  // aligned for cmsghdr
    std::size_t LastBatch = 0;           // headers the kernel wrote into last time
    std::uint32_t LastDropCount = 0;
    std::uint64_t Drops = 0;
};

void ReceiveBatchDeleter::operator()(ReceiveBatch* batch) const noexcept {
    delete batch;
}

namespace {

// A receiver's socket and the headers prepared once, with how many of them
// the kernel wrote into last time (the only ones to reset before a read).
// The kernel writes each sender's address straight into its Datagram.
struct LinuxDatagrams {
    int Fd;
    ReceiveBatch& Batch;

    // One recvmmsg of the datagrams waiting, without waiting.
    BatchRead read(BatchTarget&) noexcept {
        // The kernel wrote into the headers of the last batch only; the
        // others are as they were set.
        for (std::size_t index = 0; index < Batch.LastBatch; ++index) {
            resetHeader(Batch.Headers[index].msg_hdr);
        }
        Batch.LastBatch = 0;
        int got = 0;
        do {
            // MSG_TRUNC: each length is the datagram's real one, even when
            // it did not fit. An ICMP error for an earlier reply
            // (ECONNREFUSED) is no fault of this read.
            got = ::recvmmsg(Fd, Batch.Headers.data(), static_cast<unsigned>(Batch.Headers.size()),
                             MSG_DONTWAIT | MSG_TRUNC, nullptr);
        } while (got < 0 && (errno == EINTR || errno == ECONNREFUSED));
        if (got < 0) {
            return {0, errno == EWOULDBLOCK ? EAGAIN : errno};
        }
        Batch.LastBatch = static_cast<std::size_t>(got);
        return {Batch.LastBatch, 0};
    }

    void describe(std::size_t index, Datagram& datagram, DropTally& drops) const noexcept {
        const mmsghdr& received = Batch.Headers[index];
        datagram.Size = received.msg_len;
        datagram.Truncated = (received.msg_hdr.msg_flags & MSG_TRUNC) != 0;
        datagram.Sender.Length = received.msg_hdr.msg_namelen;
        // The kernel stamps a datagram only once its socket has dropped one.
        if (received.msg_hdr.msg_controllen != 0) {
            noteDrops(received.msg_hdr, drops);
        }
    }
};

}  // namespace

std::size_t slotRoom(std::size_t maxPacketSize) noexcept {
    return maxPacketSize;
}

ReceiveBatchPointer prepareReceiveBatch(std::span<Datagram> datagrams, std::uint8_t* buffer,
                                        std::size_t maxPacketSize) {
    ReceiveBatchPointer batch(new ReceiveBatch);
    const std::size_t slots = datagrams.size();
    batch->Datagrams = datagrams;
    batch->Buffer = buffer;
    batch->SlotSize = maxPacketSize;
    batch->Headers.resize(slots);
    batch->Pieces.resize(slots);
    batch->Control.resize(slots * controlWords);
    for (std::size_t index = 0; index < slots; ++index) {
        batch->Pieces[index] = {buffer + index * maxPacketSize, maxPacketSize};
        msghdr& header = batch->Headers[index].msg_hdr;
        header.msg_name = &datagrams[index].Sender.Storage;
        header.msg_iov = &batch->Pieces[index];
        header.msg_iovlen = 1;
        header.msg_control = batch->Control.data() + index * controlWords;
        resetHeader(header);
    }
    return batch;
}

osc::Result<std::span<const Datagram>, NetError> receiveDatagrams(ReceiveBatch& batch, SocketHandle socket,
                                                                  std::uint64_t& truncations,
                                                                  const Endpoint& local) {
    LinuxDatagrams source{socket, batch};
    BatchTarget target{batch.Datagrams, batch.Buffer, batch.SlotSize,
                       DropTally{batch.LastDropCount, batch.Drops}};
    return receiveBatch(source, target, truncations, local);
}

bool prepareReceiverSocket(SocketHandle socket) noexcept {
    return setInt(socket, SOL_SOCKET, SO_RXQ_OVFL, 1);
}

bool setReceiveBuffer(SocketHandle socket, int bytes) noexcept {
    return setInt(socket, SOL_SOCKET, SO_RCVBUFFORCE, bytes) || setInt(socket, SOL_SOCKET, SO_RCVBUF, bytes);
}

std::optional<std::uint64_t> droppedDatagrams(const ReceiveBatch& batch, SocketHandle socket) noexcept {
    const auto counter = dropCounter(socket);
    return counter ? dropsWithCounter(batch.Drops, batch.LastDropCount, *counter) : batch.Drops;
}

struct SendBatch {
    std::vector<mmsghdr> Headers;
    std::vector<iovec> Pieces;
};

void SendBatchDeleter::operator()(SendBatch* batch) const noexcept {
    delete batch;
}

int sendDatagrams(SendBatchPointer& batch, SocketHandle socket,
                  std::span<const std::span<const std::uint8_t>> packets, std::size_t& sent) {
    if (!batch) {
        batch.reset(new SendBatch);
    }
    const std::size_t slots = std::min(packets.size(), largestSendBatch);
    if (batch->Headers.size() < slots) {
        batch->Headers.resize(slots);
        batch->Pieces.resize(slots);
    }
    sent = 0;
    while (sent < packets.size()) {
        const std::size_t count = std::min(packets.size() - sent, largestSendBatch);
        for (std::size_t index = 0; index < count; ++index) {
            const auto packet = packets[sent + index];
            batch->Pieces[index] = {const_cast<std::uint8_t*>(packet.data()), packet.size()};
            msghdr& header = batch->Headers[index].msg_hdr;
            header = msghdr{};
            header.msg_iov = &batch->Pieces[index];
            header.msg_iovlen = 1;
        }
        const int accepted =
            ::sendmmsg(socket, batch->Headers.data(), static_cast<unsigned>(count), MSG_NOSIGNAL);
        if (accepted < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        sent += static_cast<std::size_t>(accepted);
    }
    return 0;
}

int sendDatagramTo(SocketHandle socket, const Endpoint& to, std::span<const std::uint8_t> bytes) noexcept {
    for (;;) {
        if (::sendto(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT, to.address(),
                     to.Length) >= 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

bool ipv4Membership(SocketHandle socket, const Endpoint& group, unsigned interfaceIndex,
                    bool joining) noexcept {
    ip_mreqn request{};
    request.imr_multiaddr = reinterpret_cast<const sockaddr_in*>(&group.Storage)->sin_addr;
    request.imr_ifindex = static_cast<int>(interfaceIndex);
    return ::setsockopt(socket, IPPROTO_IP, joining ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                        sizeof request) == 0;
}

bool setIpv4MulticastInterface(SocketHandle socket, unsigned interfaceIndex) noexcept {
    ip_mreqn request{};
    request.imr_ifindex = static_cast<int>(interfaceIndex);
    return ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) == 0;
}

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
