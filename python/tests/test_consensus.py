# SPDX-License-Identifier: Apache-2.0
"""Weighted consensus and the weight update."""

import array
import math
import unittest

import stavelin

from .support import INF, LARGEST, NAN, StavelinTestCase


class WeightedConsensusTest(StavelinTestCase):
    def test_values(self) -> None:
        cases = [
            ([[1, 2, 3], [3, 4, 5]], [1, 3], [2.5, 3.5, 4.5]),
            ([[1, 2, 3], [NAN, NAN, NAN]], [1, 0], [1, 2, 3]),  # a zero weight is never read
            ([[2, NAN]], [2], [2, 0]),
            ([[INF, -INF]], [1], [LARGEST, -LARGEST]),
            ([[1, 2, 3], [3, 4, 5]], [1, -0.0], [1, 2, 3]),
        ]
        for ticks, weights, expected in cases:
            with self.subTest(ticks=ticks, weights=weights):
                result = stavelin.weighted_consensus(ticks, weights)
                self.assertEqual(result, array.array("d", expected))

    def test_two_dimensional_buffers(self) -> None:
        flat = array.array("d", [1, 2, 3, 3, 4, 5])
        matrix = memoryview(flat).cast("B").cast("d", [2, 3])
        self.assertEqual(list(stavelin.weighted_consensus(matrix, array.array("d", [1, 3]))),
                         [2.5, 3.5, 4.5])
        singles = memoryview(array.array("f", [1, 2, 3, 3, 4, 5])).cast("B").cast("f", [2, 3])
        self.assertEqual(list(stavelin.weighted_consensus(singles, [1, 3])), [2.5, 3.5, 4.5])
        with self.assertRaisesRegex(TypeError, "two-dimensional"):
            stavelin.weighted_consensus(flat, [1, 3])

    def test_failures(self) -> None:
        cases = [
            ([], [], "invalid argument: rows and cols must be > 0"),
            ([[], []], [1, 1], "invalid argument: rows and cols must be > 0"),
            ([[1, 2], [3, 4]], [0, 0], "invalid argument: total consensus weight must be > 0"),
            ([[1, 2], [3, 4]], [1, -1], "invalid argument: weights must be finite and >= 0"),
            ([[1, 2], [3, 4]], [NAN, 1], "invalid argument: weights must be finite and >= 0"),
        ]
        for ticks, weights, message in cases:
            with self.subTest(ticks=ticks, weights=weights):
                self.assertInvalid(message, stavelin.weighted_consensus, ticks, weights)

    def test_shapes_the_library_cannot_see_are_value_errors(self) -> None:
        for ticks, weights in (([[1, 2], [3]], [1, 1]), ([[1, 2], [3, 4]], [1]),
                               ([[1, 2]], [1, 1])):
            with self.subTest(ticks=ticks, weights=weights):
                with self.assertRaises(ValueError) as caught:
                    stavelin.weighted_consensus(ticks, weights)
                self.assertNotIsInstance(caught.exception, stavelin.StavelinError)


class WeightUpdateTest(StavelinTestCase):
    def test_values(self) -> None:
        cases = [
            ([1, 1], [0, 1], 1, 0, [0.7310585786300049, 0.2689414213699951]),
            ([1, 1], [0, 1], 1, 0.5, [2 / 3, 1 / 3]),
            ([0, 0], [0, 0], 1, 0, [0.5, 0.5]),
            ([2, 2], [5, 1], 0, 0, [0.5, 0.5]),
        ]
        for weights, residuals, rate, floor, expected in cases:
            with self.subTest(weights=weights, residuals=residuals, floor=floor):
                result = stavelin.simple_weight_update(weights, residuals, rate, floor)
                self.assertEqual(len(result), len(expected))
                for actual, wanted in zip(result, expected):
                    self.assertTrue(math.isclose(actual, wanted, rel_tol=1e-15), actual)

    def test_the_callers_weights_are_never_changed(self) -> None:
        weights = array.array("d", [1.0, 1.0, 1.0])
        stavelin.simple_weight_update(weights, [0, 1, 2], 1, 0)
        with self.assertRaises(stavelin.InvalidArgumentError):
            stavelin.simple_weight_update(weights, [0, -1, 0], 1, 0)
        self.assertEqual(list(weights), [1.0, 1.0, 1.0])

    def test_failures(self) -> None:
        entry_text = "invalid argument: weights and residuals must be finite and >= 0"
        cases = [
            ([], [], 1, 0, "invalid argument: at least one weight is required"),
            ([1], [0], -1, 0, "invalid argument: learning_rate must be finite and >= 0"),
            ([1], [0], NAN, 0, "invalid argument: learning_rate must be finite and >= 0"),
            ([1], [0], 1, INF, "invalid argument: floor must be finite and >= 0"),
            ([1, 1, 1], [0, -1, 0], 1, 0, entry_text),
            ([1, NAN], [0, 0], 1, 0, entry_text),
        ]
        for weights, residuals, rate, floor, message in cases:
            with self.subTest(weights=weights, residuals=residuals, rate=rate, floor=floor):
                self.assertInvalid(message, stavelin.simple_weight_update, weights, residuals,
                                   rate, floor)
        with self.assertRaisesRegex(ValueError, "one value per weight"):
            stavelin.simple_weight_update([1, 1], [0], 1, 0)


if __name__ == "__main__":
    unittest.main()
