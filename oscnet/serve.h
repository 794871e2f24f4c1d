// Serving a UDP receiver from a Loop: each datagram to a callable of the
// caller's, such as a dispatcher's.
#pragma once

#include "oscnet/error.h"
#include "oscnet/loop.h"
#include "oscnet/udp.h"

namespace osc::net {
inline namespace v0_3 {

/// Watches `receiver` in `loop`: whenever it is readable, one receive()
/// reads a batch and each datagram goes to `onDatagram(const Datagram&)`, in
/// order (truncated ones too, flagged, so that the caller may count them); a
/// failed receive goes to `onError(const NetError&)`, and the loop goes on.
/// The datagram's bytes are valid during the call only. `receiver`,
/// `onDatagram` and `onError` must outlive the watch (Loop::unwatch(fd)).
/// Thread safety: as Loop::watch().
template <class OnDatagram, class OnError>
void serve(Loop& loop, UdpReceiver& receiver, OnDatagram onDatagram, OnError onError) {
    loop.watch(receiver.fd(), [&receiver, onDatagram, onError]() mutable {
        auto batch = receiver.receive();
        if (!batch) {
            onError(batch.error());
            return;
        }
        for (const Datagram& datagram : batch.value()) {
            onDatagram(datagram);
        }
    });
}

}  // namespace v0_3
}  // namespace osc::net
