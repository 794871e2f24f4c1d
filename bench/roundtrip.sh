#!/usr/bin/env bash
# The 3-argument fader message written, read and both, and a two-message
# bundle, by this project and its peers: instructions and allocations per
# operation (callgrind, the loop's own cost taken off).
# usage: bench/roundtrip.sh [BUILD_DIR]   (environment: REPETITIONS=1000;
#   VANTREL_OSCPP_INCLUDE_DIR=folder that holds oscpp/server.hpp adds oscpp)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
bash "$repo/bench/build.sh" "$build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

valgrind --tool=callgrind --dump-instr=no --dump-line=no --callgrind-out-file="$work/cg.out" \
    "$build/bench/roundtrip_bench" --instructions "${REPETITIONS:-1000}" >"$work/instructions.txt" 2>"$work/valgrind.log"
python3 "$repo/bench/report.py" roundtrip "$work/instructions.txt" "$work"/cg.out.*
