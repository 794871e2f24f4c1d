#!/usr/bin/env bash
# Handlers with coercion and bundles held to their time, in instructions
# under callgrind, one table row a case (bench/coerce_hold_bench.cpp).
# usage: bench/coerce_hold.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {  # name, arguments...
    local name=$1
    shift
    valgrind --tool=callgrind --instr-atstart=yes --callgrind-out-file="$work/$name" \
        "$build/bench/coerce_hold_bench" "$@" >"$work/$name.out" 2>/dev/null
    local i=1
    while IFS= read -r line; do
        echo "$line|$(awk '/^totals:/ {print $2}' "$work/$name.$i")"
        i=$((i + 1))
    done <"$work/$name.out"
}
echo "case|bytes|calls|too costly|steps|instructions"
run coerce coerce
echo
echo "case|instructions"
run hold hold
