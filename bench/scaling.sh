#!/usr/bin/env bash
# How the cost of one send grows with the message: 1, 1,000, 10,000 and
# 60,000 "i" arguments and one text argument of 1 KB, 32 KB and 60 KB, sent
# by vantrel over TCP (one --arg word and one --type word, comma-separated),
# by liblo's oscsend over TCP and by bench/oscpack_sender over UDP where the
# message fits in one datagram, each to a loopback receiver that counts what
# arrives. Prints user-space instructions (callgrind) per argument and per
# byte beyond the cost of the one-argument send, and draws them with gnuplot
# into an SVG (default bench/scaling.svg).
# usage: bench/scaling.sh [BUILD_DIR]   (environment: SVG=path of the plot)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$repo/build/bench}}
svg=${SVG:-$repo/bench/scaling.svg}
source "$repo/bench/receiver.sh" tcp udp

# The largest UDP payload over IPv4.
datagram_limit=65507

# Words of a comma-separated list (or, with "lines", one a line): digits 0-9
# in turn, or as many of one text.
list() {
    python3 -c "import sys; n=int(sys.argv[1]); w=[str(k % 10) if sys.argv[2] == 'digits' else sys.argv[2] for k in range(n)]
print(('\n' if sys.argv[3:] else ',').join(w))" "$@"
}

# In an empty environment: the C library's start-up reads every variable, so
# the count would otherwise depend on the shell it was run from.
instructions() {
    env -i PATH=/usr/bin:/bin valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# Sends one message by each sender: kind (ints or text), its size, the OSC
# type letters, then the values as words.
tcp_bytes=0
tcp_sends=0
udp_bytes=0
udp_sends=0
send_all() {
    local kind=$1 size=$2 types=$3
    shift 3
    local comma_values comma_types message_bytes
    comma_values=$(IFS=,; echo "$*")
    comma_types=$(echo "$types" | sed 's/./&,/g; s/,$//')
    # "/scale" (8), the type tags with their comma, and the values.
    message_bytes=$((8 + (${#types} + 1) / 4 * 4 + 4))
    if [[ "$kind" == ints ]]; then
        message_bytes=$((message_bytes + 4 * size))
    else
        message_bytes=$((message_bytes + (size / 4 + 1) * 4))
    fi
    echo "vantrel $kind $size $(instructions "$build/cmd/vantrel/vantrel" --host 127.0.0.1 --port "$tcp_port" \
        --protocol tcp --address /scale --arg "$comma_values" --type "$comma_types")" >>"$work/counts.txt"
    echo "oscsend $kind $size $(instructions oscsend "osc.tcp://127.0.0.1:$tcp_port" /scale "$types" "$@")" \
        >>"$work/counts.txt"
    # Both put the 4-byte size ahead of the message on TCP.
    tcp_sends=$((tcp_sends + 2))
    tcp_bytes=$((tcp_bytes + 2 * (4 + message_bytes)))
    if ((message_bytes <= datagram_limit)); then
        echo "oscpack $kind $size $(instructions "$build/bench/oscpack_sender" "$udp_port" /scale "$types" "$@")" \
            >>"$work/counts.txt"
        udp_sends=$((udp_sends + 1))
        udp_bytes=$((udp_bytes + message_bytes))
    fi
}

for count in 1 1000 10000 60000; do
    mapfile -t values < <(list "$count" digits lines)
    send_all ints "$count" "$(head -c "$count" /dev/zero | tr '\0' i)" "${values[@]}"
done
for kilobytes in 1 32 60; do
    bytes=$((kilobytes * 1024))
    send_all text "$bytes" s "$(head -c "$bytes" /dev/zero | tr '\0' a)"
done

stop_receiver
python3 "$repo/bench/report.py" scaling "$work/counts.txt" "$work" \
    "$(tail -n1 "$work/receiver.tcp.txt")" "$tcp_sends" "$tcp_bytes" \
    "$(tail -n1 "$work/receiver.udp.txt")" "$udp_sends" "$udp_bytes"
gnuplot -e "data='$work'; output='$svg'" "$repo/bench/scaling.gp"
echo "plot: $svg"
