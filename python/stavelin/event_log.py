# SPDX-License-Identifier: Apache-2.0
"""The event log: append-only events with one tick per tier, chained per tier."""

from __future__ import annotations

import array
import operator
from ctypes import byref, c_size_t, c_uint8, c_uint64
from typing import Any, Dict, Iterator, NamedTuple, Optional, Tuple, TypeVar

from . import _convert
from ._native import Handle, address_binding, check, check_handle, lib, restore_handle

__all__ = ["Event", "EventArrays", "Summary", "EventLog"]

_append_batch = address_binding("sv_event_log_append_batch")
_records = address_binding("sv_event_log_records")
_compact_summary = address_binding("sv_event_log_compact_summary")
_L = TypeVar("_L", bound="EventLog")


class Event(NamedTuple):
    """One appended event."""

    #: Position of the event in the log, 0 for the first.
    index: int  # type: ignore[assignment]  # the field's name shadows tuple.index
    #: The caller's 64-bit value, returned unchanged.
    payload: int
    #: One tick per tier (``array.array('d')``).
    ticks: array.array[Any]


class EventArrays(NamedTuple):
    """Consecutive events as arrays, as :meth:`~stavelin.EventLog.records` returns them: numpy arrays
    when numpy is importable, else ``array.array`` values (``ticks`` flat, row by row)."""

    #: One payload per event (unsigned 64-bit).
    payloads: Any
    #: One row of ticks per event, one tick per tier (float64).
    ticks: Any


class Summary(NamedTuple):
    """A tier's chain as arrays, as :meth:`~stavelin.EventLog.summary` returns it: numpy arrays when
    numpy is importable, else ``array.array`` values."""

    #: Position of each event in the log, ascending (size_t).
    indices: Any
    #: Each event's payload (unsigned 64-bit).
    payloads: Any
    #: Each event's tick at the summarised tier, always > 0 (float64).
    ticks: Any


class EventLog(Handle):
    """Events with one tick per tier and a 64-bit payload; an event touches every tier where
    its tick is > 0, and each tier keeps the chain of events that touched it.

    Raises :class:`~stavelin.InvalidArgumentError` for ``tier_count`` 0 ("ladder must contain
    at least one tier"). The log is a sequence of :class:`~stavelin.Event` values. Calls on one log are
    serialised by a lock; the library handle is released by :meth:`close`, at the end of a
    ``with`` block, or when the log is collected.

    ``copy.copy``, ``copy.deepcopy`` and ``pickle`` give independent logs that continue exactly
    as this one would (through the library's clone and snapshot calls).

    Parameters
    ----------
    tier_count : int
        Number of tiers, at least 1.

    Raises
    ------
    InvalidArgumentError
        For ``tier_count`` 0.

    Examples
    --------
    >>> import stavelin
    >>> log = stavelin.EventLog(2)
    >>> log.append([1.0, 0.0], payload=7), log.append([0.0, 2.0]), len(log)
    (0, 1, 2)
    >>> list(log.events(1))
    [1]
    """

    _free_function = "sv_event_log_free"

    def __init__(self, tier_count: int) -> None:
        tier_count = _convert.size(tier_count, "tier_count")
        self._adopt(check_handle(lib.sv_event_log_new(tier_count)))
        self._tier_count = tier_count

    @classmethod
    def _from_handle(cls: "type[_L]", handle: int) -> _L:
        log = cls.__new__(cls)
        log._adopt(handle)
        count = c_size_t()
        check(lib.sv_event_log_tier_count(log._ptr(), byref(count)))
        log._tier_count = count.value
        return log

    def __copy__(self: _L) -> _L:
        with self._lock:
            return self._from_handle(self._clone_handle("sv_event_log_clone"))

    def __deepcopy__(self: _L, memo: Dict[int, Any]) -> _L:
        return self.__copy__()

    def _reduce(self) -> Tuple[Any, ...]:
        with self._lock:
            data = self._snapshot("sv_event_log_snapshot")
        return (_restore, (data,))

    def __repr__(self) -> str:
        if self.closed:
            return "<stavelin.EventLog closed>"
        return f"<stavelin.EventLog {len(self)} events over {self._tier_count} tiers>"

    @property
    def tier_count(self) -> int:
        """Number of tiers, fixed at creation."""
        count = c_size_t()
        with self._lock:
            check(lib.sv_event_log_tier_count(self._ptr(), byref(count)))
        return count.value

    def __len__(self) -> int:
        count = c_size_t()
        with self._lock:
            check(lib.sv_event_log_len(self._ptr(), byref(count)))
        return count.value

    @property
    def is_empty(self) -> bool:
        """True while the log holds no event."""
        empty = c_uint8()
        with self._lock:
            check(lib.sv_event_log_is_empty(self._ptr(), byref(empty)))
        return bool(empty.value)

    def append(self, ticks: Any, payload: int = 0) -> int:
        """Appends an event and returns its index.

        Parameters
        ----------
        ticks : array_like of float
            One tick per tier; the event touches every tier where its tick is > 0.
        payload : int
            The caller's unsigned 64-bit value (integral floats are taken exactly).

        Returns
        -------
        int
            The index of the new event.

        Raises
        ------
        InvalidArgumentError
            When the number of ticks is not the tier count ("shape mismatch for tick vector:
            expected 3, got 2"); the log is then unchanged.

        Examples
        --------
        >>> import stavelin
        >>> stavelin.EventLog(2).append([0.0, 1.0], payload=5)
        0
        """
        payload = _convert.uint64(payload, "payload")
        data, count = _convert.doubles(ticks, "ticks")
        index = c_size_t()
        with self._lock:
            check(lib.sv_event_log_append(self._ptr(), payload, data, count, byref(index)))
        return index.value

    def extend(self, payloads: Any, ticks: Any, *, nan_policy: str = "raise") -> Any:
        """Appends one event per row of ``ticks``, in one library call.

        Parameters
        ----------
        payloads : array_like of int or None
            One unsigned 64-bit payload per row (integral floats are taken exactly; anything else
            is a ValueError); None for all 0.
        ticks : array_like of shape (events, tiers)
            One tick per tier per event (a 1-D array when there is one tier).
        nan_policy : {'raise', 'omit', 'propagate'}
            What a row with a NaN tick does: ``'raise'`` (the default) raises ValueError naming the
            first such row, before anything is appended; ``'omit'`` appends only the other rows and
            returns an :class:`~stavelin.OmitResult` of the new indices and the rows used;
            ``'propagate'`` appends them as the library does (a NaN tick touches no tier).

        Returns
        -------
        range or OmitResult
            The indices of the new events.

        Raises
        ------
        InvalidArgumentError
            When a row does not hold one tick per tier; a failed call appends nothing.
        ValueError
            When the number of payloads differs from the number of rows.

        Examples
        --------
        >>> import stavelin
        >>> log = stavelin.EventLog(2)
        >>> log.extend([1, 2], [[1.0, 0.0], [0.0, 1.0]])
        range(0, 2)
        """
        columns = 1 if self._tier_count == 1 and _convert.dimensions(ticks) == 1 else None
        tick_block = _convert.double_block(ticks, "ticks", ndim=2, columns=columns,
                                           empty_columns=self._tier_count)
        if payloads is None:
            payloads = array.array("B", bytes(tick_block.rows))
        payload_block = _convert.uint64_block(payloads, "payloads")
        if payload_block.rows != tick_block.rows:
            raise ValueError(f"payloads must hold one value per row of ticks: "
                             f"{tick_block.rows} rows, {payload_block.rows} payloads")
        (tick_block,), used = _convert.apply_nan_policy([tick_block], nan_policy, "ticks", None)
        if used is not None:
            payload_block = payload_block.take(used)
        first = c_size_t()
        with self._lock:
            check(_append_batch(self._ptr(), payload_block.address(), tick_block.address(),
                                tick_block.rows, tick_block.columns, byref(first)))
            indices = range(first.value, first.value + tick_block.rows)
        if used is not None and tick_block.index is not None:
            used = tick_block.index  # a pandas input: the labels of the rows appended
        return indices if used is None else _convert.OmitResult(indices, used)

    def records(self, start: Optional[int] = None, stop: Optional[int] = None) -> EventArrays:
        """The events ``start`` to ``stop`` as arrays, read in one library call.

        Parameters
        ----------
        start, stop : int, optional
            As in a slice of the log: either may be None or negative; both are clipped to the log.

        Returns
        -------
        EventArrays
            Their payloads and ticks.

        Examples
        --------
        >>> import stavelin
        >>> log = stavelin.EventLog(1)
        >>> _ = log.extend([4, 5, 6], [1.0, 2.0, 3.0])
        >>> [int(p) for p in log.records(1).payloads]
        [5, 6]
        """
        with self._lock:
            length = len(self)
            first, last, _ = slice(start, stop).indices(length)
            count = max(last - first, 0)
            payloads = _convert.output((count,), "u64")
            ticks = _convert.output((count, self._tier_count), "d")
            check(_records(self._ptr(), first, count, payloads.address, ticks.address,
                           ticks.count))
        return EventArrays(payloads.result, ticks.result)

    def to_arrays(self) -> EventArrays:
        """Every event as an :class:`~stavelin.EventArrays` (see :meth:`records`).

        Returns
        -------
        EventArrays
            The payloads and ticks of all events.

        Examples
        --------
        >>> import stavelin
        >>> log = stavelin.EventLog(1)
        >>> _ = log.append([2.0], 9)
        >>> [int(p) for p in log.to_arrays().payloads]
        [9]
        """
        return self.records()

    def record(self, index: int) -> Event:
        """Event ``index``.

        Parameters
        ----------
        index : int
            The event's position, 0 for the first.

        Returns
        -------
        Event
            Its index, payload and ticks.

        Raises
        ------
        InvalidArgumentError
            "event log index is out of bounds" when there is no such event.

        Examples
        --------
        >>> import stavelin
        >>> log = stavelin.EventLog(1)
        >>> _ = log.append([2.0], 9)
        >>> log.record(0).payload
        9
        """
        index = _convert.size(index, "index")
        payload = c_uint64()
        ticks, out = _convert.new_doubles(self._tier_count)
        written = c_size_t()
        with self._lock:
            check(lib.sv_event_log_record(self._ptr(), index, byref(payload), out, len(ticks),
                                          byref(written)))
        return Event(index, payload.value, ticks)

    def __getitem__(self, index: int) -> Event:
        length = len(self)
        position = _index(index)
        if position < 0:
            position += length
        if not 0 <= position < length:
            raise IndexError(f"event index {index} out of range for {length} events")
        return self.record(position)

    def __iter__(self) -> Iterator[Event]:
        index = 0
        while index < len(self):
            yield self.record(index)
            index += 1

    def first_event(self, tier: int) -> Optional[int]:
        """The first event that touched ``tier``, or None.

        Parameters
        ----------
        tier : int
            The tier.

        Returns
        -------
        int or None
            The event's index.

        Raises
        ------
        InvalidArgumentError
            "event log tier is out of bounds" for a tier that does not exist.

        Examples
        --------
        >>> import stavelin
        >>> log = stavelin.EventLog(2)
        >>> _ = log.extend(None, [[1.0, 0.0], [0.0, 1.0]])
        >>> log.first_event(1)
        1
        """
        tier = _convert.size(tier, "tier")
        index, found = c_size_t(), c_uint8()
        with self._lock:
            check(lib.sv_event_log_first_event(self._ptr(), tier, byref(index), byref(found)))
        return index.value if found.value else None

    def next_event(self, index: int, tier: int) -> Optional[int]:
        """The event after ``index`` in the chain of ``tier``, or None.

        Parameters
        ----------
        index : int
            An event (None is also returned when it did not touch ``tier``).
        tier : int
            The tier.

        Returns
        -------
        int or None
            The next event's index.

        Raises
        ------
        InvalidArgumentError
            "event log index or tier is out of bounds" for an event or tier that does not exist.

        Examples
        --------
        >>> import stavelin
        >>> log = stavelin.EventLog(1)
        >>> _ = log.extend(None, [1.0, 0.0, 2.0])
        >>> log.next_event(0, 0)
        2
        """
        index = _convert.size(index, "index")
        tier = _convert.size(tier, "tier")
        following, found = c_size_t(), c_uint8()
        with self._lock:
            check(lib.sv_event_log_next_event(self._ptr(), index, tier, byref(following),
                                              byref(found)))
        return following.value if found.value else None

    def events(self, tier: int) -> Iterator[int]:
        """Yields the index of every event whose tick at ``tier`` is > 0, ascending.

        It follows the tier's chain; events appended while iterating are reached too.

        Parameters
        ----------
        tier : int
            The tier.

        Yields
        ------
        int
            Event indices.

        Examples
        --------
        >>> import stavelin
        >>> log = stavelin.EventLog(1)
        >>> _ = log.extend(None, [1.0, 0.0, 2.0])
        >>> list(log.events(0))
        [0, 2]
        """
        current = self.first_event(tier)
        while current is not None:
            yield current
            current = self.next_event(current, tier)

    def summary(self, tier: int) -> Summary:
        """The whole chain of ``tier`` in one call.

        Parameters
        ----------
        tier : int
            The tier.

        Returns
        -------
        Summary
            The index, payload and tick of every event that touched it, in ascending order.

        Raises
        ------
        InvalidArgumentError
            "event log tier is out of bounds" for a tier that does not exist.

        Examples
        --------
        >>> import stavelin
        >>> log = stavelin.EventLog(1)
        >>> _ = log.extend([7, 8, 9], [1.0, 0.0, 2.0])
        >>> [int(i) for i in log.summary(0).indices], [float(t) for t in log.summary(0).ticks]
        ([0, 2], [1.0, 2.0])
        """
        tier = _convert.size(tier, "tier")
        count = c_size_t()
        with self._lock:
            handle = self._ptr()
            # Sized by a first call of capacity 0; the log cannot grow in between (locked).
            status = _compact_summary(handle, tier, None, None, None, 0, byref(count))
            if status == 3:
                status = 0
            check(status)
            entries = count.value
            indices = _convert.output((entries,), "z")
            payloads = _convert.output((entries,), "u64")
            ticks = _convert.output((entries,), "d")
            if entries:
                check(_compact_summary(handle, tier, indices.address, payloads.address,
                                       ticks.address, entries, byref(count)))
        return Summary(indices.result, payloads.result, ticks.result)


def _index(value: Any) -> int:
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"event indices must be integers, not {type(value).__name__}") from None


def _restore(data: bytes) -> EventLog:
    # What unpickling calls: a log rebuilt from the library's snapshot bytes.
    return EventLog._from_handle(restore_handle("sv_event_log_restore", data))
