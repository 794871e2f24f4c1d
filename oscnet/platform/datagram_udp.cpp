// The reads of UDP's batches (udp.h) where the system has no batch call,
// the portable POSIX and the Winsock backends': a batch is one
// receiveIntoSlot() a datagram until nothing waits or every slot is full,
// and a sent batch one sendOneDatagram() a datagram.
// Neither recvmsg nor recvfrom need give a cut datagram's real size, so
// each slot has one byte more than the largest datagram: a datagram that
// fills it, or that the system says it cut, was too large. Neither system
// gives a count of the datagrams it dropped: that count is not known.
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

struct DatagramAtATime {
    SocketHandle Socket;
    ReceiveBatch& Batch;

    // One read into each slot in turn, until nothing waits or the slots
    // are full. A failure after some datagrams were read ends the batch;
    // the next read meets it again.
    BatchRead read(BatchTarget& target) noexcept {
        std::size_t count = 0;
        while (count < target.Datagrams.size()) {
            const SlotRead got =
                receiveIntoSlot(Socket, {target.Buffer + count * target.SlotSize, target.SlotSize},
                                target.Datagrams[count].Sender);
            if (got.Error != 0) {
                if (count > 0) {
                    break;
                }
                return {0, got.Error};
            }
            Batch.Sizes[count] = got.Size;
            Batch.Cut[count] = got.Cut || got.Size > Batch.MaxPacketSize;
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
    DatagramAtATime source{socket, batch};
    BatchTarget target{batch.Datagrams, batch.Buffer, slotRoom(batch.MaxPacketSize),
                       DropTally{batch.UnusedStamp, batch.UnusedDrops}};
    return receiveBatch(source, target, truncations, local);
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
    for (sent = 0; sent < packets.size(); ++sent) {
        if (const int error = sendOneDatagram(socket, packets[sent], nullptr); error != 0) {
            return error;
        }
    }
    return 0;
}

// The receiver's socket is non-blocking: a full send buffer fails at once.
int sendDatagramTo(SocketHandle socket, const Endpoint& to, std::span<const std::uint8_t> bytes) noexcept {
    return sendOneDatagram(socket, bytes, &to);
}

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
