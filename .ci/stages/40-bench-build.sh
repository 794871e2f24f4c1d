#!/usr/bin/env bash
# Builds the benchmarks with warnings as errors and checks that every encoder
# in them produces the same bytes. Nothing is timed here: timings belong to
# bench/*.sh on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh
build=build/bench-ci
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_WERROR=ON -DVANTREL_BUILD_BENCH=ON \
    -DVANTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vantrel tobytes_bench reader_bench roundtrip_bench print_bench framing_bench bundle_tobytes \
    net_bench dispatch_bench bound_bench attack_bench attack_diff limit_sender floor_sender count_receiver interleave oscpack_sender rate_sender
"$build/bench/tobytes_bench" --check
"$build/bench/reader_bench" --check
"$build/bench/roundtrip_bench" --check
"$build/bench/print_bench" --check
"$build/bench/framing_bench" --check
"$build/bench/dispatch_bench" --check
# The bound's cases run to their end (their figures come from bench/bound.sh).
"$build/bench/bound_bench" dispatch bench >/dev/null
"$build/bench/attack_bench" dispatch >/dev/null
# The matcher, the dispatcher and the reference agree on random inputs.
"$build/bench/attack_diff" 2000 1
# The network benchmark's tasks once, natively: every message reaches its handler.
net_check=$("$build/bench/net_bench" --instructions 128)
tasks=$(grep -c 'handled' <<<"$net_check")
[[ $tasks -ge 5 && "$(grep -c 'handled 128 of 128' <<<"$net_check")" == "$tasks" ]] || { echo "$net_check"; exit 1; }
echo "ok: the network benchmark's receivers handle every message"
