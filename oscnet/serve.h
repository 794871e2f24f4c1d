// Serving a UDP receiver from a Loop: each datagram to a callable of the
// caller's, such as a dispatcher's.
#pragma once

#include <cstring>
#include <type_traits>
#include <utility>

#include "oscnet/error.h"
#include "oscnet/loop.h"
#include "oscnet/origin.h"
#include "oscnet/udp.h"

namespace osc::net {
inline namespace v0_3 {

/// Copies an IPv4 or IPv6 sender into `to` by the bytes such an address
/// takes, not the whole of sockaddr_storage: a fifth of the copy, once a
/// datagram. Bytes of `to` past the address stay as they were.
inline void copySender(const Endpoint& from, Endpoint& to) noexcept {
    if (static_cast<std::size_t>(from.Length) <= sizeof(sockaddr_in6)) {
        std::memcpy(&to.Storage, &from.Storage, sizeof(sockaddr_in6));
        to.Length = from.Length;
    } else {
        to = from;
    }
}

/// Watches `receiver` in `loop`: whenever it is readable, one receive()
/// reads a batch and each datagram goes to `onDatagram`, in order (truncated
/// ones too, flagged, so that the caller may count them), then
/// `onBatchEnd()` is called once: the place to write out in one go what the
/// batch made (output, replies). A failed receive goes to
/// `onError(const NetError&)` instead, and the loop goes on. `onDatagram`
/// takes `(const Datagram&)`, or `(const Datagram&, const Origin&)` to be
/// given the datagram's Origin (Transport::udp: its sender and `receiver`),
/// ready for Dispatcher::dispatch() and reply(). The datagram's bytes are
/// valid during the call only; the origin may be kept while `receiver`
/// stays where it is. `receiver`, `onDatagram`, `onError` and `onBatchEnd`
/// must outlive the watch (Loop::unwatch(fd)).
/// Thread safety: as Loop::watch().
template <class OnDatagram, class OnError, class OnBatchEnd>
void serve(Loop& loop, UdpReceiver& receiver, OnDatagram onDatagram, OnError onError, OnBatchEnd onBatchEnd) {
    loop.watch(receiver.fd(), [&receiver, onDatagram, onError, onBatchEnd]() mutable {
        auto batch = receiver.receive();
        if (!batch) {
            onError(batch.error());
            return;
        }
        if constexpr (std::is_invocable_v<OnDatagram&, const Datagram&, const Origin&>) {
            // One origin for the batch, its sender copied in for each datagram.
            Origin origin = Origin::udp(Endpoint{}, receiver);
            for (const Datagram& datagram : batch.value()) {
                copySender(datagram.Sender, origin.Sender);
                onDatagram(datagram, origin);
            }
        } else {
            for (const Datagram& datagram : batch.value()) {
                onDatagram(datagram);
            }
        }
        onBatchEnd();
    });
}

/// The same without a call at the end of each batch.
template <class OnDatagram, class OnError>
void serve(Loop& loop, UdpReceiver& receiver, OnDatagram onDatagram, OnError onError) {
    serve(loop, receiver, std::move(onDatagram), std::move(onError), [] {});
}

}  // namespace v0_3
}  // namespace osc::net
