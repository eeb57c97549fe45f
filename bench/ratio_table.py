#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Turns the JSON output of stavelin_bench into the markdown table of ratios.

Every figure is the ratio of two benchmarks of the same run, compared on CPU time per iteration
(the median of the repetitions where there are several), so that time lost to other processes on
a shared machine counts for neither side. A second table lists the memory counters of every
benchmark.

Usage: ratio_table.py RESULTS.json [MORE.json ...]   (the runs of one suite, merged)
"""

import json
import re
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

COVERAGE = [
    ("random_walk_2d", 50.0),
    ("uniform_2d", 50.0),
    ("random_walk_3d", 50.0),
    ("uniform_3d", 50.0),
    ("random_walk_8d", 8.0),
    ("random_walk_16d", 8.0),
    ("uniform_8d", 8.0),
    ("uniform_16d", 1.0),
]
# Workloads with many tiers: never slower than the scan; no kd-tree peer.
MANY_TIERS = [f"uniform_{d}d_{tiers}_tiers" for tiers in (65, 128, 300) for d in (8, 16)]

# A target that a "faster" figure meets only above 1: the subject must beat its reference.
STRICTLY_FASTER = "strictly faster"

# (figure, subject, reference, how, target). "slower" figures are subject / reference and must
# stay at or below the target; "faster" figures are reference / subject and must reach it.
SPEED_FIGURES = [
    ("a. sv_tick_distance_raw vs the formula inlined",
     "distances/tick/sv_tick_distance_raw", "distances/tick/inline_formula", "slower", 1.4),
    ("a. sv_tick_distance vs sv_tick_distance_raw",
     "distances/tick/sv_tick_distance", "distances/tick/sv_tick_distance_raw", "slower", 1.5),
    ("b. sv_ladder_distance_owned vs 16 x sv_tick_distance (16 tiers)",
     "distances/ladder16/sv_ladder_distance_owned", "distances/ladder16/sv_tick_distance_x16",
     "faster", 3.0),
    ("b. sv_ladder_pair vs euclidean + 16 x sv_tick_distance (16 tiers)",
     "distances/pair16/sv_ladder_pair", "distances/pair16/euclidean_and_tick_x16", "faster", 3.0),
]
SPEED_FIGURES += [
    (f"c. coverage observe, {name}: library vs plain scan",
     f"coverage/{name}/library", f"coverage/{name}/scan", "faster", target)
    for name, target in COVERAGE + [(name, 1.0) for name in MANY_TIERS]
]
SPEED_FIGURES += [
    (f"c. coverage observe, {name}: library vs nanoflann kd-tree (peer)",
     f"coverage/{name}/library", f"coverage/{name}/kdtree", "faster", STRICTLY_FASTER)
    for name, _ in COVERAGE
]
SPEED_FIGURES += [
    (f"d. event log append, {tiers} tiers: library vs one allocation per record",
     f"event_log/append/library/tiers:{tiers}",
     f"event_log/append/one_allocation_per_record/tiers:{tiers}", "faster", 1.5)
    for tiers in (4, 16)
]
SPEED_FIGURES += [
    (f"e. sv_weighted_consensus vs the plain loop, {rows} x {cols}",
     f"consensus/sv_weighted_consensus/rows:{rows}/cols:{cols}",
     f"consensus/reference_loop/rows:{rows}/cols:{cols}", "faster", 2.0)
    for rows, cols in ((64, 100000), (10000, 16))
]
SPEED_FIGURES += [
    (f"e. sv_weighted_consensus vs the plain loop kept scalar, {rows} x {cols}",
     f"consensus/sv_weighted_consensus/rows:{rows}/cols:{cols}",
     f"consensus/reference_loop_scalar/rows:{rows}/cols:{cols}", "faster", None)
    for rows, cols in ((64, 100000), (10000, 16))
]
SPEED_FIGURES += [
    (f"f. {what} {op} vs memcpy of the same bytes",
     f"snapshot/{name}/{op}", f"snapshot/{name}/memcpy", "slower", target)
    for name, what in (("meter_1e6x8d", "coverage meter (10^6 states, 8-d, 8 tiers)"),
                       ("log_1e6x8", "event log (10^6 events, 8 tiers)"))
    for op, target in (("snapshot", 2.0), ("restore", 3.0))
]

# Batch calls on the stateful handles, each against the loop of single calls it replaces.
SPEED_FIGURES += [
    (f"f. sv_event_log_append_batch vs single appends, {tiers} tiers, {events} events",
     f"event_log/batch/append_batch/tiers:{tiers}/events:{events}",
     f"event_log/batch/single_appends/tiers:{tiers}/events:{events}", "faster", 2.0)
    for tiers in (4, 16) for events in (4096, 65536)
]
SPEED_FIGURES += [
    (f"f. sv_event_log_records vs per-record reads, {tiers} tiers, {events} events",
     f"event_log/batch/records/tiers:{tiers}/events:{events}",
     f"event_log/batch/single_records/tiers:{tiers}/events:{events}", "faster", 5.0)
    for tiers in (4, 16) for events in (4096, 65536)
]
SPEED_FIGURES += [
    (f"f. {call} vs copying the same bytes (memory floor), {tiers} tiers, {events} events",
     f"event_log/batch/{subject}/tiers:{tiers}/events:{events}",
     f"event_log/batch/{floor}/tiers:{tiers}/events:{events}", "slower", None)
    for call, subject, floor in (
        ("sv_event_log_append_batch", "append_batch", "append_copy_floor"),
        ("sv_event_log_records", "records", "records_copy_floor"))
    for tiers in (4, 16) for events in (4096, 65536)
]
SPEED_FIGURES += [
    ("f. sv_promotion_counter_step_batch vs single steps, 8 tiers",
     "promotion/batch/step_batch", "promotion/batch/single_steps", "faster", None),
]
# Never slower on any workload; at least 2x on the seasonal series, whose states are mostly
# covered already.
SPEED_FIGURES += [
    (f"f. sv_coverage_meter_observe_batch vs single observations, {name}",
     f"coverage/batch/{name}/observe_batch", f"coverage/batch/{name}/single_observations",
     "faster", 2.0 if name.startswith("seasonal") else 1.0)
    for name in ("random_walk_2d", "uniform_2d", "random_walk_3d", "uniform_3d", "random_walk_8d",
                 "random_walk_16d", "uniform_16d", "seasonal_3d", "seasonal_8d")
]

SPEED_FIGURES += [
    ("a. sv_tick_distance vs sv_tick_distance_raw, mixed 8-tier workload",
     "distances/tick_mixed/sv_tick_distance", "distances/tick_mixed/sv_tick_distance_raw",
     "slower", 1.5),
    ("f. sv_tick_distance_batch vs sv_tick_distance per distance",
     "distances/tick_batch/sv_tick_distance_batch", "distances/tick_batch/sv_tick_distance",
     "faster", None),
]
SPEED_FIGURES += [
    (f"f. sv_ladder_distance_batch vs the scalar floor loop, {tiers} tiers",
     f"distances/ladder_batch/sv_ladder_distance_batch/tiers:{tiers}",
     f"distances/ladder_batch/scalar_floor/tiers:{tiers}", "faster", 1.0)
    for tiers in (8, 16)
]
SPEED_FIGURES += [
    (f"f. sv_ladder_distance_batch vs sv_ladder_distance_owned per distance, {tiers} tiers",
     f"distances/ladder_batch/sv_ladder_distance_batch/tiers:{tiers}",
     f"distances/ladder_batch/sv_ladder_distance_owned/tiers:{tiers}", "faster", target)
    for tiers, target in ((8, 4.0), (16, 3.0))
]
SPEED_FIGURES += [
    (f"f. {batch} vs sv_ladder_pair per {unit}, Euclidean d = {d}, 16 tiers",
     f"distances/{group}/{batch}/d:{d}/tiers:16", f"distances/{group}/sv_ladder_pair/d:{d}/tiers:16",
     "faster", target)
    for group, batch, unit in (("pair_batch", "sv_ladder_pair_batch", "pair"),
                               ("steps", "sv_ladder_steps", "step"))
    for d, target in ((3, 4.0), (16, 3.0))
]

# The batch tick grid (batch_ticks_bench.cpp): every call against the plain scalar loop over the
# same arrays (weights precomputed, nothing checked); the library's side includes its checks.
GRID = "distances/grid"
SPEED_FIGURES += [
    (f"g. sv_ladder_distance_batch vs the plain loop, {tiers} tiers, n = {n}",
     f"{GRID}/sv_ladder_distance_batch/tiers:{tiers}/n:{n}",
     f"{GRID}/plain_loop/tiers:{tiers}/n:{n}", "faster", 2.0 if tiers >= 8 else 1.0)
    for tiers in (1, 2, 4, 8, 16) for n in (1000, 100000, 10000000)
]
SPEED_FIGURES += [
    (f"g. sv_ladder_distance_batch (1 tier) vs sv_tick_distance_batch, n = {n}",
     f"{GRID}/sv_ladder_distance_batch/tiers:1/n:{n}",
     f"{GRID}/sv_tick_distance_batch/tiers:1/n:{n}", "slower", 1.1)
    for n in (1000, 100000, 10000000)
]
SPEED_FIGURES += [
    (f"g. one sv_ladder_distance_batch of 10^7 vs chunks of 8192, {tiers} tiers",
     f"{GRID}/sv_ladder_distance_batch/tiers:{tiers}/n:10000000",
     f"{GRID}/sv_ladder_distance_batch_chunks_8192/tiers:{tiers}/n:10000000", "slower", 1.1)
    for tiers in (1, 2, 4, 8, 16)
]
SPEED_FIGURES += [
    (f"g. {batch} vs the plain loop, d = {d}, {rows} rows, 16 tiers",
     f"distances/{group}/{batch}/d:{d}/rows:{rows}", f"distances/{group}/plain_loop/d:{d}/rows:{rows}",
     "faster", 1.0)
    for group, batch in (("pair_grid", "sv_ladder_pair_batch"), ("steps_grid", "sv_ladder_steps"))
    for d in (3, 16, 64) for rows in (4096, 100000)
]

MEMORY_FIGURES = [
    (f"d. event log peak heap per event, {tiers} tiers, vs 16 x tiers + 8 bytes",
     f"event_log/append/library/tiers:{tiers}", 1.08)
    for tiers in (4, 16)
]

# (figure, subject, reference, target): heap peaks of two benchmarks, subject / reference. The
# coverage meter with its index against the scan meter holding the same states: at most 2x with
# three tiers, at most 3x with many.
PEAK_FIGURES = [
    (f"c. coverage peak heap, {name}: library vs plain scan",
     f"coverage/{name}/library", f"coverage/{name}/scan", 2.0)
    for name, _ in COVERAGE
] + [
    (f"c. coverage peak heap, {name}: library vs plain scan",
     f"coverage/{name}/library", f"coverage/{name}/scan", 3.0)
    for name in MANY_TIERS
]


def base_name(name):
    """The benchmark's name without the suffixes Google Benchmark adds."""
    name = re.sub(r"/iterations:\d+", "", name)
    name = re.sub(r"/repeats:\d+", "", name)
    return re.sub(r"_(mean|median|stddev|cv)$", "", name)


def load(path):
    """Maps each benchmark's base name to its entry: the median aggregate when there is one,
    otherwise its single run."""
    with open(path, encoding="utf-8") as handle:
        data = json.load(handle)
    single, median = {}, {}
    for entry in data["benchmarks"]:
        if entry.get("error_occurred"):
            single[base_name(entry["name"])] = entry
            continue
        if entry.get("run_type") == "aggregate":
            if entry.get("aggregate_name") == "median":
                median[base_name(entry["run_name"])] = entry
        else:
            single.setdefault(base_name(entry.get("run_name", entry["name"])), entry)
    single.update(median)
    return data.get("context", {}), single


def cpu_ns(entry):
    """CPU time of one item: one iteration, or one of the items_per_iteration a batch holds."""
    per_iteration = entry["cpu_time"] * UNIT_NS[entry.get("time_unit", "ns")]
    return per_iteration / entry.get("items_per_iteration", 1.0)


def fmt_time(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} us"
    return f"{ns:.1f} ns"


def fmt_bytes(value):
    for unit, size in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if value >= size:
            return f"{value / size:.1f} {unit}"
    return f"{value:.0f} B"


def verdict(ratio, how, target):
    if target is None:
        return "(for reference)"
    if target == STRICTLY_FASTER:
        return "met" if ratio > 1.0 else "MISSED"
    met = ratio <= target if how == "slower" else ratio >= target
    return "met" if met else "MISSED"


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    context, runs = load(argv[1])
    for path in argv[2:]:
        runs.update(load(path)[1])
    lines = [
        f"Run: {context.get('date', '?')}, {context.get('num_cpus', '?')} CPUs at "
        f"{context.get('mhz_per_cpu', '?')} MHz, load average "
        f"{', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}.",
        "",
        "| figure | subject | reference | ratio | target | |",
        "|---|---:|---:|---:|---:|---|",
    ]
    for label, subject, reference, how, target in SPEED_FIGURES:
        s, r = runs.get(subject), runs.get(reference)
        if s is None or r is None:
            lines.append(f"| {label} | | | not run | | |")
            continue
        if s.get("error_occurred") or r.get("error_occurred"):
            message = (s if s.get("error_occurred") else r).get("error_message", "error")
            lines.append(f"| {label} | | | error: {message} | | |")
            continue
        s_ns, r_ns = cpu_ns(s), cpu_ns(r)
        ratio = s_ns / r_ns if how == "slower" else r_ns / s_ns
        speedup = r_ns / s_ns
        shown = f"{speedup:.2f}x faster" if speedup >= 1.0 else f"{1.0 / speedup:.2f}x slower"
        goal = "" if target is None else "faster" if target == STRICTLY_FASTER else (
            f"at most {target:g}x slower" if how == "slower"
            else ("never slower" if target == 1.0 else f"at least {target:g}x faster"))
        lines.append(f"| {label} | {fmt_time(s_ns)} | {fmt_time(r_ns)} | {shown} | "
                     f"{goal} | {verdict(ratio, how, target)} |")
    for label, subject, target in MEMORY_FIGURES:
        s = runs.get(subject)
        if s is None or "memory_ratio" not in s:
            lines.append(f"| {label} | | | not run | | |")
            continue
        ratio = s["memory_ratio"]
        lines.append(f"| {label} | {s['peak_bytes_per_event']:.1f} B | "
                     f"{s['needed_bytes_per_event']:.0f} B | {ratio:.3f}x | at most {target:g}x | "
                     f"{'met' if ratio <= target else 'MISSED'} |")
    for label, subject, reference, target in PEAK_FIGURES:
        s, r = runs.get(subject), runs.get(reference)
        if s is None or r is None or "peak_bytes" not in s or "peak_bytes" not in r:
            lines.append(f"| {label} | | | not run | | |")
            continue
        ratio = s["peak_bytes"] / r["peak_bytes"]
        lines.append(f"| {label} | {fmt_bytes(s['peak_bytes'])} | {fmt_bytes(r['peak_bytes'])} | "
                     f"{ratio:.2f}x | at most {target:g}x | {'met' if ratio <= target else 'MISSED'} |")
    lines += [
        "",
        "Times are CPU time per item: one call (tick), one distance or state pair over 16 tiers "
        "(ladder), one distance or pair of a batch over its tiers (batch), one observation (coverage), one append (event log), one whole matrix "
        "(consensus).",
        "",
        "| benchmark | CPU time | peak heap | allocations per op |",
        "|---|---:|---:|---:|",
    ]
    for name, entry in sorted(runs.items()):
        if entry.get("error_occurred"):
            continue
        lines.append(f"| {name} | {fmt_time(cpu_ns(entry))} | "
                     f"{fmt_bytes(entry.get('peak_bytes', 0))} | "
                     f"{entry.get('allocs_per_op', 0):.3g} |")
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
