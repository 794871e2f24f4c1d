// The Winsock backend of UDP's batches (udp.h), the sibling of the portable
// POSIX one: a received batch is recvfrom a datagram at a time
// (datagram_udp.cpp keeps the slots), and a sent batch is one send a
// datagram.
//
// A UDP socket under Winsock fails its next receive with WSAECONNRESET
// after a send of its own met an ICMP port unreachable; a receiver's socket
// has that turned off (SIO_UDP_CONNRESET), and a receive that meets it
// anyway goes on to the next datagram.
// winsock2.h first: mswsock.h needs its types.
#include <winsock2.h>

#include <mswsock.h>

#include <cerrno>

#include "oscnet/platform/sockets.h"
#include "oscnet/platform/udp.h"
#include "oscnet/udp.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {

// recvfrom refuses a datagram it cut with WSAEMSGSIZE (Winsock's
// MSG_TRUNC: the datagram was cut to the slot and the rest thrown away).
SlotRead receiveIntoSlot(SocketHandle socket, std::span<std::uint8_t> slot, Endpoint& sender) noexcept {
    for (;;) {
        int length = sizeof sender.Storage;
        const int got = ::recvfrom(socket, reinterpret_cast<char*>(slot.data()), clampedLength(slot.size()),
                                   0, reinterpret_cast<sockaddr*>(&sender.Storage), &length);
        if (got != SOCKET_ERROR) {
            sender.Length = length;
            return {0, static_cast<std::size_t>(got), false};
        }
        const int error = ::WSAGetLastError();
        if (error == WSAEINTR || error == WSAECONNRESET) {
            continue;
        }
        if (error != WSAEMSGSIZE) {
            return {error == WSAEWOULDBLOCK ? EAGAIN : error};
        }
        sender.Length = length;
        return {0, slot.size(), true};
    }
}

// An ICMP port unreachable, which a reply to a sender that has gone may
// bring, must not fail the next receive.
bool prepareReceiverSocket(SocketHandle socket) noexcept {
    BOOL report = FALSE;
    DWORD returned = 0;
    return ::WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
                      nullptr) == 0;
}

int sendOneDatagram(SocketHandle socket, std::span<const std::uint8_t> bytes, const Endpoint* to) noexcept {
    const char* data = reinterpret_cast<const char*>(bytes.data());
    const int length = clampedLength(bytes.size());
    for (;;) {
        const int sent = to == nullptr ? ::send(socket, data, length, 0)
                                       : ::sendto(socket, data, length, 0, to->address(), to->Length);
        if (sent != SOCKET_ERROR) {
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
