# SPDX-License-Identifier: Apache-2.0
"""The event log: appending, reading back, walking a tier, and the compact summary."""

import array
import unittest

from stavelin import Event, EventLog

from .support import INF, NAN, U64_MAX, StavelinTestCase

# Three tiers; event i has these ticks and payload 10 + i.
EVENTS = [(1, 0, 2), (0, 0, 3), (5, 0, 0)]


def sample_log() -> EventLog:
    log = EventLog(3)
    for index, ticks in enumerate(EVENTS):
        log.append(ticks, 10 + index)
    return log


class EventLogTest(StavelinTestCase):
    def test_a_new_log_is_empty(self) -> None:
        with EventLog(2) as log:
            self.assertEqual((len(log), log.is_empty, log.tier_count), (0, True, 2))
            self.assertEqual([log.first_event(tier) for tier in range(2)], [None, None])
            self.assertEqual(list(log), [])
            self.assertEqual([list(part) for part in log.summary(1)], [[], [], []])

    def test_appended_events_read_back(self) -> None:
        with sample_log() as log:
            self.assertEqual((len(log), log.is_empty), (3, False))
            expected = [Event(i, 10 + i, array.array("d", ticks))
                        for i, ticks in enumerate(EVENTS)]
            self.assertEqual(list(log), expected)
            self.assertEqual([log.record(i) for i in range(3)], expected)
            self.assertEqual(log[-1], expected[2])
            with self.assertRaises(IndexError):
                log[3]

    def test_tiers_walk_their_chains(self) -> None:
        with sample_log() as log:
            self.assertEqual([list(log.events(tier)) for tier in range(3)], [[0, 2], [], [0, 1]])
            self.assertEqual(log.next_event(0, 0), 2)
            # Event 1 did not touch tier 0, so it has no successor there, though event 2 did.
            self.assertIsNone(log.next_event(1, 0))

    def test_only_strictly_positive_ticks_touch_a_tier(self) -> None:
        with EventLog(5) as log:
            log.append([-1.0, 0.0, -0.0, NAN, INF])
            self.assertEqual([log.first_event(tier) for tier in range(5)],
                             [None, None, None, None, 0])

    def test_compact_summary(self) -> None:
        with sample_log() as log:
            # (indices, payloads, ticks) of each tier's chain
            expected = [([0, 2], [10, 12], [1.0, 5.0]), ([], [], []),
                        ([0, 1], [10, 11], [2.0, 3.0])]
            for tier, parts in enumerate(expected):
                with self.subTest(tier=tier):
                    summary = log.summary(tier)
                    self.assertEqual(tuple(list(part) for part in summary), parts)
                    self.assertEqual(list(summary.indices), parts[0])

    def test_payloads_come_back_bit_for_bit(self) -> None:
        with EventLog(1) as log:
            for payload in (0, U64_MAX, 2**63):
                with self.subTest(payload=payload):
                    index = log.append([1.0], payload)
                    self.assertEqual(log.record(index).payload, payload)
            self.assertEqual([int(payload) for payload in log.summary(0).payloads],
                             [0, U64_MAX, 2**63])
            self.assertEqual(log.record(log.append([1.0], 19580329.0)).payload, 19580329)
            for payload in (-1, 2**64, 0.5, 2.0**64, NAN, INF):
                with self.subTest(payload=payload):
                    with self.assertRaises(ValueError):
                        log.append([1.0], payload)

    def test_failures(self) -> None:
        walk_text = "invalid argument: event log index or tier is out of bounds"
        tier_text = "invalid argument: event log tier is out of bounds"
        with sample_log() as log:
            cases = [
                (log.append, ([1, 2],), "shape mismatch for tick vector: expected 3, got 2"),
                (log.append, ([],), "shape mismatch for tick vector: expected 3, got 0"),
                (log.record, (3,), "invalid argument: event log index is out of bounds"),
                (log.first_event, (3,), tier_text),
                (log.next_event, (3, 0), walk_text),
                (log.next_event, (0, 3), walk_text),
                (log.summary, (3,), tier_text),
            ]
            for method, arguments, message in cases:
                with self.subTest(method=method.__name__, arguments=arguments):
                    self.assertInvalid(message, method, *arguments)
            self.assertEqual(len(log), 3)

    def test_a_log_needs_a_tier(self) -> None:
        self.assertInvalid("ladder must contain at least one tier", EventLog, 0)


if __name__ == "__main__":
    unittest.main()
