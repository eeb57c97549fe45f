# SPDX-License-Identifier: Apache-2.0
"""User code that mypy --strict must accept against the package's annotations (checked by
test_typing.py; never run as a test itself)."""

from __future__ import annotations

import array
import copy
import pickle

import stavelin
from stavelin import CoverageMeter, EventLog, Ladder, PromotionCounter, Tier


def main() -> None:
    tiers = stavelin.geometric_ladder(3, 1.0, 10.0, 10.0)
    with Ladder(tiers) as ladder:
        single: array.array[float] = ladder.distance(250.0)
        many = ladder.distance([1.0, 2.0], nan_policy="omit")
        print(single, many, stavelin.tick_distance(Tier(1.0, 2.0, 0.0, 1.0), 3.0) + 1.0)
        print(stavelin.ladder_steps([[0.0, 0.0], [3.0, 4.0]], ladder))
    meter = CoverageMeter([1.0], 2)
    flags: list[bool] = meter.observe([0.0, 0.0])
    print(flags, meter.observe_many([[1.0, 2.0]]), meter.counts)
    counter = PromotionCounter([2, 2])
    print(counter.step(), counter.step_many([[0, 0]]))
    log = EventLog(2)
    indices = log.extend([1, 2], [[1.0, 0.0], [0.0, 1.0]])
    summary = log.summary(0)
    print(indices, summary.indices, log.to_arrays().ticks)
    try:
        copy.copy(log)
        pickle.dumps(meter)
    except TypeError as error:
        print(error)


if __name__ == "__main__":
    main()
