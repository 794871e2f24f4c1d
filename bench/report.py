#!/usr/bin/env python3
"""Turns the raw output of the benchmark scripts into tables of ratios."""
import json
import re
import statistics
import sys


def callgrind_dumps(paths):
    """{dump name: instructions} from callgrind dumps made by client requests."""
    counts = {}
    for path in paths:
        name = None
        total = None
        with open(path, encoding="utf-8", errors="replace") as dump:
            for line in dump:
                if line.startswith("desc: Trigger: Client Request: "):
                    name = line[len("desc: Trigger: Client Request: "):].strip()
                elif line.startswith("summary: "):
                    total = int(line.split()[1])
        if name is not None and total is not None:
            counts[name] = total
    return counts


def ratio(value, reference):
    return f"{value / reference:.2f}x" if reference else "-"


def benchmark_run(timings_json, instructions_txt, dumps):
    """The medians of a Google Benchmark run, the per-operation lines that the
    benchmark's --instructions mode printed (name -> its words) and the
    callgrind instructions per operation."""
    with open(timings_json, encoding="utf-8") as source:
        timings = {
            b["run_name"]: b["real_time"]
            for b in json.load(source)["benchmarks"]
            if b.get("aggregate_name") == "median"
        }
    lines = {}
    repetitions = 1
    with open(instructions_txt, encoding="utf-8") as source:
        for line in source:
            words = line.split()
            if words[0] == "repetitions":
                repetitions = int(words[1])
            else:
                lines[words[0]] = words
    instructions = {name: total / repetitions for name, total in callgrind_dumps(dumps).items()}
    return timings, lines, instructions


def tobytes(timings_json, instructions_txt, *dumps):
    timings, lines, instructions = benchmark_run(timings_json, instructions_txt, dumps)
    allocations = {name: (float(words[2]), int(words[4])) for name, words in lines.items()}

    messages = []
    encoders = []
    for name in allocations:
        message, encoder = name.split("/")
        if message not in messages:
            messages.append(message)
        if encoder not in encoders and encoder != "empty":
            encoders.append(encoder)

    print("ToBytes and its peers, per packet. Instructions (callgrind, the benchmark loop's own")
    print("cost taken off) and time (Google Benchmark, median of 5) as ratios to liblo serialising")
    print("a prebuilt message, to oscpack into a reused buffer and to the floor (allocate + copy).")
    for message in messages:
        loop = instructions.get(f"{message}/empty", 0.0)
        ir = {e: instructions[f"{message}/{e}"] - loop for e in encoders}
        ns = {e: timings.get(f"{message}/{e}", 0.0) for e in encoders}
        size = allocations[f"{message}/vantrel_ToBytes"][1]
        print()
        print(f"{message} ({size} bytes)")
        print(f"  {'encoder':18} {'instr':>9} {'/liblo':>7} {'/oscpack':>8} {'/floor':>7} "
              f"{'allocs':>6} {'ns':>9} {'/liblo':>7} {'/oscpack':>8}")
        for e in encoders:
            print(f"  {e:18} {ir[e]:9.0f} {ratio(ir[e], ir['liblo_prebuilt']):>7} "
                  f"{ratio(ir[e], ir['oscpack_reused']):>8} {ratio(ir[e], ir['limit_alloc_copy']):>7} "
                  f"{allocations[f'{message}/{e}'][0]:6.2f} {ns[e]:9.1f} "
                  f"{ratio(ns[e], ns['liblo_prebuilt']):>7} {ratio(ns[e], ns['oscpack_reused']):>8}")


def reader(timings_json, instructions_txt, *dumps):
    timings, lines, instructions = benchmark_run(timings_json, instructions_txt, dumps)
    allocations = {name: float(words[2]) for name, words in lines.items()}
    loop = instructions.get("empty/empty", 0.0)

    print("The packet reader and the bundle encoder beside oscpack, per operation. Instructions")
    print("(callgrind, the loop's own cost taken off) and time (Google Benchmark, median of 5),")
    print("with ratios to oscpack.")
    print(f"  {'task':22} {'reader':8} {'instr':>7} {'/oscpack':>8} {'allocs':>6} {'ns':>7} {'/oscpack':>8}")
    for name in allocations:
        task, who = name.split("/")
        if task == "empty":
            continue
        peer = f"{task}/oscpack"
        ir = instructions[name] - loop
        ir_peer = instructions[peer] - loop
        ns = timings.get(name, 0.0)
        print(f"  {task:22} {who:8} {ir:7.0f} {ratio(ir, ir_peer):>8} {allocations[name]:6.2f} "
              f"{ns:7.1f} {ratio(ns, timings.get(peer, 0.0)):>8}")


def whole(instructions_txt, interleaved_txt, receiver_line, sends, packet_size, *hyperfine_jsons):
    times = {}
    for path in hyperfine_jsons:
        with open(path, encoding="utf-8") as source:
            for result in json.load(source)["results"]:
                times.setdefault(result["command"], []).extend(result["times"])
    counts = {}
    with open(instructions_txt, encoding="utf-8") as source:
        for line in source:
            name, *runs = line.split()
            counts[name] = [int(run) for run in runs]
    median = {name: statistics.median(runs) for name, runs in times.items()}
    interleaved = {}
    with open(interleaved_txt, encoding="utf-8") as source:
        for name, line in zip(("limit", "floor", "vantrel", "oscsend"), source):
            interleaved[name] = float(line.split()[0])
    runs = len(times["vantrel"])
    print("One whole send of /mixer/fader1 ,f 0.75 over UDP to a loopback receiver, as ratios measured in")
    print(f"this run. Wall time: median of {runs} runs each ({len(hyperfine_jsons)} hyperfine rounds in rotated")
    print("order), and in strict rotation (bench/interleave). Instructions: user-space, callgrind, empty")
    print("environment ('shell' is the count in the caller's environment).")
    print("'floor' is the minimal C sender as a hardened PIE linked dynamically, 'limit' the same linked")
    print("statically.")
    print(f"  {'sender':8} {'hyperfine':>9} {'/floor':>7} {'/oscsend':>8} {'/limit':>7} {'rotation':>9} {'/floor':>7} "
          f"{'/oscsend':>8} {'/limit':>7} {'instructions':>13} {'/floor':>7} {'/oscsend':>8} {'/limit':>7} "
          f"{'shell':>9}")
    for name in ("vantrel", "floor", "oscsend", "limit"):
        ir = counts[name][0]
        row = f"  {name:8}"
        for figures, value, unit in ((median, median[name] * 1e6, "us"), (interleaved, interleaved[name], "us"),
                                     ({n: c[0] for n, c in counts.items()}, ir, "")):
            shown = f"{value:.0f}{unit}" if unit else f"{value:,}"
            row += f" {shown:>{9 if unit else 13}}"
            for reference in ("floor", "oscsend", "limit"):
                width = 8 if reference == "oscsend" else 7
                row += f" {ratio(value if unit == '' else figures[name], figures[reference]):>{width}}"
        print(row + f" {counts[name][2]:>9,}")
    repeat = all(runs[0] == runs[1] for runs in counts.values())
    print(f"  instruction counts repeat exactly across the two runs: {'yes' if repeat else 'no'} "
          f"({', '.join(f'{n} {r[:2]}' for n, r in counts.items())})")
    packets, received = (int(word) for word in receiver_line.split()[1::2])
    expected = int(sends)
    print(f"  receiver: {packets} datagrams, {received} bytes; expected {expected} of {packet_size} bytes: "
          f"{'ok' if packets == expected and received == expected * int(packet_size) else 'MISMATCH'}")


def scaling(counts_txt, data_dir, tcp_line, tcp_sends, tcp_bytes, udp_line, udp_sends, udp_bytes):
    counts = {}
    with open(counts_txt, encoding="utf-8") as source:
        for line in source:
            sender, kind, size, count = line.split()
            counts.setdefault(sender, {}).setdefault(kind, {})[int(size)] = int(count)
    senders = [s for s in ("vantrel", "oscsend", "oscpack") if s in counts]

    def per_argument(sender, n):
        ints = counts[sender]["ints"]
        return (ints[n] - ints[1]) / (n - 1) if n in ints and n > 1 else None

    def per_byte(sender, n):
        texts = counts[sender].get("text", {})
        return (texts[n] - counts[sender]["ints"][1]) / n if n in texts else None

    def shown(value, digits=1):
        return f"{value:.{digits}f}" if value is not None else "-"

    print("Instructions of one whole send (callgrind, empty environment) as the message grows, as")
    print("counted in this run: vantrel and liblo's oscsend over TCP, oscpack over UDP where the")
    print("message fits in one datagram. 'per' is the cost beyond each sender's own one-argument")
    print("send, divided by what was added; the ratios are vantrel's to each peer's.")
    sizes = sorted(counts["vantrel"]["ints"])
    print(f"  {'i arguments':>12} " + " ".join(f"{s:>11} {'per':>6}" for s in senders) +
          " " + " ".join(f"{'/' + s:>9}" for s in senders[1:]))
    for n in sizes:
        row = f"  {n:>12,} "
        for sender in senders:
            count = counts[sender]["ints"].get(n)
            row += f"{(f'{count:,}' if count else '-'):>11} {shown(per_argument(sender, n)):>6} "
        for sender in senders[1:]:
            mine, theirs = per_argument("vantrel", n), per_argument(sender, n)
            row += f"{(ratio(mine, theirs) if mine and theirs else '-'):>9} "
        print(row.rstrip())
    first, last = per_argument("vantrel", 1000), per_argument("vantrel", 60000)
    if first and last:
        print(f"  vantrel per argument at 60,000 / at 1,000: {last / first:.2f}x")
    print(f"  {'text bytes':>12} " + " ".join(f"{s:>11} {'per':>6}" for s in senders) +
          " " + " ".join(f"{'/' + s:>9}" for s in senders[1:]))
    for n in sorted(counts["vantrel"]["text"]):
        row = f"  {n:>12,} "
        for sender in senders:
            count = counts[sender].get("text", {}).get(n)
            row += f"{(f'{count:,}' if count else '-'):>11} {shown(per_byte(sender, n), 2):>6} "
        for sender in senders[1:]:
            mine, theirs = per_byte("vantrel", n), per_byte(sender, n)
            row += f"{(ratio(mine, theirs) if mine and theirs else '-'):>9} "
        print(row.rstrip())
    for name, line, sends, expected in (("TCP", tcp_line, tcp_sends, tcp_bytes), ("UDP", udp_line, udp_sends, udp_bytes)):
        packets, received = (int(word) for word in line.split()[1::2])
        ok = packets == int(sends) and received == int(expected)
        print(f"  {name} receiver: {packets} messages, {received:,} bytes; expected {sends} and "
              f"{int(expected):,}: {'ok' if ok else 'MISMATCH'}")

    # The plot's data, one column a sender ("NaN" where it cannot send that size).
    with open(f"{data_dir}/ints.dat", "w", encoding="utf-8") as out:
        out.write("# arguments " + " ".join(senders) + "\n")
        for n in sizes[1:]:
            out.write(f"{n} " + " ".join(shown(per_argument(s, n), 2).replace("-", "NaN") for s in senders) + "\n")
    with open(f"{data_dir}/text.dat", "w", encoding="utf-8") as out:
        out.write("# kilobytes " + " ".join(senders) + "\n")
        for n in sorted(counts["vantrel"]["text"]):
            out.write(f"{n / 1024:g} " + " ".join(shown(per_byte(s, n), 3).replace("-", "NaN") for s in senders)
                      + "\n")


def tricks(tricks_txt):
    rows = {}
    with open(tricks_txt, encoding="utf-8") as source:
        for line in source:
            name, *counts = line.split()
            rows[name] = [int(c) for c in counts] if counts != ["-"] else None

    def per_argument(counts, n):
        return (counts[n] - counts[1]) / ({2: 1000, 3: 60000}[n] - 1)

    base = rows["as-is"]
    print("Each kept choice against its plain form, built and counted in this run (callgrind, user-space")
    print("instructions, empty environment). 'small' is the UDP send of /mixer/fader1 ,f 0.75; 'per arg'")
    print("the cost of one more \"i\" argument over TCP at 60,000 (and at 1,000). A figure is the plain")
    print("form's count minus the build as it is (positive: the choice saves that much), and its share of")
    print("the target (150,000 a small send, 250 an argument).")
    print(f"  {'plain form of':22} {'small':>9} {'saves':>8} {'/target':>8} {'per arg':>8} {'saves':>7} "
          f"{'/target':>8} {'at 1,000':>8} {'saves':>7}")
    for name, counts in rows.items():
        if counts is None:
            print(f"  {name:22} not measured: its source has changed")
            continue
        small_saved = counts[0] - base[0]
        arg = per_argument(counts, 3)
        arg_saved = arg - per_argument(base, 3)
        arg1000 = per_argument(counts, 2)
        print(f"  {name:22} {counts[0]:>9,} {small_saved:>+8,} {small_saved / 150000:>+8.1%} {arg:>8.1f} "
              f"{arg_saved:>+7.1f} {arg_saved / 250:>+8.1%} {arg1000:>8.1f} {arg1000 - per_argument(base, 2):>+7.1f}")


def net(instructions_txt, drops_txt, *dumps):
    counts = callgrind_dumps(dumps)
    messages = None
    allocations = {}
    with open(instructions_txt, encoding="utf-8") as source:
        for line in source:
            words = line.split()
            if words[0] == "messages":
                messages = int(words[1])
            elif len(words) >= 3 and words[1] == "allocs":
                allocations[words[0]] = words[2]
    print(f"User-space instructions per fader message, {messages:,} messages (callgrind), as ratios to liblo:")
    print("| task | vantrel | liblo | ratio | target | allocations per message |")
    print("|---|---|---|---|---|---|")
    # liblo's server always dispatches, so both of our receive tasks stand
    # beside its one receive task.
    targets = {"receive": ("receive", "receive, read and a direct handler call", "at most 0.50x"),
               "serve": ("receive", "the same served from a Loop (serve())", "at most 0.50x"),
               "dispatch": ("receive", "receive and dispatch to one method", "at most 0.50x"),
               "server": ("receive", "the Server's loop: 64 waiting per wake-up, received and dispatched",
                          "at most 900"),
               "send": ("send", "encode and send in batches of 64", "at most 0.50x")}
    for task, (peer, what, target) in targets.items():
        ours = counts[f"{task}/vantrel"] / messages
        theirs = counts[f"{peer}/liblo"] / messages
        print(f"| {what} | {ours:,.0f} | {theirs:,.0f} | {ratio(ours, theirs)} | {target} | "
              f"{allocations[task + '/vantrel']} and {allocations[peer + '/liblo']} |")
    print()
    print("At 200,000 messages a second with an 8 MB receive buffer (SO_RCVBUF reads back the kernel's double):")
    print("| receiver | sent | received | dropped by the kernel | buffer |")
    print("|---|---|---|---|---|")
    with open(drops_txt, encoding="utf-8") as source:
        for line in source:
            words = line.split()
            fields = dict(zip(words[1::2], words[2::2]))
            print(f"| {words[0].split('/')[1]} | {int(fields['sent']):,} | {int(fields['received']):,} | "
                  f"{int(fields['dropped']):,} | {int(fields['buffer']):,} |")


def roundtrip(instructions_txt, *dumps):
    """The fader message written, read and both, and the two-message bundle,
    each library beside the others; instructions with the loop taken off."""
    repetitions = 1
    allocations = {}
    with open(instructions_txt, encoding="utf-8") as source:
        for line in source:
            words = line.split()
            if words[0] == "repetitions":
                repetitions = int(words[1])
            else:
                allocations[words[0]] = float(words[2])
    instructions = {name: total / repetitions for name, total in callgrind_dumps(dumps).items()}
    loop = instructions.get("empty/empty", 0.0)
    print("Instructions per operation (callgrind, the loop's own cost taken off), allocations,")
    print("and the ratios to oscpack and (where it was built) oscpp.")
    print(f"  {'task':22} {'library':8} {'instr':>7} {'/oscpack':>8} {'/oscpp':>8} {'allocs':>6}")
    for name in allocations:
        task, who = name.split("/")
        if task == "empty":
            continue
        ir = instructions[name] - loop
        ir_peer = instructions[f"{task}/oscpack"] - loop
        oscpp = instructions.get(f"{task}/oscpp")
        to_oscpp = ratio(ir, oscpp - loop) if oscpp is not None else "-"
        print(f"  {task:22} {who:8} {ir:7.0f} {ratio(ir, ir_peer):>8} {to_oscpp:>8} {allocations[name]:6.2f}")


if __name__ == "__main__":
    commands = {"tobytes": tobytes, "reader": reader, "whole": whole, "scaling": scaling, "tricks": tricks,
                "net": net, "roundtrip": roundtrip}
    commands[sys.argv[1]](*sys.argv[2:])
