#!/usr/bin/env bash
# The portable POSIX backend of osc-net beside the Linux one, on the same
# loopback UDP fader messages, 64 datagrams waiting per wake-up: user-space
# instructions per message received and dispatched (callgrind: serve/vantrel,
# a Loop and serve(); server/vantrel, the Server object), and the system
# calls per message of the Server's receive path (strace -c of a run of that
# task alone: poll, the receive calls, the wake-up's reads).
# usage: bench/portable.sh [LINUX_BUILD_DIR [PORTABLE_BUILD_DIR]]   (environment: MESSAGES=6400)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
linux=${1:-$repo/build/bench}
portable=${2:-$repo/build/bench-portable}
messages=${MESSAGES:-6400}
for backend in linux portable; do
  build=$linux
  [[ $backend == portable ]] && build=$portable
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_BUILD_BENCH=ON \
      -DVANTREL_BUILD_TESTS=OFF -DVANTREL_NET_BACKEND=$backend >/dev/null
  cmake --build "$build" -j6 --target net_bench >/dev/null
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for backend in linux portable; do
  build=$linux
  [[ $backend == portable ]] && build=$portable
  valgrind --tool=callgrind --dump-instr=no --dump-line=no --callgrind-out-file="$work/$backend.cg" \
      "$build/bench/net_bench" --instructions "$messages" serve/vantrel server/vantrel \
      >"$work/$backend.txt" 2>"$work/$backend.valgrind.log"
  strace -f -c -o "$work/$backend.strace" "$build/bench/net_bench" --instructions "$messages" server/vantrel \
      >/dev/null
done
python3 - "$work" "$messages" <<'PY'
import glob, re, sys
work, asked = sys.argv[1], int(sys.argv[2])
burst = 64
messages = (asked + burst - 1) // burst * burst

def instructions(backend):
    counts = {}
    for path in glob.glob(f"{work}/{backend}.cg*"):
        name = total = None
        for line in open(path, errors="replace"):
            if line.startswith("desc: Trigger: Client Request: "):
                name = line.split(": ", 3)[-1].strip()
            elif line.startswith("summary: "):
                total = int(line.split()[1])
        if name and total is not None:
            counts[name] = total / messages
    return counts

# The Server's run is made twice, one burst to warm it and then the count.
def calls(backend):
    found = {}
    for line in open(f"{work}/{backend}.strace"):
        words = line.split()
        if len(words) >= 5 and words[-1].isidentifier() and words[3].isdigit():
            found[words[-1]] = int(words[3])
    return found

receive_side = ["poll", "recvmmsg", "recvmsg", "recvfrom", "read"]
ours = {b: instructions(b) for b in ("linux", "portable")}
print(f"instructions per message ({messages} messages, 64 waiting per wake-up)")
print(f"{'task':<16} {'linux':>8} {'portable':>9} {'ratio':>6}")
for task in ("serve/vantrel", "server/vantrel"):
    l, p = ours["linux"].get(task, 0), ours["portable"].get(task, 0)
    print(f"{task:<16} {l:>8.1f} {p:>9.1f} {p / l if l else 0:>5.2f}x")
print(f"\nsystem calls per message on the Server's receive path ({messages + burst} messages)")
print(f"{'call':<10} {'linux':>8} {'portable':>9}")
counted = {b: calls(b) for b in ("linux", "portable")}
totals = {"linux": 0.0, "portable": 0.0}
for call in receive_side:
    l = counted["linux"].get(call, 0) / (messages + burst)
    p = counted["portable"].get(call, 0) / (messages + burst)
    totals["linux"] += l
    totals["portable"] += p
    if l or p:
        print(f"{call:<10} {l:>8.3f} {p:>9.3f}")
print(f"{'all':<10} {totals['linux']:>8.3f} {totals['portable']:>9.3f}")
PY
