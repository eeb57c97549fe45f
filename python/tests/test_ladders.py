# SPDX-License-Identifier: Apache-2.0
"""Tiers, ladder handles and geometric ladders."""

import gc
import unittest
import weakref

import stavelin
from stavelin import Ladder, Tier

from .support import INF, NAN, SMALLEST_SUBNORMAL, StavelinTestCase

DECADES = [(1, 10, 1, 1), (10, 100, 1, 1), (100, 1000, 1, 1)]


class TierTest(StavelinTestCase):
    def test_valid_tiers_keep_their_values_as_floats(self) -> None:
        for values in [(0.5, 2, 1, 0.25), (SMALLEST_SUBNORMAL, 1, 0, 1), (1, 2, -3, 1),
                       (1, 2, SMALLEST_SUBNORMAL, 1)]:
            with self.subTest(values=values):
                tier = Tier(*values)
                self.assertEqual(tuple(tier), tuple(float(v) for v in values))
                self.assertTrue(all(type(v) is float for v in tier))

    def test_the_first_bad_field_is_reported(self) -> None:
        prefix = "invalid tier at index 0: "
        cases = [
            ((0, 2, 1, 1), "epsilon must be finite and > 0"),
            ((-0.0, 2, 1, 1), "epsilon must be finite and > 0"),
            ((NAN, 2, NAN, 1), "epsilon must be finite and > 0"),
            ((1, INF, 1, 1), "delta must be finite and > 0"),
            ((2, 2, 1, 1), "epsilon must be < delta"),
            ((1, 2, INF, 0), "p must be finite"),
            ((1, 2, 1, -1), "epsilon_ref must be finite and > 0"),
        ]
        for values, reason in cases:
            with self.subTest(values=values):
                self.assertInvalid(prefix + reason, Tier, *values)

    def test_tiers_compare_hash_and_refuse_changes(self) -> None:
        self.assertEqual(Tier(1, 2, 0, 1), Tier(1.0, 2.0, 0.0, 1.0))
        self.assertEqual(len({Tier(1, 2, 0, 1), Tier(1.0, 2.0, 0.0, 1.0)}), 1)
        with self.assertRaises(AttributeError):
            Tier(1, 2, 0, 1).epsilon = 3.0  # type: ignore[misc]

    def test_non_numbers_are_type_errors(self) -> None:
        with self.assertRaises(TypeError):
            Tier("1", 2, 0, 1)  # type: ignore[arg-type]


class LadderTest(StavelinTestCase):
    def test_a_ladder_is_the_sequence_of_its_tiers(self) -> None:
        with Ladder([Tier(*DECADES[0]), DECADES[1], DECADES[2]]) as ladder:
            self.assertEqual(len(ladder), 3)
            self.assertEqual(list(ladder), [Tier(*t) for t in DECADES])
            self.assertEqual(ladder[-1], Tier(*DECADES[2]))
            self.assertEqual(ladder.tiers[1:], (Tier(*DECADES[1]), Tier(*DECADES[2])))
            ladder.validate()

    def test_overlapping_tiers_are_valid_while_both_sequences_grow(self) -> None:
        with Ladder([(1, 20, 0, 1), (10, 30, 0, 1)]) as ladder:
            self.assertEqual(len(ladder), 2)

    def test_invalid_ladders_report_the_first_fault(self) -> None:
        cases = [
            ([], "ladder must contain at least one tier"),
            ([(1, 10, 0, 1), (1, 20, 0, 1)],
             "invalid tier at index 1: epsilon values must be strictly increasing"),
            ([(1, 10, 0, 1), (2, 10, 0, 1)],
             "invalid tier at index 1: delta values must be strictly increasing"),
            ([(1, 10, 0, 1), (0.5, 5, 0, 1)],
             "invalid tier at index 1: epsilon values must be strictly increasing"),
            ([(1, 10, 0, 1), (2, 20, 0, 1), (3, 30, NAN, 1), (2, 40, 0, 1)],
             "invalid tier at index 2: p must be finite"),
        ]
        for tiers, message in cases:
            with self.subTest(tiers=tiers):
                self.assertInvalid(message, Ladder, tiers)

    def test_tiers_that_are_not_four_numbers_are_type_errors(self) -> None:
        for tiers in ([(1, 10, 0)], [1.0], [(1, 10, 0, "x")]):
            with self.subTest(tiers=tiers):
                with self.assertRaises(TypeError):
                    Ladder(tiers)

    def test_a_closed_ladder_refuses_every_use(self) -> None:
        ladder = Ladder(DECADES)
        ladder.close()
        ladder.close()
        self.assertTrue(ladder.closed)
        for use in (ladder.validate, lambda: ladder.distance(5.0),
                    lambda: stavelin.ladder_pair([0.0], [1.0], ladder)):
            with self.subTest(use=use):
                with self.assertRaisesRegex(ValueError, "closed Ladder"):
                    use()

    def test_leaving_a_with_block_closes_the_ladder(self) -> None:
        with Ladder(DECADES) as ladder:
            self.assertFalse(ladder.closed)
        self.assertTrue(ladder.closed)

    def test_a_collected_ladder_releases_its_handle(self) -> None:
        ladder = Ladder(DECADES)
        finalizer = ladder._finalizer
        reference = weakref.ref(ladder)
        del ladder
        gc.collect()
        self.assertIsNone(reference())
        self.assertFalse(finalizer.alive)


class GeometricLadderTest(StavelinTestCase):
    def test_tiers_grow_by_the_ratio(self) -> None:
        self.assertEqual(stavelin.geometric_ladder(3, 1, 2, 10, 0.5, 1),
                         [Tier(1, 2, 0.5, 1), Tier(10, 20, 0.5, 1), Tier(100, 200, 0.5, 1)])
        self.assertEqual(stavelin.geometric_ladder(1, 1, 2, 1e300, 0, 1), [Tier(1, 2, 0, 1)])

    def test_p_and_epsilon_ref_default_as_in_the_command_line_tool(self) -> None:
        self.assertEqual(stavelin.geometric_ladder(2, 1, 2, 10),
                         stavelin.geometric_ladder(2, 1, 2, 10, 0.0, 1.0))
        self.assertEqual(stavelin.geometric_ladder(2, 1, 2, 10, p=1.5),
                         [Tier(1, 2, 1.5, 1), Tier(10, 20, 1.5, 1)])

    def test_powers_are_computed_afresh_by_square_and_multiply(self) -> None:
        ratio = 1.1
        tiers = stavelin.geometric_ladder(6, 1.0, 2.0, ratio, 0, 1)
        squared = ratio * ratio
        powers = [1.0, ratio, squared, ratio * squared, squared * squared,
                  ratio * (squared * squared)]
        self.assertEqual([t.epsilon for t in tiers], [1.0 * g for g in powers])
        self.assertEqual([t.delta for t in tiers], [g * 2.0 for g in powers])

    def test_a_horizon_that_overflows_names_its_tier(self) -> None:
        self.assertEqual(len(stavelin.geometric_ladder(308, 1, 2, 10, 0, 1)), 308)
        self.assertInvalid("invalid tier at index 308: delta must be finite and > 0",
                           stavelin.geometric_ladder, 309, 1, 2, 10, 0, 1)

    def test_bad_arguments(self) -> None:
        ratio_text = "invalid argument: ratio must be finite and > 1"
        cases = [
            ((0, 1, 2, 10, 0, 1), "ladder must contain at least one tier"),
            ((0, 1, 2, NAN, 0, 1), "ladder must contain at least one tier"),
            ((2, 1, 2, 1, 0, 1), ratio_text),
            ((2, 1, 2, 0.5, 0, 1), ratio_text),
            ((2, 1, 2, NAN, 0, 1), ratio_text),
            ((2, 1, 2, INF, 0, 1), ratio_text),
            ((2, 2, 2, 10, 0, 1), "invalid tier at index 0: epsilon must be < delta"),
            ((2, 1, INF, 10, NAN, 1), "invalid tier at index 0: delta must be finite and > 0"),
            ((2, 1, 2, 10, 0, 0), "invalid tier at index 0: epsilon_ref must be finite and > 0"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                self.assertInvalid(message, stavelin.geometric_ladder, *arguments)

    def test_counts_outside_size_t_are_refused_before_the_library(self) -> None:
        for count, error in ((-1, ValueError), (2**64, ValueError), (2.0, TypeError)):
            with self.subTest(count=count):
                with self.assertRaises(error):
                    stavelin.geometric_ladder(count, 1, 2, 10, 0, 1)


if __name__ == "__main__":
    unittest.main()
