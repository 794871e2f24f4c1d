#!/usr/bin/env bash
# The bound of one datagram and of one match, in instructions under
# callgrind, one table row a case: bench/bound_bench.cpp's shapes, then with
# --attack bench/attack_bench.cpp's, built against the code's charges (the
# dispatcher alone, the standalone matcher, and packets through HeldBundles).
# usage: bench/bound.sh [--attack] [BUILD_DIR]
set -euo pipefail
attack=false
if [[ ${1:-} == --attack ]]; then
    attack=true
    shift
fi
build=${1:-build/bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {  # prefix, name, program, arguments...
    local prefix=$1 name=$2 program=$3
    shift 3
    valgrind --tool=callgrind --callgrind-out-file="$work/$name" "$build/bench/$program" "$@" \
        >"$work/$name.out" 2>/dev/null
    local i=1
    while IFS= read -r line; do
        echo "$prefix$line|$(awk '/^totals:/ {print $2}' "$work/$name.$i")"
        i=$((i + 1))
    done <"$work/$name.out"
}
if $attack; then
    echo "case|bytes|messages|calls|too costly|steps|instructions"
    run "" dispatch attack_bench dispatch
    echo
    echo "case|pattern bytes|address bytes|outcome|instructions"
    run "" match attack_bench match
    echo
    echo "case|bytes|releases|messages|calls|too costly|steps|instructions"
    run "" held attack_bench held
    exit 0
fi
echo "set|case|bytes|messages|calls|too costly|steps|instructions"
for set in bench runs ab; do
    run "$set|" "$set" bound_bench dispatch "$set"
done
echo
echo "case|pattern bytes|address bytes|matches|instructions"
run "" match bound_bench match
