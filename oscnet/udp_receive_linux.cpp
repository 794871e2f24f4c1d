#include "oscnet/udp_receive_linux.h"

#include <linux/sock_diag.h>

#include <cerrno>
#include <cstring>

namespace osc::net {
inline namespace v0_3 {
namespace {

void resetHeader(msghdr& header) noexcept {
    header.msg_namelen = sizeof(sockaddr_storage);
    header.msg_controllen = linuxControlPerDatagram;
    header.msg_flags = 0;
}

}  // namespace

void prepareLinuxHeaders(std::span<mmsghdr> headers, std::span<iovec> pieces, std::span<Datagram> datagrams,
                         std::uint8_t* buffer, std::size_t slotSize, std::uint64_t* control,
                         std::size_t controlWords) noexcept {
    for (std::size_t index = 0; index < headers.size(); ++index) {
        pieces[index] = {buffer + index * slotSize, slotSize};
        msghdr& header = headers[index].msg_hdr;
        header.msg_name = &datagrams[index].Sender.Storage;
        header.msg_iov = &pieces[index];
        header.msg_iovlen = 1;
        header.msg_control = control + index * controlWords;
        resetHeader(header);
    }
}

// The counter is the socket's, 32 bits, and wraps.
void noteLinuxDrops(const msghdr& header, DropTally& drops) noexcept {
    for (const cmsghdr* entry = CMSG_FIRSTHDR(&header); entry != nullptr;
         entry = CMSG_NXTHDR(const_cast<msghdr*>(&header), const_cast<cmsghdr*>(entry))) {
        if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SO_RXQ_OVFL) {
            std::uint32_t count = 0;
            std::memcpy(&count, CMSG_DATA(entry), sizeof count);
            drops.note(count);
        }
    }
}

BatchRead LinuxDatagrams::read(BatchTarget&) noexcept {
    // The kernel wrote into the headers of the last batch only; the others
    // are as they were set.
    for (std::size_t index = 0; index < LastBatch; ++index) {
        resetHeader(Headers[index].msg_hdr);
    }
    LastBatch = 0;
    int got = 0;
    do {
        // MSG_TRUNC: each length is the datagram's real one, even when it
        // did not fit. An ICMP error for an earlier reply (ECONNREFUSED) is
        // no fault of this read.
        got = ::recvmmsg(Fd, Headers.data(), static_cast<unsigned>(Headers.size()), MSG_DONTWAIT | MSG_TRUNC,
                         nullptr);
    } while (got < 0 && (errno == EINTR || errno == ECONNREFUSED));
    if (got < 0) {
        return {0, errno == EWOULDBLOCK ? EAGAIN : errno};
    }
    LastBatch = static_cast<std::size_t>(got);
    return {LastBatch, 0};
}

std::optional<std::uint32_t> linuxDropCounter(int fd) noexcept {
    std::uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memory;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
        length <= SK_MEMINFO_DROPS * sizeof(std::uint32_t)) {
        return std::nullopt;
    }
    return memory[SK_MEMINFO_DROPS];
}

}  // namespace v0_3
}  // namespace osc::net
