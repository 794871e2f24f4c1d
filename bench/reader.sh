#!/usr/bin/env bash
# The packet reader and the bundle encoder beside oscpack: instructions and
# allocations per operation (callgrind), time per operation (Google
# Benchmark), as ratios to oscpack measured in the same run.
# usage: bench/reader.sh [BUILD_DIR]   (environment: REPETITIONS=1000)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
bash "$repo/bench/build.sh" "$build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/reader_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/timings.json" --benchmark_out_format=json >/dev/null 2>&1
valgrind --tool=callgrind --dump-instr=no --dump-line=no --callgrind-out-file="$work/cg.out" \
    "$build/bench/reader_bench" --instructions "${REPETITIONS:-1000}" >"$work/instructions.txt" 2>"$work/valgrind.log"
python3 "$repo/bench/report.py" reader "$work/timings.json" "$work/instructions.txt" "$work"/cg.out.*
