#include "oscnet/keyed_hash.h"

#include <chrono>
#include <random>

namespace osc::net {
inline namespace v0_3 {

std::uint64_t freshKey() noexcept {
    std::uint64_t key = 0;
    try {
        std::random_device source;
        key = (std::uint64_t{source()} << 32) | source();
    } catch (...) {
        key = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return key | 1;  // never 0, which means "not drawn yet"
}

}  // namespace v0_3
}  // namespace osc::net
