// What the network library's tests share: taking a result or failing with
// its error's text, and packets of the tests' own.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "osc/result.h"
#include "osc/types.h"
#include "oscnet/error.h"
#include "oscnet/platform/wakeup.h"
#include "oscnet/udp.h"

// Whether the backend reads a datagram a call and counts no drops, as the
// portable POSIX backend and Winsock's do: a cut datagram's real size and
// the system's drops are not known there.
#if defined(VANTREL_NET_PORTABLE) || defined(_WIN32)
#define VANTREL_NET_DATAGRAM_A_CALL 1
#endif

namespace net_testing {

using Bytes = std::vector<std::uint8_t>;

// The value of `result`; its error, as the library describes it, fails the test.
template <class T>
T take(osc::Result<T, osc::net::NetError> result) {
    if (!result) {
        throw std::runtime_error(osc::net::describe(result.error()));
    }
    return std::move(result.value());
}

// "/test/<index>" with one int32 argument.
inline Bytes packet(int index) {
    const osc::OSCMessage message{"/test/" + std::to_string(index), {osc::OSCArg{std::int32_t{index}, "i"}}};
    return message.ToBytes();
}

// A socket that stays readable, on every system: a UDP receiver on the
// loopback with a datagram of its own waiting, which nothing reads. Its
// step, watched by a loop, runs once in every round.
inline osc::net::UdpReceiver alwaysReadable() {
    auto receiver = take(osc::net::UdpReceiver::bind("127.0.0.1:0"));
    const std::uint8_t one = 1;
    if (const auto sent = receiver.sendTo(receiver.local(), {&one, 1}); !sent) {
        throw std::runtime_error(osc::net::describe(sent.error()));
    }
    std::vector<pollfd> waiting{{receiver.fd(), POLLIN, 0}};
    if (osc::net::platform::pollDescriptors(waiting, 10000) != 1) {
        throw std::runtime_error("the datagram to itself did not arrive");
    }
    return receiver;
}

}  // namespace net_testing
