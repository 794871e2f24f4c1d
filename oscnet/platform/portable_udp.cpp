// The portable POSIX backend of UDP's batches (udp.h): POSIX.1-2008 has no
// batch calls, so a received batch is recvmsg a datagram at a time
// (datagram_udp.cpp keeps the slots), and a sent batch is one send a
// datagram.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "oscnet/platform/sockets.h"
#include "oscnet/platform/udp.h"
#include "oscnet/udp.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {

namespace {

int flagsNoSignal() noexcept {
#ifdef MSG_NOSIGNAL
    return MSG_NOSIGNAL;
#else
    return 0;  // the socket has SO_NOSIGPIPE (portable_sockets.cpp)
#endif
}

}  // namespace

// recvmsg flags a datagram it cut with MSG_TRUNC in its returned flags.
SlotRead receiveIntoSlot(SocketHandle socket, std::span<std::uint8_t> slot, Endpoint& sender) noexcept {
    for (;;) {
        iovec piece{slot.data(), slot.size()};
        msghdr header{};
        header.msg_name = &sender.Storage;
        header.msg_namelen = sizeof sender.Storage;
        header.msg_iov = &piece;
        header.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(socket, &header, 0);
        if (got < 0) {
            if (errno == EINTR || errno == ECONNREFUSED) {
                continue;
            }
            return {errno == EWOULDBLOCK ? EAGAIN : errno};
        }
        sender.Length = header.msg_namelen;
        return {0, static_cast<std::size_t>(got), (header.msg_flags & MSG_TRUNC) != 0};
    }
}

bool prepareReceiverSocket(SocketHandle) noexcept {
    return true;
}

int sendOneDatagram(SocketHandle socket, std::span<const std::uint8_t> bytes, const Endpoint* to) noexcept {
    for (;;) {
        const ssize_t sent = to == nullptr ? ::send(socket, bytes.data(), bytes.size(), flagsNoSignal())
                                           : ::sendto(socket, bytes.data(), bytes.size(), flagsNoSignal(),
                                                      to->address(), to->Length);
        if (sent >= 0) {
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
