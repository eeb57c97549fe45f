#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Turns the JSON output of the coverage peer benchmarks into the markdown tables of
bench/README.md:

- the grid (coverage_peers/<cell>_<length>/...) and, in a table of its own, the earlier subset
  (coverage_peers/<cell>/...): per cell the median CPU time of each contender over the
  repetitions, the fastest peer and the library's ratio to it (above 1: the library is faster).
  A peer stopped at its cap shows ">" before its time (its true time is longer); where the
  fastest peer is capped the ratio is a lower bound (">=");
- the summary: cells where the library's batch calls (and single calls) are at least as fast as
  the fastest peer, and the median ratio, per stream length and over all;
- the heap peaks (library batch and single, less the output flags the benchmark allocates for
  them, against the plain scan's; the scan's states alone);
- the log-log slopes of time per observation against representatives (coverage_growth/...);
- one call over 10^6 states against calls of 10^4 and single calls (coverage_batch_size/...).

Usage: coverage_peers_table.py RESULTS.json [MORE.json ...] [--earlier EARLIER.json]
       [--section peers|legacy|summary|memory|slopes|batch]...

The files are merged (e.g. the grid's lengths run on separate cores). With --earlier (a run of
the same benchmark binary against an earlier build of the library), the grid and subset tables
get a last column with the earlier library's batch time over this one's. --section prints only
the sections named (default: all).
"""

import argparse
import json
import math
import re
import statistics
from collections import defaultdict

PEERS = ("scan", "kdtree", "faiss")
CONTENDERS = ("library_batch", "library_single") + PEERS
UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
KINDS = ("uniform", "clustered", "walk", "seasonal")
CELL = re.compile(r"^(?P<kind>[a-z]+)_(?P<d>\d+)d_(?P<t>\d+)t_(?P<pm>\d+)pm(_(?P<n>1e\d))?$")
# Blocks of the growth benchmarks before this one are left out of the slope: with few
# representatives the fixed cost per observation dominates.
FIRST_GROWTH_BLOCK = 2


def load(paths):
    runs = []
    for path in paths:
        with open(path) as handle:
            runs += json.load(handle)["benchmarks"]
    return [r for r in runs if r.get("run_type") == "iteration"]


def ms(run):
    return run["cpu_time"] * UNIT_MS[run["time_unit"]]


class Cell:
    def __init__(self):
        self.times = defaultdict(list)
        self.capped = defaultdict(bool)
        self.peak = defaultdict(list)
        self.errors = {}
        self.share = float("nan")
        self.states_bytes = float("nan")


def collect(runs):
    cells = defaultdict(Cell)
    for run in runs:
        parts = run["run_name"].split("/")
        if parts[0] != "coverage_peers":
            continue
        cell = cells[parts[1]]
        contender = parts[2]
        if "error_occurred" in run:
            cell.errors[contender] = run.get("error_message", "error")
            continue
        cell.times[contender].append(ms(run))
        cell.capped[contender] |= run.get("capped", 0) > 0
        cell.peak[contender].append(run.get("peak_bytes", float("nan")))
        cell.share = run.get("finest_share", cell.share)
        cell.states_bytes = run.get("states_bytes", cell.states_bytes)
    return cells


def order(name):
    m = CELL.match(name)
    if not m:
        return (9, name)
    return (int(m["n"][2:]) if m["n"] else 0, KINDS.index(m["kind"]), int(m["d"]), int(m["t"]),
            -int(m["pm"]))


def fmt_ms(value, capped=False):
    if value != value:
        return ""
    text = f"{value:.1f}" if value < 1e4 else f"{value:.0f}"
    return (">" if capped else "") + text


def median(values):
    return statistics.median(values) if values else float("nan")


def fastest_peer(cell):
    """The fastest peer, its time, and whether that time is only a lower bound (it was capped)."""
    peers = {p: median(cell.times[p]) for p in PEERS if cell.times.get(p)}
    if not peers:
        return None, float("nan"), False
    best = min(peers, key=peers.get)
    return best, peers[best], cell.capped[best]


def peers_table(cells, legacy, earlier):
    names = sorted((n for n in cells if bool(CELL.match(n) and not CELL.match(n)["n"]) == legacy
                    and CELL.match(n)), key=order)
    head = ("| workload | states | finest share | library, batch (ms) | library, single (ms) "
            "| scan (ms) | kd-tree (ms) | faiss (ms) | fastest peer | batch vs it | single vs it |")
    rule = "|---|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|"
    if earlier:
        head += " earlier batch / this batch |"
        rule += "---:|"
    lines = [head, rule]
    for name in names:
        cell = cells[name]
        if "library_batch" not in cell.times:
            continue
        m = CELL.match(name)
        workload = name if legacy else name.rsplit("_", 1)[0]
        states = "" if legacy else m["n"].replace("1e", "10^")
        best, best_ms, bound = fastest_peer(cell)
        batch = best_ms / median(cell.times["library_batch"])
        single = best_ms / median(cell.times["library_single"])
        mark = ">=" if bound else ""
        shown = [fmt_ms(median(cell.times[c]), cell.capped[c]) if cell.times.get(c) else
                 ("error" if c in cell.errors else "") for c in CONTENDERS]
        row = (f"| {workload} | {states} | {cell.share:.4f} | " + " | ".join(shown) +
               f" | {best or ''} | {mark}{batch:.2f}x | {mark}{single:.2f}x |")
        if earlier:
            before = earlier.get(name)
            row += f" {median(before.times['library_batch']) / median(cell.times['library_batch']):.2f}x |" \
                if before and before.times.get("library_batch") else " |"
        lines.append(row)
    return "\n".join(lines)


def summary(cells):
    groups = defaultdict(lambda: ([], []))
    for name, cell in cells.items():
        m = CELL.match(name)
        if not m or "library_batch" not in cell.times or "library_single" not in cell.times:
            continue
        best, best_ms, _ = fastest_peer(cell)
        if best is None:
            continue
        key = m["n"].replace("1e", "10^") if m["n"] else "earlier subset"
        extra = ("grid, all lengths", f"grid, {m['kind']}", f"grid, {m['d']}-d",
                 f"grid, {m['t']} tiers", f"grid, finest {int(m['pm']) / 10:g}%",
                 f"grid, fastest peer {best}")
        for group in (key,) + extra if m["n"] else (key,):
            groups[group][0].append(best_ms / median(cell.times["library_batch"]))
            groups[group][1].append(best_ms / median(cell.times["library_single"]))
    lines = ["| cells | count | batch at least as fast as the fastest peer | median batch ratio "
             "| single at least as fast | median single ratio |",
             "|---|---:|---:|---:|---:|---:|"]
    def group_order(key):
        if not key.startswith("grid"):
            return (0, key)
        label = key[len("grid, "):]
        kind = next((i for i, k in enumerate(KINDS) if label == k), None)
        if label == "all lengths":
            return (1, 0, 0)
        if kind is not None:
            return (1, 1, kind)
        number = re.match(r"(?:finest )?(\d+(?:\.\d+)?)", label)
        section = 2 if label.endswith("-d") else 3 if label.endswith("tiers") else (
            4 if label.startswith("finest") else 5)
        return (1, section, float(number.group(1)) if number else label)

    for key in sorted(groups, key=group_order):
        batch, single = groups[key]
        lines.append(f"| {key} | {len(batch)} | {sum(r >= 1.0 for r in batch)} | "
                     f"{statistics.median(batch):.2f}x | {sum(r >= 1.0 for r in single)} | "
                     f"{statistics.median(single):.2f}x |")
    lines.append("\nRatios are the fastest peer's CPU time over the library's (above 1: the library "
                 "is faster); where that peer was capped the ratio is a lower bound.")
    return "\n".join(lines)


def fmt_bytes(value):
    if value != value:
        return ""
    for unit, size in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if value >= size:
            return f"{value / size:.1f} {unit}"
    return f"{value:.0f} B"


def memory_table(cells):
    lines = ["| workload | states | scan's states | scan peak | library batch peak | "
             "library single peak | batch / scan | single / scan |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    met = total = 0
    bucket = []
    for name in sorted(cells, key=order):
        cell = cells[name]
        m = CELL.match(name)
        if not m or not m["n"] or not cell.peak.get("scan") or cell.capped["scan"]:
            continue
        if not cell.peak.get("library_batch") or not cell.peak.get("library_single"):
            continue
        # The output flags are the caller's array (one byte per row and tier, 4096 rows per
        # batch call, plus one), allocated by the benchmark inside the window: not the meter's.
        tiers, length = int(m["t"]), 10 ** int(m["n"][2:])
        scan = max(cell.peak["scan"])
        batch = max(cell.peak["library_batch"]) - (min(4096, length) * tiers + 1)
        single = max(cell.peak["library_single"]) - (tiers + 1)
        ratio_b, ratio_s = batch / scan, single / scan
        total += 1
        met += max(ratio_b, ratio_s) <= 2.0
        bucket.append(((ratio_b, ratio_s), name))
        lines.append(f"| {name.rsplit('_', 1)[0]} | {m['n'].replace('1e', '10^')} | "
                     f"{fmt_bytes(cell.states_bytes)} | {fmt_bytes(scan)} | {fmt_bytes(batch)} | "
                     f"{fmt_bytes(single)} | {ratio_b:.2f}x | {ratio_s:.2f}x |")
    lines.append(f"\nLibrary peak (batch and single) at most 2x the plain scan's in {met} of {total} "
                 "cells where the scan ran to the end. By the scan's stored states:\n")
    lines.append("| scan's states | cells | batch at most 2x | single at most 2x | worst batch | "
                 "worst single |")
    lines.append("|---|---:|---:|---:|---:|---:|")
    for label, low, high in (("under 64 KiB", 0, 1 << 16), ("64 KiB to 1 MiB", 1 << 16, 1 << 20),
                             ("1 MiB and more", 1 << 20, float("inf"))):
        chosen = [ratios for ratios, n in bucket if low <= cells[n].states_bytes < high]
        if not chosen:
            continue
        worst_b = max(chosen, key=lambda r: r[0])[0]
        worst_s = max(chosen, key=lambda r: r[1])[1]
        lines.append(f"| {label} | {len(chosen)} | {sum(b <= 2.0 for b, _ in chosen)} | "
                     f"{sum(s <= 2.0 for _, s in chosen)} | {worst_b:.2f}x | {worst_s:.2f}x |")
    return "\n".join(lines)


def slope(xs, ys):
    """Least-squares slope of log(ys) against log(xs)."""
    lx = [math.log(x) for x in xs]
    ly = [math.log(y) for y in ys]
    mx, my = statistics.fmean(lx), statistics.fmean(ly)
    den = sum((x - mx) ** 2 for x in lx)
    return sum((x - mx) * (y - my) for x, y in zip(lx, ly)) / den if den > 0 else float("nan")


def slopes_table(runs):
    found = defaultdict(dict)
    block_rows = 0
    for run in runs:
        parts = run["run_name"].split("/")
        if parts[0] != "coverage_growth" or "error_occurred" in run:
            continue
        blocks = sorted(int(k[len("block_ns_"):]) for k in run if k.startswith("block_ns_"))
        points = [(run[f"block_reps_{i:02d}"], run[f"block_ns_{i:02d}"])
                  for i in blocks if i >= FIRST_GROWTH_BLOCK]
        points = [(r, t) for r, t in points if r > 0 and t > 0]
        if len(points) >= 2:
            found[parts[1]].setdefault(parts[2], []).append(points)
            block_rows = int(run.get("block_rows", 0))
    lines = ["| workload | representatives | library batch: ns per observation, slope | "
             "library single: ns, slope | scan: ns, slope | library no steeper than the scan |",
             "|---|---:|---:|---:|---:|---|"]
    for name in sorted(found, key=lambda n: (KINDS.index(n.split("_")[0]), n)):
        entry = found[name]
        cells = []
        slopes = {}
        for contender in ("library_batch", "library_single", "scan"):
            repetitions = entry.get(contender)
            # Per block the median over the repetitions (the greedy order makes the
            # representatives the same in each).
            points = [(reps[0][0], statistics.median(t for _, t in reps))
                      for reps in zip(*repetitions)] if repetitions else None
            entry[contender] = points
            if not points:
                cells.append("")
                continue
            s = slope([r for r, _ in points], [t for _, t in points])
            slopes[contender] = s
            cells.append(f"{points[0][1]:.0f} to {points[-1][1]:.0f}, {s:.2f}")
        reps = entry.get("scan") or entry.get("library_batch")
        verdict = ""
        if "scan" in slopes:
            worst = max(slopes.get("library_batch", -9), slopes.get("library_single", -9))
            verdict = "yes" if worst <= slopes["scan"] else "no"
        lines.append(f"| {name} | {reps[0][0]:.0f} to {reps[-1][0]:.0f} | " + " | ".join(cells) +
                     f" | {verdict} |")
    lines.append(f"\nBlocks of {block_rows} observations from block {FIRST_GROWTH_BLOCK} on (the median "
                 "over the repetitions per block); slope: least squares of log(CPU time per "
                 "observation of the block) against log(representatives after it).")
    return "\n".join(lines)


def batch_table(runs):
    sizes = defaultdict(list)
    shares = {}
    for run in runs:
        parts = run["run_name"].split("/")
        if parts[0] != "coverage_batch_size" or "error_occurred" in run:
            continue
        sizes[(parts[1], parts[2])].append(ms(run))
        shares[parts[1]] = run.get("finest_share", float("nan"))
    lines = ["| stream | finest share | calls of 10^4 (ms) | one call (ms) | single calls (ms) "
             "| one call / calls of 10^4 | one call / single calls |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    for stream in sorted({s for s, _ in sizes}):
        small = median(sizes[(stream, "calls_of_10000")])
        large = median(sizes[(stream, "calls_of_1000000")])
        single = median(sizes[(stream, "single")])
        lines.append(f"| {stream} | {shares[stream]:.4f} | {small:.0f} | {large:.0f} | "
                     f"{single:.0f} | {large / small:.2f}x | {large / single:.2f}x |")
    lines.append("\nTarget: one call within 1.1x of calls of 10^4 (and of single calls).")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("results", nargs="+")
    parser.add_argument("--earlier", action="append", default=[])
    parser.add_argument("--section", action="append",
                        choices=("peers", "legacy", "summary", "memory", "slopes", "batch"))
    args = parser.parse_args()
    runs = load(args.results)
    cells = collect(runs)
    earlier = collect(load(args.earlier)) if args.earlier else {}
    sections = args.section or ["peers", "legacy", "summary", "memory", "slopes", "batch"]
    out = []
    if "peers" in sections and any(CELL.match(n) and CELL.match(n)["n"] for n in cells):
        out.append(peers_table(cells, False, earlier))
    if "legacy" in sections and any(CELL.match(n) and not CELL.match(n)["n"] for n in cells):
        out.append(peers_table(cells, True, earlier))
    if "summary" in sections and cells:
        out.append(summary(cells))
    if "memory" in sections and cells:
        out.append(memory_table(cells))
    if "slopes" in sections and any(r["run_name"].startswith("coverage_growth/") for r in runs):
        out.append(slopes_table(runs))
    if "batch" in sections and any(r["run_name"].startswith("coverage_batch_size/") for r in runs):
        out.append(batch_table(runs))
    print("\n\n".join(out))


if __name__ == "__main__":
    main()
