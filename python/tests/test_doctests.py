# SPDX-License-Identifier: Apache-2.0
"""The examples of every public docstring run as written (the reference is built from them)."""

import doctest
import importlib
import importlib.util
import unittest

MODULES = ("stavelin", "stavelin._convert", "stavelin._metric", "stavelin.ladders",
           "stavelin.distances", "stavelin.coverage", "stavelin.promotion", "stavelin.event_log",
           "stavelin.consensus", "stavelin.embedding", "stavelin.plot", "stavelin.errors",
           "stavelin.novelty")


@unittest.skipIf(importlib.util.find_spec("numpy") is None,
                 "the examples show numpy results")
class DocstringExamplesTest(unittest.TestCase):
    def test_every_example_runs(self) -> None:
        for name in MODULES:
            with self.subTest(module=name):
                if name == "stavelin.plot" and importlib.util.find_spec("matplotlib") is None:
                    self.skipTest("matplotlib is not importable")
                if name == "stavelin.novelty" and importlib.util.find_spec("sklearn") is None:
                    self.skipTest("scikit-learn is not importable")
                try:
                    module = importlib.import_module(name)
                except ModuleNotFoundError as error:
                    if name == "stavelin.novelty" and "stavelin" not in str(error):
                        self.skipTest(str(error))
                    raise
                results = doctest.testmod(module, optionflags=doctest.ELLIPSIS)
                self.assertEqual(results.failed, 0, f"{name}: {results}")


if __name__ == "__main__":
    unittest.main()
