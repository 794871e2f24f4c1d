// One unbudgeted match between callgrind's zero and dump, and its table row
// (name|pattern bytes|address bytes|matches), for the bound benchmarks.
#pragma once

#include <valgrind/callgrind.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "oscnet/pattern.h"

namespace bench {

inline void measureMatch(const std::string& name, std::string_view pattern, std::string_view address) {
    CALLGRIND_ZERO_STATS;
    const bool matched = osc::net::matches(pattern, address);
    CALLGRIND_DUMP_STATS_AT(name.c_str());
    std::printf("%s|%zu|%zu|%d\n", name.c_str(), pattern.size(), address.size(), matched ? 1 : 0);
}

}  // namespace bench
