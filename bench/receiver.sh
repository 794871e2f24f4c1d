# Sourced by the benchmark scripts: builds into $build, makes the scratch
# folder $work, and starts one bench/count_receiver for each protocol named
# in the arguments (udp, tcp) on a free loopback port, setting $udp_port or
# $tcp_port (and $port for the first); everything is stopped and removed when
# the script exits. stop_receiver ends the receivers early so that the last
# line of "$work/receiver.PROTOCOL.txt" (the count) can be read.
bash "$repo/bench/build.sh" "$build"
work=$(mktemp -d)
receiver_pids=()
stop_receiver() {
    local pid
    for pid in "${receiver_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" || true
    done
    receiver_pids=()
}
cleanup() {
    stop_receiver
    rm -rf "$work"
}
trap cleanup EXIT

for protocol in "$@"; do
    "$build/bench/count_receiver" "$protocol" 1800 >"$work/receiver.$protocol.txt" &
    receiver_pids+=($!)
    for _ in $(seq 100); do
        [[ -s "$work/receiver.$protocol.txt" ]] && break
        sleep 0.05
    done
    printf -v "${protocol}_port" %s "$(head -n1 "$work/receiver.$protocol.txt")"
done
port=$(head -n1 "$work/receiver.$1.txt")
