# SPDX-License-Identifier: Apache-2.0
"""The coverage meter, with built-in metrics and Python metrics; progress and regime."""

import copy
import gc
import math
import pickle
import random
import unittest
import weakref

import stavelin
from stavelin import CoverageMeter, Metric

from .support import INF, NAN, SMALLEST_SUBNORMAL, StavelinTestCase


class BuiltInMetricTest(StavelinTestCase):
    def test_observations_admit_where_nothing_lies_within_epsilon(self) -> None:
        # (state, admitted per tier, counts afterwards, unique representatives afterwards)
        cases = [
            ([0.0], [True, True], [1, 1], 1),
            ([0.0], [False, False], [1, 1], 1),
            ([2.0], [True, False], [2, 1], 2),
            ([1.0], [True, False], [3, 1], 3),  # distance exactly 1 does not cover at tier 0
            ([3.0], [True, True], [4, 2], 4),  # 3 - 2 = 1 and 3 - 0 = 3 equal the epsilons
            ([2.5], [False, False], [4, 2], 4),
        ]
        with CoverageMeter([1.0, 3.0], 1) as meter:
            for state, admitted, counts, unique in cases:
                with self.subTest(state=state):
                    self.assertEqual(meter.observe(state), admitted)
                    self.assertEqual(list(meter.counts), counts)
                    self.assertEqual(meter.unique_representatives, unique)
            self.assertEqual((meter.tier_count, meter.dimension), (2, 1))
            self.assertEqual(list(meter.epsilons), [1.0, 3.0])

    def test_absolute_metric_and_repeated_epsilons(self) -> None:
        with CoverageMeter([2.0, 0.5, 2.0], 1, Metric.ABSOLUTE) as meter:
            self.assertEqual(meter.observe(5.0), [True, True, True])
            self.assertEqual(meter.observe([6.0]), [False, True, False])
            self.assertEqual(list(meter.counts), [1, 2, 1])

    def test_a_nan_state_is_covered_wherever_a_representative_exists(self) -> None:
        with CoverageMeter([1.0, SMALLEST_SUBNORMAL], 2) as meter:
            self.assertEqual(meter.observe([NAN, 0.0]), [True, True])
            self.assertEqual(meter.observe([100.0, 100.0]), [False, False])

    def test_construction_failures(self) -> None:
        cases = [
            (([], 1), "ladder must contain at least one tier"),
            (([1.0, 0.0], 1), "invalid argument: coverage epsilons must be finite and positive"),
            (([INF], 1), "invalid argument: coverage epsilons must be finite and positive"),
            (([1.0], 1, 7), "unknown metric id"),
            (([1.0], 2, Metric.ABSOLUTE), "absolute metric requires dimension 1"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                self.assertInvalid(message, CoverageMeter, *arguments)
        # The dimension's range is checked before the library is called, with the bound that
        # holds: 0 is refused like a negative dimension.
        for arguments in (([NAN], 0, 7), ([1.0], -1), ([1.0], 0, lambda a, b: 0.0)):
            with self.subTest(arguments=arguments):
                with self.assertRaisesRegex(ValueError,
                                            r"^dimension must be in \[1, 18446744073709551615\]"):
                    CoverageMeter(*arguments)

    def test_a_state_of_the_wrong_length_changes_nothing(self) -> None:
        with CoverageMeter([1.0], 3) as meter:
            for state, got in (([1.0, 2.0], 2), ([], 0)):
                with self.subTest(state=state):
                    self.assertInvalid(
                        f"shape mismatch for coverage state dimension: expected 3, got {got}",
                        meter.observe, state)
            self.assertEqual((list(meter.counts), meter.unique_representatives), ([0], 0))


class PythonMetricTest(StavelinTestCase):
    def test_the_function_measures_representative_then_state(self) -> None:
        calls = []

        def manhattan(representative: "object", state: "object") -> float:
            calls.append((list(representative), list(state)))
            return sum(abs(a - b) for a, b in zip(representative, state))

        with CoverageMeter([1.5, 10.0], 2, manhattan) as meter:
            self.assertEqual(meter.observe([0, 0]), [True, True])
            self.assertEqual(calls, [])  # no representative yet, nothing to measure
            self.assertEqual(meter.observe([1, 1]), [True, False])
            # one call per stored state per observation, however many tiers list it
            self.assertEqual(calls, [([0.0, 0.0], [1.0, 1.0])])
            self.assertIs(meter.metric, manhattan)

    def test_a_nan_distance_covers(self) -> None:
        with CoverageMeter([1.0, 2.0], 1, lambda a, b: NAN) as meter:
            self.assertEqual(meter.observe([0]), [True, True])
            self.assertEqual(meter.observe([50]), [False, False])
            self.assertEqual(list(meter.counts), [1, 1])

    def test_an_exception_in_the_metric_is_raised_after_the_observation(self) -> None:
        calls = []

        def failing(representative: "object", state: "object") -> float:
            calls.append(state[0])
            if state[0] == 2.0:
                raise KeyError("metric failed")
            return abs(representative[0] - state[0])

        with CoverageMeter([10.0, 0.5], 1, failing) as meter:
            meter.observe([0.0])
            self.assertEqual(meter.observe([1.0]), [False, True])
            with self.assertRaises(KeyError) as caught:
                meter.observe([2.0])
            self.assertEqual(caught.exception.args, ("metric failed",))
            # The failure at tier 0 counts as NaN (covered); tier 1 then needs the distance to
            # the representative 1.0, which comes back as NaN without calling the function.
            self.assertEqual(calls, [1.0, 2.0])
            self.assertEqual(list(meter.counts), [1, 2])
            # The meter goes on working, and the error is not raised a second time.
            self.assertEqual(meter.observe([30.0]), [True, True])

    def test_results_that_are_not_numbers_raise_type_error(self) -> None:
        with CoverageMeter([1.0], 1, lambda a, b: "far") as meter:
            meter.observe([0.0])
            with self.assertRaises(TypeError):
                meter.observe([3.0])

    def test_interrupts_in_the_metric_are_re_raised_too(self) -> None:
        def interrupted(representative: "object", state: "object") -> float:
            raise KeyboardInterrupt

        with CoverageMeter([1.0], 1, interrupted) as meter:
            meter.observe([0.0])
            with self.assertRaises(KeyboardInterrupt):
                meter.observe([3.0])

    def test_the_metric_may_not_use_its_own_meter(self) -> None:
        holder = {}

        def reentrant(representative: "object", state: "object") -> float:
            holder["meter"].counts
            return 0.0

        with CoverageMeter([1.0], 1, reentrant) as meter:
            holder["meter"] = meter
            meter.observe([0.0])
            with self.assertRaisesRegex(RuntimeError, "must not use the meter"):
                meter.observe([1.0])
            holder.clear()

    def test_the_callback_outlives_every_reference_but_the_meter(self) -> None:
        def make_meter() -> CoverageMeter:
            return CoverageMeter([1.0], 1, lambda a, b: math.fabs(a[0] - b[0]))

        meter = make_meter()
        gc.collect()
        meter.observe([0.0])
        self.assertEqual(meter.observe([0.5]), [False])
        self.assertEqual(meter.observe([4.0]), [True])

    def test_a_collected_meter_is_released_with_its_callback(self) -> None:
        meter = CoverageMeter([1.0], 1, lambda a, b: 0.0)
        finalizer, reference = meter._finalizer, weakref.ref(meter)
        del meter
        gc.collect()
        self.assertIsNone(reference())
        self.assertFalse(finalizer.alive)


class QueryAndReadTest(StavelinTestCase):
    """query_many against a copy observing each row, representatives against the flags."""

    @staticmethod
    def _rows(count: int, dimension: int, seed: int) -> list:
        generator = random.Random(seed)
        rows = [[generator.random() for _ in range(dimension)] for _ in range(count)]
        rows[3][0] = NAN
        rows[5][-1] = INF
        return rows

    def _check_queries(self, meter: CoverageMeter, probes: list) -> None:
        before = pickle.dumps(meter)
        flags = meter.query_many(probes, nan_policy="propagate")
        self.assertEqual(pickle.dumps(meter), before, "a query changed the meter")
        tiers = meter.tier_count
        for row, probe in enumerate(probes):
            expected = copy.copy(meter).observe(probe)
            got = [bool(flags[row][t]) if hasattr(flags, "shape") else bool(flags[row * tiers + t])
                   for t in range(tiers)]
            self.assertEqual(got, expected, f"row {row}")

    def test_queries_give_the_flags_of_an_observation_on_a_copy(self) -> None:
        metrics = [("euclidean", Metric.EUCLIDEAN, 4),
                   ("python", _python_euclidean, 3)]
        for name, metric, dimension in metrics:
            with self.subTest(metric=name):
                with CoverageMeter([0.05, 0.2, 0.6], dimension, metric) as meter:
                    probes = self._rows(40, dimension, 2)
                    self._check_queries(meter, probes)  # an empty meter admits everywhere
                    meter.observe_many(self._rows(300, dimension, 1), nan_policy="omit")
                    self._check_queries(meter, probes + [list(meter.state(0))])

    def test_query_of_a_stored_state_is_covered_everywhere_it_is_listed(self) -> None:
        with CoverageMeter([0.5, 1.0], 2) as meter:
            meter.observe([0.0, 0.0])
            meter.observe([0.7, 0.0])
            flags = meter.query_many([[0.0, 0.0], [5.0, 5.0], [0.7, 0.0]])
            self.assertEqual([[bool(v) for v in row] for row in _as_rows(flags, 2)],
                             [[False, False], [True, True], [False, False]])
            self.assertEqual(list(meter.counts), [2, 1])
            with self.assertRaises(ValueError):
                meter.query_many([[NAN, 0.0]])
            with self.assertRaises(stavelin.InvalidArgumentError):
                meter.query_many([[0.0, 0.0, 0.0]])

    def test_representatives_and_states_follow_the_flags(self) -> None:
        rows = self._rows(500, 3, 5)
        with CoverageMeter([0.1, 0.3, 0.3, 1.0], 3) as meter:
            lists = [[] for _ in range(4)]
            stored = []
            for row in rows:
                flags = meter.observe(row)
                for tier, new in enumerate(flags):
                    if new:
                        lists[tier].append(len(stored))
                if any(flags):
                    stored.append(row)
            for tier in range(4):
                self.assertEqual([int(k) for k in meter.representatives(tier)], lists[tier])
                states = meter.representative_states(tier)
                self.assertEqual(len(states), len(lists[tier]))
            for index, row in enumerate(stored):
                got = list(meter.state(index))
                self.assertEqual([math.isnan(v) for v in got], [math.isnan(v) for v in row])
                self.assertEqual([v for v in got if not math.isnan(v)],
                                 [v for v in row if not math.isnan(v)])
            with self.assertRaisesRegex(stavelin.InvalidArgumentError, "tier is out of bounds"):
                meter.representatives(4)
            with self.assertRaisesRegex(stavelin.InvalidArgumentError, "index is out of bounds"):
                meter.state(len(stored))


def _python_euclidean(a: object, b: object) -> float:
    # At module level, so that a meter measuring with it pickles.
    return math.dist(a, b)  # type: ignore[arg-type]


def _as_rows(flags: object, tiers: int) -> list:
    if hasattr(flags, "shape"):
        return [list(row) for row in flags]
    values = list(flags)
    return [values[i:i + tiers] for i in range(0, len(values), tiers)]


class ProgressAndRegimeTest(StavelinTestCase):
    def test_progress_efficiency(self) -> None:
        cases = [
            ((5, 0.5, 4.0), 0.5), ((5, 0.5, 1.0), 1.0), ((0, 0.5, 1.0), 0.0),
            ((1, -0.5, 1.0), -0.0), ((3, -1.0, 1.0), 0.0), ((2, INF, 1.0), 1.0),
            ((1, INF, 1.0), NAN), ((4, NAN, 1.0), NAN), ((2, 1.0, SMALLEST_SUBNORMAL), 1.0),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                self.assertBitsEqual(stavelin.progress_efficiency(*arguments), expected)

    def test_bad_path_lengths(self) -> None:
        for path_length in (0.0, -1.0, NAN, INF):
            with self.subTest(path_length=path_length):
                self.assertInvalid("path_length must be finite and positive",
                                   stavelin.progress_efficiency, 3, 1.0, path_length)

    def test_regimes(self) -> None:
        cases = [((3, 0.2), 1), ((0, 0.2), 2), ((3, 0.0), 3), ((0, -1.0), 0), ((7, NAN), 3),
                 ((0, NAN), 0), ((1, INF), 1)]
        for arguments, code in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(stavelin.classify_regime(*arguments), code)


if __name__ == "__main__":
    unittest.main()
