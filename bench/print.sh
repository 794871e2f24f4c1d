#!/usr/bin/env bash
# The printing forms: user-space instructions per message read and printed
# (callgrind), the read alone beside them to take away; then each speed
# choice of the printing against its plain form (bench/plain_forms.py), each
# in a copy of the source tree built and counted in the same run.
# usage: bench/print.sh [BUILD_DIR]   (environment: REPETITIONS=1000)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repetitions=${REPETITIONS:-1000}
variants=(as-is print-float-fixed print-float-shortest)

for name in "${variants[@]}"; do
    if [[ "$name" == as-is ]]; then
        source_copy=$repo
        variant_build=$build
    else
        source_copy="$build/print-variants/$name/source"
        variant_build="$build/print-variants/$name/build"
        rm -rf "$build/print-variants/$name"
        mkdir -p "$source_copy"
        git -C "$repo" ls-files -z | (cd "$repo" && xargs -0 cp --parents -t "$source_copy")
        python3 "$repo/bench/plain_forms.py" "$source_copy" "$name" || continue
    fi
    cmake -S "$source_copy" -B "$variant_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BUILD_BENCH=ON \
        -DVANTREL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$variant_build" -j8 --target print_bench >/dev/null
    mkdir -p "$work/$name"
    valgrind --tool=callgrind --dump-instr=no --dump-line=no --callgrind-out-file="$work/$name/cg.out" \
        "$variant_build/bench/print_bench" --instructions "$repetitions" >/dev/null 2>"$work/$name/valgrind.log"
done

python3 - "$repetitions" "$work" "${variants[@]}" <<'PY'
import pathlib, re, sys
repetitions, work, names = int(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3:]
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
messages = ("fader", "ifs")
def printing(found, message, form):
    return found[f"{form}/{message}"] - found[f"read/{message}"]
ours = figures("as-is")
print("| message | read only | oscdump line, printing | JSON line, printing | exact line, printing |")
print("|---|---|---|---|---|")
for message in messages:
    cells = [f"{ours[f'read/{message}']:,.0f}"] + [f"{printing(ours, message, form):,.0f}" for form in forms]
    print(f"| {message} | " + " | ".join(cells) + " |")
print()
print("| plain form | " + " | ".join(f"{message} {form}" for message in messages for form in forms) + " |")
print("|---|" + "---|" * (len(messages) * len(forms)))
for name in names[1:]:
    if not (work / name).exists():
        print(f"| {name} | not measured |")
        continue
    plain = figures(name)
    cells = [f"{printing(plain, m, f) - printing(ours, m, f):+,.0f}" for m in messages for f in forms]
    print(f"| {name} | " + " | ".join(cells) + " |")
PY
