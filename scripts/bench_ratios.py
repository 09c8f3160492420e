#!/usr/bin/env python3
"""Ratio tables from a Google Benchmark JSON file.

Benchmarks are named Family/Method[/args...]. Methods whose name starts with "Zelkon" are
Zelkon's; every other method is a peer. For each family and argument list this prints each
Zelkon method's time, the fastest peer's, and the ratio of the two (below 1: Zelkon is
faster), followed by the ratio to every peer.

    scripts/bench_ratios.py bench.json [family ...]
"""
import json
import sys
from collections import OrderedDict

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(path):
    with open(path) as f:
        data = json.load(f)
    rows = OrderedDict()  # family -> args -> method -> ns
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        parts = b["name"].split("/")
        if len(parts) < 2:
            continue
        family, method, args = parts[0], parts[1], "/".join(parts[2:])
        ns = b["real_time"] * UNIT_NS.get(b.get("time_unit", "ns"), 1.0)
        rows.setdefault(family, OrderedDict()).setdefault(args, OrderedDict())[method] = ns
    return rows


def fmt_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return "%.3g %s" % (ns / scale, unit)
    return "%.3g ns" % ns


def print_family(family, by_args):
    peers = sorted({m for methods in by_args.values() for m in methods if not m.startswith("Zelkon")})
    ours = sorted({m for methods in by_args.values() for m in methods if m.startswith("Zelkon")})
    if not ours or not peers:
        return
    print("\n### %s\n" % family)
    head = ["args", "Zelkon method", "time", "fastest peer", "its time", "ratio"] + ["vs " + p for p in peers]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for args, methods in by_args.items():
        present = [p for p in peers if p in methods]
        if not present:
            continue
        fastest = min(present, key=lambda p: methods[p])
        for m in ours:
            if m not in methods:
                continue
            t = methods[m]
            cells = [args or "-", m, fmt_time(t), fastest, fmt_time(methods[fastest]),
                     "**%.2f**" % (t / methods[fastest])]
            cells += ["%.2f" % (t / methods[p]) if p in methods else "-" for p in peers]
            print("| " + " | ".join(cells) + " |")


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    rows = load(argv[1])
    wanted = set(argv[2:])
    print("## Time ratios, Zelkon / peer (same data, same run; below 1: Zelkon is faster)")
    for family, by_args in rows.items():
        if not wanted or family in wanted:
            print_family(family, by_args)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
