"""The event log: append-only events with one tick per tier, chained per tier."""

import array
import operator
from ctypes import byref, c_size_t, c_uint8, c_uint64
from typing import Any, Iterator, List, NamedTuple, Optional

from . import _convert
from ._native import Handle, check, check_handle, lib

__all__ = ["Event", "SummaryEntry", "EventLog"]


class Event(NamedTuple):
    """One appended event."""

    #: Position of the event in the log, 0 for the first.
    index: int
    #: The caller's 64-bit value, returned unchanged.
    payload: int
    #: One tick per tier (``array.array('d')``).
    ticks: array.array


class SummaryEntry(NamedTuple):
    """One event of a tier's chain, as :meth:`EventLog.summary` returns it."""

    #: Position of the event in the log.
    index: int
    #: The event's payload.
    payload: int
    #: The event's tick at the summarised tier (always > 0).
    tick: float


class EventLog(Handle):
    """Events with one tick per tier and a 64-bit payload; an event touches every tier where
    its tick is > 0, and each tier keeps the chain of events that touched it.

    Raises :class:`~stavelin.InvalidArgumentError` for ``tier_count`` 0 ("ladder must contain
    at least one tier"). The log is a sequence of :class:`Event` values. Calls on one log are
    serialised by a lock; the library handle is released by :meth:`close`, at the end of a
    ``with`` block, or when the log is collected.
    """

    _free_function = "sv_event_log_free"

    def __init__(self, tier_count: int) -> None:
        tier_count = _convert.size(tier_count, "tier_count")
        self._adopt(check_handle(lib.sv_event_log_new(tier_count)))
        self._tier_count = tier_count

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
        """Appends an event and returns its index. ``ticks`` holds one value per tier.

        Raises :class:`~stavelin.InvalidArgumentError` when the number of ticks is not the tier
        count ("shape mismatch for tick vector: expected 3, got 2"); the log is then unchanged.
        """
        payload = _convert.uint64(payload, "payload")
        data, count = _convert.doubles(ticks, "ticks")
        index = c_size_t()
        with self._lock:
            check(lib.sv_event_log_append(self._ptr(), payload, data, count, byref(index)))
        return index.value

    def record(self, index: int) -> Event:
        """Returns event ``index``. Raises :class:`~stavelin.InvalidArgumentError` ("event log
        index is out of bounds") when there is no such event."""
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
        """Returns the first event that touched ``tier``, or None. Raises
        :class:`~stavelin.InvalidArgumentError` ("event log tier is out of bounds") for a tier
        that does not exist."""
        tier = _convert.size(tier, "tier")
        index, found = c_size_t(), c_uint8()
        with self._lock:
            check(lib.sv_event_log_first_event(self._ptr(), tier, byref(index), byref(found)))
        return index.value if found.value else None

    def next_event(self, index: int, tier: int) -> Optional[int]:
        """Returns the event after ``index`` in the chain of ``tier``, or None (also when event
        ``index`` did not touch ``tier``). Raises :class:`~stavelin.InvalidArgumentError`
        ("event log index or tier is out of bounds") for an event or tier that does not exist."""
        index = _convert.size(index, "index")
        tier = _convert.size(tier, "tier")
        following, found = c_size_t(), c_uint8()
        with self._lock:
            check(lib.sv_event_log_next_event(self._ptr(), index, tier, byref(following),
                                              byref(found)))
        return following.value if found.value else None

    def events(self, tier: int) -> Iterator[int]:
        """Yields, in ascending order, the index of every event whose tick at ``tier`` is > 0,
        following the tier's chain (events appended while iterating are reached too)."""
        current = self.first_event(tier)
        while current is not None:
            yield current
            current = self.next_event(current, tier)

    def summary(self, tier: int) -> List[SummaryEntry]:
        """Returns the whole chain of ``tier`` in one call: index, payload and tick of every
        event that touched it, in ascending order. Raises
        :class:`~stavelin.InvalidArgumentError` ("event log tier is out of bounds") for a tier
        that does not exist."""
        tier = _convert.size(tier, "tier")
        count = c_size_t()
        with self._lock:
            handle = self._ptr()
            # Sized by a first call of capacity 0; the log cannot grow in between (locked).
            status = lib.sv_event_log_compact_summary(handle, tier, None, None, None, 0,
                                                      byref(count))
            if status == 3:
                status = 0
            check(status)
            entries = count.value
            indices, index_out = _convert.new_sizes(entries)
            payloads, payload_out = _convert.new_uint64s(entries)
            ticks, tick_out = _convert.new_doubles(entries)
            if entries:
                check(lib.sv_event_log_compact_summary(handle, tier, index_out, payload_out,
                                                       tick_out, entries, byref(count)))
        return list(map(SummaryEntry, indices, payloads, ticks))


def _index(value: Any) -> int:
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"event indices must be integers, not {type(value).__name__}") from None
