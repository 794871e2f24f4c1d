#!/usr/bin/env bash
# The stream decoders: user-space instructions per 24-byte fader packet
# (callgrind), for a stream of 500 frames fed as one input and fed one frame
# per call, SLIP (plain and with one escape per packet) and size prefix.
# usage: bench/framing.sh [BUILD_DIR]   (environment: REPETITIONS=20)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repetitions=${REPETITIONS:-20}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BUILD_BENCH=ON \
    -DVANTREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j6 --target framing_bench >/dev/null
"$build/bench/framing_bench" --check >/dev/null
valgrind --tool=callgrind --dump-instr=no --dump-line=no --callgrind-out-file="$work/cg.out" \
    "$build/bench/framing_bench" --instructions "$repetitions" >"$work/run.txt" 2>"$work/valgrind.log"

python3 - "$work" <<'PY'
import pathlib, re, sys
work = pathlib.Path(sys.argv[1])
repetitions, frames = map(int, re.search(r"repetitions (\d+) frames (\d+)", (work / "run.txt").read_text()).groups())
found = {}
for path in work.glob("cg.out.*"):
    text = path.read_text()
    task = re.search(r"^desc: Trigger: Client Request: (.*)$", text, re.M)
    total = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
    if task and total:
        found[task.group(1)] = int(total.group(1)) / (repetitions * frames)
print("| stream | one input | one frame per call |")
print("|---|---|---|")
for stream in ("slip", "slip-escaped", "size-prefix"):
    print(f"| {stream} | {found[stream + '/one-input']:,.0f} | {found[stream + '/one-frame-per-call']:,.0f} |")
PY
