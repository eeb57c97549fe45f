# SPDX-License-Identifier: Apache-2.0
"""The package in the scientific stack, each figure a ratio measured side by side in one run.

Usage (from a source checkout, after building the library; needs numpy, pandas and
scikit-learn):

    PYTHONPATH=python python3 bench/python/bench_scientific.py [--quick] [--repeat N]

- Per-call overhead: an array call of one row against the address-bound C batch call it makes,
  on buffers prepared once, for every ``nan_policy`` (target: at most 5 us above).
- Group-by: ``DataFrame.groupby(...).apply`` over 10,000 entities of 100 rows, one meter per
  entity, with ``observe_many`` against the same apply calling the C batch export through bare
  ctypes (target: within 2x).
- ``predict`` of the novelty detector on 10^5 rows against ``query_many`` on the same rows and
  meter (target: within 1.2x).

Both sides of a pair run interleaved, ``--repeat`` times, and the best time of each counts, so
that load from other processes on a shared machine falls on both.
"""

import argparse
import sys
import time
from ctypes import byref, c_double, c_void_p
from typing import Any, Callable, List, Tuple

import numpy
import pandas

import stavelin
from stavelin._native import address_binding, lib

Row = Tuple[str, float, float, float, str]


def best_of(function: Callable[[], Any], number: int) -> float:
    start = time.perf_counter()
    for _ in range(number):
        function()
    return (time.perf_counter() - start) / number


def pair(ours: Callable[[], Any], theirs: Callable[[], Any], repeat: int,
         number: int) -> Tuple[float, float]:
    mine, other = [], []
    for _ in range(repeat):
        other.append(best_of(theirs, number))
        mine.append(best_of(ours, number))
    return min(mine), min(other)


def overhead_cases(repeat: int, number: int) -> List[Row]:
    rows: List[Row] = []
    meter = stavelin.CoverageMeter([0.5, 1.0, 2.0, 4.0], 3)
    state = numpy.zeros((1, 3))
    meter.observe_many(state)
    flags = numpy.empty((1, 4), dtype=bool)
    observe = address_binding("sv_coverage_meter_observe_batch")
    query = address_binding("sv_coverage_meter_query_batch")
    handle = meter._ptr()
    ladder = stavelin.Ladder(stavelin.geometric_ladder(8, 1.0, 2.0, 2.0))
    distance = numpy.array([3.0])
    ticks = numpy.empty((1, 8))
    ladder_batch = address_binding("sv_ladder_distance_batch")
    ladder_handle = ladder._ptr()
    counter = stavelin.PromotionCounter([3] * 8)
    events = numpy.zeros((1, 8), dtype=numpy.uint8)
    promoted = numpy.empty((1, 8), dtype=bool)
    step = address_binding("sv_promotion_counter_step_batch")
    counter_handle = counter._ptr()
    # The bare side is the library call alone: its buffers and their addresses prepared once.
    at = {name: array.ctypes.data for name, array in (("state", state), ("flags", flags),
                                                         ("distance", distance), ("ticks", ticks),
                                                         ("events", events),
                                                         ("promoted", promoted))}
    cases: List[Tuple[str, Callable[[str], Any], Callable[[], Any]]] = [
        ("observe_many, 1 row of 3, 4 tiers", lambda p: meter.observe_many(state, nan_policy=p),
         lambda: observe(handle, at["state"], 1, 3, at["flags"], 4)),
        ("query_many, 1 row of 3, 4 tiers", lambda p: meter.query_many(state, nan_policy=p),
         lambda: query(handle, at["state"], 1, 3, at["flags"], 4)),
        ("Ladder.distance, 1 distance, 8 tiers",
         lambda p: ladder.distance(distance, nan_policy=p),
         lambda: ladder_batch(ladder_handle, at["distance"], 1, at["ticks"], 8)),
        ("step_many, 1 row, 8 tiers", lambda p: counter.step_many(events),
         lambda: step(counter_handle, at["events"], 1, 8, at["promoted"], 8)),
    ]
    for name, ours, theirs in cases:
        for policy in ("raise", "omit", "propagate"):
            if name.startswith("step_many") and policy != "raise":
                continue  # flags have no NaN: step_many takes no nan_policy
            # Many short interleaved rounds: the best of each side is the least disturbed.
            mine, other = pair(lambda: ours(policy), theirs, repeat * 5, max(number // 10, 100))
            label = f"{name}, nan_policy={policy}" if not name.startswith("step") else name
            rows.append((label, mine * 1e6, other * 1e6, (mine - other) * 1e6,
                         "at most 5 us above"))
    return rows


def group_by_case(repeat: int, entities: int, per_entity: int) -> List[Row]:
    rng = numpy.random.default_rng(3)
    frame = pandas.DataFrame({
        "entity": numpy.repeat(numpy.arange(entities), per_entity),
        "x": rng.normal(size=entities * per_entity).cumsum(),
        "y": rng.normal(size=entities * per_entity).cumsum(),
    })
    epsilons = [0.5, 1.0, 2.0, 4.0]
    grouped = frame.groupby("entity")[["x", "y"]]
    c_epsilons = (c_double * 4)(*epsilons)
    new, free = lib.sv_coverage_meter_new, lib.sv_coverage_meter_free
    batch = address_binding("sv_coverage_meter_observe_batch")

    def ours(group: Any) -> int:
        meter = stavelin.CoverageMeter(epsilons, 2)
        flags = meter.observe_many(group.to_numpy())
        meter.close()
        return int(flags.sum())

    def bare(group: Any) -> int:
        states = numpy.ascontiguousarray(group.to_numpy(), dtype=numpy.float64)
        flags = numpy.empty((len(states), 4), dtype=bool)
        meter = c_void_p()
        lib.sv_coverage_meter_new(c_epsilons, 4, 2, 0, byref(meter))
        status = batch(meter, states.ctypes.data, len(states), 2, flags.ctypes.data, flags.size)
        free(meter)
        assert status == 0
        return int(flags.sum())

    assert new is not None
    ours_result = grouped.apply(ours)
    bare_result = grouped.apply(bare)
    assert ours_result.equals(bare_result), "the two loops disagree"
    mine, other = pair(lambda: grouped.apply(ours), lambda: grouped.apply(bare), repeat, 1)
    return [(f"groupby.apply, {entities} entities x {per_entity} rows, a meter each",
             mine * 1e3, other * 1e3, mine / other, "within 2x of bare ctypes")]


def predict_case(repeat: int, rows: int) -> List[Row]:
    from stavelin.novelty import CoverageNoveltyDetector

    rng = numpy.random.default_rng(5)
    train = rng.normal(size=(20000, 3))
    asked = rng.normal(size=(rows, 3)) * 1.5
    detector = CoverageNoveltyDetector((0.25, 0.5, 1.0), tier=0).fit(train)
    meter = detector.meter_
    expected = numpy.where(meter.query_many(asked)[:, 0], -1, 1)
    assert (detector.predict(asked) == expected).all(), "predict disagrees with the query"
    mine, other = pair(lambda: detector.predict(asked), lambda: meter.query_many(asked),
                       repeat, 1)
    return [(f"predict of {rows} rows vs query_many, 3-d, 3 tiers", mine * 1e3, other * 1e3,
             mine / other, "within 1.2x")]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller sizes, for a smoke run")
    parser.add_argument("--repeat", type=int, default=7)
    arguments = parser.parse_args()
    quick = arguments.quick
    repeat = 2 if quick else arguments.repeat
    print(f"stavelin {stavelin.__version__} from {stavelin.library_path()}")
    overheads = overhead_cases(repeat, 2000 if quick else 20000)
    print("\n| call | package (us) | bare C call (us) | above (us) | target |")
    print("| --- | ---: | ---: | ---: | --- |")
    for name, mine, other, above, target in overheads:
        print(f"| {name} | {mine:.2f} | {other:.2f} | {above:.2f} | {target} |")
    ratios = group_by_case(min(repeat, 3), 500 if quick else 10000, 100)
    ratios += predict_case(repeat, 10000 if quick else 100000)
    print("\n| figure | package (ms) | reference (ms) | ratio | target |")
    print("| --- | ---: | ---: | ---: | --- |")
    for name, mine, other, ratio, target in ratios:
        print(f"| {name} | {mine:.1f} | {other:.1f} | {ratio:.2f}x | {target} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
