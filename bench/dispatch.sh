#!/usr/bin/env bash
# Dispatch of one datagram against 1,000 registered addresses: instructions
# of this library's dispatcher (callgrind) for the hostile pattern families
# from 1 byte to a whole datagram and for everyday patterns, beside liblo's
# lo_pattern_match tried on each of the same 1,000 addresses. liblo's
# hostile figures are user-space instructions from `perf stat`, less a run
# that does everything but the matching, for runs that end within 60 s; from
# callgrind where they are under 10^8.
# usage: bench/dispatch.sh [BUILD_DIR]   (environment: LIBLO_SECONDS=60;
# LIBLO_HOSTILE=FILE keeps liblo's hostile figures in FILE and reuses them
# when it exists, since they take many minutes and do not change with ours)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
bash "$repo/bench/build.sh" "$build"
bench=$build/bench/dispatch_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=${LIBLO_SECONDS:-60}

valgrind --tool=callgrind --dump-instr=no --dump-line=no --callgrind-out-file="$work/ours.out" \
    "$bench" --instructions >"$work/ours.txt" 2>"$work/ours.log"
valgrind --tool=callgrind --dump-instr=no --dump-line=no --callgrind-out-file="$work/liblo.out" \
    "$bench" --everyday-liblo >"$work/liblo.txt" 2>"$work/liblo.log"
# Everyday patterns against K = 1 to 10,000 registered /ch/N/fader, ours and
# liblo's in the same run.
valgrind --tool=callgrind --dump-instr=no --dump-line=no --callgrind-out-file="$work/scaling.out" \
    "$bench" --scaling >"$work/scaling.txt" 2>"$work/scaling.log"
valgrind --tool=callgrind --dump-instr=no --dump-line=no --callgrind-out-file="$work/scaling_liblo.out" \
    "$bench" --scaling-liblo >"$work/scaling_liblo.txt" 2>"$work/scaling_liblo.log"

# liblo on the hostile families: per family, sizes upward until one passes
# the time limit; larger sizes of that family are not run.
userInstructions() {
    perf stat -x, -e instructions:u "$@" 2>&1 >/dev/null | awk -F, '/instructions/ {print $1}'
}
families=$("$bench" --list | wc -l)
hostile=${LIBLO_HOSTILE:-$work/liblo_hostile.txt}
if [[ ! -s "$hostile" ]]; then
: >"$hostile"
sizes="1 2 3 5 8 16 32 33 64 100 256 1000 4096 16384 65499"
for ((f = 0; f < families; ++f)); do
    over=0
    for bytes in $sizes; do
        if ((over)); then
            echo "$f $bytes over" >>"$hostile"
            continue
        fi
        start=$(date +%s.%N)
        if total=$(timeout "$seconds" perf stat -x, -e instructions:u "$bench" --liblo "$f" "$bytes" 2>&1 >/dev/null); then
            end=$(date +%s.%N)
            total=$(awk -F, '/instructions/ {print $1}' <<<"$total")
            base=$(userInstructions "$bench" --liblo-setup "$f" "$bytes")
            echo "$f $bytes $((total - base)) $(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.2f", b - a}')" \
                >>"$hostile"
        else
            echo "$f $bytes over" >>"$hostile"
            over=1
        fi
    done
done
fi
# Where liblo ends soon, its exact figure from callgrind instead: perf's
# figures carry tens of thousands of instructions of start-up noise.
while read -r f bytes figure seconds; do
    if [[ "$figure" != over ]] && ((figure < 100000000)); then
        valgrind --tool=callgrind --dump-instr=no --dump-line=no --callgrind-out-file="$work/one.out" \
            "$bench" --liblo "$f" "$bytes" >/dev/null 2>&1
        figure=$(awk '/^(summary|totals):/ {print $2; exit}' "$work"/one.out.*)
        rm -f "$work"/one.out*
    fi
    echo "$f $bytes $figure $seconds"
done <"$hostile" >"$work/liblo_hostile.txt"
"$bench" --list >"$work/families.txt"
python3 "$repo/bench/dispatch_report.py" "$work"
