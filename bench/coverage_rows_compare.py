#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Compares the coverage rows of bench/README.md's "Latest results" (the c. rows of
coverage_bench.cpp and the f. sv_coverage_meter_observe_batch rows of batch_handles_bench.cpp)
with a new run: per row the old and new subject (the library), the new over the old, the old and
new ratio against the row's reference, and whether the library is within 10% of the old figure
(new subject time, or heap peak, at most 1.1x the old).

Usage: coverage_rows_compare.py NEW.json [--old OLD.json] [--readme bench/README.md]

NEW.json (and OLD.json) come from
    stavelin_bench --benchmark_filter='^coverage/' --benchmark_out=NEW.json --benchmark_out_format=json
With --old (a run of the same binary against the earlier library on the same machine) the old
figures come from that run; otherwise from the first row of each figure in the README, which was
measured on another machine, so only the ratios compare there.
"""

import argparse
import importlib.util
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
loader_of = importlib.util.spec_from_file_location("ratio_table", os.path.join(HERE, "ratio_table.py"))
ratio_table = importlib.util.module_from_spec(loader_of)
loader_of.loader.exec_module(ratio_table)

UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9, "B": 1.0, "KiB": 1024.0, "MiB": 1048576.0}


def label_key(label):
    """The README writes the batch rows without "vs single observations"."""
    return label.replace(" vs single observations,", ",")


def wanted(label):
    return label.startswith("c. coverage") or label.startswith("f. sv_coverage_meter_observe_batch")


def parse_amount(text):
    number, unit = text.strip().split()
    return float(number) * UNITS[unit]


def from_readme(path):
    rows = {}
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) < 4 or not wanted(cells[0]) or cells[0] in rows:
                continue
            try:
                rows[cells[0]] = (parse_amount(cells[1]), parse_amount(cells[2]))
            except (ValueError, KeyError):
                continue
    return rows


def load_runs(path):
    """Each benchmark's base name to its entry (the median aggregate where there is one); as
    ratio_table.load, but also for the trimmed entries of bench/baselines, which keep only
    run_name."""
    with open(path, encoding="utf-8") as handle:
        entries = json.load(handle)["benchmarks"]
    single, median = {}, {}
    for entry in entries:
        name = ratio_table.base_name(entry.get("run_name") or entry.get("name", ""))
        if entry.get("run_type") == "aggregate":
            if entry.get("aggregate_name") == "median":
                median[name] = entry
        else:
            single.setdefault(name, entry)
    single.update(median)
    return single


def from_run(path):
    runs = load_runs(path)
    rows = {}
    for label, subject, reference, _how, _target in ratio_table.SPEED_FIGURES:
        s, r = runs.get(subject), runs.get(reference)
        if wanted(label) and s and r and not s.get("error_occurred") and not r.get(
                "error_occurred"):
            rows[label_key(label)] = (ratio_table.cpu_ns(s), ratio_table.cpu_ns(r))
    for label, subject, reference, _target in ratio_table.PEAK_FIGURES:
        s, r = runs.get(subject), runs.get(reference)
        if wanted(label) and s and r and "peak_bytes" in s and "peak_bytes" in r:
            rows[label_key(label)] = (s["peak_bytes"], r["peak_bytes"])
    return rows


def fmt(label, value):
    return ratio_table.fmt_bytes(value) if "peak heap" in label else ratio_table.fmt_time(value)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("new")
    parser.add_argument("--old")
    parser.add_argument("--readme", default=os.path.join(HERE, "README.md"))
    args = parser.parse_args()
    old = from_run(args.old) if args.old else from_readme(args.readme)
    new = from_run(args.new)
    print("| figure | old subject | new subject | new / old | old ratio | new ratio | "
          "new ratio / old | within 10% |")
    print("|---|---:|---:|---:|---:|---:|---:|---|")
    within = total = 0
    for label, (o_subject, o_reference) in old.items():
        if label not in new:
            print(f"| {label} | {fmt(label, o_subject)} | not run | | | | | |")
            continue
        n_subject, n_reference = new[label]
        peak = "peak heap" in label
        # Heap rows: subject / reference; time rows: reference / subject (above 1: faster).
        o_ratio = o_subject / o_reference if peak else o_reference / o_subject
        n_ratio = n_subject / n_reference if peak else n_reference / n_subject
        ok = n_subject <= 1.1 * o_subject
        total += 1
        within += ok
        print(f"| {label} | {fmt(label, o_subject)} | {fmt(label, n_subject)} | "
              f"{n_subject / o_subject:.2f}x | {o_ratio:.2f}x | {n_ratio:.2f}x | "
              f"{n_ratio / o_ratio:.2f}x | {'yes' if ok else 'NO'} |")
    print(f"\nThe library within 10% of the old figure in {within} of {total} rows "
          "(time rows: ratio = reference / library, above 1 faster; heap rows: library / "
          "reference).")
    return 0


if __name__ == "__main__":
    sys.exit(main())
