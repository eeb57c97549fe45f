# SPDX-License-Identifier: Apache-2.0
"""Values and helpers shared by the tests."""

import math
import sys
import unittest
from typing import Any, Callable

NAN = math.nan
INF = math.inf
LARGEST = sys.float_info.max
SMALLEST_SUBNORMAL = 5e-324
U64_MAX = 2**64 - 1


class StavelinTestCase(unittest.TestCase):
    """Adds an assertion for the library's exceptions: exact class, status and text."""

    def assertFails(self, error_class: type, status: int, message: str,
                    function: Callable[..., Any], *args: Any, **kwargs: Any) -> None:
        with self.assertRaises(error_class) as caught:
            function(*args, **kwargs)
        self.assertIs(type(caught.exception), error_class)
        self.assertEqual(caught.exception.status, status)
        self.assertEqual(str(caught.exception), message)
        self.assertEqual(caught.exception.message, message)

    def assertInvalid(self, message: str, function: Callable[..., Any], *args: Any,
                      **kwargs: Any) -> None:
        """The call raises InvalidArgumentError (status 2) with exactly ``message``."""
        import stavelin

        self.assertFails(stavelin.InvalidArgumentError, 2, message, function, *args, **kwargs)

    def assertBitsEqual(self, actual: float, expected: float) -> None:
        """Equal as IEEE doubles, telling -0.0 from 0.0 and accepting NaN for NaN."""
        if math.isnan(expected):
            self.assertTrue(math.isnan(actual), f"{actual!r} is not NaN")
        else:
            self.assertEqual((actual, math.copysign(1.0, actual)),
                             (expected, math.copysign(1.0, expected)))
