# SPDX-License-Identifier: Apache-2.0
"""Distances in ticks: at one tier, at every tier of a ladder, between two states under a metric,
smoothed, and adaptive; plus carry rules and tick normalisation.

Single calls return floats or ``array.array`` values as they always have; the array forms
(``tick_distance``, ``ladder_distance``, :meth:`Ladder.distance`, ``ladder_pair`` over matrices,
``ladder_steps``) make one library call per array and return numpy arrays when numpy is
importable (see the package documentation), with ``out=`` and ``nan_policy=``.
"""

from __future__ import annotations

import array
import ctypes
import enum
from ctypes import byref, c_double, c_size_t
from dataclasses import dataclass
from typing import Any, Iterable, Optional, Tuple, Union, overload

from . import _convert
from ._native import check, lib
from ._prototypes import SVZoomReport
from .ladders import Ladder, TierLike

_tick_distance = lib.sv_tick_distance
_tick_distance_raw = lib.sv_tick_distance_raw
_tick_distance_batch = lib.sv_tick_distance_batch
_ladder_distance_batch = lib.sv_ladder_distance_batch
_ladder_pair_batch = lib.sv_ladder_pair_batch
_ladder_steps = lib.sv_ladder_steps

__all__ = [
    "Metric",
    "Normalization",
    "ZoomReport",
    "tick_distance",
    "tick_distance_raw",
    "ladder_distance",
    "carry_rules",
    "normalize_ticks",
    "euclidean_distance",
    "absolute_distance",
    "ladder_pair",
    "tick_pair",
    "smooth_tick_distance",
    "adaptive_ladder_distance",
    "ladder_steps",
]


class Metric(enum.IntEnum):
    """How the distance between two states is measured."""

    #: Euclidean distance between vectors of any length.
    EUCLIDEAN = 0
    #: Absolute difference between states of exactly one component.
    ABSOLUTE = 1


class Normalization(enum.IntEnum):
    """Rules of :func:`normalize_ticks`."""

    #: Copy unchanged.
    IDENTITY = 0
    #: Divide by the largest finite magnitude (NaN becomes 0, infinities the largest double).
    MAX_ABS = 1
    #: Hyperbolic tangent of each value (NaN becomes 0).
    TANH = 2


@dataclass(frozen=True)
class ZoomReport:
    """Where :func:`adaptive_ladder_distance` stopped its walk."""

    #: Number of tiers whose epsilon was compared with the distance.
    tiers_examined: int
    #: The first tier whose epsilon is greater than the distance, or None when there is none.
    stop_tier: Optional[int]
    #: True when the walk stopped at ``stop_tier``.
    stopped_early: bool


LadderLike = Union[Ladder, Iterable[TierLike]]


@overload
def tick_distance(tier: TierLike, distance: float, *, nan_policy: str = ...,
                  out: None = ...) -> float:
    ...


@overload
def tick_distance(tier: TierLike, distance: Any, *, nan_policy: str = ...,
                  out: Any = ...) -> Any:
    ...


def tick_distance(tier: TierLike, distance: Any, *, nan_policy: str = "raise",
                  out: Any = None) -> Any:
    """Returns the tick distance of ``distance`` at ``tier``: 0 when epsilon > distance, else
    ceil(distance / delta) * (epsilon / epsilon_ref) ** p, with NaN folded to 0 and infinity
    to the largest finite double.

    A single number gives a float. An array of distances gives an array of the same shape (a
    flat ``array.array('d')`` without numpy) computed in one library call; ``out`` takes such
    an array to fill instead. ``nan_policy`` applies to arrays: ``'raise'`` (the default)
    raises ValueError naming the first NaN's index; ``'omit'`` computes the other distances
    and returns an :class:`~stavelin.OmitResult` (values, indices used); ``'propagate'`` hands
    NaN to the library, which refuses it.

    Raises :class:`~stavelin.InvalidArgumentError` for an invalid tier or a distance that is not
    finite and >= 0 (for arrays, "distance at index i ..." names the first bad one); a failed
    call fills no part of ``out``.
    """
    record = getattr(tier, "_record", None) or _convert.tier_record(tier)
    if out is None and (type(distance) is float or _convert.is_scalar(distance)):
        value = c_double()
        if type(distance) is not float:
            distance = _convert.real(distance, "distance")
        status = _tick_distance(record, distance, byref(value))
        if status:
            check(status)
        return value.value
    block = _convert.double_block(distance, "distances")
    (block,), used = _convert.apply_nan_policy([block], nan_policy, "distances", out)
    result = _convert.output(block.shape if used is None else (block.rows,), "d", out)
    check(_tick_distance_batch(record, block.pointer(), block.count, result.pointer,
                               result.count))
    return result.result if used is None else _convert.OmitResult(result.result, used)


def tick_distance_raw(distance: float, epsilon: float, delta: float, p: float,
                      epsilon_ref: float) -> float:
    """The tick formula with no checks at all: a negative or NaN distance counts as 0 and +inf
    as the largest finite double; tier values outside the rules give whatever the arithmetic
    gives. Never raises for numbers. (Unlike the checked calls it does not refuse a NaN
    distance: use :func:`tick_distance` where a gap must not pass unnoticed.)"""
    try:  # floats and ints go straight through ctypes; anything else is converted first
        value: float = _tick_distance_raw(distance, epsilon, delta, p, epsilon_ref)
        return value
    except ctypes.ArgumentError:
        pass
    return float(_tick_distance_raw(_convert.real(distance, "distance"),
                                    _convert.real(epsilon, "epsilon"),
                                    _convert.real(delta, "delta"), _convert.real(p, "p"),
                                    _convert.real(epsilon_ref, "epsilon_ref")))


def ladder_distance(ladder: LadderLike, distance: Any, *, nan_policy: str = "raise",
                    out: Any = None) -> Any:
    """Returns the tick distance of ``distance`` at every tier of ``ladder`` (a :class:`Ladder`
    or any iterable of tiers), tier 0 first; an array of distances gives one row per distance,
    as :meth:`Ladder.distance` describes (``nan_policy`` and ``out`` too).

    Raises :class:`~stavelin.InvalidArgumentError` for an empty or invalid ladder or a distance
    that is not finite and >= 0.
    """
    if isinstance(ladder, Ladder):
        return ladder.distance(distance, nan_policy=nan_policy, out=out)
    if out is None and _convert.is_scalar(distance):
        distance = _convert.real(distance, "distance")
        records, count = _convert.tier_records(ladder)
        values, result = _convert.new_doubles(count)
        check(lib.sv_ladder_distance(records, count, distance, result, count))
        return values
    with Ladder(ladder) as owned:
        return owned.distance(distance, nan_policy=nan_policy, out=out)


def _ladder_distance_many(ladder: Ladder, distances: Any, nan_policy: str, out: Any) -> Any:
    # The array form of Ladder.distance.
    block = _convert.double_block(distances, "distances")
    (block,), used = _convert.apply_nan_policy([block], nan_policy, "distances", out)
    tiers = len(ladder)
    shape = (block.shape if used is None else (block.rows,)) + (tiers,)
    result = _convert.output(shape, "d", out)
    check(_ladder_distance_batch(ladder._ptr(), block.pointer(), block.count, result.pointer,
                                 result.count))
    return result.result if used is None else _convert.OmitResult(result.result, used)


def carry_rules(epsilons: Any) -> array.array[Any]:
    """Returns the carry rule (quota) of each epsilon: its ceiling, at least 1, saturating at
    2**64 - 1, as an ``array.array`` of unsigned 64-bit integers.

    Raises :class:`~stavelin.InvalidArgumentError` for no epsilons or one that is not finite and
    > 0 ("invalid tier at index 2: epsilon must be finite and > 0").
    """
    data, count = _convert.doubles(epsilons, "epsilons")
    rules, out = _convert.new_uint64s(count)
    written = c_size_t()
    check(lib.sv_carry_rules(data, count, out, count, byref(written)))
    return rules


def normalize_ticks(ticks: Any, normalization: Union[Normalization, int]) -> array.array[Any]:
    """Returns ``ticks`` normalised by ``normalization`` (a :class:`Normalization`).

    Raises :class:`~stavelin.InvalidArgumentError` for an unknown rule.
    """
    rule = _convert.uint32(normalization, "normalization")
    data, count = _convert.doubles(ticks, "ticks")
    values, out = _convert.new_doubles(count)
    check(lib.sv_normalize_ticks(data, count, rule, out))
    return values


def euclidean_distance(a: Any, b: Any) -> float:
    """Returns the Euclidean distance of two vectors of equal length (-0.0 when both are empty);
    non-finite components follow IEEE arithmetic. Raises ValueError for unequal lengths."""
    first, second, length = _convert.pair(a, b)
    out = c_double()
    check(lib.sv_euclidean_distance(first, second, length, byref(out)))
    return out.value


def absolute_distance(a: float, b: float) -> float:
    """Returns abs(a - b) as the library computes it (non-finite values are not checked)."""
    first = (c_double * 1)(_convert.real(a, "a"))
    second = (c_double * 1)(_convert.real(b, "b"))
    out = c_double()
    check(lib.sv_absolute_distance(first, second, 1, byref(out)))
    return out.value


def _metric_id(metric: Union[Metric, int]) -> int:
    return _convert.uint32(metric, "metric")


def ladder_pair(a: Any, b: Any, ladder: LadderLike,
                metric: Union[Metric, int] = Metric.EUCLIDEAN, *, nan_policy: str = "raise",
                out: Any = None) -> Any:
    """Returns the tick distance, at every tier of ``ladder``, of the ``metric`` distance between
    states ``a`` and ``b`` (sequences of equal length; a number is a state of one component).

    Two matrices (one state per row, the same shape) give one row of ticks per pair of rows, in
    one library call: with numpy an ndarray of shape (rows, tiers), otherwise a flat
    ``array.array('d')``; ``out`` takes such an array to fill. ``nan_policy`` applies to
    matrices, a row having a NaN when either state of the pair does: ``'raise'`` (the default)
    names the first such row; ``'omit'`` leaves such pairs out and returns an
    :class:`~stavelin.OmitResult`; ``'propagate'`` hands them to the library, whose Euclidean
    distance is then NaN and refused.

    Raises :class:`~stavelin.InvalidArgumentError` for an unknown metric, the absolute metric on
    states of a length other than 1, or a distance that is NaN or infinite; ValueError when the
    states differ in length.
    """
    metric_id = _metric_id(metric)
    if not isinstance(ladder, Ladder):
        with Ladder(ladder) as owned:
            return ladder_pair(a, b, owned, metric_id, nan_policy=nan_policy, out=out)
    if _convert.dimensions(a) >= 2 or _convert.dimensions(b) >= 2:
        return _ladder_pair_many(a, b, ladder, metric_id, nan_policy, out)
    first, second, length = _convert.pair(a, b)
    values, result = _convert.new_doubles(len(ladder))
    written = c_size_t()
    check(lib.sv_ladder_pair(metric_id, first, second, length, ladder._ptr(), result,
                             len(values), byref(written)))
    return values


def _ladder_pair_many(a: Any, b: Any, ladder: Ladder, metric_id: int, nan_policy: str,
                      out: Any) -> Any:
    first = _convert.double_block(a, "a", ndim=2)
    second = _convert.double_block(b, "b", ndim=2)
    if (first.rows, first.columns) != (second.rows, second.columns):
        raise ValueError(f"a and b must have the same shape, got {first.shape} and "
                         f"{second.shape}")
    (first, second), used = _convert.apply_nan_policy([first, second], nan_policy, "a or b",
                                                      out)
    result = _convert.output((first.rows, len(ladder)), "d", out)
    check(_ladder_pair_batch(metric_id, first.pointer(), second.pointer(), first.rows,
                             first.columns, ladder._ptr(), result.pointer, result.count))
    return result.result if used is None else _convert.OmitResult(result.result, used)


def ladder_steps(states: Any, ladder: LadderLike,
                 metric: Union[Metric, int] = Metric.EUCLIDEAN, *, nan_policy: str = "raise",
                 out: Any = None) -> Any:
    """Returns the ticks of each step of a trajectory: row i holds the tick distance, at every
    tier, of the ``metric`` distance from state i to state i + 1.

    ``states`` is a matrix with one state per row (a 1-D array is a series of one-component
    states). The result has one row fewer than ``states`` (none for fewer than two states):
    with numpy an ndarray of shape (rows - 1, tiers), otherwise a flat ``array.array('d')``;
    ``out`` takes such an array to fill. ``nan_policy``: ``'raise'`` (the default) names the
    first state with a NaN; ``'omit'`` drops such states and measures the steps between the
    remaining ones, consecutive in the order given, returning an
    :class:`~stavelin.OmitResult` whose ``rows`` are the indices of the states kept;
    ``'propagate'`` hands them to the library, which refuses the NaN distance.

    Raises :class:`~stavelin.InvalidArgumentError` as :func:`ladder_pair` does.
    """
    metric_id = _metric_id(metric)
    if not isinstance(ladder, Ladder):
        with Ladder(ladder) as owned:
            return ladder_steps(states, owned, metric_id, nan_policy=nan_policy, out=out)
    block = _convert.double_block(states, "states", ndim=2, columns=None
                                  if _convert.dimensions(states) >= 2 else 1)
    (block,), used = _convert.apply_nan_policy([block], nan_policy, "states", out)
    result = _convert.output((max(block.rows - 1, 0), len(ladder)), "d", out)
    check(_ladder_steps(metric_id, block.pointer(), block.rows, block.columns, ladder._ptr(),
                        result.pointer, result.count))
    return result.result if used is None else _convert.OmitResult(result.result, used)


def tick_pair(a: Any, b: Any, tier: TierLike,
              metric: Union[Metric, int] = Metric.EUCLIDEAN) -> float:
    """Returns the tick distance at ``tier`` of the ``metric`` distance between states ``a`` and
    ``b``. Raises as :func:`ladder_pair` and :func:`tick_distance` do."""
    metric_id = _metric_id(metric)
    first, second, length = _convert.pair(a, b)
    out = c_double()
    check(lib.sv_tick_pair(metric_id, first, second, length, _convert.tier_record(tier),
                           byref(out)))
    return out.value


def smooth_tick_distance(tier: TierLike, distance: float, sharpness: float) -> float:
    """Returns the smooth tick distance: a logistic gate at epsilon times a sum of logistic
    stairs (the plain count beyond 4096 stairs) times the tier weight, ``sharpness`` being the
    steepness of both.

    Raises :class:`~stavelin.InvalidArgumentError` for a sharpness not finite and > 0 (reported
    first), an invalid tier or a distance that is not finite and >= 0.
    """
    out = c_double()
    check(lib.sv_smooth_tick_distance(_convert.tier_record(tier),
                                      _convert.real(distance, "distance"),
                                      _convert.real(sharpness, "sharpness"), byref(out)))
    return out.value


def adaptive_ladder_distance(ladder: LadderLike,
                             distance: float) -> Tuple[array.array[Any], ZoomReport]:
    """Returns the tick distance at every tier, walking from tier 0 and stopping at the first
    tier whose epsilon exceeds ``distance`` (that tier and all coarser ones are 0), together with
    a :class:`ZoomReport` of where the walk stopped.

    Raises :class:`~stavelin.InvalidArgumentError` for an empty or invalid ladder or a distance
    that is not finite and >= 0.
    """
    distance = _convert.real(distance, "distance")
    records, count = _convert.tier_records(ladder)
    values, out = _convert.new_doubles(count)
    report = SVZoomReport()
    check(lib.sv_adaptive_ladder_distance(records, count, distance, out, count, byref(report)))
    stop_tier = report.stop_tier if report.has_stop_tier else None
    return values, ZoomReport(report.tiers_examined, stop_tier, bool(report.stopped_early))
