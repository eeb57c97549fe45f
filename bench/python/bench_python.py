# SPDX-License-Identifier: Apache-2.0
"""Speed of the Python package, each figure a ratio measured side by side in one run.

Usage (from a source checkout, after building the library):

    PYTHONPATH=python python3 bench/python/bench_python.py [--quick] [--repeat N]

Scalar calls: the package's call against a bare ctypes call of the same export with its
arguments prepared once (the target is at most 1.5x). Array calls (need numpy, and the library's
batch exports): ``Ladder.distance`` over 10^6 float64 values against numpy's own vectorised
formula (target at least 4x faster, and bit-identical), ``observe_many`` against the C batch call
on the same data (target within 1.2x), ``EventLog.to_arrays`` and a 10^6-event summary against
their C calls (target within 1.5x). Each case runs ``--repeat`` times and the best time counts.
"""

import argparse
import ctypes
import sys
import time
from ctypes import byref, c_double, c_size_t, c_uint8, c_void_p
from typing import Any, Callable, List, Optional, Tuple

import stavelin
from stavelin import _convert
from stavelin._native import lib

np = _convert.np


def best(function: Callable[[], Any], repeat: int, number: int = 1) -> float:
    """Best time of ``number`` calls, over ``repeat`` runs, per call, in seconds."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        for _ in range(number):
            function()
        times.append((time.perf_counter() - start) / number)
    return min(times)


def pair(name: str, ours: Callable[[], Any], theirs: Callable[[], Any], repeat: int,
         number: int, target: str) -> Tuple[str, float, float, float, str]:
    # Interleaved, so that both sides see the same load on a shared machine.
    our_times, their_times = [], []
    for _ in range(repeat):
        their_times.append(best(theirs, 1, number))
        our_times.append(best(ours, 1, number))
    mine, other = min(our_times), min(their_times)
    return name, mine, other, mine / other, target


def scalar_cases(repeat: int, number: int) -> List[Tuple[str, float, float, float, str]]:
    tier = stavelin.Tier(0.01, 0.02, 1.5, 1.0)
    record = tier._record
    tiers = [stavelin.Tier(0.01 * 4**t, 0.02 * 4**t, 1.5, 1.0) for t in range(8)]
    ladder = stavelin.Ladder(tiers)
    handle = ladder._ptr()
    meter = stavelin.CoverageMeter([0.5, 1.0], 2)
    meter.observe([0.0, 0.0])
    meter_handle = meter._ptr()
    counter = stavelin.PromotionCounter([1000] * 4)
    counter_handle = counter._ptr()
    f_tick, f_ladder = lib.sv_tick_distance, lib.sv_ladder_distance_owned
    f_raw, f_observe = lib.sv_tick_distance_raw, lib.sv_coverage_meter_observe
    f_step = lib.sv_promotion_counter_step

    def bare_tick() -> float:
        out = c_double()
        f_tick(record, 2.5, byref(out))
        return out.value

    def bare_ladder() -> Any:
        out = (c_double * 8)()
        f_ladder(handle, 2.5, out, 8)
        return out

    def bare_observe() -> Any:
        state = (c_double * 2)(0.1, 0.1)
        out = (c_uint8 * 2)()
        written = c_size_t()
        f_observe(meter_handle, state, 2, out, 2, byref(written))
        return out

    def bare_step() -> Any:
        out = (c_uint8 * 4)()
        written = c_size_t()
        f_step(counter_handle, None, 0, out, 4, byref(written))
        return out

    state = [0.1, 0.1]
    return [
        pair("tick_distance(tier, x)", lambda: stavelin.tick_distance(tier, 2.5), bare_tick,
             repeat, number, "<= 1.5x"),
        pair("tick_distance_raw(...)", lambda: stavelin.tick_distance_raw(2.5, 0.01, 0.02, 1.5,
                                                                          1.0),
             lambda: f_raw(2.5, 0.01, 0.02, 1.5, 1.0), repeat, number, "<= 1.5x"),
        pair("Ladder.distance(x), 8 tiers", lambda: ladder.distance(2.5), bare_ladder, repeat,
             number, "<= 1.5x"),
        pair("CoverageMeter.observe(state)", lambda: meter.observe(state), bare_observe, repeat,
             number, "<= 1.5x"),
        pair("PromotionCounter.step()", counter.step, bare_step, repeat, number, "<= 1.5x"),
    ]


def array_cases(repeat: int, size: int) -> List[Tuple[str, float, float, float, str]]:
    rng = np.random.default_rng(12)
    cases: List[Tuple[str, float, float, float, str]] = []
    if getattr(lib, "sv_ladder_distance_batch", None) is not None:
        cases += ladder_cases(repeat, size, rng)
    else:
        print("the library has no sv_ladder_distance_batch: Ladder.distance over arrays skipped")
    return cases + handle_cases(repeat, size, rng)


def ladder_cases(repeat: int, size: int, rng: Any) -> List[Tuple[str, float, float, float, str]]:
    tiers = [stavelin.Tier(0.01 * 4**t, 0.02 * 4**t, 1.5, 1.0) for t in range(8)]
    ladder = stavelin.Ladder(tiers)
    distances = 10.0 ** rng.uniform(-3, 3, size)
    eps = np.array([t.epsilon for t in tiers])
    delta = np.array([t.delta for t in tiers])
    weight = np.array([(t.epsilon / t.epsilon_ref) ** t.p for t in tiers])

    def formula(out: Optional[Any] = None) -> Any:
        result = np.empty((size, 8)) if out is None else out
        for t in range(8):
            result[:, t] = np.where(distances < eps[t], 0.0,
                                    np.ceil(distances / delta[t]) * weight[t])
        return result

    ours, theirs = ladder.distance(distances), formula()
    if not np.array_equal(ours.view(np.uint64), theirs.view(np.uint64)):
        raise SystemExit("Ladder.distance is not bit-identical to the numpy formula")
    kept = np.empty((size, 8))
    return [
        pair(f"Ladder.distance, {size} values, new array", lambda: ladder.distance(distances),
             formula, repeat, 1, ">= 4x faster (<= 0.25x)"),
        pair(f"Ladder.distance, {size} values, out=", lambda: ladder.distance(distances,
                                                                             out=kept),
             lambda: formula(kept), repeat, 1, ">= 4x faster (<= 0.25x)"),
    ]


def handle_cases(repeat: int, size: int, rng: Any) -> List[Tuple[str, float, float, float, str]]:
    if getattr(lib, "sv_coverage_meter_observe_batch", None) is None:
        print("the library has no batch calls on handles: observe_many, to_arrays and summary "
              "skipped")
        return []
    cases = []
    period = np.sin(np.arange(size) * 2 * np.pi / 365.25)
    series = period + rng.normal(0.0, 0.01, size)
    states = np.ascontiguousarray(np.stack([series[i:size - 2 + i] for i in range(3)], axis=1))
    epsilons = [0.05, 0.1, 0.2, 0.4]
    batch = lib.sv_coverage_meter_observe_batch

    def ours_observe() -> Any:
        with stavelin.CoverageMeter(epsilons, 3) as meter:
            return meter.observe_many(states)

    def c_observe() -> Any:
        meter = c_void_p()
        data = (c_double * 4)(*epsilons)
        lib.sv_coverage_meter_new(data, 4, 3, 0, byref(meter))
        out = np.empty((len(states), 4), dtype=np.bool_)
        batch(meter, states.ctypes.data_as(ctypes.POINTER(c_double)), len(states), 3,
              out.ctypes.data_as(ctypes.POINTER(c_uint8)), out.size)
        lib.sv_coverage_meter_free(meter)
        return out

    cases.append(pair(f"observe_many, {len(states)} states in 3-d", ours_observe, c_observe,
                      repeat, 1, "<= 1.2x"))
    log = stavelin.EventLog(8)
    log.extend(np.arange(size, dtype=np.uint64), rng.uniform(-1, 1, (size, 8)))
    records = lib.sv_event_log_records
    summary = lib.sv_event_log_compact_summary

    def c_records() -> Any:
        payloads = np.empty(size, dtype=np.uint64)
        ticks = np.empty((size, 8))
        records(log._ptr(), 0, size, payloads.ctypes.data_as(ctypes.POINTER(ctypes.c_uint64)),
                ticks.ctypes.data_as(ctypes.POINTER(c_double)), ticks.size)
        return payloads, ticks

    def c_summary() -> Any:
        count = c_size_t()
        summary(log._ptr(), 0, None, None, None, 0, byref(count))
        n = count.value
        indices, payloads, ticks = (np.empty(n, np.uintp), np.empty(n, np.uint64),
                                    np.empty(n))
        summary(log._ptr(), 0, indices.ctypes.data_as(ctypes.POINTER(c_size_t)),
                payloads.ctypes.data_as(ctypes.POINTER(ctypes.c_uint64)),
                ticks.ctypes.data_as(ctypes.POINTER(c_double)), n, byref(count))
        return indices, payloads, ticks

    cases.append(pair(f"EventLog.to_arrays, {size} events", log.to_arrays, c_records, repeat,
                      1, "<= 1.5x"))
    cases.append(pair(f"EventLog.summary, {size} events", lambda: log.summary(0), c_summary,
                      repeat, 1, "<= 1.5x"))
    return cases


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes, for a smoke run")
    parser.add_argument("--repeat", type=int, default=7)
    arguments = parser.parse_args()
    number = 2000 if arguments.quick else 20000
    size = 10_000 if arguments.quick else 1_000_000
    print(f"python {sys.version.split()[0]}, numpy {np.__version__ if np else 'absent'}, "
          f"library {stavelin.library_path()}")
    rows = scalar_cases(arguments.repeat, number)
    if np is not None:
        rows += array_cases(arguments.repeat, size)
    print(f"{'case':44} {'package':>12} {'reference':>12} {'ratio':>7}  target")
    for name, mine, other, ratio, target in rows:
        scale, unit = (1e6, "us") if mine < 1e-3 else (1e3, "ms")
        print(f"{name:44} {mine * scale:9.3f} {unit} {other * scale:9.3f} {unit} {ratio:6.2f}x"
              f"  {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
