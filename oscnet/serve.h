// Serving a UDP receiver from a Loop: each datagram to a callable of the
// caller's, such as a dispatcher's.
#pragma once

#include <utility>

#include "oscnet/error.h"
#include "oscnet/loop.h"
#include "oscnet/udp.h"

namespace osc::net {

/// Watches `receiver` in `loop`: whenever it is readable, one receive()
/// reads a batch and each datagram goes to `onDatagram(const Datagram&)`, in
/// order (truncated ones too, flagged, so that the caller may count them),
/// then `onBatchEnd()` is called once: the place to write out in one go what
/// the batch made (output, replies). A failed receive goes to
/// `onError(const NetError&)` instead, and the loop goes on. The datagram's
/// bytes are valid during the call only. `receiver`, `onDatagram`,
/// `onError` and `onBatchEnd` must outlive the watch (Loop::unwatch(fd)).
/// Thread safety: as Loop::watch().
template <class OnDatagram, class OnError, class OnBatchEnd>
void serve(Loop& loop, UdpReceiver& receiver, OnDatagram onDatagram, OnError onError, OnBatchEnd onBatchEnd) {
    loop.watch(receiver.fd(), [&receiver, onDatagram, onError, onBatchEnd]() mutable {
        auto batch = receiver.receive();
        if (!batch) {
            onError(batch.error());
            return;
        }
        for (const Datagram& datagram : batch.value()) {
            onDatagram(datagram);
        }
        onBatchEnd();
    });
}

/// The same without a call at the end of each batch.
template <class OnDatagram, class OnError>
void serve(Loop& loop, UdpReceiver& receiver, OnDatagram onDatagram, OnError onError) {
    serve(loop, receiver, std::move(onDatagram), std::move(onError), [] {});
}

}  // namespace osc::net
