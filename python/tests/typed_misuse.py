# SPDX-License-Identifier: Apache-2.0
"""User code that misuses the package's types: mypy --strict must report exactly the lines
marked "# error:" (with that text in its message) and reveal the types marked "# reveal:"
(checked by test_typing.py; never run)."""

from __future__ import annotations

import numpy

import stavelin
from stavelin import CoverageMeter, Ladder, PromotionCounter


def misuse() -> None:
    ladder = Ladder([(1.0, 2.0, 0.0, 1.0)])
    reveal_type(ladder.distance(2.0))  # reveal: array.array[builtins.float]
    reveal_type(ladder.distance(numpy.zeros(3)))  # reveal: numpy.ndarray[Any, numpy.dtype[numpy.floating[numpy._typing._64Bit]]]
    reveal_type(stavelin.tick_distance((1.0, 2.0, 0.0, 1.0), 2.0))  # reveal: builtins.float
    reveal_type(stavelin.tick_distance((1.0, 2.0, 0.0, 1.0), [2.0]))  # reveal: numpy.ndarray[Any, numpy.dtype[numpy.floating[numpy._typing._64Bit]]]
    meter = CoverageMeter([0.5], 1)
    reveal_type(meter.observe_many([[0.0]]))  # reveal: numpy.ndarray[Any, numpy.dtype[numpy.bool_]]
    reveal_type(meter.counts)  # reveal: numpy.ndarray[Any, numpy.dtype[numpy.unsignedinteger[numpy._typing._64Bit]]]
    CoverageMeter("0.5", 1)  # error: Argument 1 to "CoverageMeter" has incompatible type "str"
    CoverageMeter([0.5], "1")  # error: Argument 2 to "CoverageMeter" has incompatible type "str"
    CoverageMeter([0.5], 1, "manhattan")  # error: Argument 3 to "CoverageMeter"
    stavelin.ladder_steps("0123", ladder)  # error: Argument 1 to "ladder_steps" has incompatible type "str"
    PromotionCounter([2]).step_many("10")  # error: Argument 1 to "step_many" of "PromotionCounter" has incompatible type "str"
    flags: list[int] = meter.observe_many([[0.0]])  # error: Incompatible types in assignment
    total: str = stavelin.tick_distance((1.0, 2.0, 0.0, 1.0), 2.0)  # error: Incompatible types in assignment
    print(flags, total)
