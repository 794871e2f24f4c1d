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


def tobytes(timings_json, instructions_txt, *dumps):
    with open(timings_json, encoding="utf-8") as source:
        timings = {
            b["run_name"]: b["real_time"]
            for b in json.load(source)["benchmarks"]
            if b.get("aggregate_name") == "median"
        }
    allocations = {}
    repetitions = 1
    with open(instructions_txt, encoding="utf-8") as source:
        for line in source:
            words = line.split()
            if words[0] == "repetitions":
                repetitions = int(words[1])
            else:
                allocations[words[0]] = (float(words[2]), int(words[4]))
    instructions = {name: total / repetitions for name, total in callgrind_dumps(dumps).items()}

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


if __name__ == "__main__":
    commands = {"tobytes": tobytes}
    commands[sys.argv[1]](*sys.argv[2:])
