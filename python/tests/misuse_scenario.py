# SPDX-License-Identifier: Apache-2.0
"""Misuse that must not harm: a ladder closed while other threads compute with it, ``out=``
overlapping an input, a flag conversion that fails, two threads closing one handle, and a pickle
whose fields disagree with its snapshot.

Run as a script (``python3 misuse_scenario.py``) it runs every case and prints "misuse
passed"; the ASan build runs it so, with the sanitizer runtime preloaded into the interpreter,
where a use after free would abort the run. test_misuse.py runs the same cases in-process.
"""

import pickle
import sys
import threading
import time
from typing import Any, Callable, List
from unittest import mock

import stavelin
from stavelin import CoverageMeter, Ladder, PromotionCounter
from stavelin._convert import np

TIERS = stavelin.geometric_ladder(8, 1.0, 2.0, 2.0)


def ladder_closed_while_in_use(rounds: int = 10) -> None:
    """Threads compute with a ladder while it is closed: each call either completes with the
    right values or raises ValueError for the closed ladder; nothing reads freed memory."""
    # Long enough that the close lands while calls are running.
    distances = [float(i % 500) for i in range(20000)]
    expected = stavelin.ladder_distance(TIERS, distances)
    expected_list = expected.tolist() if np is not None else list(expected)
    failures: List[BaseException] = []
    for _ in range(rounds):
        ladder = Ladder(TIERS)
        start = threading.Barrier(5)

        def work() -> None:
            start.wait()
            for _ in range(5):
                try:
                    values = ladder.distance(distances)
                    single = ladder.distance(3.0)
                except ValueError as error:
                    if "closed Ladder" not in str(error):
                        failures.append(error)
                    return
                got = values.tolist() if np is not None else list(values)
                if got != expected_list or list(single) != list(ladder_distance_of_3):
                    failures.append(AssertionError("wrong ticks while closing"))
                    return

        threads = [threading.Thread(target=work) for _ in range(4)]
        for thread in threads:
            thread.start()
        start.wait()
        time.sleep(0.002)
        ladder.close()
        for thread in threads:
            thread.join()
        if failures:
            raise failures[0]


ladder_distance_of_3 = stavelin.ladder_distance(TIERS, 3.0)


def out_overlapping_an_input() -> None:
    """An ``out`` that shares memory with an input gives the values a separate one gives."""
    if np is None:
        return
    with Ladder([(1.0, 2.0, 0.0, 1.0)]) as ladder:
        buffer = np.array([5.0, 9.0, 3.0, 7.0, 0.0, 0.0])
        expected = ladder.distance(buffer[:4].copy()).reshape(-1)
        out = buffer[2:].reshape(4, 1)  # overlaps the distances' last two items
        ladder.distance(buffer[:4], out=out)
        assert out.reshape(-1).tolist() == expected.tolist(), out
        # In place, as the header allows for the tick distance of one tier.
        values = np.array([5.0, 9.0])
        stavelin.tick_distance((1.0, 2.0, 0.0, 1.0), values, out=values)
        assert values.tolist() == [3.0, 5.0], values
        states = np.array([[0.0], [5.0], [6.0], [0.0]])
        steps = stavelin.ladder_steps(states[:3], ladder)
        shared = states.reshape(-1)[1:3].reshape(2, 1)
        stavelin.ladder_steps(states[:3], ladder, out=shared)
        assert shared.tolist() == steps.tolist(), shared


def failed_flag_conversion_raises() -> None:
    """numpy's comparison failing (as under a memory limit) raises; it is never taken as one
    set flag for the whole array."""
    if np is None:
        return
    counter = PromotionCounter([2])
    flags = np.zeros((1000, 1), dtype=np.int64)

    def no_memory(*_args: Any, **_kwargs: Any) -> Any:
        raise MemoryError("no memory for the comparison")

    for replacement in (no_memory, lambda *_a, **_k: True):
        with mock.patch.object(np, "not_equal", replacement):
            try:
                counter.step_many(flags)
            except MemoryError:
                pass
            else:
                raise AssertionError("a failed conversion was taken as flags")
    assert list(counter.counters) == [0]


def concurrent_close_is_silent(rounds: int = 2000) -> None:
    """Two threads closing one handle at once: neither raises."""
    failures: List[BaseException] = []
    for make in (lambda: CoverageMeter([1.0], 1), lambda: Ladder(TIERS),
                 lambda: PromotionCounter([2])):
        for _ in range(rounds // 3):
            handle = make()
            start = threading.Barrier(2)

            def close() -> None:
                start.wait()
                try:
                    handle.close()
                except BaseException as error:  # noqa: B902 - any failure is the fault
                    failures.append(error)

            threads = [threading.Thread(target=close) for _ in range(2)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            assert handle.closed
    if failures:
        raise failures[0]


def mismatched_pickle_is_refused() -> None:
    """A pickle whose epsilons, dimension or metric disagree with its snapshot bytes."""
    meter = CoverageMeter([0.5, 2.0], 2)
    meter.observe_many([[0.0, 0.0], [1.0, 1.0]])
    restore, (data, epsilons, dimension, metric) = meter.__reduce_ex__(2)
    for fields in (([4.0, 8.0], dimension, metric), (epsilons, 3, metric),
                   (epsilons, 1, metric), (epsilons, dimension, stavelin.Metric.ABSOLUTE)):
        try:
            restore(data, *fields)
        except (ValueError, stavelin.InvalidArgumentError):
            continue
        raise AssertionError(f"a pickle with {fields} was accepted")
    copy = pickle.loads(pickle.dumps(meter))
    assert list(copy.epsilons) == [0.5, 2.0] and copy.dimension == 2


CASES: List[Callable[[], None]] = [ladder_closed_while_in_use, out_overlapping_an_input,
                                   failed_flag_conversion_raises, concurrent_close_is_silent,
                                   mismatched_pickle_is_refused]


def main() -> int:
    for case in CASES:
        case()
        print(f"{case.__name__}: passed", flush=True)
    print("misuse passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
