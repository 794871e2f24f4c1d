#!/usr/bin/env bash
# vantrel-dump beside oscdump -L, printing the fader message to a file:
# user-space instructions per message under callgrind, then the kernel's
# drops, the messages lost and the CPU time per message at 200,000 messages
# a second for 3 s, 5 interleaved runs (bench/dump_bench.py says how).
# usage: bench/dump.sh [BUILD_DIR]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
bash "$repo/bench/build.sh" "$build"
python3 "$repo/bench/dump_bench.py" "$build" instructions
python3 "$repo/bench/dump_bench.py" "$build" flood 5 600000 200000
