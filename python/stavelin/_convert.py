"""Turning Python arguments into what the C functions take, and allocating the result arrays.

Input arrays accept any sequence of numbers or any object with the buffer protocol
(``array.array``, numpy arrays, ``memoryview``). A contiguous buffer of native doubles is copied
in one block; anything else goes through ``array.array``, whose constructor walks the items in C.
No Python loop ever runs per element.
"""

import array
import ctypes
import itertools
import numbers
import operator
import sys
from ctypes import c_double, c_size_t, c_uint8, c_uint64
from typing import Any, Iterable, List, Optional, Sequence, Tuple

from ._prototypes import SVTier

__all__ = [
    "SIZE_TYPECODE",
    "real",
    "size",
    "uint32",
    "uint64",
    "doubles",
    "doubles_copy",
    "uint64s",
    "flags",
    "state",
    "pair",
    "matrix",
    "tier_record",
    "tier_records",
    "new_doubles",
    "new_uint64s",
    "new_sizes",
    "new_flags",
    "to_bools",
]

_LITTLE = sys.byteorder == "little"


def _native_formats(code: str) -> Tuple[str, ...]:
    explicit = ("<" if _LITTLE else ">") + code
    return (code, "@" + code, "=" + code, explicit)


def _typecode_of_size(candidates: str, width: int) -> str:
    for code in candidates:
        if array.array(code).itemsize == width:
            return code
    raise ImportError(f"no array typecode of {width} bytes among {candidates!r}")


_U64_CODE = _typecode_of_size("QL", 8)
#: The array.array typecode of the C size_t.
SIZE_TYPECODE = _typecode_of_size("LQI", ctypes.sizeof(c_size_t))

_DOUBLE_FORMATS = _native_formats("d")
_U64_FORMATS = tuple(f for code in "QL" if array.array(code).itemsize == 8
                     for f in _native_formats(code))
_FLAG_FORMATS = _native_formats("B") + _native_formats("?")

_SIZE_LIMIT = 2**(8 * ctypes.sizeof(c_size_t))


def real(value: Any, name: str) -> float:
    """Returns ``value`` as a float; raises TypeError for anything that is not a real number."""
    if isinstance(value, float):
        return value
    if isinstance(value, (str, bytes, bytearray)):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    try:
        return float(value)
    except TypeError:
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}") from None


def _integer(value: Any, name: str, limit: int) -> int:
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not 0 <= number < limit:
        raise ValueError(f"{name} must be in [0, {limit - 1}], got {number}")
    return number


def size(value: Any, name: str) -> int:
    """Returns ``value`` as an int that fits a C size_t; TypeError or ValueError otherwise."""
    return _integer(value, name, _SIZE_LIMIT)


def uint32(value: Any, name: str) -> int:
    """Returns ``value`` as an int that fits 32 unsigned bits; TypeError or ValueError otherwise."""
    return _integer(value, name, 2**32)


def uint64(value: Any, name: str) -> int:
    """Returns ``value`` as an int that fits 64 unsigned bits; TypeError or ValueError otherwise."""
    return _integer(value, name, 2**64)


def _view(values: Any, name: str) -> Optional[memoryview]:
    if isinstance(values, (str, bytes, bytearray)):
        raise TypeError(f"{name} must be a sequence of numbers, not {type(values).__name__}")
    if isinstance(values, memoryview):
        return values
    try:
        return memoryview(values)
    except TypeError:
        return None


def _array(values: Any, name: str, typecode: str, ctype: Any,
           native: Tuple[str, ...]) -> Tuple[Any, int]:
    view = _view(values, name)
    if view is not None:
        if view.format in native and view.c_contiguous and view.ndim >= 1:
            flat = view.cast("B")
            count = len(flat) // ctypes.sizeof(ctype)
            if count == 0:
                return None, 0
            return (ctype * count).from_buffer_copy(flat), count
        values = view.tolist() if view.ndim <= 1 else _flatten(view.tolist())
    try:
        data = array.array(typecode, values)
    except TypeError as error:
        raise TypeError(f"{name} must be a sequence of numbers ({error})") from None
    except OverflowError as error:
        raise ValueError(f"{name} holds a value out of range ({error})") from None
    count = len(data)
    if count == 0:
        return None, 0
    return (ctype * count).from_buffer(data), count


def _flatten(nested: List[Any]) -> List[Any]:
    # Only reached for multi-dimensional buffers that are not contiguous native data.
    while nested and isinstance(nested[0], list):
        nested = list(itertools.chain.from_iterable(nested))
    return nested


def doubles(values: Any, name: str) -> Tuple[Optional[ctypes.Array], int]:
    """Returns a C array of doubles holding ``values`` (None when empty) and its length."""
    return _array(values, name, "d", c_double, _DOUBLE_FORMATS)


def doubles_copy(values: Any, name: str) -> Tuple[array.array, Optional[ctypes.Array]]:
    """Returns a new ``array('d')`` holding ``values`` and a writable C view of it (None when
    empty)."""
    data, count = doubles(values, name)
    copy = array.array("d", bytes(data) if count else b"")
    return copy, (c_double * count).from_buffer(copy) if count else None


def uint64s(values: Any, name: str) -> Tuple[Optional[ctypes.Array], int]:
    """Returns a C array of uint64 holding ``values`` (None when empty) and its length."""
    return _array(values, name, _U64_CODE, c_uint64, _U64_FORMATS)


def flags(values: Any, name: str) -> Tuple[ctypes.Array, int]:
    """Returns a C array of one-byte flags (never a null pointer, even when empty) and its length.

    Items are ints 0 to 255 or bools; any non-zero value counts as set.
    """
    array_, count = _array(values, name, "B", c_uint8, _FLAG_FORMATS)
    if array_ is None:
        return (c_uint8 * 1)(), 0
    return array_, count


def state(values: Any, name: str) -> Tuple[Optional[ctypes.Array], int]:
    """As :func:`doubles`, but a single real number is taken as a state of one component."""
    if isinstance(values, numbers.Real):
        return (c_double * 1)(float(values)), 1
    return doubles(values, name)


def pair(a: Any, b: Any) -> Tuple[Optional[ctypes.Array], Optional[ctypes.Array], int]:
    """Converts two states that must have the same number of components."""
    first, first_len = state(a, "a")
    second, second_len = state(b, "b")
    if first_len != second_len:
        raise ValueError(f"a and b must have the same length, got {first_len} and {second_len}")
    return first, second, first_len


def matrix(rows: Any, name: str) -> Tuple[Optional[ctypes.Array], int, int]:
    """Converts a 2-D buffer or a sequence of equally long rows to a row-major C array.

    Returns the array (None when it holds nothing), the row count and the column count.
    """
    view = _view(rows, name)
    if view is not None:
        if view.ndim != 2:
            raise TypeError(f"{name} must be two-dimensional, got {view.ndim} dimension(s)")
        row_count, column_count = view.shape
        data, _ = doubles(view, name)
        return data, row_count, column_count
    converted = [doubles(row, f"{name} row") for row in rows]
    lengths = {length for _, length in converted}
    if len(lengths) > 1:
        raise ValueError(f"every row of {name} must have the same length, got {sorted(lengths)}")
    row_count = len(converted)
    column_count = lengths.pop() if lengths else 0
    if row_count == 0 or column_count == 0:
        return None, row_count, column_count
    data = (c_double * (row_count * column_count))()
    row_bytes = column_count * ctypes.sizeof(c_double)
    for index, (row, _) in enumerate(converted):
        ctypes.memmove(ctypes.addressof(data) + index * row_bytes, row, row_bytes)
    return data, row_count, column_count


def tier_record(tier: Any, name: str = "tier") -> SVTier:
    """Returns the C record of a :class:`~stavelin.Tier` or of any four numbers."""
    try:
        epsilon, delta, p, epsilon_ref = tier
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a Tier or four numbers "
                        "(epsilon, delta, p, epsilon_ref)") from None
    return SVTier(real(epsilon, "epsilon"), real(delta, "delta"), real(p, "p"),
                  real(epsilon_ref, "epsilon_ref"))


def tier_records(tiers: Iterable[Any]) -> Tuple[Optional[ctypes.Array], int]:
    """Returns a C array of tier records (None when there are none) and its length."""
    records = [tier_record(tier, f"tier {index}") for index, tier in enumerate(tiers)]
    if not records:
        return None, 0
    return (SVTier * len(records))(*records), len(records)


def _new(typecode: str, ctype: Any, count: int) -> Tuple[array.array, Optional[ctypes.Array]]:
    data = array.array(typecode, bytes(count * ctypes.sizeof(ctype)))
    if count == 0:
        return data, None
    return data, (ctype * count).from_buffer(data)


def new_doubles(count: int) -> Tuple[array.array, Optional[ctypes.Array]]:
    """A zeroed ``array('d')`` of ``count`` items and a C view of it (None when empty)."""
    return _new("d", c_double, count)


def new_uint64s(count: int) -> Tuple[array.array, Optional[ctypes.Array]]:
    """A zeroed uint64 ``array.array`` of ``count`` items and a C view of it (None when empty)."""
    return _new(_U64_CODE, c_uint64, count)


def new_sizes(count: int) -> Tuple[array.array, Optional[ctypes.Array]]:
    """A zeroed size_t ``array.array`` of ``count`` items and a C view of it (None when empty)."""
    return _new(SIZE_TYPECODE, c_size_t, count)


def new_flags(count: int) -> Tuple[array.array, Optional[ctypes.Array]]:
    """A zeroed ``array('B')`` of ``count`` flags and a C view of it (None when empty)."""
    return _new("B", c_uint8, count)


def to_bools(data: Sequence[int]) -> List[bool]:
    """The flags written by the library (0 or 1) as a list of bools."""
    return list(map(bool, data))
