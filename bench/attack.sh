#!/usr/bin/env bash
# The inputs of bench/attack_bench.cpp, in instructions under callgrind: one
# table row a case, as bench/bound.sh prints them.
# usage: bench/attack.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/bench}
bench=$build/bench/attack_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {  # name, arguments...
    local name=$1
    shift
    valgrind --tool=callgrind --callgrind-out-file="$work/$name" "$bench" "$@" >"$work/$name.out" 2>/dev/null
    local i=1
    while IFS= read -r line; do
        echo "$line|$(awk '/^totals:/ {print $2}' "$work/$name.$i")"
        i=$((i + 1))
    done <"$work/$name.out"
}
echo "case|bytes|messages|calls|too costly|steps|instructions"
run dispatch dispatch
echo
echo "case|pattern bytes|address bytes|outcome|instructions"
run match match
