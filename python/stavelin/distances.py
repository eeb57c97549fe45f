# SPDX-License-Identifier: Apache-2.0
"""Distances in ticks: at one tier, at every tier of a ladder, between two states under a metric,
smoothed, and adaptive; plus carry rules and tick normalisation.

Single calls return floats or ``array.array`` values as they always have; the array forms
(``tick_distance``, ``ladder_distance``, :meth:`~stavelin.Ladder.distance`, ``ladder_pair`` over matrices,
``ladder_steps``) make one library call per array and return numpy arrays when numpy is
importable (see the package documentation), with ``out=`` and ``nan_policy=``.
"""

from __future__ import annotations

import array
import ctypes
import enum
from ctypes import byref, c_double, c_size_t
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Iterable, Optional, Sequence, Tuple, Union, overload

from . import _convert
from ._metric import Metric, MetricLike, metric_id
from ._native import address_binding, check, lib
from ._prototypes import SVZoomReport
from .ladders import Ladder, TierLike

if TYPE_CHECKING:
    from ._typing import FloatArray, RealArrayLike

_tick_distance = lib.sv_tick_distance
_tick_distance_raw = lib.sv_tick_distance_raw
_tick_distance_batch = address_binding("sv_tick_distance_batch")
_ladder_pair_batch = address_binding("sv_ladder_pair_batch")
_ladder_steps = address_binding("sv_ladder_steps")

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


class Normalization(enum.IntEnum):
    """Rules of :func:`~stavelin.normalize_ticks`."""

    #: Copy unchanged.
    IDENTITY = 0
    #: Divide by the largest finite magnitude (NaN becomes 0, infinities the largest double).
    MAX_ABS = 1
    #: Hyperbolic tangent of each value (NaN becomes 0).
    TANH = 2


@dataclass(frozen=True)
class ZoomReport:
    """Where :func:`~stavelin.adaptive_ladder_distance` stopped its walk."""

    #: Number of tiers whose epsilon was compared with the distance.
    tiers_examined: int
    #: The first tier whose epsilon is greater than the distance, or None when there is none.
    stop_tier: Optional[int]
    #: True when the walk stopped at ``stop_tier``.
    stopped_early: bool


LadderLike = Union[Ladder, Iterable[TierLike]]



@overload
def tick_distance(tier: TierLike, distance: float, *, nan_policy: str = ..., out: None = ...,
                  output: str = ...) -> float:
    ...


@overload
def tick_distance(tier: TierLike, distance: RealArrayLike, *, nan_policy: str = ...,
                  out: Any = ..., output: str = ...) -> FloatArray:
    ...


def tick_distance(tier: TierLike, distance: Any, *, nan_policy: str = "raise",
                  out: Any = None, output: str = "auto") -> Any:
    """The tick distance of ``distance`` at ``tier``.

    0 when epsilon > distance, else ceil(distance / delta) * (epsilon / epsilon_ref) ** p, with
    NaN folded to 0 and infinity to the largest finite double.

    Parameters
    ----------
    tier : Tier or tuple of four floats
        The tier (epsilon, delta, p, epsilon_ref).
    distance : float or array_like
        One distance, or an array of distances of any shape (pandas objects too).
    nan_policy : {'raise', 'omit', 'propagate'}
        For arrays: ``'raise'`` (the default) raises ValueError naming the first NaN's index;
        ``'omit'`` computes the other distances and returns an :class:`~stavelin.OmitResult`;
        ``'propagate'`` hands NaN to the library, which refuses it.
    out : ndarray or array.array, optional
        An array of the result's shape to fill (it may be ``distance`` itself).
    output : {'auto', 'numpy'}
        ``'auto'`` gives a pandas object with the input's index for a pandas input.

    Returns
    -------
    float or ndarray or Series or OmitResult
        A float for one number; for an array, an array of the same shape (a flat
        ``array.array('d')`` without numpy) from one library call.

    Raises
    ------
    InvalidArgumentError
        For an invalid tier or a distance that is not finite and >= 0 (for arrays, "distance
        at index i ..." names the first bad one); a failed call fills no part of ``out``.

    Examples
    --------
    >>> import stavelin
    >>> stavelin.tick_distance((1.0, 2.0, 0.0, 1.0), 5.0)
    3.0
    >>> stavelin.tick_distance((1.0, 2.0, 0.0, 1.0), [0.5, 5.0], output="numpy").tolist()
    [0.0, 3.0]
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
    _convert.output_choice(output)
    block = _convert.double_block(distance, "distances")
    (block,), used = _convert.apply_nan_policy([block], nan_policy, "distances", out,
                                               library_refuses_nan=True)
    result = _convert.output(block.shape if used is None else (block.rows,), "d", out)
    (block,) = _convert.separate(result, [block], in_place=True)
    status = _tick_distance_batch(record, block.address(), block.count, result.address,
                                  result.count)
    if status:
        if nan_policy == "raise":
            _convert.raise_first_nan([block], "distances")
        check(status)
    return _convert.finish(result.result, block, used, output, given=result.given)


def tick_distance_raw(distance: float, epsilon: float, delta: float, p: float,
                      epsilon_ref: float) -> float:
    """The tick formula with no checks at all.

    A negative or NaN distance counts as 0 and +inf as the largest finite double; tier values
    outside the rules give whatever the arithmetic gives. Unlike the checked calls it does not
    refuse a NaN distance: use :func:`~stavelin.tick_distance` where a gap must not pass unnoticed.

    Parameters
    ----------
    distance, epsilon, delta, p, epsilon_ref : float
        The distance and the four values of the tier.

    Returns
    -------
    float
        The tick distance.

    Raises
    ------
    TypeError
        For an argument that is not a real number (never for numbers).

    Examples
    --------
    >>> import stavelin
    >>> stavelin.tick_distance_raw(5.0, 1.0, 2.0, 0.0, 1.0)
    3.0
    >>> stavelin.tick_distance_raw(float("nan"), 1.0, 2.0, 0.0, 1.0)
    0.0
    """
    try:  # floats and ints go straight through ctypes; anything else is converted first
        value: float = _tick_distance_raw(distance, epsilon, delta, p, epsilon_ref)
        return value
    except ctypes.ArgumentError:
        pass
    return float(_tick_distance_raw(_convert.real(distance, "distance"),
                                    _convert.real(epsilon, "epsilon"),
                                    _convert.real(delta, "delta"), _convert.real(p, "p"),
                                    _convert.real(epsilon_ref, "epsilon_ref")))


@overload
def ladder_distance(ladder: LadderLike, distance: float, *, nan_policy: str = ...,
                    out: None = ..., output: str = ...,
                    columns: Optional[Sequence[Any]] = ...) -> array.array[float]:
    ...


@overload
def ladder_distance(ladder: LadderLike, distance: RealArrayLike, *, nan_policy: str = ...,
                    out: Any = ..., output: str = ...,
                    columns: Optional[Sequence[Any]] = ...) -> FloatArray:
    ...


def ladder_distance(ladder: LadderLike, distance: Any, *, nan_policy: str = "raise",
                    out: Any = None, output: str = "auto",
                    columns: Optional[Sequence[Any]] = None) -> Any:
    """The tick distance of ``distance`` at every tier of ``ladder``, tier 0 first.

    Parameters
    ----------
    ladder : Ladder or iterable of tiers
        The ladder; an iterable of tiers is checked and made into a ladder for this call.
    distance : float or array_like
        One distance or an array of them; see :meth:`~stavelin.Ladder.distance`, as for ``nan_policy``,
        ``out``, ``output`` and ``columns``.
    nan_policy, out, output, columns
        As :meth:`~stavelin.Ladder.distance` takes them.

    Returns
    -------
    array.array or ndarray or DataFrame or OmitResult
        As :meth:`~stavelin.Ladder.distance` returns them.

    Raises
    ------
    InvalidArgumentError
        For an empty or invalid ladder or a distance that is not finite and >= 0.

    Examples
    --------
    >>> import stavelin
    >>> list(stavelin.ladder_distance([(1.0, 2.0, 0.0, 1.0), (2.0, 4.0, 0.0, 1.0)], 5.0))
    [3.0, 2.0]
    """
    if isinstance(ladder, Ladder):
        return ladder.distance(distance, nan_policy=nan_policy, out=out, output=output,
                               columns=columns)
    if out is None and _convert.is_scalar(distance):
        distance = _convert.real(distance, "distance")
        records, count = _convert.tier_records(ladder)
        values, result = _convert.new_doubles(count)
        check(lib.sv_ladder_distance(records, count, distance, result, count))
        return values
    with Ladder(ladder) as owned:
        return owned.distance(distance, nan_policy=nan_policy, out=out, output=output,
                              columns=columns)


def carry_rules(epsilons: RealArrayLike) -> array.array[int]:
    """The carry rule (quota) of each epsilon: its ceiling, at least 1.

    Parameters
    ----------
    epsilons : array_like of float
        One epsilon per tier.

    Returns
    -------
    array.array
        Unsigned 64-bit quotas, saturating at 2**64 - 1.

    Raises
    ------
    InvalidArgumentError
        For no epsilons or one that is not finite and > 0 ("invalid tier at index 2: epsilon
        must be finite and > 0").

    Examples
    --------
    >>> import stavelin
    >>> list(stavelin.carry_rules([0.5, 2.0, 2.5]))
    [1, 2, 3]
    """
    data, count = _convert.doubles(epsilons, "epsilons")
    rules, out = _convert.new_uint64s(count)
    written = c_size_t()
    check(lib.sv_carry_rules(data, count, out, count, byref(written)))
    return rules


def normalize_ticks(ticks: RealArrayLike,
                    normalization: Union[Normalization, int]) -> array.array[float]:
    """``ticks`` normalised by ``normalization``.

    Parameters
    ----------
    ticks : array_like of float
        The values to normalise.
    normalization : Normalization or int
        The rule.

    Returns
    -------
    array.array
        The normalised values (``array('d')``).

    Raises
    ------
    InvalidArgumentError
        For an unknown rule.

    Examples
    --------
    >>> import stavelin
    >>> list(stavelin.normalize_ticks([1.0, -4.0], stavelin.Normalization.MAX_ABS))
    [0.25, -1.0]
    """
    rule = _convert.uint32(normalization, "normalization")
    data, count = _convert.doubles(ticks, "ticks")
    values, out = _convert.new_doubles(count)
    check(lib.sv_normalize_ticks(data, count, rule, out))
    return values


def euclidean_distance(a: RealArrayLike, b: RealArrayLike) -> float:
    """The Euclidean distance of two vectors of equal length.

    Parameters
    ----------
    a, b : array_like of float
        The vectors; non-finite components follow IEEE arithmetic.

    Returns
    -------
    float
        The distance (-0.0 when both are empty).

    Raises
    ------
    ValueError
        For vectors of unequal length.

    Examples
    --------
    >>> import stavelin
    >>> stavelin.euclidean_distance([0.0, 0.0], [3.0, 4.0])
    5.0
    """
    first, second, length = _convert.pair(a, b)
    out = c_double()
    check(lib.sv_euclidean_distance(first, second, length, byref(out)))
    return out.value


def absolute_distance(a: float, b: float) -> float:
    """abs(a - b) as the library computes it (non-finite values are not checked).

    Parameters
    ----------
    a, b : float
        The two values.

    Returns
    -------
    float
        Their absolute difference.

    Raises
    ------
    TypeError
        For an argument that is not a real number.

    Examples
    --------
    >>> import stavelin
    >>> stavelin.absolute_distance(1.5, -1.0)
    2.5
    """
    first = (c_double * 1)(_convert.real(a, "a"))
    second = (c_double * 1)(_convert.real(b, "b"))
    out = c_double()
    check(lib.sv_absolute_distance(first, second, 1, byref(out)))
    return out.value


@overload
def ladder_pair(a: float, b: float, ladder: LadderLike, metric: MetricLike = ..., *,
                nan_policy: str = ..., out: None = ..., output: str = ...,
                columns: Optional[Sequence[Any]] = ...) -> array.array[float]:
    ...


@overload
def ladder_pair(a: RealArrayLike, b: RealArrayLike, ladder: LadderLike,
                metric: MetricLike = ..., *, nan_policy: str = ..., out: Any = ...,
                output: str = ..., columns: Optional[Sequence[Any]] = ...) -> Any:
    ...


def ladder_pair(a: Any, b: Any, ladder: LadderLike, metric: MetricLike = Metric.EUCLIDEAN, *,
                nan_policy: str = "raise", out: Any = None, output: str = "auto",
                columns: Optional[Sequence[Any]] = None) -> Any:
    """The tick distance, at every tier, of the ``metric`` distance between states.

    Parameters
    ----------
    a, b : float or array_like
        Two states (sequences of equal length; a number is a state of one component), or two
        matrices of one state per row, of the same shape.
    ladder : Ladder or iterable of tiers
        The ladder.
    metric : Metric, {'euclidean', 'absolute'} or int
        How the distance is measured (the absolute metric needs states of one component).
    nan_policy : {'raise', 'omit', 'propagate'}
        For matrices, a row having a NaN when either state of the pair does: ``'raise'`` (the
        default) names the first such row; ``'omit'`` leaves such pairs out and returns an
        :class:`~stavelin.OmitResult`; ``'propagate'`` hands them to the library, whose
        distance is then NaN and refused.
    out : ndarray or array.array, optional
        For matrices, an array of shape (rows, tiers) to fill.
    output : {'auto', 'numpy'}
        ``'auto'`` gives a DataFrame with the index of ``a`` for a pandas input.
    columns : sequence, optional
        Names of the tier columns of a pandas result.

    Returns
    -------
    array.array or ndarray or DataFrame or OmitResult
        For two states an ``array.array('d')`` of one value per tier; for matrices one row
        per pair from one library call (an ndarray of shape (rows, tiers), or a flat
        ``array.array('d')`` without numpy).

    Raises
    ------
    InvalidArgumentError
        For an unknown metric, the absolute metric on states of a length other than 1, or a
        distance that is NaN or infinite.
    ValueError
        When the states differ in length, or for an unknown metric name.

    Examples
    --------
    >>> import stavelin
    >>> ladder = [(1.0, 2.0, 0.0, 1.0), (2.0, 4.0, 0.0, 1.0)]
    >>> list(stavelin.ladder_pair([0.0, 0.0], [3.0, 4.0], ladder, "euclidean"))
    [3.0, 2.0]
    """
    metric = metric_id(metric)
    if not isinstance(ladder, Ladder):
        with Ladder(ladder) as owned:
            return ladder_pair(a, b, owned, metric, nan_policy=nan_policy, out=out,
                               output=output, columns=columns)
    if _convert.dimensions(a) >= 2 or _convert.dimensions(b) >= 2:
        return _ladder_pair_many(a, b, ladder, metric, nan_policy, out, output, columns)
    first, second, length = _convert.pair(a, b)
    values, result = _convert.new_doubles(len(ladder))
    written = c_size_t()
    argument = ladder._enter()
    try:
        status = lib.sv_ladder_pair(metric, first, second, length, argument, result,
                                    len(values), byref(written))
    finally:
        ladder._leave()
    check(status)
    return values


def _ladder_pair_many(a: Any, b: Any, ladder: Ladder, metric: int, nan_policy: str,
                      out: Any, output: str, columns: Any) -> Any:
    _convert.output_choice(output)
    first = _convert.double_block(a, "a", ndim=2)
    second = _convert.double_block(b, "b", ndim=2)
    if (first.rows, first.columns) != (second.rows, second.columns):
        raise ValueError(f"a and b must have the same shape, got {first.shape} and "
                         f"{second.shape}")
    (first, second), used = _convert.apply_nan_policy([first, second], nan_policy, "a or b",
                                                      out, library_refuses_nan=True)
    result = _convert.output((first.rows, len(ladder)), "d", out)
    first, second = _convert.separate(result, [first, second])
    argument = ladder._enter()
    try:
        status = _ladder_pair_batch(metric, first.address(), second.address(), first.rows,
                                    first.columns, argument, result.address, result.count)
    finally:
        ladder._leave()
    if status:
        if nan_policy == "raise":
            _convert.raise_first_nan([first, second], "a or b")
        check(status)
    return _convert.finish(result.result, first, used, output, len(ladder), columns,
                           given=result.given)


def ladder_steps(states: RealArrayLike, ladder: LadderLike,
                 metric: MetricLike = Metric.EUCLIDEAN, *, nan_policy: str = "raise",
                 out: Any = None, output: str = "auto",
                 columns: Optional[Sequence[Any]] = None) -> Any:
    """The ticks of each step of a trajectory, at every tier.

    Row i of the result holds the tick distance, at every tier, of the ``metric`` distance
    from state i to state i + 1. A step needs both of its states: under ``nan_policy='omit'``
    a state with a NaN component leaves out the step into it and the step out of it, and no
    step is ever measured across the gap (as the tool's ``--diff --missing skip`` does).

    Parameters
    ----------
    states : array_like
        A matrix with one state per row; a 1-D array is a series of one-component states
        (the steps then are the absolute changes between consecutive values).
    ladder : Ladder or iterable of tiers
        The ladder.
    metric : Metric, {'euclidean', 'absolute'} or int
        How a step is measured.
    nan_policy : {'raise', 'omit', 'propagate'}
        ``'raise'`` (the default) raises ValueError naming the first state with a NaN;
        ``'omit'`` measures only the steps between two present consecutive states and returns
        an :class:`~stavelin.OmitResult` whose ``rows`` say, for each step measured, the row
        where it ends (position i + 1, or that row's index label for a pandas input);
        ``'propagate'`` hands them to the library, which refuses the NaN distance.
    out : ndarray or array.array, optional
        An array of shape (rows - 1, tiers) to fill (not with ``'omit'``).
    output : {'auto', 'numpy'}
        ``'auto'`` gives, for a pandas input, a DataFrame indexed by the label of the row
        where each step ends (as ``DataFrame.diff`` does).
    columns : sequence, optional
        Names of the tier columns of a pandas result.

    Returns
    -------
    ndarray or array.array or DataFrame or OmitResult
        One row per step: with numpy an ndarray of shape (rows - 1, tiers) (none for fewer
        than two states), otherwise a flat ``array.array('d')``.

    Raises
    ------
    InvalidArgumentError
        As :func:`~stavelin.ladder_pair` does.

    Examples
    --------
    >>> import stavelin
    >>> ladder = [(1.0, 2.0, 0.0, 1.0), (2.0, 4.0, 0.0, 1.0)]
    >>> steps = stavelin.ladder_steps([0.0, 5.0, float("nan"), 6.0, 9.0], ladder,
    ...                               nan_policy="omit", output="numpy")
    >>> steps.values.tolist(), steps.rows.tolist()
    ([[3.0, 2.0], [2.0, 1.0]], [1, 4])
    """
    metric = metric_id(metric)
    if not isinstance(ladder, Ladder):
        with Ladder(ladder) as owned:
            return ladder_steps(states, owned, metric, nan_policy=nan_policy, out=out,
                                output=output, columns=columns)
    _convert.output_choice(output)
    block = _convert.double_block(states, "states", ndim=2, columns=None
                                  if _convert.dimensions(states) >= 2 else 1)
    tiers = len(ladder)
    if _convert.nan_policy(nan_policy) == "omit":
        return _gap_steps(block, ladder, metric, out, output, columns)
    result = _convert.output((max(block.rows - 1, 0), tiers), "d", out)
    (block,) = _convert.separate(result, [block])
    argument = ladder._enter()
    try:
        status = _ladder_steps(metric, block.address(), block.rows, block.columns, argument,
                               result.address, result.count)
    finally:
        ladder._leave()
    if status:
        if nan_policy == "raise":
            _convert.raise_first_nan([block], "states")
        check(status)
    ends = None if block.index is None else block.index[1:]
    return _convert.finish(result.result, block, None, output, tiers, columns, index=ends,
                           given=result.given)


def _gap_steps(block: _convert.Block, ladder: Ladder, metric: int, out: Any, output: str,
               columns: Any) -> Any:
    # The steps whose two states are both present, measured as pairs in one library call.
    if out is not None:
        raise ValueError("out cannot be combined with nan_policy='omit'")
    bad = set(int(row) for row in block.nan_rows())
    ends = [row for row in range(1, block.rows) if row not in bad and row - 1 not in bad]
    starts = [row - 1 for row in ends]
    first, second = block.take(starts), block.take(ends)
    result = _convert.output((len(ends), len(ladder)), "d")
    argument = ladder._enter()
    try:
        status = _ladder_pair_batch(metric, first.address(), second.address(), first.rows,
                                    first.columns, argument, result.address, result.count)
    finally:
        ladder._leave()
    check(status)
    used = _convert.row_indices(ends)
    labels = None if block.index is None else block.index[ends]
    return _convert.finish(result.result, block, used, output, len(ladder), columns,
                           index=labels)


def tick_pair(a: Any, b: Any, tier: TierLike, metric: MetricLike = Metric.EUCLIDEAN) -> float:
    """The tick distance at ``tier`` of the ``metric`` distance between two states.

    Parameters
    ----------
    a, b : float or array_like of float
        The states (a number is a state of one component).
    tier : Tier or tuple of four floats
        The tier.
    metric : Metric, {'euclidean', 'absolute'} or int
        How the distance is measured.

    Returns
    -------
    float
        The tick distance.

    Raises
    ------
    InvalidArgumentError
        As :func:`~stavelin.ladder_pair` and :func:`~stavelin.tick_distance` do.

    Examples
    --------
    >>> import stavelin
    >>> stavelin.tick_pair(1.0, 6.0, (1.0, 2.0, 0.0, 1.0), "absolute")
    3.0
    """
    metric = metric_id(metric)
    first, second, length = _convert.pair(a, b)
    out = c_double()
    check(lib.sv_tick_pair(metric, first, second, length, _convert.tier_record(tier),
                           byref(out)))
    return out.value


def smooth_tick_distance(tier: TierLike, distance: float, sharpness: float) -> float:
    """The smooth tick distance: logistic gate and stairs in place of the steps.

    A logistic gate at epsilon times a sum of logistic stairs (the plain count beyond 4096
    stairs) times the tier weight, ``sharpness`` being the steepness of both.

    Parameters
    ----------
    tier : Tier or tuple of four floats
        The tier.
    distance : float
        The distance, finite and >= 0.
    sharpness : float
        The steepness, finite and > 0.

    Returns
    -------
    float
        The smooth tick distance.

    Raises
    ------
    InvalidArgumentError
        For a sharpness not finite and > 0 (reported first), an invalid tier or a distance
        that is not finite and >= 0.

    Examples
    --------
    >>> import stavelin
    >>> round(stavelin.smooth_tick_distance((1.0, 2.0, 0.0, 1.0), 5.0, 50.0), 6)
    3.0
    """
    out = c_double()
    check(lib.sv_smooth_tick_distance(_convert.tier_record(tier),
                                      _convert.real(distance, "distance"),
                                      _convert.real(sharpness, "sharpness"), byref(out)))
    return out.value


def adaptive_ladder_distance(ladder: LadderLike,
                             distance: float) -> Tuple[array.array[float], ZoomReport]:
    """The tick distance at every tier, stopping at the first tier too coarse for it.

    The walk goes from tier 0 and stops at the first tier whose epsilon exceeds ``distance``
    (that tier and all coarser ones are 0).

    Parameters
    ----------
    ladder : Ladder or iterable of tiers
        The ladder.
    distance : float
        The distance, finite and >= 0.

    Returns
    -------
    values : array.array
        One tick distance per tier.
    report : ZoomReport
        Where the walk stopped.

    Raises
    ------
    InvalidArgumentError
        For an empty or invalid ladder or a distance that is not finite and >= 0.

    Examples
    --------
    >>> import stavelin
    >>> values, report = stavelin.adaptive_ladder_distance(
    ...     [(1.0, 2.0, 0.0, 1.0), (8.0, 16.0, 0.0, 1.0)], 5.0)
    >>> list(values), report.stop_tier
    ([3.0, 0.0], 1)
    """
    if isinstance(ladder, Ladder):
        ladder = ladder.tiers
    distance = _convert.real(distance, "distance")
    records, count = _convert.tier_records(ladder)
    values, out = _convert.new_doubles(count)
    report = SVZoomReport()
    check(lib.sv_adaptive_ladder_distance(records, count, distance, out, count, byref(report)))
    stop_tier = report.stop_tier if report.has_stop_tier else None
    return values, ZoomReport(report.tiers_examined, stop_tier, bool(report.stopped_early))
