#!/usr/bin/env bash
# One whole send of "/mixer/fader1" ,f 0.75 over UDP to a loopback receiver
# that counts what arrives: vantrel, liblo's oscsend and the minimal static C
# sender (the physical limit), timed by hyperfine in one run, and their
# user-space instructions counted by callgrind; printed as ratios.
# usage: bench/whole_send.sh [BUILD_DIR]   (environment: RUNS=300 WARMUP=30)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
runs=${RUNS:-300}
warmup=${WARMUP:-30}
bash "$repo/bench/build.sh" "$build"
work=$(mktemp -d)
receiver_pid=
cleanup() {
    [[ -n "$receiver_pid" ]] && kill "$receiver_pid" 2>/dev/null && wait "$receiver_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$build/bench/count_receiver" udp 1800 >"$work/receiver.txt" &
receiver_pid=$!
for _ in $(seq 100); do
    [[ -s "$work/receiver.txt" ]] && break
    sleep 0.05
done
port=$(head -n1 "$work/receiver.txt")

limit=("$build/bench/limit_sender" "$port")
vantrel=("$build/cmd/vantrel/vantrel" --host 127.0.0.1 --port "$port" --address /mixer/fader1 --arg 0.75 --type f)
oscsend=(oscsend 127.0.0.1 "$port" /mixer/fader1 f 0.75)

hyperfine -N --style basic --warmup "$warmup" --runs "$runs" --export-json "$work/hyperfine.json" \
    -n limit "${limit[*]}" -n vantrel "${vantrel[*]}" -n oscsend "${oscsend[*]}" >"$work/hyperfine.txt"

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
for name in limit vantrel oscsend; do
    declare -n command=$name
    # Twice, to show that the count repeats.
    echo "$name $(instructions "${command[@]}") $(instructions "${command[@]}")" >>"$work/instructions.txt"
done

kill "$receiver_pid"
wait "$receiver_pid" || true
receiver_pid=
sends=$(((warmup + runs) * 3 + 6))
python3 "$repo/bench/report.py" whole "$work/hyperfine.json" "$work/instructions.txt" \
    "$(tail -n1 "$work/receiver.txt")" "$sends" 24
