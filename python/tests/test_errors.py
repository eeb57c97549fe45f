# SPDX-License-Identifier: Apache-2.0
"""How failures reach Python: exception classes, statuses, texts, and their per-thread origin."""

import pickle
import threading
import unittest

import stavelin
from stavelin.errors import error_for_status

from .support import NAN, StavelinTestCase


class ExceptionClassesTest(StavelinTestCase):
    def test_each_status_maps_to_its_class(self) -> None:
        cases = [
            (1, stavelin.NullPointerError),
            (2, stavelin.InvalidArgumentError),
            (3, stavelin.BufferTooSmallError),
            (255, stavelin.InternalError),
            (7, stavelin.StavelinError),
        ]
        for status, expected in cases:
            with self.subTest(status=status):
                error = error_for_status(status, "some text")
                self.assertIs(type(error), expected)
                self.assertEqual((error.status, error.message, str(error)),
                                 (status, "some text", "some text"))

    def test_invalid_argument_is_also_a_value_error(self) -> None:
        self.assertTrue(issubclass(stavelin.InvalidArgumentError, ValueError))
        self.assertTrue(issubclass(stavelin.InvalidArgumentError, stavelin.StavelinError))
        for other in (stavelin.NullPointerError, stavelin.BufferTooSmallError,
                      stavelin.InternalError):
            with self.subTest(error=other.__name__):
                self.assertTrue(issubclass(other, stavelin.StavelinError))
                self.assertFalse(issubclass(other, ValueError))

    def test_an_error_survives_pickling(self) -> None:
        original = stavelin.InvalidArgumentError("invalid argument: unknown metric id", 2)
        copy = pickle.loads(pickle.dumps(original))
        self.assertIs(type(copy), stavelin.InvalidArgumentError)
        self.assertEqual((copy.message, copy.status), (original.message, original.status))

    def test_status_texts_come_from_the_library(self) -> None:
        cases = [(0, "ok"), (1, "null pointer"), (2, "invalid argument"),
                 (3, "buffer too small"), (255, "panic"), (4, "unknown status"),
                 (-1, "unknown status"), (2**40, "unknown status")]
        for status, text in cases:
            with self.subTest(status=status):
                self.assertEqual(stavelin.status_text(status), text)


class LastErrorTextTest(StavelinTestCase):
    def test_the_text_is_that_of_the_failed_call_not_an_earlier_one(self) -> None:
        self.assertInvalid("invalid tier at index 0: p must be finite",
                           stavelin.tick_distance, (1, 2, NAN, 1), 1.0)
        # A successful call in between does not matter; the next failure brings its own text.
        self.assertEqual(stavelin.tick_distance((1, 2, 0, 1), 1.0), 1.0)
        self.assertInvalid("invalid argument: distance must be finite and >= 0",
                           stavelin.tick_distance, (1, 2, 0, 1), -1.0)

    def test_threads_failing_at_once_each_get_their_own_text(self) -> None:
        # Each thread fails differently many times while the others do too; each exception must
        # carry its own call's text, so the text is read on the failing thread.
        cases = [
            ((1, 2, NAN, 1), 1.0, "invalid tier at index 0: p must be finite"),
            ((2, 2, 1, 1), 1.0, "invalid tier at index 0: epsilon must be < delta"),
            ((1, 2, 1, 1), NAN, "invalid argument: distance must be finite and >= 0"),
            ((1, 2, 1, 0), 1.0, "invalid tier at index 0: epsilon_ref must be finite and > 0"),
        ]
        barrier = threading.Barrier(len(cases))
        seen = [set() for _ in cases]

        def fail_repeatedly(index: int) -> None:
            tier, distance, _ = cases[index]
            barrier.wait()
            for _ in range(300):
                try:
                    stavelin.tick_distance(tier, distance)
                except stavelin.InvalidArgumentError as error:
                    seen[index].add(error.message)

        threads = [threading.Thread(target=fail_repeatedly, args=(i,)) for i in range(len(cases))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(seen, [{text} for _, _, text in cases])


if __name__ == "__main__":
    unittest.main()
