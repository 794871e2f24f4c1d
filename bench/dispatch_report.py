#!/usr/bin/env python3
"""The dispatch benchmark's tables, from the folder that bench/dispatch.sh
fills: callgrind dumps of ours and of liblo's everyday runs, and liblo's
hostile figures."""
import glob
import sys


def dumps(pattern, fields=("summary:", "totals:")):
    """Instructions per callgrind dump, by the dump's name: the last of
    `fields` in the dump. A dump's "summary" is what ran between the zero and
    the dump; its "totals" may also hold costs of the frames open at the
    dump (a dispatcher destroyed after it, for one)."""
    figures = {}
    for path in glob.glob(pattern):
        name = total = None
        with open(path, errors="replace") as dump:
            for line in dump:
                if line.startswith("desc: Trigger: Client Request: "):
                    name = line.split("Client Request: ", 1)[1].strip()
                elif line.startswith(fields):
                    total = int(line.split()[1])
        if name:
            figures[name] = total
    return figures


def main(work):
    ours = dumps(f"{work}/ours.out.*")
    liblo = dumps(f"{work}/liblo.out.*")
    families = [line.split(" ", 1) for line in open(f"{work}/families.txt").read().splitlines()]
    allocations = {}
    for line in open(f"{work}/ours.txt"):
        words = line.split()
        if "allocs" in words:
            allocations[" ".join(words[: words.index("calls")])] = int(words[-1])
    hostile = {}
    for line in open(f"{work}/liblo_hostile.txt"):
        words = line.split()
        hostile[(words[0], words[1])] = words[2:]
    sizes = sorted({int(b) for (_, b) in hostile} | {int(k.split()[2]) for k in ours if k.startswith("ours ")})

    print("Hostile families, one datagram against 1,000 registered addresses: this")
    print("dispatcher's instructions (callgrind) / liblo's lo_pattern_match on the 1,000")
    print("addresses (perf, user space; \"> 60 s\" where it did not end in 60 s).\n")
    worst = 0
    for index, name in families:
        print(f"`{name}`\n")
        print("| bytes | ours | liblo | liblo time |")
        print("|------:|-----:|------:|-----------:|")
        for size in sizes:
            key = f"ours {index} {size}"
            if key not in ours:
                continue
            worst = max(worst, ours[key])
            theirs = hostile.get((index, str(size)), ["-"])
            if theirs[0] == "over":
                cells = "> 60 s", "> 60 s"
            elif theirs[0] == "-":
                cells = "-", "-"
            else:
                cells = f"{int(theirs[0]):,}", f"{theirs[1]} s"
            print(f"| {size:,} | {ours[key]:,} | {cells[0]} | {cells[1]} |")
        print()
    print(f"Largest of ours: {worst:,} instructions.")
    leaks = {k: v for k, v in allocations.items() if v != 0}
    print(f"Allocations during the measured dispatches: {sum(leaks.values())}"
          + (f" ({', '.join(leaks)})" if leaks else ""))
    print()
    print("Everyday patterns: dispatch against the 1,000 addresses beside liblo's")
    print("lo_pattern_match on each of them; one address, the standalone calls.\n")
    print("| pattern | ours, 1,000 | liblo, 1,000 | ratio | ours, one | liblo, one |")
    print("|---------|------------:|-------------:|------:|----------:|-----------:|")
    for key in sorted(k for k in ours if k.startswith("everyday ")):
        pattern = key.split(" ", 1)[1]
        mine, theirs = ours[key], liblo.get(f"liblo everyday {pattern}", 0)
        one, their_one = ours.get(f"one {pattern}", 0), liblo.get(f"liblo one {pattern}", 0)
        ratio = f"{mine / theirs:.3f}" if theirs else "-"
        print(f"| `{pattern}` | {mine:,} | {theirs:,} | {ratio} | {one:,} | {their_one:,} |")


def scaling(work):
    """The everyday patterns against K registered /ch/N/fader: instructions
    per message, ours beside liblo's, and the target of 2,000 + 400 per
    address matched."""
    ours = dumps(f"{work}/scaling.out.*", ("summary:",))
    liblo = dumps(f"{work}/scaling_liblo.out.*", ("summary:",))
    print("Everyday patterns against K registered /ch/N/fader and eight /mixer/faderN:")
    print("instructions per message dispatched (callgrind, 9 messages whose channel digit")
    print("turns), ours from the packet's bytes to the last handler call, liblo's")
    print("lo_pattern_match on each registered address and its server's")
    print("lo_server_dispatch_data; target 2,000 + 400 x matched.\n")
    print("| K | pattern | matched | ours | target | liblo, matching | liblo, dispatch |")
    print("|--:|---------|--------:|-----:|-------:|----------------:|----------------:|")
    for line in open(f"{work}/scaling.txt"):
        name, messages, calls, too_costly, allocations = line.strip().split("|")
        _, k, pattern = name.split(" ", 2)
        messages = int(messages)
        theirs = liblo.get(f"liblo match {k} {pattern}", 0) / messages
        their_dispatch = liblo.get(f"liblo dispatch {k} {pattern}", 0) / messages
        if int(too_costly):
            mine, matched, target = "stopped", "-", "-"
        else:
            per = int(calls) / messages
            mine = f"{ours[name] / messages:,.0f}"
            matched = f"{per:,.1f}"
            target = f"{2000 + 400 * per:,.0f}"
        note = "" if allocations == "0" else f" ({allocations} allocations)"
        print(f"| {int(k):,} | `{pattern}` | {matched} | {mine}{note} | {target} | {theirs:,.0f} | {their_dispatch:,.0f} |")


if __name__ == "__main__":
    main(sys.argv[1])
    print()
    scaling(sys.argv[1])
