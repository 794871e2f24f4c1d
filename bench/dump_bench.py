#!/usr/bin/env python3
"""vantrel-dump beside liblo's oscdump -L, both printing the fader message
to a file, in two measures.

instructions: user-space instructions per message received and printed,
under callgrind: each receiver gets N1 and then N2 messages (sent at a rate
it keeps up with under valgrind), and the figure is the difference of the two
runs' totals over N2 - N1, so that start-up and exit cancel out.

flood: natively, RUNS rounds, each receiver in turn (the order alternating
from round to round): MESSAGES sent at RATE a second by bench/rate_sender;
once the output has stopped growing, the kernel's drop count of the
receiver's socket (the last field of /proc/net/udp, the count SO_RXQ_OVFL
reports), the lines printed, and the CPU time (getrusage: user + system) of
the receiver once it has ended on SIGINT.

usage: dump_bench.py BUILD_DIR instructions [N1 N2 RATE]
       dump_bench.py BUILD_DIR flood [RUNS MESSAGES RATE]
"""
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def socket_row(port):
    """The /proc/net/udp row of the socket bound to `port`, or None."""
    wanted = ":%04X" % port
    for table in ("/proc/net/udp", "/proc/net/udp6"):
        with open(table) as rows:
            next(rows)
            for row in rows:
                fields = row.split()
                if fields[1].endswith(wanted):
                    return fields
    return None


def wait_bound(port, guard=60):
    end = time.monotonic() + guard
    while socket_row(port) is None:
        if time.monotonic() > end:
            raise SystemExit("the receiver did not bind port %d" % port)
        time.sleep(0.05)


def line_count(path):
    with open(path, "rb") as output:
        return output.read().count(b"\n")


def wait_quiet(path, want=None, quiet=1.0, guard=600):
    """Until the file holds `want` lines, or stops growing for `quiet` s."""
    end = time.monotonic() + guard
    last, since = -1, time.monotonic()
    while time.monotonic() < end:
        count = line_count(path)
        if want is not None and count >= want:
            return count
        if count != last:
            last, since = count, time.monotonic()
        elif time.monotonic() - since > quiet:
            return count
        time.sleep(0.05)
    return line_count(path)


def receivers(build, port):
    return {
        "vantrel-dump": [os.path.join(build, "cmd/vantrel-dump/vantrel-dump"), "--host", "127.0.0.1",
                         "--port", str(port)],
        "oscdump -L": ["oscdump", "-L", str(port)],
    }


def send(build, port, rate, count):
    subprocess.run([os.path.join(build, "bench/rate_sender"), str(port), str(rate), str(count)], check=True,
                   stdout=subprocess.DEVNULL)


def callgrind_total(path):
    with open(path) as profile:
        for line in profile:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise SystemExit("no total in " + path)


def instructions(build, n1=1000, n2=11000, rate=2000):
    work = tempfile.mkdtemp()
    figures = {}
    for name in ("vantrel-dump", "oscdump -L"):
        totals = []
        for count in (n1, n2):
            port = free_port()
            output = os.path.join(work, "out.txt")
            profile = os.path.join(work, "cg.out")
            command = ["valgrind", "--tool=callgrind", "--dump-instr=no", "--dump-line=no",
                       "--callgrind-out-file=" + profile] + receivers(build, port)[name]
            with open(output, "wb") as out, open(os.path.join(work, "err.txt"), "wb") as err:
                receiver = subprocess.Popen(command, stdout=out, stderr=err)
                wait_bound(port)
                send(build, port, rate, count)
                printed = wait_quiet(output, want=count, quiet=10)
                receiver.send_signal(signal.SIGINT)
                receiver.wait(timeout=120)
            if printed != count:
                raise SystemExit("%s printed %d of %d under callgrind" % (name, printed, count))
            totals.append(callgrind_total(profile))
        figures[name] = (totals[1] - totals[0]) / (n2 - n1)
        print("instructions %s %d %d per-message %.0f" % (name.replace(" ", ""), totals[0], totals[1],
                                                           figures[name]))
    print("ratio %.3f" % (figures["vantrel-dump"] / figures["oscdump -L"]))


def flood_run(build, name, rate, messages, work):
    port = free_port()
    output = os.path.join(work, name.replace(" ", "") + ".txt")
    with open(output, "wb") as out, open(output + ".err", "wb") as err:
        receiver = subprocess.Popen(receivers(build, port)[name], stdout=out, stderr=err)
        wait_bound(port)
        send(build, port, rate, messages)
        printed = wait_quiet(output, want=messages)
        drops = int(socket_row(port)[-1])
        receiver.send_signal(signal.SIGINT)
        _, status, usage = os.wait4(receiver.pid, 0)
        receiver.returncode = status
    os.unlink(output)
    return printed, drops, usage.ru_utime, usage.ru_stime


def flood(build, runs=5, messages=600000, rate=200000):
    work = tempfile.mkdtemp(dir=os.environ.get("FLOOD_DIR", "/var/tmp"))
    names = ["vantrel-dump", "oscdump -L"]
    results = {name: [] for name in names}
    for round_number in range(runs):
        for name in names if round_number % 2 == 0 else reversed(names):
            printed, drops, user, system = flood_run(build, name, rate, messages, work)
            results[name].append((printed, drops, user, system))
            print("run %d %s printed %d dropped %d lost %d user %.3f s system %.3f s" % (
                round_number + 1, name.replace(" ", ""), printed, drops, messages - printed, user, system),
                flush=True)
    for name in names:
        drops = statistics.median(r[1] for r in results[name])
        lost = statistics.median(messages - r[0] for r in results[name])
        user = statistics.median(r[2] / max(r[0], 1) * 1e9 for r in results[name])
        system = statistics.median(r[3] / max(r[0], 1) * 1e9 for r in results[name])
        print("median %s dropped %d lost %d per-message user %.0f ns system %.0f ns" % (
            name.replace(" ", ""), drops, lost, user, system))
    shutil.rmtree(work)


def main():
    build, mode, rest = sys.argv[1], sys.argv[2], [int(word) for word in sys.argv[3:]]
    if mode == "instructions":
        instructions(build, *rest)
    else:
        flood(build, *rest)


if __name__ == "__main__":
    main()
