# SPDX-License-Identifier: Apache-2.0
"""Tick, ladder, pairwise, smooth and adaptive distances, carry rules and normalisation, and the
kinds of input every array argument accepts."""

import array
import ctypes
import math
import unittest

import stavelin
from stavelin import Ladder, Metric, Normalization, Tier, ZoomReport

from .support import INF, LARGEST, NAN, U64_MAX, StavelinTestCase

try:
    import numpy
except ImportError:  # numpy is optional; the buffer-protocol cases below cover the same paths
    numpy = None

DECADES = [(1, 10, 1, 1), (10, 100, 1, 1), (100, 1000, 1, 1)]
FLAT_DECADES = [(1, 10, 0, 1), (10, 100, 0, 1), (100, 1000, 0, 1)]
DISTANCE_TEXT = "invalid argument: distance must be finite and >= 0"


class TickDistanceTest(StavelinTestCase):
    def test_values(self) -> None:
        weighted = (0.5, 2, 1, 0.25)  # weight 2
        cases = [
            (weighted, 0.4, 0.0), (weighted, 0.5, 2.0), (weighted, 4, 4.0),
            (weighted, 4.5, 6.0), (weighted, 5, 6.0),
            ((1, 3, 2, 2), 10, 1.0),  # weight 0.25, four steps
            ((1, 10, 0, 1), -0.0, 0.0),
            ((1e-11, 1e-10, 0, 1), 1e308, LARGEST),  # infinite quotient folded
            ((1e-300, 1e100, 40, 1e-310), 1e-300, 0.0),  # 0 * infinity folded to 0
            ((0.1, 1, 0, 1), 0.30000000000000004, 1.0),
        ]
        for tier, distance, expected in cases:
            with self.subTest(tier=tier, distance=distance):
                self.assertBitsEqual(stavelin.tick_distance(tier, distance), expected)
                self.assertBitsEqual(stavelin.tick_distance(Tier(*tier), distance), expected)

    def test_failures(self) -> None:
        cases = [
            ((1, 2, 0, 1), -1.0, DISTANCE_TEXT),
            ((1, 2, 0, 1), NAN, DISTANCE_TEXT),
            ((1, 2, 0, 1), INF, DISTANCE_TEXT),
            ((NAN, -2, 0, 1), NAN, "invalid tier at index 0: epsilon must be finite and > 0"),
            ((2, 2, 0, 1), 1.0, "invalid tier at index 0: epsilon must be < delta"),
        ]
        for tier, distance, message in cases:
            with self.subTest(tier=tier, distance=distance):
                self.assertInvalid(message, stavelin.tick_distance, tier, distance)

    def test_raw_formula_checks_nothing(self) -> None:
        cases = [
            ((-5, 1, 2, 1, 1), 0.0),
            ((NAN, 1, 2, 1, 1), 0.0),
            ((INF, 0.5, 1, 0, 1), LARGEST),
            ((5, 1, -2, 1, 1), -2.0),  # ceil(-2.5) with an unchecked negative delta
            ((4.5, 0.5, 2, 1, 0.25), 6.0),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                self.assertBitsEqual(stavelin.tick_distance_raw(*arguments), expected)


class LadderDistanceTest(StavelinTestCase):
    def test_from_tiers_and_from_a_ladder_handle(self) -> None:
        cases = [
            (250, [25, 30, 100]), (50, [5, 10, 0]), (0.5, [0, 0, 0]),
            (1000, [100, 100, 100]), (1000.5, [101, 110, 200]), (-0.0, [0, 0, 0]),
        ]
        with Ladder(DECADES) as ladder:
            for distance, expected in cases:
                with self.subTest(distance=distance):
                    from_tiers = stavelin.ladder_distance(DECADES, distance)
                    self.assertIsInstance(from_tiers, array.array)
                    self.assertEqual(from_tiers.typecode, "d")
                    self.assertEqual(list(from_tiers), expected)
                    self.assertEqual(list(stavelin.ladder_distance(ladder, distance)), expected)
                    self.assertEqual(list(ladder.distance(distance)), expected)

    def test_failures(self) -> None:
        cases = [
            ([], 1.0, "ladder must contain at least one tier"),
            ([(1, 10, 0, 1), (1, 20, 0, 1)], NAN,
             "invalid tier at index 1: epsilon values must be strictly increasing"),
            (DECADES, -1.0, DISTANCE_TEXT),
        ]
        for tiers, distance, message in cases:
            with self.subTest(tiers=tiers, distance=distance):
                self.assertInvalid(message, stavelin.ladder_distance, tiers, distance)
        with Ladder(DECADES) as ladder:
            self.assertInvalid(DISTANCE_TEXT, stavelin.ladder_distance, ladder, INF)


class CarryAndNormalizeTest(StavelinTestCase):
    def test_carry_rules(self) -> None:
        cases = [
            ([0.5, 2.5, 10], [1, 3, 10]), ([1e-9], [1]), ([3.0000001], [4]), ([10, 1], [10, 1]),
            ([1e20], [U64_MAX]), ([18446744073709549568.0], [18446744073709549568]),
        ]
        for epsilons, expected in cases:
            with self.subTest(epsilons=epsilons):
                rules = stavelin.carry_rules(epsilons)
                self.assertEqual(rules.itemsize, 8)
                self.assertEqual(list(rules), expected)

    def test_carry_rule_failures(self) -> None:
        self.assertInvalid("ladder must contain at least one tier", stavelin.carry_rules, [])
        self.assertInvalid("invalid tier at index 2: epsilon must be finite and > 0",
                           stavelin.carry_rules, [1, 2, 0, NAN])

    def test_normalisation(self) -> None:
        cases = [
            (Normalization.MAX_ABS, [3, -4, NAN, INF], [0.75, -1.0, 0.0, 4.4942328371557893e307]),
            (Normalization.MAX_ABS, [0, -0.0, NAN], [0.0, 0.0, 0.0]),
            (Normalization.MAX_ABS, [0.5, INF], [1.0, INF]),
            (Normalization.TANH, [0, 1, NAN, INF, -INF], [0.0, 0.7615941559557649, 0, 1, -1]),
            (Normalization.IDENTITY, [NAN, -0.0, INF], [NAN, -0.0, INF]),
            (Normalization.TANH, [], []),
        ]
        for rule, ticks, expected in cases:
            with self.subTest(rule=rule, ticks=ticks):
                result = stavelin.normalize_ticks(ticks, rule)
                self.assertEqual(len(result), len(expected))
                for actual, wanted in zip(result, expected):
                    self.assertBitsEqual(actual, wanted)

    def test_unknown_normalisation(self) -> None:
        for rule in (3, 2**32 - 1):
            with self.subTest(rule=rule):
                self.assertInvalid("invalid argument: unknown normalization id",
                                   stavelin.normalize_ticks, [], rule)
        with self.assertRaises(ValueError):
            stavelin.normalize_ticks([1.0], 2**32)  # would wrap to the identity in C


class PairwiseTest(StavelinTestCase):
    def test_plain_metrics(self) -> None:
        self.assertEqual(stavelin.euclidean_distance([0, 0], [30, 40]), 50.0)
        self.assertBitsEqual(stavelin.euclidean_distance([], []), -0.0)
        self.assertEqual(stavelin.euclidean_distance([1e200], [-1e200]), INF)
        self.assertEqual(stavelin.absolute_distance(7, 3), 4.0)
        self.assertEqual(stavelin.absolute_distance(-INF, 0), INF)

    def test_ladder_pair(self) -> None:
        with Ladder(DECADES) as ladder:
            cases = [
                ([0, 0], [30, 40], Metric.EUCLIDEAN, [5, 10, 0]),
                ([], [], Metric.EUCLIDEAN, [0, 0, 0]),
                ([7], [3], Metric.ABSOLUTE, [1, 0, 0]),
                (7, 3, Metric.ABSOLUTE, [1, 0, 0]),
            ]
            for a, b, metric, expected in cases:
                with self.subTest(a=a, b=b, metric=metric):
                    self.assertEqual(list(stavelin.ladder_pair(a, b, ladder, metric)), expected)
            self.assertEqual(list(stavelin.ladder_pair([7], [3], DECADES[:2], 1)), [1, 0])

    def test_ladder_pair_failures(self) -> None:
        with Ladder(DECADES) as ladder:
            cases = [
                ([1, 2], [3, 4], Metric.ABSOLUTE,
                 "invalid argument: absolute metric requires len == 1"),
                ([1], [3], 5, "invalid argument: unknown metric id"),
                ([NAN, 0], [0, 0], Metric.EUCLIDEAN, DISTANCE_TEXT),
                ([1e200], [-1e200], Metric.EUCLIDEAN, DISTANCE_TEXT),
            ]
            for a, b, metric, message in cases:
                with self.subTest(a=a, b=b, metric=metric):
                    self.assertInvalid(message, stavelin.ladder_pair, a, b, ladder, metric)
            with self.assertRaisesRegex(ValueError, "same length"):
                stavelin.ladder_pair([1, 2], [1], ladder)

    def test_tick_pair(self) -> None:
        self.assertEqual(stavelin.tick_pair([2.5], [0.5], (0.5, 2, 1, 0.25), Metric.ABSOLUTE),
                         2.0)
        self.assertEqual(stavelin.tick_pair([0, 0], [3, 4], (1, 2, 0, 1)), 3.0)
        self.assertEqual(stavelin.tick_pair([], [], (1, 2, 0, 1)), 0.0)
        self.assertInvalid("invalid argument: unknown metric id", stavelin.tick_pair, [1], [2],
                           (1, 2, 0, 1), 9)
        self.assertInvalid("invalid tier at index 0: epsilon must be < delta",
                           stavelin.tick_pair, [1], [2], (2, 2, 0, 1))


class SmoothAndAdaptiveTest(StavelinTestCase):
    def test_smooth_values(self) -> None:
        tier = (1, 2, 0, 1)
        cases = [
            (tier, 0, 2.26989344e-05), (tier, 1, 0.503346578), (tier, 3, 2.00000030),
            (tier, 4, 2.5), (tier, 8192, 4096.5), ((2, 4, 1, 1), 4, 3.00009079),
        ]
        for tier_values, distance, expected in cases:
            with self.subTest(tier=tier_values, distance=distance):
                value = stavelin.smooth_tick_distance(tier_values, distance, 10)
                self.assertTrue(math.isclose(value, expected, rel_tol=1e-8), value)
        self.assertEqual(stavelin.smooth_tick_distance(tier, 10000, 10), 5000.0)
        self.assertEqual(stavelin.smooth_tick_distance(tier, -0.0, 10),
                         stavelin.smooth_tick_distance(tier, 0, 10))
        self.assertEqual(stavelin.smooth_tick_distance((1e-300, 1e-299, 0, 1), 1e308, 10),
                         LARGEST)

    def test_smooth_failures(self) -> None:
        sharpness_text = "invalid argument: gate_sharpness must be finite and > 0"
        cases = [
            ((1, 2, 0, 1), 1.0, 0, sharpness_text), ((2, 2, 0, 1), NAN, NAN, sharpness_text),
            ((1, 2, 0, 1), 1.0, INF, sharpness_text),
            ((2, 2, 0, 1), 1.0, 10, "invalid tier at index 0: epsilon must be < delta"),
            ((1, 2, 0, 1), -1.0, 10, DISTANCE_TEXT),
        ]
        for tier, distance, sharpness, message in cases:
            with self.subTest(tier=tier, distance=distance, sharpness=sharpness):
                self.assertInvalid(message, stavelin.smooth_tick_distance, tier, distance,
                                   sharpness)

    def test_adaptive_walk(self) -> None:
        cases = [
            (50, [5, 1, 0], ZoomReport(3, 2, True)),
            (5000, [500, 50, 5], ZoomReport(3, None, False)),
            (0.5, [0, 0, 0], ZoomReport(1, 0, True)),
            (1, [1, 0, 0], ZoomReport(2, 1, True)),
            (-0.0, [0, 0, 0], ZoomReport(1, 0, True)),
        ]
        with Ladder(FLAT_DECADES) as ladder:
            for distance, values, report in cases:
                with self.subTest(distance=distance):
                    self.assertEqual(stavelin.adaptive_ladder_distance(FLAT_DECADES, distance),
                                     (array.array("d", values), report))
                    self.assertEqual(stavelin.adaptive_ladder_distance(ladder, distance)[1],
                                     report)

    def test_adaptive_failures(self) -> None:
        cases = [
            ([], 1.0, "ladder must contain at least one tier"),
            ([(1, 10, 0, 1), (1, 20, 0, 1)], 1.0,
             "invalid tier at index 1: epsilon values must be strictly increasing"),
            (FLAT_DECADES, NAN, DISTANCE_TEXT),
        ]
        for tiers, distance, message in cases:
            with self.subTest(tiers=tiers, distance=distance):
                self.assertInvalid(message, stavelin.adaptive_ladder_distance, tiers, distance)


class InputKindsTest(StavelinTestCase):
    """Every array argument goes through one conversion; these cases cover its paths."""

    EXPECTED = 5.0  # distance of (0, 0) to (3, 4)

    def test_accepted_kinds(self) -> None:
        second = [3.0, 4.0]
        kinds = {
            "list of ints": [0, 0],
            "tuple": (0.0, 0.0),
            "generator": (x for x in (0.0, 0.0)),
            "array d": array.array("d", [0, 0]),
            "array f": array.array("f", [0, 0]),
            "array i": array.array("i", [0, 0]),
            "memoryview": memoryview(array.array("d", [0, 0])),
            "read-only memoryview": memoryview(array.array("d", [0, 0])).toreadonly(),
            "strided memoryview": memoryview(array.array("d", [0, 9, 0, 9]))[::2],
            "ctypes array": (ctypes.c_double * 2)(0, 0),
            "2-D memoryview": memoryview(array.array("d", [0, 0])).cast("B").cast("d", [1, 2]),
        }
        for name, first in kinds.items():
            with self.subTest(kind=name):
                self.assertEqual(stavelin.euclidean_distance(first, second), self.EXPECTED)

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_numpy_arrays(self) -> None:
        for first in (numpy.zeros(2), numpy.zeros(2, dtype=numpy.int64),
                      numpy.zeros(4)[::2], numpy.zeros(2, dtype=">f8")):
            with self.subTest(dtype=first.dtype, strides=first.strides):
                self.assertEqual(stavelin.euclidean_distance(first, [3, 4]), self.EXPECTED)

    def test_the_caller_array_is_never_written(self) -> None:
        source = array.array("d", [0.0, 0.0])
        stavelin.normalize_ticks(source, Normalization.TANH)
        stavelin.euclidean_distance(source, [3, 4])
        self.assertEqual(list(source), [0.0, 0.0])

    def test_refused_kinds(self) -> None:
        for value in ("ab", b"\x00\x00", bytearray(2), [0, "x"], 3 + 4j, None):
            with self.subTest(value=value):
                with self.assertRaises(TypeError):
                    stavelin.euclidean_distance(value, [3, 4])

    def test_numbers_that_are_not_reals_are_type_errors(self) -> None:
        for call in (lambda: stavelin.tick_distance((1, 2, 0, 1), "1"),
                     lambda: stavelin.tick_distance_raw(None, 1, 2, 0, 1),
                     lambda: stavelin.absolute_distance(1j, 0)):
            with self.subTest(call=call):
                with self.assertRaises(TypeError):
                    call()


if __name__ == "__main__":
    unittest.main()
