#!/usr/bin/env bash
# Configures and builds vantrel and the benchmark programs into one folder
# (default build/bench), as the scripts beside this one use them.
# usage: bench/build.sh [BUILD_DIR]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BUILD_BENCH=ON \
    -DVANTREL_BUILD_TESTS=OFF ${VANTREL_OSCPP_INCLUDE_DIR:+-DVANTREL_OSCPP_INCLUDE_DIR="$VANTREL_OSCPP_INCLUDE_DIR"} >/dev/null
cmake --build "$build" -j8 --target vantrel tobytes_bench reader_bench roundtrip_bench net_bench dispatch_bench \
    limit_sender floor_sender count_receiver interleave oscpack_sender rate_sender vantrel-dump >/dev/null
