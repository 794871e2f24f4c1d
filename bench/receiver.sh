# Sourced by the benchmark scripts: builds into $build, makes the scratch
# folder $work, and starts bench/count_receiver for protocol $1 on a free
# loopback port, setting $port and $receiver_pid; everything is stopped and
# removed when the script exits. stop_receiver ends the receiver early so
# that its last line (the count) can be read from "$work/receiver.txt".
bash "$repo/bench/build.sh" "$build"
work=$(mktemp -d)
receiver_pid=
cleanup() {
    [[ -n "$receiver_pid" ]] && kill "$receiver_pid" 2>/dev/null && wait "$receiver_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$build/bench/count_receiver" "$1" 1800 >"$work/receiver.txt" &
receiver_pid=$!
for _ in $(seq 100); do
    [[ -s "$work/receiver.txt" ]] && break
    sleep 0.05
done
port=$(head -n1 "$work/receiver.txt")

stop_receiver() {
    kill "$receiver_pid"
    wait "$receiver_pid" || true
    receiver_pid=
}
