#!/usr/bin/env bash
# Bundle::ToBytes and encodeInto of a bundle per "i" argument, beside
# encodeInto of the message they hold (callgrind instructions, the cost of a
# message of 1,001 arguments minus that of 1, over 1,000).
# usage: bench/bundle_tobytes.sh [BUILD_DIR]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
bash "$repo/bench/build.sh" "$build"
cmake --build "$build" -j6 --target bundle_tobytes >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
valgrind --tool=callgrind --dump-instr=no --dump-line=no --callgrind-out-file="$work/cg.out" \
    "$build/bench/bundle_tobytes" >"$work/out.txt" 2>"$work/valgrind.log"
python3 - "$work/out.txt" "$work"/cg.out.* <<'PYTHON'
import sys
sys.path.insert(0, "bench")
from report import callgrind_dumps
repetitions = int(open(sys.argv[1]).read().split()[1])
counts = callgrind_dumps(sys.argv[2:])
def per_argument(task):
    return (counts[task + "/1001"] - counts[task + "/1"]) / repetitions / 1000
reference = per_argument("message_encodeInto")
for task in ("message_encodeInto", "message_ToBytes", "bundle_ToBytes", "bundle_encodeInto"):
    print(f"{task:20} {per_argument(task):7.2f} instructions an argument  {per_argument(task) / reference:.2f}x"
          f"  (1 argument: {counts[task + '/1'] / repetitions:,.0f} a packet)")
PYTHON
