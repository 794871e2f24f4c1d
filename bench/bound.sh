#!/usr/bin/env bash
# The bound of one datagram and of one match (bench/bound_bench.cpp), in
# instructions under callgrind: one table row a case.
# usage: bench/bound.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/bench}
bench=$build/bench/bound_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {  # name, arguments...
    local name=$1
    shift
    valgrind --tool=callgrind --callgrind-out-file="$work/$name" "$bench" "$@" >"$work/$name.out" 2>/dev/null
    local i=1
    while IFS= read -r line; do
        echo "$name|$line|$(awk '/^totals:/ {print $2}' "$work/$name.$i")"
        i=$((i + 1))
    done <"$work/$name.out"
}
echo "set|case|bytes|messages|calls|too costly|steps|instructions"
for set in bench runs ab; do
    run "$set" dispatch "$set"
done
echo
echo "case|pattern bytes|address bytes|matches|instructions"
run match match | cut -d'|' -f2-
