#!/usr/bin/env bash
# The printing forms: user-space instructions per message read and printed
# (callgrind), the read alone beside them to take away.
# usage: bench/print.sh [BUILD_DIR]   (environment: REPETITIONS=1000)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BUILD_BENCH=ON \
    -DVANTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target print_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repetitions=${REPETITIONS:-1000}
valgrind --tool=callgrind --dump-instr=no --dump-line=no --callgrind-out-file="$work/cg.out" \
    "$build/bench/print_bench" --instructions "$repetitions" >/dev/null 2>"$work/valgrind.log"
python3 - "$repetitions" "$work"/cg.out.* <<'PY'
import re, sys
repetitions = int(sys.argv[1])
figures = {}
for path in sys.argv[2:]:
    text = open(path).read()
    name = re.search(r"^desc: Trigger: Client Request: (.*)$", text, re.M)
    total = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
    if name and total:
        figures[name.group(1)] = int(total.group(1)) / repetitions
print(f"| message | form | read and printed | printing alone |")
print(f"|---|---|---|---|")
for message in ("fader", "ifs"):
    read = figures[f"read/{message}"]
    print(f"| {message} | read only | {read:,.1f} | |")
    for form in ("oscdump", "json", "exact"):
        both = figures[f"{form}/{message}"]
        print(f"| {message} | {form} | {both:,.1f} | {both - read:,.1f} |")
PY
