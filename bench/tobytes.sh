#!/usr/bin/env bash
# ToBytes beside oscpack and liblo on four messages: time per packet (Google
# Benchmark), then instructions and allocations per packet (callgrind), each
# as a ratio to the peers and to the floor of one allocation and one copy.
# usage: bench/tobytes.sh [BUILD_DIR]   (environment: REPETITIONS=1000)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
bash "$repo/bench/build.sh" "$build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/tobytes_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/timings.json" --benchmark_out_format=json >/dev/null 2>&1
valgrind --tool=callgrind --dump-instr=no --dump-line=no --callgrind-out-file="$work/cg.out" \
    "$build/bench/tobytes_bench" --instructions "${REPETITIONS:-1000}" >"$work/instructions.txt" 2>"$work/valgrind.log"
python3 "$repo/bench/report.py" tobytes "$work/timings.json" "$work/instructions.txt" "$work"/cg.out.*
