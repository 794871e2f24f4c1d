#!/usr/bin/env bash
# One whole send of "/mixer/fader1" ,f 0.75 over UDP to a loopback receiver
# that counts what arrives: vantrel, liblo's oscsend and the minimal C sender
# that makes vantrel's socket calls, as a hardened PIE linked dynamically (the
# floor of any hardened program that loads the C library) and linked
# statically (the physical limit), timed by hyperfine in one run, and their
# user-space instructions counted by callgrind; printed as ratios to the floor.
# Hyperfine runs the commands one after another, so the machine's drift
# would favour one of them: the runs are split into ROUNDS, each with the
# commands in a rotated order, and the medians are taken over all rounds;
# bench/interleave then runs them in strict rotation as a cross-check.
# usage: bench/whole_send.sh [BUILD_DIR]   (environment: RUNS=300 WARMUP=30 ROUNDS=6)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
runs=${RUNS:-300}
warmup=${WARMUP:-30}
rounds=${ROUNDS:-6}
source "$repo/bench/receiver.sh" udp

# The programs run as copies, in the state of an installed program. How a
# file was written decides how the system caches it: the linker writes its
# output piece by piece, and a freshly linked program runs measurably slower
# than a copy of itself (by some 50 us for the static limit, some 25 us for
# vantrel), which would weigh in the ratios.
mkdir "$work/bin"
cp "$build/bench/limit_sender" "$build/bench/floor_sender" "$build/cmd/vantrel/vantrel" "$work/bin/"
limit=("$work/bin/limit_sender" "$port")
floor=("$work/bin/floor_sender" "$port")
vantrel=("$work/bin/vantrel" --host 127.0.0.1 --port "$port" --address /mixer/fader1 --arg 0.75 --type f)
oscsend=(oscsend 127.0.0.1 "$port" /mixer/fader1 f 0.75)

commands=(-n limit "${limit[*]}" -n floor "${floor[*]}" -n vantrel "${vantrel[*]}" -n oscsend "${oscsend[*]}")
per_round=$(((runs + rounds - 1) / rounds))
for round in $(seq "$rounds"); do
    hyperfine -N --style none --warmup "$warmup" --runs "$per_round" --export-json "$work/hyperfine.$round.json" \
        "${commands[@]}" >/dev/null 2>&1
    # Rotate: the first command (-n, name, command line) goes last.
    commands=("${commands[@]:3}" "${commands[@]:0:3}")
done

# The same in strict rotation, one run of each after another.
oscsend_path=$(command -v oscsend)
"$build/bench/interleave" "$runs" "${limit[@]}" -- "${floor[@]}" -- "${vantrel[@]}" -- "$oscsend_path" "${oscsend[@]:1}" \
    >"$work/interleaved.txt"

# The C library's start-up reads every environment variable, so the count
# depends on the environment: it is taken in an empty one (twice, to show
# that it repeats) and in this shell's.
instructions() {
    "$@" valgrind --tool=callgrind --callgrind-out-file=/dev/null "${command[@]}" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
for name in limit floor vantrel oscsend; do
    declare -n command=$name
    empty=(env -i PATH=/usr/bin:/bin)
    echo "$name $(instructions "${empty[@]}") $(instructions "${empty[@]}") $(instructions env)" \
        >>"$work/instructions.txt"
done

stop_receiver
sends=$(((warmup + per_round) * rounds * 4 + runs * 4 + 12))
python3 "$repo/bench/report.py" whole "$work/instructions.txt" "$work/interleaved.txt" \
    "$(tail -n1 "$work/receiver.udp.txt")" "$sends" 24 "$work"/hyperfine.*.json
