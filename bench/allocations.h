// Counts every heap allocation of the process, the C library's included, so
// that encoders written in C are counted like the C++ ones.
#pragma once

#include <cstdint>

namespace bench {

std::uint64_t allocationCount();

}  // namespace bench
