# SPDX-License-Identifier: Apache-2.0
"""The coverage meter (which observed states are new at which scale), progress efficiency and
regime classification."""

from __future__ import annotations

import array
import copy
import ctypes
import math
from ctypes import byref, c_double, c_int, c_size_t, c_void_p
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

from . import _convert
from ._native import Handle, by_address, check, lib, optional, restore_handle
from ._prototypes import DistanceCallback
from .distances import Metric

_observe_batch = lib.sv_coverage_meter_observe_batch
# The single observation, bound by address so that a state passes without a ctypes array.
_observe = by_address("sv_coverage_meter_observe",
                      (c_void_p, c_void_p, c_size_t, c_void_p, c_size_t, c_void_p), c_int)

__all__ = ["CoverageMeter", "MetricFunction", "progress_efficiency", "classify_regime"]


def _optional_call(name: str) -> Callable[..., Any]:
    # A call the library gained after the first version: TypeError when the loaded one lacks it.
    function = optional(name)
    if function is None:
        raise TypeError(f"the loaded library has no {name}")
    return function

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
    admitted as a new one. ``metric`` is a :class:`~stavelin.Metric` (the absolute metric needs
    ``dimension`` 1) or a Python function (see :data:`MetricFunction`).

    Raises :class:`~stavelin.InvalidArgumentError` for no epsilons, an epsilon that is not
    finite and positive, ``dimension`` 0 ("coverage state dimension must be > 0"), an unknown
    metric ("unknown metric id") or the absolute metric with ``dimension`` other than 1, and
    ValueError for a ``dimension`` below 1. Calls on one meter are serialised by a lock (so one
    meter may be shared by threads); the library handle is released by :meth:`close`, at the end
    of a ``with`` block, or when the meter is collected.

    ``copy.copy``, ``copy.deepcopy`` and ``pickle`` give independent meters that continue
    exactly as this one would (through the library's clone and snapshot calls; TypeError with a
    library that lacks them). A meter with a Python metric pickles when its function does; a
    deep copy deep-copies the function too.
    """

    _free_function = "sv_coverage_meter_free"

    def __init__(self, epsilons: Any, dimension: int,
                 metric: Union[Metric, int, MetricFunction] = Metric.EUCLIDEAN) -> None:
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
            metric_id = _convert.uint32(metric, "metric")
            check(lib.sv_coverage_meter_new(data, count, dimension, metric_id, byref(handle)))
            self._settle(handle.value, None, None)
        self._epsilons = array.array("d", bytes(data) if data is not None else b"")
        self._zero_flags = array.array("B", bytes(count))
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
    def epsilons(self) -> array.array[Any]:
        """The epsilon of each tier, in the order given."""
        return array.array("d", self._epsilons)

    @property
    def dimension(self) -> int:
        """Number of components of every state."""
        return self._dimension

    @property
    def metric(self) -> Union[Metric, int, MetricFunction]:
        """The metric given at construction."""
        return self._metric

    def observe(self, state: Any) -> List[bool]:
        """Observes one state and returns, per tier, whether it was admitted there as a new
        representative (its distance to every representative of the tier is >= the tier's
        epsilon).

        Raises :class:`~stavelin.InvalidArgumentError` when the state does not have
        ``dimension`` components; a failed observation changes nothing. If a Python metric
        raises, the observation completes as if that distance and all later ones were NaN
        (covered), and the metric's exception is raised from here afterwards.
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

    def observe_many(self, states: Any, *, nan_policy: str = "raise", out: Any = None) -> Any:
        """Observes every row of ``states`` (a matrix of one state per row, or a 1-D array of
        one-component states when ``dimension`` is 1) in order, in one library call, and
        returns which tiers admitted each: with numpy a bool ndarray of shape (rows, tiers),
        otherwise a flat ``array.array('B')`` of 0 and 1, row by row. The result is exactly that
        of calling :meth:`observe` on each row in turn; ``out`` takes such an array to fill.

        ``nan_policy`` says what a state with a NaN component does: ``'raise'`` (the default)
        raises ValueError naming the first such row, before anything is observed; ``'omit'``
        skips such rows (they are never observed) and returns an
        :class:`~stavelin.OmitResult` of the flags of the rows observed and their indices;
        ``'propagate'`` observes them as the library does, where a NaN distance lies within
        every epsilon, so such a state is admitted only at a tier still empty and covers every
        later state at each tier where it is stored.

        Raises :class:`~stavelin.InvalidArgumentError` when a row does not have ``dimension``
        components; a failed call observes nothing. A Python metric that raises is handled as in
        :meth:`observe`.
        """
        columns = 1 if self._dimension == 1 and _convert.dimensions(states) == 1 else None
        block = _convert.double_block(states, "states", ndim=2, columns=columns,
                                      empty_columns=self._dimension)
        (block,), used = _convert.apply_nan_policy([block], nan_policy, "states", out)
        tiers = len(self._epsilons)
        result = _convert.output((block.rows, tiers), "?", out)
        with self._lock:
            handle = self._use()
            self._call_with_metric(lambda: _observe_batch(
                handle, block.pointer(), block.rows, block.columns, result.pointer,
                result.count))
        return result.result if used is None else _convert.OmitResult(result.result, used)

    def query_many(self, states: Any, *, nan_policy: str = "raise", out: Any = None) -> Any:
        """Asks, for each row of ``states`` alone, which tiers would admit it if it were observed
        now, without changing the meter: nothing is admitted, no count moves, and the rows do not
        see each other. The result has the form of :meth:`observe_many`'s (a bool ndarray of
        shape (rows, tiers) with numpy, else a flat ``array.array('B')``), and row r equals what
        ``observe`` of row r would return on a copy of this meter. ``nan_policy`` and ``out`` as
        in :meth:`observe_many`; a Python metric is called as the observation would call it, and
        what it raises is raised from here.

        Raises TypeError when the loaded library has no query call.
        """
        query = _optional_call("sv_coverage_meter_query_batch")
        columns = 1 if self._dimension == 1 and _convert.dimensions(states) == 1 else None
        block = _convert.double_block(states, "states", ndim=2, columns=columns,
                                      empty_columns=self._dimension)
        (block,), used = _convert.apply_nan_policy([block], nan_policy, "states", out)
        tiers = len(self._epsilons)
        result = _convert.output((block.rows, tiers), "?", out)
        with self._lock:
            handle = self._use()
            self._call_with_metric(lambda: query(
                handle, block.pointer(), block.rows, block.columns, result.pointer,
                result.count))
        return result.result if used is None else _convert.OmitResult(result.result, used)

    def representatives(self, tier: int) -> Any:
        """The store indices of the representatives of ``tier``, oldest first (the order they
        were admitted in): a numpy uint64 array when numpy is importable, else a size_t
        ``array.array``. Each index is one for :meth:`state`.

        Raises :class:`~stavelin.InvalidArgumentError` ("coverage tier is out of bounds") for a
        tier not below :attr:`tier_count`, and TypeError when the library has no such call.
        """
        read = _optional_call("sv_coverage_meter_representatives")
        tier = _convert.size(tier, "tier")
        required = c_size_t()
        with self._lock:
            handle = self._use()
            status = read(handle, tier, byref(required), None, 0)
            if status not in (0, 3):
                check(status)
            values, out = _convert.new_sizes(required.value)
            check(read(handle, tier, byref(required), out, len(values)))
        return _convert.size_result(values)

    def state(self, index: int) -> array.array[Any]:
        """The stored state with store index ``index`` (see :meth:`representatives`), as an
        ``array.array('d')`` of ``dimension`` components, exactly as it was observed.

        Raises :class:`~stavelin.InvalidArgumentError` ("coverage state index is out of bounds")
        for an index not below :attr:`unique_representatives`, and TypeError when the library has
        no such call.
        """
        read = _optional_call("sv_coverage_meter_state")
        index = _convert.size(index, "index")
        values, out = _convert.new_doubles(self._dimension)
        with self._lock:
            check(read(self._use(), index, out, len(values)))
        return values

    def representative_states(self, tier: int) -> Any:
        """The states of the representatives of ``tier``, oldest first: with numpy a float64
        ndarray of shape (representatives, dimension), otherwise a list of ``array.array('d')``.
        Errors as :meth:`representatives`."""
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
    def counts(self) -> Any:
        """The number of representatives of each tier: a numpy uint64 array when numpy is
        importable, else a size_t ``array.array``."""
        values, out = _convert.new_sizes(len(self._epsilons))
        written = c_size_t()
        with self._lock:
            check(lib.sv_coverage_meter_counts(self._use(), out, len(values), byref(written)))
        return _convert.size_result(values)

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


def _restore(data: bytes, epsilons: List[float], dimension: int,
             metric: Union[Metric, int, MetricFunction]) -> CoverageMeter:
    # What unpickling calls: a meter rebuilt from the library's snapshot bytes.
    if callable(metric):
        return CoverageMeter._rebuilt(epsilons, dimension, metric, lambda callback: restore_handle(
            "sv_coverage_meter_restore_with_callback", data, callback, None))
    return CoverageMeter._rebuilt(epsilons, dimension, metric,
                                  lambda _: restore_handle("sv_coverage_meter_restore", data))


def progress_efficiency(count: int, spacing: float, path_length: float) -> float:
    """Returns (max(count - 1, 0) * spacing) / path_length clamped to [0, 1]; a NaN result is
    returned as NaN.

    Raises :class:`~stavelin.InvalidArgumentError` ("path_length must be finite and positive")
    when ``path_length`` is not finite and > 0.
    """
    out = c_double()
    check(lib.sv_progress_efficiency(_convert.size(count, "count"),
                                     _convert.real(spacing, "spacing"),
                                     _convert.real(path_length, "path_length"), byref(out)))
    return out.value


def classify_regime(count: int, value: float) -> int:
    """Returns the regime code: 1 when ``value`` > 0 and ``count`` != 0, 2 when ``value`` > 0
    and ``count`` == 0, 3 when ``value`` is not > 0 (NaN included) and ``count`` != 0, else 0."""
    return int(lib.sv_classify_regime(_convert.size(count, "count"),
                                      _convert.real(value, "value")))
