#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Turns the JSON output of the coverage peer benchmarks (coverage_peers/...) into a markdown
table: per workload the median CPU time of each contender over the repetitions, the fastest peer,
and the library's ratio to it (above 1: the library is faster).

Usage: coverage_peers_table.py RESULTS.json [EARLIER.json]

With EARLIER.json (a run of the same benchmark binary against an earlier build of the library), a
last column gives the earlier library's batch time over this one's.
"""

import json
import statistics
import sys
from collections import defaultdict

PEERS = ("scan", "kdtree", "faiss")
UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def library_batch_times(path: str) -> dict:
    with open(path) as handle:
        runs = json.load(handle)["benchmarks"]
    found = defaultdict(list)
    for run in runs:
        if run.get("run_type") == "iteration" and "error_occurred" not in run:
            found[run["run_name"]].append(run["cpu_time"] * UNIT_MS[run["time_unit"]])
    return {name: statistics.median(values) for name, values in found.items()}


def main(path: str, earlier_path: str = "") -> None:
    earlier = library_batch_times(earlier_path) if earlier_path else {}
    with open(path) as handle:
        runs = json.load(handle)["benchmarks"]
    times = defaultdict(lambda: defaultdict(list))
    sizes = defaultdict(list)
    shares = {}
    for run in runs:
        if run.get("run_type") != "iteration" or "error_occurred" in run:
            continue
        family, workload, contender = run["run_name"].split("/")[:3]
        if family == "coverage_batch_size":
            sizes[(workload, contender)].append(run["cpu_time"] * UNIT_MS[run["time_unit"]])
            continue
        times[workload][contender].append(run["cpu_time"] * UNIT_MS[run["time_unit"]])
        if "finest_share" in run:
            shares[workload] = run["finest_share"]
    print("| workload | finest share | library, batch (ms) | library, single (ms) | scan (ms) "
          "| kd-tree (ms) | faiss (ms) | fastest peer | batch vs it | single vs it |" +
          (" earlier batch / this batch |" if earlier else ""))
    print("|---|---|---|---|---|---|---|---|---|---|" + ("---|" if earlier else ""))
    ratios = []

    def order(name: str):
        kind, dimension, tiers, share = name.split("_")
        return (("uniform", "clustered", "walk").index(kind), int(dimension[:-1]),
                int(tiers[:-1]), -int(share[:-2]))

    for workload in sorted(times, key=order):
        contenders = times[workload]
        median = {name: statistics.median(values) for name, values in contenders.items()}
        peers = {name: median[name] for name in PEERS if name in median}
        if not peers or "library_batch" not in median:
            continue
        best = min(peers, key=peers.get)
        batch = peers[best] / median["library_batch"]
        single = peers[best] / median.get("library_single", float("nan"))
        ratios.append(batch)
        cells = [f"{median.get(name, float('nan')):.1f}"
                 for name in ("library_batch", "library_single", "scan", "kdtree", "faiss")]
        before = earlier.get(f"coverage_peers/{workload}/library_batch/iterations:1")
        tail = f" {before / median['library_batch']:.2f}x |" if earlier and before else (
            " |" if earlier else "")
        print(f"| {workload} | {shares.get(workload, 0):.3f} | " + " | ".join(cells) +
              f" | {best} | {batch:.2f}x | {single:.2f}x |" + tail)
    if sizes:
        print("\n| stream | calls of 10^4 (ms) | one call (ms) | one call vs calls of 10^4 |")
        print("|---|---|---|---|")
        for workload in sorted({w for w, _ in sizes}):
            small = statistics.median(sizes[(workload, "calls_of_10000")])
            large = statistics.median(sizes[(workload, "calls_of_1000000")])
            print(f"| {workload} | {small:.0f} | {large:.0f} | {large / small:.2f}x |")
    if ratios:
        met = sum(1 for r in ratios if r >= 1.0)
        print(f"\nBatch calls at least as fast as the fastest peer in {met} of {len(ratios)} "
              f"cells; median ratio {statistics.median(ratios):.2f}x.")


if __name__ == "__main__":
    main(*sys.argv[1:3])
