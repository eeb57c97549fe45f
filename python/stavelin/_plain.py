# SPDX-License-Identifier: Apache-2.0
"""Reading array inputs without numpy: buffers (``array.array``, ``memoryview``) and sequences
of numbers or of equally long rows, into an ``array.array`` of the C type. The same rules as the
numpy path: items must be real numbers (flags: any number, non-zero is set), never text."""

from __future__ import annotations

import array
import itertools
import numbers
import struct
from typing import Any, List, Optional, Tuple

from ._scalars import U64_CODE, uint64

__all__ = ["view", "plain_input", "plain_array"]


def view(values: Any, name: str) -> Optional[memoryview]:
    if isinstance(values, (str, bytes, bytearray)):
        raise TypeError(f"{name} must be a sequence of numbers, not {type(values).__name__}")
    if isinstance(values, memoryview):
        return values
    try:
        return memoryview(values)
    except TypeError:
        return None


def _items(buffer: memoryview) -> List[Any]:
    # Formats memoryview cannot list (another byte order, float16 and the like) are unpacked
    # with struct, which knows them all.
    try:
        items = buffer.tolist()
    except NotImplementedError:
        if not buffer.contiguous:
            raise TypeError(f"a non-contiguous buffer of format {buffer.format!r} "
                            "cannot be read") from None
        return [item[0] for item in struct.iter_unpack(buffer.format, buffer.tobytes())]
    return items if buffer.ndim <= 1 else _flatten(items)


def _flatten(nested: List[Any]) -> List[Any]:
    # Only reached for multi-dimensional buffers that are not contiguous native data.
    while nested and isinstance(nested[0], list):
        nested = list(itertools.chain.from_iterable(nested))
    return nested


def plain_input(values: Any, name: str, typecode: str,
                native: Tuple[str, ...]) -> Tuple[Any, Tuple[int, ...]]:
    """``values`` as an ``array.array`` of ``typecode`` (all items, row-major) and the shape the
    caller gave; a writable native ``array.array`` is taken as it is, without a copy."""
    buffer = view(values, name)
    if buffer is not None:
        shape = tuple(buffer.shape or ())
        if buffer.format in native and buffer.c_contiguous:
            if not buffer.readonly and isinstance(values, array.array):
                return values, shape  # taken as it is: the library reads it in place
            return array.array(typecode, buffer.cast("B").tobytes()), shape
        return plain_array(_items(buffer), name, typecode), shape
    if isinstance(values, numbers.Real):
        return plain_array([values], name, typecode), ()
    rows = list(values)
    if rows and not isinstance(rows[0], numbers.Real) and not isinstance(rows[0], (str, bytes)):
        # A sequence of rows: every row must have the same length.
        converted = [plain_array(_row_items(row, name), name, typecode) for row in rows]
        lengths = {len(row) for row in converted}
        if len(lengths) > 1:
            raise ValueError(f"every row of {name} must have the same length, "
                             f"got {sorted(lengths)}")
        data = array.array(typecode)
        for row in converted:
            data.extend(row)
        return data, (len(rows), lengths.pop())
    return plain_array(rows, name, typecode), (len(rows),)


def _row_items(row: Any, name: str) -> List[Any]:
    buffer = view(row, name)
    if buffer is not None:
        return _items(buffer)
    return list(row)


def plain_array(items: Any, name: str, typecode: str) -> array.array[Any]:
    """``items`` as an ``array.array`` of ``typecode``: "d" takes real numbers, the uint64 code
    integers (integral floats too), "B" flags (any real number; non-zero is set)."""
    try:
        return array.array(typecode, items)
    except TypeError as error:
        if typecode == U64_CODE:
            return array.array(typecode, [uint64(item, name) for item in items])
        if typecode == "B":
            return _flag_array(items, name)
        raise TypeError(f"{name} must be a sequence of numbers ({error})") from None
    except OverflowError as error:
        if typecode == "B":
            return _flag_array(items, name)
        raise ValueError(f"{name} holds a value out of range ({error})") from None



def _flag_array(items: Any, name: str) -> array.array[Any]:
    flags = array.array("B")
    for item in items:
        if not isinstance(item, numbers.Real):
            raise TypeError(f"{name} must hold numbers or bools, not {type(item).__name__}")
        flags.append(1 if item else 0)
    return flags
