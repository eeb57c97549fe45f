# SPDX-License-Identifier: Apache-2.0
"""The promotion counter."""

import threading
import unittest

from stavelin import PromotionCounter

from .support import NAN, U64_MAX, StavelinTestCase


class PromotionCounterTest(StavelinTestCase):
    def test_steps_promote_and_carry(self) -> None:
        # (event flags, promoted, counters afterwards), from zero, quotas 2 and 3.
        cases = [
            (None, [False, False], [1, 1]),
            (None, [True, True], [0, 0]),  # tier 0 carries tier 1 to its quota in one scan
            (None, [False, False], [1, 1]),
            ([0, 1], [True, False], [0, 0]),  # tier 1 does not count, then is cleared
            ([True, False], [False, False], [0, 1]),
        ]
        with PromotionCounter([2, 3]) as counter:
            for step, (flags, promoted, counters) in enumerate(cases):
                with self.subTest(step=step, flags=flags):
                    self.assertEqual(counter.step(flags), promoted)
                    self.assertEqual(list(counter.counters), counters)
            self.assertEqual(list(counter.quotas), [2, 3])

    def test_a_flagged_tier_pushed_by_a_carry_still_promotes_and_ends_at_zero(self) -> None:
        with PromotionCounter([1, 1]) as counter:
            self.assertEqual(counter.step([False, True]), [True, True])
            self.assertEqual(list(counter.counters), [0, 0])

    def test_a_quota_of_one_promotes_every_step(self) -> None:
        with PromotionCounter([1]) as counter:
            for _ in range(3):
                self.assertEqual(counter.step(), [True])
                self.assertEqual(list(counter.counters), [0])

    def test_reset_and_read_back(self) -> None:
        with PromotionCounter([5, 7, U64_MAX]) as counter:
            counter.step()
            counter.step()
            self.assertEqual(list(counter.counters), [2, 2, 2])
            counter.reset()
            self.assertEqual(list(counter.counters), [0, 0, 0])
            self.assertEqual(list(counter.quotas), [5, 7, U64_MAX])
            self.assertEqual((len(counter), counter.tier_count), (3, 3))

    def test_from_epsilons_uses_the_carry_rules(self) -> None:
        with PromotionCounter.from_epsilons([0.5, 2.5, 10, 1e30]) as counter:
            self.assertIsInstance(counter, PromotionCounter)
            self.assertEqual(list(counter.quotas), [1, 3, 10, U64_MAX])

    def test_construction_failures(self) -> None:
        cases = [
            (PromotionCounter, [], "ladder must contain at least one tier"),
            (PromotionCounter, [3, 0, 5], "invalid argument: promotion quotas must be > 0"),
            (PromotionCounter.from_epsilons, [], "ladder must contain at least one tier"),
            (PromotionCounter.from_epsilons, [1.0, NAN],
             "invalid tier at index 1: epsilon must be finite and > 0"),
        ]
        for constructor, values, message in cases:
            with self.subTest(constructor=constructor, values=values):
                self.assertInvalid(message, constructor, values)
        for quotas in ([-1], [2**64]):
            with self.subTest(quotas=quotas):
                with self.assertRaises(ValueError):
                    PromotionCounter(quotas)

    def test_wrong_number_of_flags_changes_nothing(self) -> None:
        with PromotionCounter([2, 3]) as counter:
            counter.step()
            for flags, got in (([], 0), ([0, 0, 0], 3)):
                with self.subTest(flags=flags):
                    self.assertInvalid(f"shape mismatch for event flags: expected 2, got {got}",
                                       counter.step, flags)
                    self.assertEqual(list(counter.counters), [1, 1])

    def test_a_closed_counter_refuses_use(self) -> None:
        counter = PromotionCounter([2])
        counter.close()
        self.assertIn("closed", repr(counter))
        with self.assertRaisesRegex(ValueError, "closed PromotionCounter"):
            counter.step()

    def test_steps_from_many_threads_are_all_counted(self) -> None:
        # The binding serialises calls on one counter; unserialised steps could lose counts.
        threads_count, steps = 4, 500
        with PromotionCounter([U64_MAX]) as counter:
            def run() -> None:
                for _ in range(steps):
                    counter.step()

            threads = [threading.Thread(target=run) for _ in range(threads_count)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertEqual(list(counter.counters), [threads_count * steps])


if __name__ == "__main__":
    unittest.main()
