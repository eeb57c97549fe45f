# SPDX-License-Identifier: Apache-2.0
"""Array entry points: one call per array, the same numbers as the single calls, every input
kind, nan_policy and out=. Runs with and without numpy; the numpy cases skip without it."""

import array
import math
import os
import unittest
from typing import Any, List

import stavelin
from stavelin import CoverageMeter, EventLog, Ladder, OmitResult, PromotionCounter, Tier
from stavelin._convert import np

from .support import NAN, StavelinTestCase

try:
    import pandas
except ImportError:
    pandas = None

TIERS = stavelin.geometric_ladder(3, 1.0, 10.0, 10.0)
TIER = Tier(0.5, 2.0, 1.0, 0.25)
# Distances exact in every dtype tried below (float16 included).
DISTANCES = [0.0, 0.5, 1.0, 25.0, 250.0, 1000.0, 3.0, 0.25]
STATES = [[0.0, 0.0], [30.0, 40.0], [30.5, 40.0], [-100.0, 7.0], [0.0, 0.0]]
EXPECTED_TICKS = [stavelin.ladder_distance(TIERS, d) for d in DISTANCES]


def rows(result: Any, columns: int) -> List[List[float]]:
    """A matrix result (numpy or flat array.array) as a list of row lists."""
    if np is not None:
        return result.reshape(-1, columns).tolist()
    flat = list(result)
    return [flat[i:i + columns] for i in range(0, len(flat), columns)]


def flat(result: Any) -> List[Any]:
    return result.reshape(-1).tolist() if np is not None else list(result)


class LadderArraysTest(StavelinTestCase):
    def test_one_row_per_distance_equal_to_the_scalar_calls(self) -> None:
        with Ladder(TIERS) as ladder:
            for distances in (DISTANCES, tuple(DISTANCES), array.array("d", DISTANCES),
                              iter(DISTANCES), memoryview(array.array("d", DISTANCES))):
                with self.subTest(kind=type(distances).__name__):
                    result = ladder.distance(distances)
                    self.assertEqual(rows(result, 3), [list(t) for t in EXPECTED_TICKS])
            self.assertEqual(rows(stavelin.ladder_distance(TIERS, DISTANCES), 3),
                             [list(t) for t in EXPECTED_TICKS])
            self.assertEqual(flat(ladder.distance([])), [])
            self.assertIsInstance(ladder.distance(250.0), array.array)

    def test_tick_distance_over_an_array(self) -> None:
        expected = [stavelin.tick_distance(TIER, d) for d in DISTANCES]
        self.assertEqual(flat(stavelin.tick_distance(TIER, DISTANCES)), expected)
        self.assertEqual(flat(stavelin.tick_distance((0.5, 2.0, 1.0, 0.25), DISTANCES)), expected)

    def test_the_first_bad_distance_fails_the_whole_call(self) -> None:
        with Ladder(TIERS) as ladder:
            for bad in (-1.0, math.inf):
                with self.subTest(bad=bad):
                    with self.assertRaises(stavelin.InvalidArgumentError) as caught:
                        ladder.distance([1.0, 2.0, bad, -5.0])
                    self.assertIn("distance", str(caught.exception))

    def test_pairs_of_matrices_and_steps_of_a_trajectory(self) -> None:
        with Ladder(TIERS) as ladder:
            a, b = STATES[:-1], STATES[1:]
            singles = [list(stavelin.ladder_pair(x, y, ladder)) for x, y in zip(a, b)]
            self.assertEqual(rows(stavelin.ladder_pair(a, b, ladder), 3), singles)
            self.assertEqual(rows(stavelin.ladder_steps(STATES, ladder), 3), singles)
            self.assertEqual(rows(stavelin.ladder_steps(STATES, TIERS), 3), singles)
            series = [0.0, 7.0, 7.5, 300.0]
            expected = [list(stavelin.ladder_pair([x], [y], ladder, stavelin.Metric.ABSOLUTE))
                        for x, y in zip(series, series[1:])]
            self.assertEqual(rows(stavelin.ladder_steps(series, ladder,
                                                        stavelin.Metric.ABSOLUTE), 3), expected)
            for states in ([], [[1.0, 2.0]]):
                with self.subTest(states=states):
                    self.assertEqual(flat(stavelin.ladder_steps(states, ladder)), [])
            with self.assertRaisesRegex(ValueError, "same shape"):
                stavelin.ladder_pair(a, b[:-1], ladder)


class NanPolicyTest(StavelinTestCase):
    """Each array entry point under the three policies, table-driven."""

    def test_policies(self) -> None:
        ladder = Ladder(TIERS)
        self.addCleanup(ladder.close)
        distances = [1.0, NAN, 250.0, NAN]
        states = [[0.0, 0.0], [NAN, 1.0], [30.0, 40.0]]
        # (name, call taking nan_policy, expected 'omit' rows, expected 'omit' values as rows
        #  of the given width, what 'propagate' does: an exception class or a checker)
        cases: List[Any] = [
            ("tick_distance", lambda p: stavelin.tick_distance(TIER, distances, nan_policy=p),
             [0, 2], 1, [[2.0], [250.0]], stavelin.InvalidArgumentError),
            ("Ladder.distance", lambda p: ladder.distance(distances, nan_policy=p), [0, 2], 3,
             [[1.0, 0.0, 0.0], [25.0, 3.0, 1.0]], stavelin.InvalidArgumentError),
            ("ladder_pair", lambda p: stavelin.ladder_pair(states, states[::-1], ladder,
                                                           nan_policy=p),
             [0, 2], 3, [[5.0, 1.0, 0.0], [5.0, 1.0, 0.0]], stavelin.InvalidArgumentError),
            # Both steps touch the NaN state: none is measured (never one across the gap).
            ("ladder_steps", lambda p: stavelin.ladder_steps(states, ladder, nan_policy=p),
             [], 3, [], stavelin.InvalidArgumentError),
        ]
        for name, call, kept, width, values, propagated in cases:
            with self.subTest(function=name, policy="raise"):
                with self.assertRaisesRegex(ValueError, r"NaN at index 1 \(nan_policy='raise'"):
                    call("raise")
            with self.subTest(function=name, policy="omit"):
                result = call("omit")
                self.assertIsInstance(result, OmitResult)
                self.assertEqual(flat(result.rows), kept)
                self.assertEqual(rows(result.values, width), values)
            with self.subTest(function=name, policy="propagate"):
                with self.assertRaises(propagated):
                    call("propagate")
            with self.subTest(function=name, policy="unknown"):
                with self.assertRaisesRegex(ValueError, "nan_policy must be one of"):
                    call("ignore")

    def test_the_default_is_raise(self) -> None:
        with Ladder(TIERS) as ladder:
            with self.assertRaisesRegex(ValueError, "distances holds a NaN at index 2"):
                ladder.distance([1.0, 2.0, NAN])

    def test_a_nan_state_never_silently_covers_later_states(self) -> None:
        series = [[0.0], [NAN], [5.0], [10.0]]
        with CoverageMeter([1.0], 1) as meter:
            with self.assertRaisesRegex(ValueError, "states holds a NaN at index 1"):
                meter.observe_many(series)
            self.assertEqual(list(meter.counts), [0])  # nothing observed
            result = meter.observe_many(series, nan_policy="omit")
            self.assertEqual(flat(result.rows), [0, 2, 3])
            self.assertEqual(flat(result.values), [True, True, True])
        with CoverageMeter([1.0], 1) as meter:
            # The library's own rule: a NaN distance lies within every epsilon.
            flags = meter.observe_many([[NAN], [5.0], [10.0]], nan_policy="propagate")
            self.assertEqual(flat(flags), [True, False, False])

    def test_event_log_rows_with_nan(self) -> None:
        with EventLog(2) as log:
            with self.assertRaisesRegex(ValueError, "ticks holds a NaN at index 1"):
                log.extend([1, 2], [[1.0, 0.0], [NAN, 1.0]])
            self.assertEqual(len(log), 0)
            result = log.extend([1, 2, 3], [[1.0, 0.0], [NAN, 1.0], [0.0, 2.0]],
                                nan_policy="omit")
            self.assertEqual((result.values, flat(result.rows)), (range(0, 2), [0, 2]))
            self.assertEqual([log.record(i).payload for i in range(len(log))], [1, 3])
            self.assertEqual(log.extend([4], [[NAN, 1.0]], nan_policy="propagate"), range(2, 3))
            self.assertEqual(list(log.events(0)), [0])  # a NaN tick touches no tier


class OutTest(StavelinTestCase):
    def test_out_is_filled_in_place_and_returned(self) -> None:
        with Ladder(TIERS) as ladder:
            out = (np.empty((len(DISTANCES), 3)) if np is not None
                   else array.array("d", bytes(8 * 3 * len(DISTANCES))))
            self.assertIs(ladder.distance(DISTANCES, out=out), out)
            self.assertEqual(rows(out, 3), [list(t) for t in EXPECTED_TICKS])
            single = np.empty(len(DISTANCES)) if np is not None else array.array("d", DISTANCES)
            self.assertIs(stavelin.tick_distance(TIER, DISTANCES, out=single), single)

    def test_a_failed_call_leaves_out_untouched(self) -> None:
        with Ladder(TIERS) as ladder:
            out = array.array("d", [7.0] * 6)
            with self.assertRaises(stavelin.InvalidArgumentError):
                ladder.distance([1.0, -1.0], out=out, nan_policy="propagate")
            self.assertEqual(list(out), [7.0] * 6)

    def test_unusable_out_arrays(self) -> None:
        with Ladder(TIERS) as ladder:
            cases: List[Any] = [
                (array.array("d", [0.0] * 5), "must hold 6 items"),
                (array.array("f", [0.0] * 6), "must hold float64"),
                (bytes(48), "float64"),
                (memoryview(array.array("d", [0.0] * 6)).toreadonly(), "writable"),
                ([0.0] * 6, "must be an array"),
            ]
            if np is not None:
                cases += [
                    (np.empty((3, 2)), "shape"),
                    (np.empty((2, 3), dtype=np.float32), "dtype"),
                    (np.empty((2, 6))[:, ::2], "C-contiguous"),
                    (np.empty((2, 3), dtype=">f8"), "dtype"),
                ]
            for out, text in cases:
                with self.subTest(out=type(out).__name__, text=text):
                    with self.assertRaisesRegex((ValueError, TypeError), text):
                        ladder.distance([1.0, 2.0], out=out)
            with self.assertRaisesRegex(ValueError, "out cannot be combined"):
                ladder.distance([1.0], out=array.array("d", [0.0] * 3), nan_policy="omit")


class HandleBatchesTest(StavelinTestCase):
    def test_observe_many_equals_observing_each_row(self) -> None:
        states = [[float(i % 7), float(i % 5) * 0.7] for i in range(60)]
        with CoverageMeter([0.5, 2.0, 6.0], 2) as single, \
                CoverageMeter([0.5, 2.0, 6.0], 2) as batch:
            expected = [single.observe(state) for state in states]
            got = rows(batch.observe_many(states[:25]), 3) + rows(batch.observe_many(states[25:]),
                                                                  3)
            self.assertEqual(got, expected)
            self.assertEqual(list(batch.counts), list(single.counts))
            self.assertEqual(batch.unique_representatives, single.unique_representatives)
            self.assertEqual(flat(batch.observe_many([])), [])
            with self.assertRaises(stavelin.InvalidArgumentError):
                batch.observe_many([[1.0, 2.0, 3.0]])

    def test_observe_many_with_a_python_metric(self) -> None:
        calls = []

        def metric(a: Any, b: Any) -> float:
            calls.append((list(a), list(b)))
            return abs(a[0] - b[0])

        with CoverageMeter([1.0], 1, metric) as meter:
            self.assertEqual(flat(meter.observe_many([0.0, 0.5, 3.0])), [True, False, True])
            self.assertEqual(calls, [([0.0], [0.5]), ([0.0], [3.0])])

    def test_step_many_equals_stepping_each_row(self) -> None:
        flags = [[0, 0], [1, 0], [0, 0], [0, 0], [0, 1], [0, 0], [0, 0], [0, 0]]
        with PromotionCounter([2, 2]) as single, PromotionCounter([2, 2]) as batch:
            expected = [single.step(row) for row in flags]
            self.assertEqual(rows(batch.step_many(flags), 2), expected)
            self.assertEqual(list(batch.counters), list(single.counters))
            with self.assertRaises(stavelin.InvalidArgumentError):
                batch.step_many([[0, 0, 0]])
            self.assertEqual(list(batch.counters), list(single.counters))
        with PromotionCounter([3]) as one_tier:
            self.assertEqual(flat(one_tier.step_many([0, 0, 0, 0])), [False, False, True, False])
        with PromotionCounter([2, 2]) as counter, EventLog(2) as log:
            # No rows is a call that changes nothing, whatever the width.
            self.assertEqual(flat(counter.step_many([])), [])
            self.assertEqual(log.extend([], []), range(0, 0))
            self.assertEqual((list(counter.counters), len(log)), ([0, 0], 0))

    def test_extend_and_read_back_as_arrays(self) -> None:
        ticks = [[1.0, 0.0, 2.0], [0.0, 0.0, 3.0], [5.0, 0.0, 0.0]]
        with EventLog(3) as log:
            self.assertEqual(log.extend([10, 11.0, 2**64 - 1], ticks), range(0, 3))
            self.assertEqual(log.extend(None, [[1.0, 1.0, 1.0]]), range(3, 4))
            payloads, values = log.to_arrays()
            self.assertEqual([int(p) for p in flat(payloads)], [10, 11, 2**64 - 1, 0])
            self.assertEqual(rows(values, 3), ticks + [[1.0, 1.0, 1.0]])
            middle = log.records(1, 3)
            self.assertEqual([int(p) for p in flat(middle.payloads)], [11, 2**64 - 1])
            self.assertEqual(flat(log.records(-1).ticks), [1.0, 1.0, 1.0])
            self.assertEqual(flat(log.records(5, 9).payloads), [])
            for payloads, error in (([1, 2], ValueError), ([-1, 0, 0], ValueError),
                                    ([0.5, 1, 2], ValueError)):
                with self.subTest(payloads=payloads):
                    with self.assertRaises(error):
                        log.extend(payloads, ticks)
            with self.assertRaises(stavelin.InvalidArgumentError):
                log.extend([1], [[1.0, 2.0]])
            self.assertEqual(len(log), 4)


@unittest.skipIf(np is None, "numpy is not importable")
class NumpyInputsTest(StavelinTestCase):
    """Every real dtype, both byte orders and several memory layouts give the same results."""

    def test_dtypes_and_byte_orders(self) -> None:
        dtypes = ["<f8", ">f8", "<f4", ">f4", "f2", "<i8", ">i4", "u1", "u8", "object"]
        expected = [list(t) for t in EXPECTED_TICKS]
        integral = [d for d in DISTANCES if d == int(d) and d < 256]
        with Ladder(TIERS) as ladder:
            for dtype in dtypes:
                with self.subTest(dtype=dtype):
                    source = DISTANCES if np.dtype(dtype).kind in "fO" else integral
                    values = np.array(source, dtype=dtype)
                    result = ladder.distance(values)
                    self.assertEqual(result.dtype, np.float64)
                    self.assertEqual(result.shape, (len(source), 3))
                    wanted = expected if source is DISTANCES else [
                        list(stavelin.ladder_distance(TIERS, d)) for d in source]
                    self.assertEqual(result.tolist(), wanted)

    def test_layouts(self) -> None:
        base = np.array(STATES * 2)  # 10 x 2
        fortran = np.asfortranarray(base)
        layouts = {
            "C-contiguous": base,
            "Fortran order": fortran,
            "every other row": base[::2],
            "reversed": base[::-1],
            "columns of a wider matrix": np.hstack([base, base])[:, 1:3],
            "read-only": np.frombuffer(base.tobytes()).reshape(10, 2),
        }
        with Ladder(TIERS) as ladder:
            for name, states in layouts.items():
                with self.subTest(layout=name):
                    expected = [list(stavelin.ladder_pair(x, y, ladder))
                                for x, y in zip(states.tolist(), states.tolist()[1:])]
                    self.assertEqual(stavelin.ladder_steps(states, ladder).tolist(), expected)

    def test_shapes_of_results(self) -> None:
        grid = np.array(DISTANCES).reshape(2, 4)
        with Ladder(TIERS) as ladder:
            self.assertEqual(ladder.distance(grid).shape, (2, 4, 3))
            self.assertEqual(stavelin.tick_distance(TIER, grid).shape, (2, 4))
            self.assertEqual(type(ladder.distance(np.float64(3.0))), array.array)
            self.assertEqual(type(stavelin.tick_distance(TIER, np.array(3.0))), float)

    def test_native_float64_is_not_copied(self) -> None:
        from stavelin import _convert

        values = np.array(DISTANCES)
        self.assertTrue(np.shares_memory(_convert.double_block(values, "x").data, values))
        swapped = values.astype(">f8")
        self.assertFalse(np.shares_memory(_convert.double_block(swapped, "x").data, swapped))
        flags = np.zeros((3, 2), dtype=np.bool_)
        self.assertTrue(np.shares_memory(_convert.flag_block(flags, "f").data, flags))
        payloads = np.arange(4, dtype=np.uint64)
        self.assertTrue(np.shares_memory(_convert.uint64_block(payloads, "p").data, payloads))

    def test_refused_inputs(self) -> None:
        with Ladder(TIERS) as ladder:
            for values, error in ((np.array(["1.0"]), TypeError),
                                  (np.array([1 + 2j]), TypeError),
                                  (np.array([1.0, None], dtype=object), TypeError),
                                  ([[1.0, 2.0], [3.0]], ValueError)):
                with self.subTest(values=values):
                    with self.assertRaises(error):
                        ladder.distance(values)

    def test_results_are_numpy_arrays_of_the_library_types(self) -> None:
        with CoverageMeter([1.0, 2.0], 1) as meter, EventLog(2) as log:
            flags = meter.observe_many(np.array([0.0, 5.0]))
            self.assertEqual((flags.dtype, flags.shape), (np.bool_, (2, 2)))
            self.assertEqual(meter.counts.dtype, np.uint64)
            log.extend(np.array([1, 2], dtype=np.uint64), np.ones((2, 2)))
            summary = log.summary(0)
            self.assertEqual([part.dtype for part in summary],
                             [np.uintp, np.uint64, np.float64])


@unittest.skipIf(pandas is None, "pandas is not importable")
class PandasTest(StavelinTestCase):
    def test_series_and_data_frames_through_their_arrays(self) -> None:
        frame = pandas.DataFrame({"x": [0.0, 30.0, 30.5], "y": [0, 40, 40], "name": list("abc")})
        with Ladder(TIERS) as ladder:
            ticks = ladder.distance(pandas.Series([250.0, 1.0]), output="numpy")
            self.assertEqual(ticks.tolist(), [[25.0, 3.0, 1.0], [1.0, 0.0, 0.0]])
            steps = stavelin.ladder_steps(frame[["x", "y"]], ladder, output="numpy")
            self.assertEqual(steps.tolist(), [[5.0, 1.0, 0.0], [0.0, 0.0, 0.0]])
            # Mixed columns give an object array; its numbers are read one by one.
            mixed = frame[["x", "y", "name"]].iloc[:, :2].astype(object)
            self.assertEqual(stavelin.ladder_steps(mixed, ladder).to_numpy().tolist(),
                             steps.tolist())
            with CoverageMeter([1.0], 2) as meter:
                self.assertEqual(meter.observe_many(frame[["x", "y"]]).to_numpy().tolist(),
                                 [[True], [True], [False]])


class InterpreterTest(unittest.TestCase):
    @unittest.skipUnless(os.environ.get("STAVELIN_REQUIRE_NUMPY"), "numpy is optional here")
    def test_numpy_and_pandas_are_there_where_the_run_requires_them(self) -> None:
        self.assertIsNotNone(np, "this run must test the numpy path")
        self.assertIsNotNone(pandas, "this run must test pandas inputs")


class NoCopyWithoutNumpyTest(StavelinTestCase):
    @unittest.skipIf(np is not None, "numpy is importable")
    def test_plain_results_are_array_array(self) -> None:
        with Ladder(TIERS) as ladder:
            result = ladder.distance(array.array("d", DISTANCES))
            self.assertIsInstance(result, array.array)
            self.assertEqual(result.typecode, "d")
            self.assertEqual(len(result), 3 * len(DISTANCES))


if __name__ == "__main__":
    unittest.main()
