#!/usr/bin/env bash
# The network library beside liblo over loopback UDP: user-space instructions
# and allocations per fader message received and dispatched, and sent
# (callgrind, the same run), as ratios to liblo; then the kernel's drop count
# of each at 200,000 messages a second with an 8 MB receive buffer.
# usage: bench/net.sh [BUILD_DIR]   (environment: MESSAGES=6400 SECONDS_AT_RATE=2)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
bash "$repo/bench/build.sh" "$build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

valgrind --tool=callgrind --dump-instr=no --dump-line=no --callgrind-out-file="$work/cg.out" \
    "$build/bench/net_bench" --instructions "${MESSAGES:-6400}" >"$work/instructions.txt" 2>"$work/valgrind.log"
"$build/bench/net_bench" --drops "${SECONDS_AT_RATE:-2}" >"$work/drops.txt"
python3 "$repo/bench/report.py" net "$work/instructions.txt" "$work/drops.txt" "$work"/cg.out.*
