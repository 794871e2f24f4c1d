#!/usr/bin/env bash
# How the cost of one send grows with the message: 1, 1,000, 10,000 and
# 60,000 "i" arguments (one --arg word and one --type word, comma-separated)
# and one text argument of 1 KB, 32 KB and 60 KB, each sent over TCP to a
# loopback receiver that counts what arrives. Prints user-space instructions
# (callgrind) per argument and per byte, beyond the cost of the smallest send.
# usage: bench/scaling.sh [BUILD_DIR]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
source "$repo/bench/receiver.sh" tcp
vantrel=("$build/cmd/vantrel/vantrel" --host 127.0.0.1 --port "$port" --protocol tcp --address /scale)

# Words of a comma-separated list: digits 0-9 in turn, and as many "i".
list() { python3 -c "import sys; n=int(sys.argv[1]); print(','.join(sys.argv[2] if sys.argv[2] != 'digits' else str(k % 10) for k in range(n)))" "$@"; }

# In an empty environment: the C library's start-up reads every variable, so
# the count would otherwise depend on the shell it was run from.
instructions() {
    env -i PATH=/usr/bin:/bin valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

expected=0
for count in 1 1000 10000 60000; do
    echo "ints $count $(instructions "${vantrel[@]}" --arg "$(list "$count" digits)" --type "$(list "$count" i)")" \
        >>"$work/counts.txt"
    # Size prefix, "/scale" (8), the type tags and 4 bytes an argument.
    expected=$((expected + 4 + 8 + ((count + 1) / 4 + 1) * 4 + 4 * count))
done
for kilobytes in 1 32 60; do
    bytes=$((kilobytes * 1024))
    echo "text $bytes $(instructions "${vantrel[@]}" --arg "$(head -c "$bytes" /dev/zero | tr '\0' 'a')" --type s)" \
        >>"$work/counts.txt"
    expected=$((expected + 4 + 8 + 4 + (bytes / 4 + 1) * 4))
done

stop_receiver
python3 "$repo/bench/report.py" scaling "$work/counts.txt" "$(tail -n1 "$work/receiver.txt")" 7 "$expected"
