// The Winsock backend of the loop's wake-up and poll (wakeup.h). WSAPoll
// watches sockets alone, so the wake-up is a pair of UDP sockets on
// 127.0.0.1, each bound and connected to the other, made when the loop is:
// a signal is one datagram to the readable end, and a drain reads them all.
// Both are non-blocking, so that a signal to a full queue (readable
// already) is dropped instead of blocking; connected, so that the readable
// end takes datagrams from the writable one alone.
#include <winsock2.h>

#include <windows.h>

#include <cstdint>

#include "oscnet/internal.h"
#include "oscnet/platform/sockets.h"
#include "oscnet/platform/wakeup.h"

namespace osc::net {
inline namespace v0_3 {
namespace platform {
namespace {

// A non-blocking UDP socket bound to 127.0.0.1 on a port of the system's
// choice, its address in `bound`; closed on failure.
Descriptor loopbackSocket(Endpoint& bound) noexcept {
    Descriptor socket(openSocket(AF_INET, SOCK_DGRAM, true));
    if (!socket.open() || !bindTo(socket.fd(), ipv4Loopback(0)) || !localAddress(socket.fd(), bound)) {
        const int error = lastError();
        socket.close();
        ::WSASetLastError(error);
    }
    return socket;
}

}  // namespace

int openWakeup(Descriptor& readable, Descriptor& writable) noexcept {
    Endpoint readableAddress;
    Endpoint writableAddress;
    Descriptor reading = loopbackSocket(readableAddress);
    if (!reading.open()) {
        return lastError();
    }
    Descriptor writing = loopbackSocket(writableAddress);
    if (!writing.open() || !connectTo(reading.fd(), writableAddress) ||
        !connectTo(writing.fd(), readableAddress)) {
        return lastError();
    }
    readable = std::move(reading);
    writable = std::move(writing);
    return 0;
}

// One send, which Winsock may run on any thread, a console control
// handler's too; what it returns changes nothing.
void signalWakeup(const Descriptor&, const Descriptor& writable) noexcept {
    const char one = 1;
    if (writable.open()) {
        static_cast<void>(::send(writable.fd(), &one, sizeof one, 0));
    }
}

// Every datagram signalled so far, one a receive, until none waits.
void drainWakeup(const Descriptor& readable) noexcept {
    char bytes[16];
    while (::recv(readable.fd(), bytes, sizeof bytes, 0) != SOCKET_ERROR) {
    }
}

// WSAPoll refuses an empty set, which a wait with nothing watched sleeps
// through instead, as poll does.
int pollDescriptors(std::vector<pollfd>& polled, int timeoutMs) noexcept {
    if (polled.empty()) {
        ::Sleep(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        return 0;
    }
    const int found = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), timeoutMs);
    return found == SOCKET_ERROR ? -1 : found;
}

}  // namespace platform
}  // namespace v0_3
}  // namespace osc::net
