"""Stand-ins for the library's batch calls, for a library built before it had them.

Each function takes the arguments of the C batch call of the same name and repeats the single
call row by row, so that the package gives the same results (more slowly) on such a library.
Handles are not rolled back when a row fails part way.
"""

from __future__ import annotations

import ctypes
from ctypes import byref, c_double, c_size_t, c_uint8, c_uint64, c_void_p
from typing import Any, Callable, Dict, Optional

from ._native import lib

__all__ = ["FALLBACKS", "resolve"]

_OK, _INVALID = 0, 2


def _address(pointer: Any) -> int:
    if pointer is None:
        return 0
    return ctypes.cast(pointer, c_void_p).value or 0


def _doubles(pointer: Any, offset: int, count: int) -> Any:
    return (c_double * count).from_address(_address(pointer) + 8 * offset)


def _bytes(pointer: Any, offset: int, count: int) -> Any:
    return (c_uint8 * count).from_address(_address(pointer) + offset)


def _tiers(handle: Any, function: Callable[..., int]) -> int:
    count = c_size_t()
    function(handle, byref(count))
    return count.value


def tick_distance_batch(tier: Any, distances: Any, count: int, out: Any, out_len: int) -> int:
    if count == 0:
        return _OK
    values = _doubles(distances, 0, count)
    results = [0.0] * count
    value = c_double()
    for index in range(count):
        status: int = lib.sv_tick_distance(tier, values[index], byref(value))
        if status:
            return status
        results[index] = value.value
    _doubles(out, 0, count)[:] = results
    return _OK


def ladder_distance_batch(ladder: Any, distances: Any, count: int, out: Any,
                          out_len: int) -> int:
    if count == 0:
        return _OK
    tiers = _tiers(ladder, lib.sv_ladder_len)
    values = _doubles(distances, 0, count)
    scratch = (c_double * (count * tiers))()
    for index in range(count):
        status: int = lib.sv_ladder_distance_owned(
            ladder, values[index], _doubles(scratch, index * tiers, tiers), tiers)
        if status:
            return status
    ctypes.memmove(_address(out), scratch, ctypes.sizeof(scratch))
    return _OK


def ladder_pair_batch(metric: int, a: Any, b: Any, count: int, dimension: int, ladder: Any,
                      out: Any, out_len: int) -> int:
    if count == 0:
        return _OK
    tiers = _tiers(ladder, lib.sv_ladder_len)
    scratch = (c_double * (count * tiers))()
    written = c_size_t()
    for index in range(count):
        status: int = lib.sv_ladder_pair(
            metric, _doubles(a, index * dimension, dimension),
            _doubles(b, index * dimension, dimension), dimension, ladder,
            _doubles(scratch, index * tiers, tiers), tiers, byref(written))
        if status:
            return status
    ctypes.memmove(_address(out), scratch, ctypes.sizeof(scratch))
    return _OK


def ladder_steps(metric: int, states: Any, count: int, dimension: int, ladder: Any, out: Any,
                 out_len: int) -> int:
    if count < 2:
        return _OK
    return ladder_pair_batch(
        metric, states, _doubles(states, dimension, (count - 1) * dimension or 1), count - 1,
        dimension, ladder, out, out_len)


def coverage_meter_observe_batch(meter: Any, states: Any, count: int, dimension: int,
                                 admitted: Any, admitted_len: int) -> int:
    if count == 0:
        return _OK
    tiers = _tiers(meter, lib.sv_coverage_meter_tier_count)
    written = c_size_t()
    for index in range(count):
        status: int = lib.sv_coverage_meter_observe(
            meter, _doubles(states, index * dimension, dimension), dimension,
            _bytes(admitted, index * tiers, tiers), tiers, byref(written))
        if status:
            return status
    return _OK


def promotion_counter_step_batch(counter: Any, event_flags: Any, count: int, tier_count: int,
                                 promoted: Any, promoted_len: int) -> int:
    written = c_size_t()
    for index in range(count):
        status: int = lib.sv_promotion_counter_step(
            counter, _bytes(event_flags, index * tier_count, tier_count), tier_count,
            _bytes(promoted, index * tier_count, tier_count), tier_count, byref(written))
        if status:
            return status
    return _OK


def event_log_append_batch(log: Any, payloads: Any, ticks: Any, count: int, tier_count: int,
                           out_first_index: Any) -> int:
    first = c_size_t()
    status: int = lib.sv_event_log_len(log, byref(first))
    if status:
        return status
    index = c_size_t()
    values: Any = (c_uint64 * count).from_address(_address(payloads)) if count else []
    for row in range(count):
        status = lib.sv_event_log_append(log, values[row],
                                         _doubles(ticks, row * tier_count, tier_count),
                                         tier_count, byref(index))
        if status:
            return status
    ctypes.cast(out_first_index, ctypes.POINTER(c_size_t))[0] = first.value
    return _OK


def event_log_records(log: Any, first: int, count: int, out_payloads: Any, out_ticks: Any,
                      out_ticks_len: int) -> int:
    if count == 0:
        return _OK
    tiers = _tiers(log, lib.sv_event_log_tier_count)
    payload = c_uint64()
    written = c_size_t()
    payloads = (c_uint64 * count).from_address(_address(out_payloads))
    for row in range(count):
        status: int = lib.sv_event_log_record(log, first + row, byref(payload),
                                              _doubles(out_ticks, row * tiers, tiers), tiers,
                                              byref(written))
        if status:
            return status
        payloads[row] = payload.value
    return _OK


#: The stand-in of each batch call, by the library's name.
FALLBACKS: Dict[str, Callable[..., int]] = {
    "sv_tick_distance_batch": tick_distance_batch,
    "sv_ladder_distance_batch": ladder_distance_batch,
    "sv_ladder_pair_batch": ladder_pair_batch,
    "sv_ladder_steps": ladder_steps,
    "sv_coverage_meter_observe_batch": coverage_meter_observe_batch,
    "sv_promotion_counter_step_batch": promotion_counter_step_batch,
    "sv_event_log_append_batch": event_log_append_batch,
    "sv_event_log_records": event_log_records,
}


def resolve(name: str) -> Callable[..., int]:
    """The library's batch call ``name`` when it has one, else its stand-in here."""
    function: Optional[Callable[..., int]] = getattr(lib, name, None)
    return function if function is not None else FALLBACKS[name]
