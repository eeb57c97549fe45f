# SPDX-License-Identifier: Apache-2.0
"""Misuse that must not harm (the cases of misuse_scenario.py), one test each."""

import unittest

from . import misuse_scenario


class MisuseTest(unittest.TestCase):
    def test_a_ladder_closed_while_in_use(self) -> None:
        misuse_scenario.ladder_closed_while_in_use()

    def test_out_overlapping_an_input(self) -> None:
        misuse_scenario.out_overlapping_an_input()

    def test_a_failed_flag_conversion_raises(self) -> None:
        misuse_scenario.failed_flag_conversion_raises()

    def test_concurrent_close_is_silent(self) -> None:
        misuse_scenario.concurrent_close_is_silent()

    def test_a_mismatched_pickle_is_refused(self) -> None:
        misuse_scenario.mismatched_pickle_is_refused()


if __name__ == "__main__":
    unittest.main()
