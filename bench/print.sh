#!/usr/bin/env bash
# The printing forms: user-space instructions per message read and printed
# (callgrind), the read alone beside them to take away; then the same with
# every speed choice of the printing in its plain form (VANTREL_PLAIN_FORMS),
# built and counted in the same run. The oscdump line has one choice ("%f" of
# a float) and the JSON and exact lines another (the shortest float), so the
# plain build's difference on each line is that line's choice.
# usage: bench/print.sh [BUILD_DIR]   (environment: REPETITIONS=1000)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repetitions=${REPETITIONS:-1000}

for variant in as-is plain-forms; do
    variant_build=$build
    flags=()
    if [[ "$variant" == plain-forms ]]; then
        variant_build="$build/print-plain-forms"
        flags=(-DCMAKE_CXX_FLAGS=-DVANTREL_PLAIN_FORMS)
    fi
    cmake -S "$repo" -B "$variant_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BUILD_BENCH=ON \
        -DVANTREL_BUILD_TESTS=OFF "${flags[@]}" >/dev/null
    cmake --build "$variant_build" -j8 --target print_bench >/dev/null
    mkdir -p "$work/$variant"
    valgrind --tool=callgrind --dump-instr=no --dump-line=no --callgrind-out-file="$work/$variant/cg.out" \
        "$variant_build/bench/print_bench" --instructions "$repetitions" >/dev/null 2>"$work/$variant/valgrind.log"
done

python3 - "$repetitions" "$work" <<'PY'
import pathlib, re, sys
repetitions, work = int(sys.argv[1]), pathlib.Path(sys.argv[2])
def figures(name):
    found = {}
    for path in (work / name).glob("cg.out.*"):
        text = path.read_text()
        task = re.search(r"^desc: Trigger: Client Request: (.*)$", text, re.M)
        total = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
        if task and total:
            found[task.group(1)] = int(total.group(1)) / repetitions
    return found
forms = ("oscdump", "json", "exact")
def printing(found, message, form):
    return found[f"{form}/{message}"] - found[f"read/{message}"]
ours, plain = figures("as-is"), figures("plain-forms")
print("| message | read only | oscdump line | JSON line | exact line |")
print("|---|---|---|---|---|")
for message in ("fader", "ifs"):
    cells = [f"{ours[f'read/{message}']:,.0f}"]
    cells += [f"{printing(ours, message, f):,.0f} (plain {printing(plain, message, f):,.0f})" for f in forms]
    print(f"| {message} | " + " | ".join(cells) + " |")
PY
