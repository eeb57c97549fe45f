# SPDX-License-Identifier: Apache-2.0
"""Objects that own a library handle cannot be misused: copies and pickles never share a
handle, a closed object refuses every call with ValueError, a meter may be shared by threads,
and the copy-then-close scenario runs clean under valgrind."""

import copy
import math
import os
import pickle
import shutil
import subprocess
import sys
import threading
import unittest
from pathlib import Path
from typing import Any, Callable, List, Tuple

import stavelin
from stavelin import CoverageMeter, EventLog, Ladder, PromotionCounter

from .support import StavelinTestCase

PROTOCOLS = range(2, pickle.HIGHEST_PROTOCOL + 1)
TIERS = stavelin.geometric_ladder(3, 1.0, 10.0, 10.0)


def manhattan(a: Any, b: Any) -> float:
    """A Python metric that pickles (a module-level function)."""
    return sum(abs(x - y) for x, y in zip(a, b))


def _counter_run(counter: PromotionCounter) -> Any:
    return [counter.step([i % 3 == 0, 0]) for i in range(7)], list(counter.counters)


def _meter_run(meter: CoverageMeter) -> Any:
    states = [[float(i % 5), float(i % 3)] for i in range(12)]
    return [meter.observe(state) for state in states], list(meter.counts)


def _log_run(log: EventLog) -> Any:
    for i in range(5):
        log.append([float(i % 2), float(i % 3), 1.0], 100 + i)
    return [list(part) for part in log.summary(1)], len(log)


# (kind, clone export, snapshot export, factory of a used object, run that continues it)
KINDS: List[Tuple[str, str, str, Callable[[], Any], Callable[[Any], Any]]] = [
    ("PromotionCounter", "sv_promotion_counter_clone", "sv_promotion_counter_snapshot",
     lambda: _used(PromotionCounter([2, 3]), _counter_run), _counter_run),
    ("CoverageMeter", "sv_coverage_meter_clone", "sv_coverage_meter_snapshot",
     lambda: _used(CoverageMeter([0.5, 2.0], 2), _meter_run), _meter_run),
    ("CoverageMeter with a Python metric", "sv_coverage_meter_clone",
     "sv_coverage_meter_snapshot",
     lambda: _used(CoverageMeter([0.5, 2.0], 2, manhattan), _meter_run), _meter_run),
    ("EventLog", "sv_event_log_clone", "sv_event_log_snapshot",
     lambda: _used(EventLog(3), _log_run), _log_run),
]


def _used(handle: Any, run: Callable[[Any], Any]) -> Any:
    run(handle)
    return handle


class CopyTest(StavelinTestCase):
    def test_ladders_copy_and_pickle_into_ladders_of_their_own(self) -> None:
        with Ladder(TIERS) as ladder:
            copies = [copy.copy(ladder), copy.deepcopy(ladder)]
            copies += [pickle.loads(pickle.dumps(ladder, protocol)) for protocol in PROTOCOLS]
            for other in copies:
                self.assertEqual(other.tiers, ladder.tiers)
                self.assertNotEqual(other._ptr().value, ladder._ptr().value)
                other.close()
            self.assertEqual(list(ladder.distance(250.0)), [25.0, 3.0, 1.0])

    def test_stateful_objects_copy_through_the_library(self) -> None:
        for kind, clone, snapshot, make, run in KINDS:
            original = make()
            self.addCleanup(original.close)
            copiers = [("copy", copy.copy, clone), ("deepcopy", copy.deepcopy, clone)]
            copiers += [(f"pickle {protocol}",
                         lambda o, p=protocol: pickle.loads(pickle.dumps(o, p)), snapshot)
                        for protocol in PROTOCOLS]
            for how, copier, _export in copiers:
                with self.subTest(kind=kind, how=how):
                    duplicate = copier(original)
                    self.addCleanup(duplicate.close)
                    self.assertIsNot(duplicate, original)
                    self.assertNotEqual(duplicate._ptr().value, original._ptr().value)
                    # The copy continues exactly as the original does from here.
                    self.assertEqual(run(duplicate), run(original))
                    duplicate.close()
            # Whatever happened above, the original is whole.
            run(original)

    def test_a_meter_whose_metric_does_not_pickle_says_so(self) -> None:
        with CoverageMeter([1.0], 1, lambda a, b: abs(a[0] - b[0])) as meter:
            with self.assertRaises((pickle.PicklingError, AttributeError)):
                pickle.dumps(meter)

    def test_a_closed_object_does_not_copy(self) -> None:
        for kind, _, _, make, _ in KINDS:
            with self.subTest(kind=kind):
                handle = make()
                handle.close()
                with self.assertRaisesRegex(ValueError, "closed"):
                    copy.copy(handle)
                with self.assertRaisesRegex(ValueError, "closed"):
                    pickle.dumps(handle)


class ClosedTest(StavelinTestCase):
    def test_every_call_on_a_closed_object_is_a_value_error(self) -> None:
        ladder, counter = Ladder(TIERS), PromotionCounter([2])
        meter, log = CoverageMeter([1.0], 1), EventLog(1)
        calls: List[Tuple[str, Callable[[], Any]]] = [
            ("Ladder.distance", lambda: ladder.distance(1.0)),
            ("Ladder.distance array", lambda: ladder.distance([1.0, 2.0])),
            ("Ladder.validate", ladder.validate),
            ("ladder_pair", lambda: stavelin.ladder_pair([0.0], [1.0], ladder)),
            ("ladder_steps", lambda: stavelin.ladder_steps([0.0, 1.0], ladder)),
            ("PromotionCounter.step", counter.step),
            ("PromotionCounter.step_many", lambda: counter.step_many([0])),
            ("PromotionCounter.counters", lambda: counter.counters),
            ("PromotionCounter.reset", counter.reset),
            ("CoverageMeter.observe", lambda: meter.observe([1.0])),
            ("CoverageMeter.observe_many", lambda: meter.observe_many([1.0])),
            ("CoverageMeter.counts", lambda: meter.counts),
            ("EventLog.append", lambda: log.append([1.0])),
            ("EventLog.extend", lambda: log.extend([1], [1.0])),
            ("EventLog.records", log.records),
            ("EventLog.summary", lambda: log.summary(0)),
            ("len(EventLog)", lambda: len(log)),
        ]
        for handle in (ladder, counter, meter, log):
            handle.close()
            handle.close()  # twice is harmless
            self.assertTrue(handle.closed)
        for name, call in calls:
            with self.subTest(call=name):
                with self.assertRaisesRegex(ValueError, r"^operation on a closed \w+$"):
                    call()


class ThreadsTest(StavelinTestCase):
    def test_one_meter_observed_from_two_threads(self) -> None:
        # States 10 apart, epsilon 1: each is new exactly once, whichever thread sees it first.
        states = [[10.0 * i] for i in range(400)]
        with CoverageMeter([1.0], 1) as meter:
            admitted: List[int] = []
            lock = threading.Lock()
            errors: List[BaseException] = []

            def work(offset: int) -> None:
                try:
                    for round_ in range(20):
                        part = states[offset::2] if round_ % 2 else states
                        flags = meter.observe_many(part) if round_ % 3 else \
                            [meter.observe(state) for state in part]
                        with lock:
                            admitted.append(sum(bool(f) for f in _flat(flags)))
                except BaseException as error:  # noqa: B902 - reported by the main thread
                    errors.append(error)

            threads = [threading.Thread(target=work, args=(offset,)) for offset in (0, 1)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertEqual(errors, [])
            self.assertEqual(sum(admitted), len(states))
            self.assertEqual(list(meter.counts), [len(states)])

    def test_closing_while_another_thread_observes(self) -> None:
        meter = CoverageMeter([1.0], 1)
        outcomes: List[str] = []

        def work() -> None:
            try:
                for i in range(2000):
                    meter.observe([float(i)])
                outcomes.append("finished")
            except ValueError:
                outcomes.append("closed")

        thread = threading.Thread(target=work)
        thread.start()
        meter.close()
        thread.join()
        self.assertIn(outcomes, (["finished"], ["closed"]))


def _flat(flags: Any) -> List[Any]:
    if hasattr(flags, "reshape"):
        return flags.reshape(-1).tolist()
    if flags and isinstance(flags[0], list):
        return [f for row in flags for f in row]
    return list(flags)


SCENARIO = """
import copy, sys
import stavelin

def attempt(function, value):
    try:
        return function(value)
    except TypeError:
        return None

with stavelin.Ladder(stavelin.geometric_ladder(3, 1.0, 10.0, 10.0)) as ladder:
    meter = stavelin.CoverageMeter([0.5, 2.0], 2)
    counter = stavelin.PromotionCounter([2, 3])
    log = stavelin.EventLog(3)
    for i in range(200):
        meter.observe([i % 17 * 0.7, i % 5])
        counter.step([i % 4 == 0, 0])
        log.append([i % 2, i % 3, 1.0], i)
    before = (list(meter.counts), list(counter.counters), len(log), list(log.summary(1)[0]))
    for original in (ladder, meter, counter, log):
        for copier in (copy.copy, copy.deepcopy):
            duplicate = attempt(copier, original)
            if duplicate is not None:
                duplicate.close()
    after = (list(meter.counts), list(counter.counters), len(log), list(log.summary(1)[0]))
    assert before == after, (before, after)
    meter.observe_many([[100.0, 100.0], [0.0, 0.0]])
    counter.step_many([[1, 0], [0, 0]])
    log.extend([1, 2], [[1.0, 1.0, 1.0], [0.0, 2.0, 0.0]])
    ticks = ladder.distance([250.0])
    assert list(ticks.reshape(-1) if hasattr(ticks, "reshape") else ticks) == [25.0, 3.0, 1.0]
    for handle in (meter, counter, log):
        handle.close()
        try:
            len(handle) if handle is log else handle.counts if handle is meter else handle.counters
        except ValueError:
            pass
        else:
            raise AssertionError("a closed handle was used")
print("scenario passed")
"""


SUPPRESSIONS = [Path("/usr/lib/x86_64-linux-gnu/valgrind/python3.supp"),
                Path("/usr/lib/valgrind/python3.supp"),
                Path(__file__).resolve().parent / "dynamic-loader.supp"]


@unittest.skipIf(shutil.which("valgrind") is None, "valgrind is not installed")
@unittest.skipIf(os.environ.get("STAVELIN_SKIP_VALGRIND"), "STAVELIN_SKIP_VALGRIND is set")
class ValgrindTest(unittest.TestCase):
    def test_copy_then_close_leaves_the_original_whole(self) -> None:
        environment = dict(os.environ, PYTHONMALLOC="malloc",
                           PYTHONPATH=str(Path(stavelin.__file__).resolve().parent.parent))
        environment.setdefault("STAVELIN_LIBRARY", stavelin.library_path())
        command = ["valgrind", "--leak-check=no", "--num-callers=30", "-q"]
        command += [f"--suppressions={path}" for path in SUPPRESSIONS if path.is_file()]
        completed = subprocess.run(command + [sys.executable, "-c", SCENARIO], env=environment,
                                   capture_output=True, text=True, timeout=600, check=False)
        self.assertEqual(completed.returncode, 0, completed.stderr[-4000:])
        self.assertIn("scenario passed", completed.stdout)
        # An interpreter not built for valgrind reports uninitialised values of its own at
        # exit; what the scenario must never show is a bad access, or any report that passes
        # through the library.
        reports = completed.stderr.split("\n==")
        for report in completed.stderr.split("\n\n"):
            for bad in ("Invalid read", "Invalid write", "Invalid free", "Mismatched free",
                        "libstavelin"):
                self.assertNotIn(bad, report, report)
        self.assertTrue(reports)


if __name__ == "__main__":
    unittest.main()
