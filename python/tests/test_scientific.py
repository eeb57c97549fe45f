# SPDX-License-Identifier: Apache-2.0
"""The package in the scientific stack: pandas in and pandas out, gaps that no step crosses
(against the tool's own output on the weekly CO2 series), delay embedding, metric names and
the plots."""

import csv
import importlib.util
import math
import os
import subprocess
import unittest
from pathlib import Path
from typing import Any, List, Optional

import stavelin
from stavelin import CoverageMeter, Ladder, OmitResult, PromotionCounter
from stavelin._convert import np

from .support import NAN, StavelinTestCase
from .test_arrays import flat, rows

try:
    import pandas
except ImportError:  # pragma: no cover - depends on the interpreter
    pandas = None

CHECKOUT = Path(__file__).resolve().parent.parent.parent
DATA = CHECKOUT / "examples" / "data"
TIERS = [(1.0, 2.0, 0.0, 1.0), (2.0, 4.0, 0.0, 1.0)]


def tool_path() -> Optional[Path]:
    given = os.environ.get("STAVELIN_TOOL")
    if given:
        return Path(given)
    for build in ("dev", "release", "gcc", "clang"):
        candidate = CHECKOUT / "build" / build / "tools" / "stavelin"
        if candidate.is_file():
            return candidate
    return None


def co2_series() -> List[float]:
    with open(DATA / "co2_weekly.csv", newline="") as source:
        return [float(row["co2"]) if row["co2"] else NAN for row in csv.DictReader(source)]


def run_tool(*arguments: str) -> List[List[str]]:
    tool = tool_path()
    assert tool is not None
    completed = subprocess.run([str(tool), *arguments], capture_output=True, text=True,
                               check=True, timeout=120)
    return list(csv.reader(completed.stdout.splitlines()))[1:]


@unittest.skipIf(pandas is None, "pandas is not importable")
class PandasRoundTripTest(StavelinTestCase):
    def setUp(self) -> None:
        self.ladder = Ladder(TIERS)
        self.addCleanup(self.ladder.close)
        self.when = pandas.date_range("2024-01-01", periods=4, freq="D", name="when")

    def test_results_carry_the_input_index_and_tier_names(self) -> None:
        series = pandas.Series([0.5, 5.0, 3.0, 9.0], index=self.when, name="level")
        frame = pandas.DataFrame({"x": [0.0, 0.0, 3.0, 3.0], "y": [0.0, 4.0, 4.0, 0.0]},
                                 index=pandas.RangeIndex(1000, 1004, name="sample"))
        cases = [
            # (name, call, input whose index the result keeps, columns expected)
            ("Ladder.distance", lambda: self.ladder.distance(series), series,
             ["tier_0", "tier_1"]),
            ("named columns", lambda: self.ladder.distance(series, columns=["fine", "coarse"]),
             series, ["fine", "coarse"]),
            ("ladder_distance", lambda: stavelin.ladder_distance(TIERS, series), series,
             ["tier_0", "tier_1"]),
            ("ladder_pair", lambda: stavelin.ladder_pair(frame, frame[::-1], self.ladder),
             frame, ["tier_0", "tier_1"]),
            ("observe_many", lambda: CoverageMeter([1.0, 5.0], 2).observe_many(frame), frame,
             ["tier_0", "tier_1"]),
            ("step_many", lambda: PromotionCounter([2, 2]).step_many(frame != 0), frame,
             ["tier_0", "tier_1"]),
        ]
        for name, call, source, columns in cases:
            with self.subTest(call=name):
                result = call()
                self.assertIsInstance(result, pandas.DataFrame)
                self.assertTrue(result.index.equals(source.index))
                self.assertEqual(result.index.name, source.index.name)
                self.assertEqual(list(result.columns), columns)
        ticks = stavelin.tick_distance(TIERS[0], series)
        self.assertIsInstance(ticks, pandas.Series)
        self.assertTrue(ticks.index.equals(self.when))
        self.assertEqual(ticks.name, "level")
        self.assertEqual(ticks.tolist(), [0.0, 3.0, 2.0, 5.0])
        # A DataFrame through Ladder.distance: one column per input column and tier.
        per_column = self.ladder.distance(frame)
        self.assertEqual(list(per_column.columns),
                         [(c, t) for c in ("x", "y") for t in ("tier_0", "tier_1")])
        self.assertEqual(per_column.loc[1001, ("y", "tier_0")], 2.0)

    def test_steps_are_labelled_by_the_row_they_end_at(self) -> None:
        series = pandas.Series([0.0, 5.0, 6.0, 9.0], index=self.when)
        steps = stavelin.ladder_steps(series, self.ladder)
        self.assertTrue(steps.index.equals(self.when[1:]))
        self.assertEqual(steps.to_numpy().tolist(), [[3.0, 2.0], [1.0, 0.0], [2.0, 1.0]])

    def test_numpy_on_request_and_out_unchanged(self) -> None:
        series = pandas.Series([0.5, 5.0], index=self.when[:2])
        result = self.ladder.distance(series, output="numpy")
        self.assertIsInstance(result, np.ndarray)
        out = np.zeros((2, 2))
        self.assertIs(self.ladder.distance(series, out=out), out)
        with self.assertRaisesRegex(ValueError, "output must be one of"):
            self.ladder.distance(series, output="polars")
        with self.assertRaisesRegex(ValueError, "columns must name 2 tier"):
            self.ladder.distance(series, columns=["only one"])

    def test_omitted_rows_are_index_labels(self) -> None:
        series = pandas.Series([1.0, NAN, 5.0], index=[1000, 1001, 1002])
        result = self.ladder.distance(series, nan_policy="omit")
        self.assertIsInstance(result, OmitResult)
        self.assertEqual(list(result.rows), [1000, 1002])
        self.assertTrue(result.values.index.equals(result.rows))
        meter = CoverageMeter([1.0], 1)
        observed = meter.observe_many(series, nan_policy="omit")
        self.assertEqual(list(observed.rows), [1000, 1002])
        appended = stavelin.EventLog(1).extend(None, series, nan_policy="omit")
        self.assertEqual((appended.values, list(appended.rows)), (range(0, 2), [1000, 1002]))

    def test_nullable_dtypes_read_na_as_missing_under_every_policy(self) -> None:
        for dtype in ("Float64", "Int64"):
            series = pandas.Series([1, None, 5], dtype=dtype, index=[7, 8, 9])
            self.assertIs(series[8], pandas.NA)
            with self.subTest(dtype=dtype, policy="raise"):
                with self.assertRaisesRegex(ValueError, "NaN at index 1"):
                    self.ladder.distance(series)
            with self.subTest(dtype=dtype, policy="omit"):
                result = self.ladder.distance(series, nan_policy="omit")
                self.assertEqual(list(result.rows), [7, 9])
                self.assertEqual(result.values.to_numpy().tolist(), [[1.0, 0.0], [3.0, 2.0]])
            with self.subTest(dtype=dtype, policy="propagate"):
                with self.assertRaises(stavelin.InvalidArgumentError):
                    self.ladder.distance(series, nan_policy="propagate")
                flags = CoverageMeter([1.0], 1).observe_many(series, nan_policy="propagate")
                # NA is covered by 1 (a NaN distance) and never stored, so 5 is new.
                self.assertEqual(flags["tier_0"].tolist(), [True, False, True])
        frame = pandas.DataFrame({"a": pandas.array([1.0, None], dtype="Float64"),
                                  "b": pandas.array([2, 3], dtype="Int64")})
        result = CoverageMeter([1.0], 2).observe_many(frame, nan_policy="omit")
        self.assertEqual(list(result.rows), [0])

    def test_pandas_is_never_imported_for_other_inputs(self) -> None:
        code = ("import sys, stavelin; l = stavelin.Ladder([(1.0, 2.0, 0.0, 1.0)]); "
                "l.distance([1.0, 2.0]); stavelin.ladder_steps([1.0, 3.0], l); "
                "stavelin.CoverageMeter([1.0], 1).observe_many([0.0]); "
                "print('pandas' in sys.modules)")
        completed = subprocess.run([os.sys.executable, "-c", code], capture_output=True,
                                   text=True, check=True, timeout=120)
        self.assertEqual(completed.stdout.strip(), "False")


@unittest.skipIf(tool_path() is None, "the command-line tool is not built")
class ToolAgreementTest(StavelinTestCase):
    def test_co2_steps_never_cross_a_gap(self) -> None:
        series = co2_series()
        self.assertEqual(sum(1 for value in series if math.isnan(value)), 59)
        tool = run_tool("ticks", "--tiers", str(DATA / "co2_ladder.csv"), "--csv",
                        str(DATA / "co2_weekly.csv"), "--columns", "co2", "--diff",
                        "--missing", "skip")
        with open(DATA / "co2_ladder.csv", newline="") as source:
            tiers = [tuple(float(row[key]) for key in ("epsilon", "delta", "p", "epsilon_ref"))
                     for row in csv.DictReader(source)]
        result = stavelin.ladder_steps(series, tiers, nan_policy="omit")
        self.assertEqual(len(tool), 2202)
        # The tool names each step by the line of its later row: data row r is line r + 2.
        self.assertEqual([int(row) + 2 for row in flat(result.rows)],
                         [int(line[0]) for line in tool])
        self.assertEqual(rows(result.values, len(tiers)),
                         [[float(value) for value in line[2:]] for line in tool])

    def test_delay_embedding_and_its_flags_match_the_tool(self) -> None:
        series = co2_series()
        tool = run_tool("coverage", "--epsilons", "0.5,1,2,4", "--columns", "co2", "--embed",
                        "3", "--lag", "2", "--missing", "skip", str(DATA / "co2_weekly.csv"))
        embedded = stavelin.delay_embed(series, 3, lag=2, nan_policy="omit")
        self.assertEqual([int(row) + 2 for row in flat(embedded.rows)],
                         [int(line[0]) for line in tool])
        self.assertEqual(rows(embedded.values, 3),
                         [[float(value) for value in line[1:4]] for line in tool])
        flags = CoverageMeter([0.5, 1, 2, 4], 3).observe_many(rows(embedded.values, 3))
        self.assertEqual([int(flag) for flag in flat(flags)],
                         [int(value) for line in tool for value in line[4:]])


class EmbeddingTest(StavelinTestCase):
    def test_windows_and_gaps(self) -> None:
        series = [1.0, 2.0, 3.0, NAN, 5.0, 6.0, 7.0, 8.0]
        cases = [
            # (k, lag, rows where states end, states)
            (1, 1, [0, 1, 2, 4, 5, 6, 7], [[1.0], [2.0], [3.0], [5.0], [6.0], [7.0], [8.0]]),
            (2, 1, [1, 2, 5, 6, 7], [[1.0, 2.0], [2.0, 3.0], [5.0, 6.0], [6.0, 7.0],
                                     [7.0, 8.0]]),
            (2, 2, [2, 6, 7], [[1.0, 3.0], [5.0, 7.0], [6.0, 8.0]]),
            (3, 2, [], []),
        ]
        for k, lag, ends, states in cases:
            with self.subTest(k=k, lag=lag):
                result = stavelin.delay_embed(series, k, lag, nan_policy="omit")
                self.assertEqual(flat(result.rows), ends)
                self.assertEqual(rows(result.values, k), states)
        self.assertEqual(rows(stavelin.delay_embed([1.0, 2.0, 3.0], 2), 2),
                         [[1.0, 2.0], [2.0, 3.0]])
        with self.assertRaisesRegex(ValueError, "x holds a NaN at index 3"):
            stavelin.delay_embed(series, 2)
        self.assertEqual(len(flat(stavelin.delay_embed(series, 2, nan_policy="propagate"))),
                         14)
        for k, lag in ((0, 1), (1, 0)):
            with self.assertRaises(ValueError):
                stavelin.delay_embed(series, k, lag)

    @unittest.skipIf(pandas is None, "pandas is not importable")
    def test_a_series_gives_a_frame_labelled_by_the_last_row(self) -> None:
        series = pandas.Series([1.0, 2.0, 3.0], index=pandas.Index([10, 20, 30], name="t"))
        frame = stavelin.delay_embed(series, 2)
        self.assertEqual(list(frame.columns), ["lag_1", "lag_0"])
        self.assertTrue(frame.index.equals(series.index[1:]))


class MetricNameTest(StavelinTestCase):
    def test_names_and_the_message_for_a_wrong_type(self) -> None:
        ladder = [(1.0, 2.0, 0.0, 1.0)]
        self.assertEqual(list(stavelin.ladder_pair([0.0], [5.0], ladder, "euclidean")), [3.0])
        self.assertEqual(list(stavelin.ladder_pair(0.0, 5.0, ladder, "absolute")), [3.0])
        self.assertEqual(CoverageMeter([1.0], 1, "absolute").observe(0.0), [True])
        with self.assertRaisesRegex(ValueError, "unknown metric name 'manhattan'.*stavelin.Metric"):
            stavelin.tick_pair(0.0, 1.0, ladder[0], "manhattan")
        with self.assertRaisesRegex(TypeError, "metric must be a stavelin.Metric"):
            stavelin.ladder_steps([0.0, 1.0], ladder, 1.5)
        self.assertInvalid("unknown metric id", stavelin.CoverageMeter, [1.0], 1, 7)


class SingleAndArrayCallsAgreeTest(StavelinTestCase):
    def test_flags_are_read_by_one_rule(self) -> None:
        for flags in ([0, 300], [0, 2.5], [False, True], (0, 1.0)):
            with self.subTest(flags=flags):
                single = PromotionCounter([3, 3]).step(flags)
                many = PromotionCounter([3, 3]).step_many([flags], output="numpy")
                self.assertEqual(single, [bool(v) for v in flat(many)])
        for bad in (["a", 1], [None, 1]):
            with self.subTest(flags=bad):
                with self.assertRaises(TypeError):
                    PromotionCounter([3, 3]).step(bad)
                with self.assertRaises(TypeError):
                    PromotionCounter([3, 3]).step_many([bad])

    def test_the_dimension_error_is_what_the_docstring_says(self) -> None:
        with self.assertRaisesRegex(ValueError, "dimension must be in"):
            CoverageMeter([1.0], 0)
        self.assertIn("``dimension`` 0", CoverageMeter.__doc__ or "")


@unittest.skipIf(importlib.util.find_spec("matplotlib") is None, "matplotlib is not importable")
class PlotTest(StavelinTestCase):
    def test_the_two_pictures_of_the_tool(self) -> None:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot

        import stavelin.plot

        figure, (left, right) = pyplot.subplots(1, 2)
        self.addCleanup(pyplot.close, figure)
        meter = CoverageMeter([0.5, 2.0], 1)
        flags = meter.observe_many([0.0, 1.0, 3.0, 3.2, 9.0])
        stavelin.plot.representatives(flags, left, epsilons=meter.epsilons)
        lines = left.get_lines()
        self.assertEqual([int(line.get_ydata()[-1]) for line in lines],
                         [int(count) for count in meter.counts])
        self.assertEqual(left.get_xlabel(), "states observed")
        with Ladder(TIERS) as ladder:
            stavelin.plot.ticks(ladder, [5.0, NAN, 0.5, 5.0], right)
        self.assertEqual([list(line.get_xdata()) for line in right.get_lines()],
                         [[0.5, 5.0], [0.5, 5.0]])
        self.assertEqual(right.get_title(), "Ticks per tier by distance")


if __name__ == "__main__":
    unittest.main()
