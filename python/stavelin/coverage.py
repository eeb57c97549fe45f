# SPDX-License-Identifier: Apache-2.0
"""The coverage meter (which observed states are new at which scale), progress efficiency and
regime classification."""

from __future__ import annotations

import array
import copy
import ctypes
import math
import struct
from ctypes import byref, c_double, c_int, c_size_t, c_void_p
from typing import (TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple, Union,
                    cast)

from . import _convert
from ._metric import Metric, MetricLike, metric_id
from ._native import Handle, address_binding, by_address, check, lib, restore_handle
from ._prototypes import DistanceCallback

if TYPE_CHECKING:
    from ._typing import BoolArray, RealArrayLike, UInt64Array

_observe_batch = address_binding("sv_coverage_meter_observe_batch")
_query_batch = address_binding("sv_coverage_meter_query_batch")
# The single observation, bound by address so that a state passes without a ctypes array.
_observe = by_address("sv_coverage_meter_observe",
                      (c_void_p, c_void_p, c_size_t, c_void_p, c_size_t, c_void_p), c_int)

__all__ = ["CoverageMeter", "MetricFunction", "progress_efficiency", "classify_regime"]


#: A distance written in Python: called with a stored representative and the new state (both
#: ``array.array('d')`` copies of ``dimension`` components), returns a real number. NaN counts
#: as a distance within every epsilon.
MetricFunction = Callable[["array.array[float]", "array.array[float]"], float]

_DOUBLE_SIZE = ctypes.sizeof(c_double)


class _CallbackState:
    """What the C callback shares with its meter. It holds no reference to the meter, so that a
    meter whose finaliser keeps the callback alive can still be collected."""

    __slots__ = ("function", "pending")

    def __init__(self, function: MetricFunction) -> None:
        self.function = function
        self.pending: Optional[BaseException] = None


def _make_callback(shared: _CallbackState) -> Any:
    def distance(representative: Any, state: Any, length: int, _user_data: Any) -> float:
        # No exception may travel into the library: the first one is kept for observe() to
        # re-raise, and every distance from then on in this observation is NaN (covered).
        if shared.pending is not None:
            return math.nan
        try:
            size = length * _DOUBLE_SIZE
            first = array.array("d", ctypes.string_at(representative, size))
            second = array.array("d", ctypes.string_at(state, size))
            return _convert.real(shared.function(first, second), "metric result")
        except BaseException as error:  # noqa: B902 - KeyboardInterrupt must not reach C either
            shared.pending = error
            return math.nan

    return DistanceCallback(distance)


class CoverageMeter(Handle):
    """Records which regions of a state space have been visited, at one scale per epsilon.

    Each observed state (``dimension`` components) is compared, tier by tier, with that tier's
    representatives; where no representative lies closer than the tier's epsilon the state is
    admitted as a new one. Calls on one meter are serialised by a lock (so one meter may be
    shared by threads); the library handle is released by :meth:`close`, at the end of a
    ``with`` block, or when the meter is collected. ``copy.copy``, ``copy.deepcopy`` and
    ``pickle`` give independent meters that continue exactly as this one would; unpickling
    refuses (ValueError) pickled fields that disagree with the snapshot they carry. A meter
    with a Python metric pickles when its function does; a deep copy deep-copies the function.

    Parameters
    ----------
    epsilons : array_like of float
        One radius per tier, each finite and > 0, in any order.
    dimension : int
        Number of components of every state, at least 1.
    metric : Metric, {'euclidean', 'absolute'}, int or callable
        The built-in metric (the absolute one needs ``dimension`` 1), or a Python function of
        two states returning their distance (see :data:`~stavelin.MetricFunction`).

    Raises
    ------
    InvalidArgumentError
        For no epsilons ("ladder must contain at least one tier"), an epsilon that is not
        finite and positive, an unknown metric identifier ("unknown metric id") or the absolute
        metric with ``dimension`` other than 1.
    ValueError
        For ``dimension`` 0 (or below), and an unknown metric name.
    TypeError
        For epsilons that are not numbers, or a metric of another type.

    Examples
    --------
    >>> import stavelin
    >>> meter = stavelin.CoverageMeter([1.0, 3.0], dimension=1)
    >>> meter.observe(0.0), meter.observe(2.0), meter.observe(1.0)
    ([True, True], [True, False], [True, False])
    >>> [int(count) for count in meter.counts], meter.unique_representatives
    ([3, 1], 3)
    """

    _free_function = "sv_coverage_meter_free"

    def __init__(self, epsilons: RealArrayLike, dimension: int,
                 metric: Union[MetricLike, MetricFunction] = Metric.EUCLIDEAN) -> None:
        data, count = _convert.doubles(epsilons, "epsilons")
        dimension = _convert.size(dimension, "dimension", lower=1)
        handle = c_void_p()
        if callable(metric):
            shared = _CallbackState(metric)
            callback = _make_callback(shared)
            check(lib.sv_coverage_meter_new_with_callback(data, count, dimension, callback, None,
                                                          byref(handle)))
            self._settle(handle.value, callback, shared)
        else:
            check(lib.sv_coverage_meter_new(data, count, dimension, metric_id(metric),
                                            byref(handle)))
            self._settle(handle.value, None, None)
        self._epsilons = array.array("d", bytes(data) if data is not None else b"")
        self._zero_flags = array.array("B", bytes(count))
        self._tier_count = count
        self._dimension = dimension
        self._metric = metric

    def _settle(self, handle: Optional[int], callback: Any,
                shared: Optional[_CallbackState]) -> None:
        self._busy = False
        self._shared = shared
        # Scratch the single observation writes its count into (only under the lock).
        self._written_count = c_size_t()
        self._written = ctypes.addressof(self._written_count)
        if callback is not None:
            # The finaliser keeps the C callback alive for as long as the library may call it.
            self._adopt(handle, callback)
        else:
            self._adopt(handle)

    @classmethod
    def _rebuilt(cls, epsilons: Any, dimension: int, metric: Any,
                 make_handle: Callable[[Any], int]) -> "CoverageMeter":
        # A meter around a handle made by clone or restore; make_handle receives the C
        # callback (None for a built-in metric) and returns the new handle.
        meter = cls.__new__(cls)
        if callable(metric):
            shared = _CallbackState(metric)
            callback = _make_callback(shared)
            meter._settle(make_handle(callback), callback, shared)
        else:
            meter._settle(make_handle(None), None, None)
        meter._epsilons = array.array("d", epsilons)
        meter._zero_flags = array.array("B", bytes(len(meter._epsilons)))
        meter._tier_count = len(meter._epsilons)
        meter._dimension = dimension
        meter._metric = metric
        return meter

    def _copy_with(self, metric: Any) -> "CoverageMeter":
        with self._lock:
            self._use()
            if callable(self._metric):
                # The library's clone would share the callback, and with it the Python state
                # that carries a metric's exception; a copy gets its own through a snapshot.
                data = self._snapshot("sv_coverage_meter_snapshot")
                return self._rebuilt(self._epsilons, self._dimension, metric,
                                     lambda callback: restore_handle(
                                         "sv_coverage_meter_restore_with_callback", data,
                                         callback, None))
            handle = self._clone_handle("sv_coverage_meter_clone")
            return self._rebuilt(self._epsilons, self._dimension, metric, lambda _: handle)

    def __copy__(self) -> "CoverageMeter":
        return self._copy_with(self._metric)

    def __deepcopy__(self, memo: Dict[int, Any]) -> "CoverageMeter":
        return self._copy_with(copy.deepcopy(self._metric, memo))

    def _reduce(self) -> Tuple[Any, ...]:
        with self._lock:
            self._use()
            data = self._snapshot("sv_coverage_meter_snapshot")
        return (_restore, (data, list(self._epsilons), self._dimension, self._metric))

    def _call_with_metric(self, call: Callable[[], Any]) -> None:
        """Runs a library call that may run the Python metric, under the lock the caller holds,
        and raises what the metric raised (kept aside, since it cannot cross the C frames)."""
        self._busy = True
        try:
            check(call())
        finally:
            self._busy = False
            pending = None
            if self._shared is not None:
                pending, self._shared.pending = self._shared.pending, None
        if pending is not None:
            raise pending

    def _use(self) -> c_void_p:
        if self._busy:
            raise RuntimeError("a coverage meter's metric must not use the meter it measures for")
        return self._ptr()

    def _before_close(self) -> None:
        self._use()

    def __repr__(self) -> str:
        if self.closed:
            return "<stavelin.CoverageMeter closed>"
        return (f"<stavelin.CoverageMeter {self.tier_count} tiers, dimension {self._dimension}, "
                f"{self.unique_representatives} representatives>")

    @property
    def epsilons(self) -> array.array[float]:
        """The epsilon of each tier, in the order given (``array('d')``)."""
        return array.array("d", self._epsilons)

    @property
    def dimension(self) -> int:
        """Number of components of every state."""
        return self._dimension

    @property
    def metric(self) -> Union[MetricLike, MetricFunction]:
        """The metric given at construction."""
        return self._metric

    def observe(self, state: Union[float, RealArrayLike]) -> List[bool]:
        """Observes one state and says, per tier, whether it was admitted there.

        A state is admitted at a tier (as a new representative) when its distance to every
        representative of the tier is >= the tier's epsilon.

        Parameters
        ----------
        state : float or array_like of float
            ``dimension`` components (a number is a state of one component).

        Returns
        -------
        list of bool
            One flag per tier, True where the state was admitted.

        Raises
        ------
        InvalidArgumentError
            When the state does not have ``dimension`` components; a failed observation
            changes nothing.
        Exception
            Whatever a Python metric raised: the observation completes as if that distance
            and all later ones were NaN (covered), and the exception is raised afterwards.

        Examples
        --------
        >>> import stavelin
        >>> meter = stavelin.CoverageMeter([0.5, 2.0], dimension=2)
        >>> meter.observe([0.0, 0.0]), meter.observe([1.0, 0.0])
        ([True, True], [True, False])
        """
        data, address, length = _convert.state_address(state, "state")
        admitted = array.array("B", self._zero_flags)
        tiers = len(admitted)
        with self._lock:
            handle = self._use()
            if self._shared is None:  # a built-in metric: nothing can re-enter or raise
                status = _observe(handle, address, length, admitted.buffer_info()[0], tiers,
                                  self._written)
                if status:
                    check(status)
                return list(map(bool, admitted))
            self._call_with_metric(lambda: _observe(
                handle, address, length, admitted.buffer_info()[0], tiers, self._written))
        return _convert.to_bools(admitted)

    def observe_many(self, states: RealArrayLike, *, nan_policy: str = "raise", out: Any = None,
                     output: str = "auto", columns: Optional[Sequence[Any]] = None) -> BoolArray:
        """Observes every row of ``states`` in order, in one library call.

        The result is exactly that of calling :meth:`observe` on each row in turn.

        Parameters
        ----------
        states : array_like
            A matrix of one state per row, or a 1-D array of one-component states when
            ``dimension`` is 1 (pandas objects too; nullable dtypes with ``pd.NA`` missing).
        nan_policy : {'raise', 'omit', 'propagate'}
            What a state with a NaN component does: ``'raise'`` (the default) raises
            ValueError naming the first such row, before anything is observed; ``'omit'`` skips
            such rows (they are never observed) and returns an :class:`~stavelin.OmitResult`
            of the flags of the rows observed and their positions (or index labels);
            ``'propagate'`` observes them as the library does, where a NaN distance lies
            within every epsilon, so such a state is admitted only at a tier still empty and
            covers every later state at each tier where it is stored.
        out : ndarray or array.array, optional
            A bool array of shape (rows, tiers) to fill instead of a new one.
        output : {'auto', 'numpy'}
            ``'auto'`` gives a bool DataFrame with the input's index for a pandas input.
        columns : sequence, optional
            Names of the tier columns of a pandas result (default ``tier_0``, ...).

        Returns
        -------
        ndarray or array.array or DataFrame or OmitResult
            Which tiers admitted each row: with numpy a bool ndarray of shape (rows, tiers),
            otherwise a flat ``array.array('B')`` of 0 and 1, row by row.

        Raises
        ------
        InvalidArgumentError
            When a row does not have ``dimension`` components; a failed call observes nothing.
        ValueError
            For a NaN under ``nan_policy='raise'``.

        Examples
        --------
        >>> import stavelin
        >>> meter = stavelin.CoverageMeter([1.0, 3.0], dimension=1)
        >>> meter.observe_many([0.0, 2.0, 1.0], output="numpy").tolist()
        [[True, True], [True, False], [True, False]]
        """
        return self._flags_of_rows(_observe_batch, states, nan_policy, out, output, columns)

    def _flags_of_rows(self, batch: Any, states: RealArrayLike, nan_policy: str, out: Any,
                       output: str, columns: Optional[Sequence[Any]]) -> BoolArray:
        # The one body of observe_many and query_many: `batch` is the library's batch call,
        # bound by address, that fills one flag per row and tier.
        if out is None and self._shared is None and output in _convert.OUTPUTS:
            plain = _convert.plain_float_rows(states, self._dimension, nan_policy)
            if plain is not None:  # the common case, without the general conversions
                rows, address = plain
                tiers = self._tier_count
                flags, flags_address = _convert.new_flags(rows, tiers)
                with self._lock:
                    status = batch(self._use(), address, rows, self._dimension, flags_address,
                                   rows * tiers)
                if status:
                    check(status)
                plain_flags: BoolArray = flags
                if nan_policy == "omit":
                    plain_flags = cast("BoolArray",
                                       _convert.OmitResult(flags, _convert.np.arange(rows)))
                return plain_flags
        if output != "auto":
            _convert.output_choice(output)
        columns_wanted = 1 if self._dimension == 1 and _convert.dimensions(states) == 1 else None
        block = _convert.double_block(states, "states", ndim=2, columns=columns_wanted,
                                      empty_columns=self._dimension)
        (block,), used = _convert.apply_nan_policy([block], nan_policy, "states", out)
        tiers = len(self._epsilons)
        result = _convert.output((block.rows, tiers), "?", out)
        if result.given:
            (block,) = _convert.separate(result, [block])
        with self._lock:
            handle = self._use()
            if self._shared is None:
                status = batch(handle, block.address(), block.rows, block.columns,
                               result.address, result.count)
                if status:
                    check(status)
            else:
                self._call_with_metric(lambda: batch(
                    handle, block.address(), block.rows, block.columns, result.address,
                    result.count))
        flags_out: BoolArray = result.result
        if block.index is not None or used is not None:
            flags_out = _convert.finish(flags_out, block, used, output, tiers, columns,
                                        given=result.given)
        return flags_out

    def query_many(self, states: RealArrayLike, *, nan_policy: str = "raise", out: Any = None,
                   output: str = "auto", columns: Optional[Sequence[Any]] = None) -> BoolArray:
        """Asks, for each row alone, which tiers would admit it now, changing nothing.

        Nothing is admitted, no count moves, and the rows do not see each other: row r equals
        what :meth:`observe` of row r would return on a copy of this meter. One library call.

        Parameters
        ----------
        states : array_like
            As :meth:`observe_many` takes them.
        nan_policy : {'raise', 'omit', 'propagate'}
            As in :meth:`observe_many` (``'propagate'``: a NaN state is new only at tiers
            still empty).
        out : ndarray or array.array, optional
            A bool array of shape (rows, tiers) to fill instead of a new one.
        output : {'auto', 'numpy'}
            ``'auto'`` gives a bool DataFrame with the input's index for a pandas input.
        columns : sequence, optional
            Names of the tier columns of a pandas result.

        Returns
        -------
        ndarray or array.array or DataFrame or OmitResult
            Where each row would be new, in the form :meth:`observe_many` returns.

        Raises
        ------
        InvalidArgumentError
            When a row does not have ``dimension`` components.
        ValueError
            For a NaN under ``nan_policy='raise'``.

        Examples
        --------
        >>> import stavelin
        >>> meter = stavelin.CoverageMeter([1.0, 3.0], dimension=1)
        >>> meter.observe(0.0)
        [True, True]
        >>> meter.query_many([0.5, 2.0, 5.0], output="numpy").tolist()
        [[False, False], [True, False], [True, True]]
        >>> [int(count) for count in meter.counts]
        [1, 1]
        """
        return self._flags_of_rows(_query_batch, states, nan_policy, out, output, columns)

    def representatives(self, tier: int) -> UInt64Array:
        """The store indices of the representatives of ``tier``, in the order of admission.

        Parameters
        ----------
        tier : int
            The tier, below :attr:`tier_count`.

        Returns
        -------
        ndarray or array.array
            A numpy uint64 array when numpy is importable, else a size_t ``array.array``; each
            index is one for :meth:`state`.

        Raises
        ------
        InvalidArgumentError
            For a tier out of range ("coverage tier is out of bounds").

        Examples
        --------
        >>> import stavelin
        >>> meter = stavelin.CoverageMeter([1.0, 3.0], dimension=1)
        >>> _ = meter.observe_many([0.0, 2.0, 1.0])
        >>> [int(k) for k in meter.representatives(0)], [int(k) for k in meter.representatives(1)]
        ([0, 1, 2], [0])
        """
        tier = _convert.size(tier, "tier")
        required = c_size_t()
        with self._lock:
            handle = self._use()
            status = lib.sv_coverage_meter_representatives(handle, tier, byref(required), None,
                                                           0)
            if status not in (0, 3):
                check(status)
            values, out = _convert.new_sizes(required.value)
            check(lib.sv_coverage_meter_representatives(handle, tier, byref(required), out,
                                                        len(values)))
        indices: UInt64Array = _convert.size_result(values)
        return indices

    def state(self, index: int) -> array.array[float]:
        """The stored state of store index ``index``, exactly as it was observed.

        Parameters
        ----------
        index : int
            A store index (see :meth:`representatives`), below
            :attr:`unique_representatives`.

        Returns
        -------
        array.array
            ``dimension`` components (``array('d')``).

        Raises
        ------
        InvalidArgumentError
            For an index out of range ("coverage state index is out of bounds").

        Examples
        --------
        >>> import stavelin
        >>> meter = stavelin.CoverageMeter([1.0], dimension=2)
        >>> _ = meter.observe_many([[0.0, 1.0], [5.0, 5.0]])
        >>> list(meter.state(1))
        [5.0, 5.0]
        """
        index = _convert.size(index, "index")
        values, out = _convert.new_doubles(self._dimension)
        with self._lock:
            check(lib.sv_coverage_meter_state(self._use(), index, out, len(values)))
        return values

    def representative_states(self, tier: int) -> Any:
        """The states of the representatives of ``tier``, in the order of admission.

        Parameters
        ----------
        tier : int
            The tier, below :attr:`tier_count`.

        Returns
        -------
        ndarray or list of array.array
            With numpy a float64 ndarray of shape (representatives, dimension), otherwise a
            list of ``array('d')``.

        Raises
        ------
        InvalidArgumentError
            As :meth:`representatives`.

        Examples
        --------
        >>> import stavelin
        >>> meter = stavelin.CoverageMeter([1.0, 3.0], dimension=1)
        >>> _ = meter.observe_many([0.0, 2.0, 1.0])
        >>> meter.representative_states(1).tolist()
        [[0.0]]
        """
        with self._lock:
            indices = self.representatives(tier)
            states = [self.state(int(k)) for k in indices]
        np = _convert.np
        if np is None:
            return states
        matrix = np.empty((len(states), self._dimension), dtype=np.float64)
        for row, values in enumerate(states):
            matrix[row] = np.frombuffer(values, dtype=np.float64)
        return matrix

    @property
    def counts(self) -> UInt64Array:
        """The number of representatives of each tier.

        A numpy uint64 array when numpy is importable, else a size_t ``array.array``.
        """
        values, out = _convert.new_sizes(len(self._epsilons))
        written = c_size_t()
        with self._lock:
            check(lib.sv_coverage_meter_counts(self._use(), out, len(values), byref(written)))
        counts: UInt64Array = _convert.size_result(values)
        return counts

    @property
    def tier_count(self) -> int:
        """Number of tiers (one per epsilon)."""
        count = c_size_t()
        with self._lock:
            check(lib.sv_coverage_meter_tier_count(self._use(), byref(count)))
        return count.value

    @property
    def unique_representatives(self) -> int:
        """Number of distinct stored states, however many tiers each represents."""
        count = c_size_t()
        with self._lock:
            check(lib.sv_coverage_meter_unique_representatives(self._use(), byref(count)))
        return count.value


def _snapshot_fields(data: bytes) -> Tuple[int, int, List[float]]:
    # The dimension, metric code and epsilons a coverage meter snapshot holds (the library has
    # read the bytes already, so the layout is sound): T and D at the start of the body, the
    # metric after them, the epsilons after the observation and state counts.
    tiers, dimension, metric = struct.unpack_from("<QQI", data, 24)
    epsilons = list(struct.unpack_from(f"<{tiers}d", data, 24 + 40))
    return dimension, metric, epsilons


def _check_restored(data: bytes, epsilons: List[float], dimension: int, metric: Any) -> None:
    stored_dimension, stored_metric, stored_epsilons = _snapshot_fields(data)
    expected_metric = 2 if callable(metric) else metric_id(metric)
    same_epsilons = len(stored_epsilons) == len(epsilons) and all(
        struct.pack("<d", a) == struct.pack("<d", b) for a, b in zip(stored_epsilons, epsilons))
    if not same_epsilons or stored_dimension != dimension or stored_metric != expected_metric:
        raise ValueError(
            "the pickled coverage meter disagrees with its snapshot: epsilons "
            f"{list(epsilons)!r}, dimension {dimension}, metric {expected_metric} pickled, "
            f"epsilons {stored_epsilons!r}, dimension {stored_dimension}, metric "
            f"{stored_metric} stored")


def _restore(data: bytes, epsilons: List[float], dimension: int,
             metric: Union[MetricLike, MetricFunction]) -> CoverageMeter:
    # What unpickling calls: a meter rebuilt from the library's snapshot bytes, once the
    # fields pickled beside them are known to agree with them.
    data = bytes(data)
    dimension = _convert.size(dimension, "dimension", lower=1)
    if callable(metric):
        meter = CoverageMeter._rebuilt(epsilons, dimension, metric,
                                       lambda callback: restore_handle(
                                           "sv_coverage_meter_restore_with_callback", data,
                                           callback, None))
    else:
        meter = CoverageMeter._rebuilt(epsilons, dimension, metric,
                                       lambda _: restore_handle("sv_coverage_meter_restore",
                                                                data))
    try:
        _check_restored(data, list(meter.epsilons), dimension, metric)
    except BaseException:
        meter.close()
        raise
    return meter


def progress_efficiency(count: int, spacing: float, path_length: float) -> float:
    """How directly a path advanced: (max(count - 1, 0) * spacing) / path_length in [0, 1].

    Parameters
    ----------
    count : int
        Number of representatives (or steps) along the path.
    spacing : float
        The distance between consecutive ones.
    path_length : float
        The length travelled, finite and > 0.

    Returns
    -------
    float
        The ratio clamped to [0, 1]; a NaN result is returned as NaN.

    Raises
    ------
    InvalidArgumentError
        "path_length must be finite and positive" when ``path_length`` is not finite and > 0.

    Examples
    --------
    >>> import stavelin
    >>> stavelin.progress_efficiency(5, 1.0, 8.0)
    0.5
    """
    out = c_double()
    check(lib.sv_progress_efficiency(_convert.size(count, "count"),
                                     _convert.real(spacing, "spacing"),
                                     _convert.real(path_length, "path_length"), byref(out)))
    return out.value


def classify_regime(count: int, value: float) -> int:
    """The regime code of a count and a value.

    Parameters
    ----------
    count : int
        A count (for example new representatives).
    value : float
        A value (for example progress); NaN counts as not > 0.

    Returns
    -------
    int
        1 when ``value`` > 0 and ``count`` != 0, 2 when ``value`` > 0 and ``count`` == 0, 3
        when ``value`` is not > 0 and ``count`` != 0, else 0.

    Examples
    --------
    >>> import stavelin
    >>> stavelin.classify_regime(3, 0.5), stavelin.classify_regime(0, 0.5)
    (1, 2)
    """
    return int(lib.sv_classify_regime(_convert.size(count, "count"),
                                      _convert.real(value, "value")))
