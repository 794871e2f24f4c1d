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

}  // namespace net_testing
