"""Distances in ticks: at one tier, at every tier of a ladder, between two states under a metric,
smoothed, and adaptive; plus carry rules and tick normalisation.

Vector results are ``array.array('d')`` (``array.array`` of unsigned 64-bit integers for carry
rules); single results are floats.
"""

import array
import enum
from ctypes import byref, c_double, c_size_t
from dataclasses import dataclass
from typing import Any, Iterable, Optional, Tuple, Union

from . import _convert
from ._native import check, lib
from ._prototypes import SVZoomReport
from .ladders import Ladder, TierLike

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


def tick_distance(tier: TierLike, distance: float) -> float:
    """Returns the tick distance of ``distance`` at ``tier``: 0 when epsilon > distance, else
    ceil(distance / delta) * (epsilon / epsilon_ref) ** p, with NaN folded to 0 and infinity
    to the largest finite double.

    Raises :class:`~stavelin.InvalidArgumentError` for an invalid tier or a distance that is not
    finite and >= 0.
    """
    out = c_double()
    check(lib.sv_tick_distance(_convert.tier_record(tier), _convert.real(distance, "distance"),
                               byref(out)))
    return out.value


def tick_distance_raw(distance: float, epsilon: float, delta: float, p: float,
                      epsilon_ref: float) -> float:
    """The tick formula with no checks at all: a negative or NaN distance counts as 0 and +inf
    as the largest finite double; tier values outside the rules give whatever the arithmetic
    gives. Never raises for numbers."""
    return float(lib.sv_tick_distance_raw(_convert.real(distance, "distance"),
                                          _convert.real(epsilon, "epsilon"),
                                          _convert.real(delta, "delta"), _convert.real(p, "p"),
                                          _convert.real(epsilon_ref, "epsilon_ref")))


def ladder_distance(ladder: LadderLike, distance: float) -> array.array:
    """Returns the tick distance of ``distance`` at every tier of ``ladder`` (a :class:`Ladder`
    or any iterable of tiers), tier 0 first.

    Raises :class:`~stavelin.InvalidArgumentError` for an empty or invalid ladder or a distance
    that is not finite and >= 0.
    """
    distance = _convert.real(distance, "distance")
    if isinstance(ladder, Ladder):
        values, out = _convert.new_doubles(len(ladder))
        check(lib.sv_ladder_distance_owned(ladder._ptr(), distance, out, len(values)))
        return values
    records, count = _convert.tier_records(ladder)
    values, out = _convert.new_doubles(count)
    check(lib.sv_ladder_distance(records, count, distance, out, count))
    return values


def carry_rules(epsilons: Any) -> array.array:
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


def normalize_ticks(ticks: Any, normalization: Union[Normalization, int]) -> array.array:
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
                metric: Union[Metric, int] = Metric.EUCLIDEAN) -> array.array:
    """Returns the tick distance, at every tier of ``ladder``, of the ``metric`` distance between
    states ``a`` and ``b`` (sequences of equal length; a number is a state of one component).

    Raises :class:`~stavelin.InvalidArgumentError` for an unknown metric, the absolute metric on
    states of a length other than 1, or a distance that is NaN or infinite; ValueError when the
    states differ in length.
    """
    metric_id = _metric_id(metric)
    if not isinstance(ladder, Ladder):
        with Ladder(ladder) as owned:
            return ladder_pair(a, b, owned, metric_id)
    first, second, length = _convert.pair(a, b)
    values, out = _convert.new_doubles(len(ladder))
    written = c_size_t()
    check(lib.sv_ladder_pair(metric_id, first, second, length, ladder._ptr(), out, len(values),
                             byref(written)))
    return values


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
                             distance: float) -> Tuple[array.array, ZoomReport]:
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
