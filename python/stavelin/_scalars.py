# SPDX-License-Identifier: Apache-2.0
"""The rules for single numbers, shared by every conversion: reals, sizes and unsigned integers,
and the buffer formats and typecodes of the C types."""

from __future__ import annotations

import array
import ctypes
import math
import operator
import sys
from ctypes import c_size_t
from typing import Any, Tuple

__all__ = ["SIZE_TYPECODE", "U64_CODE", "I64_CODE", "DOUBLE_FORMATS", "U64_FORMATS",
           "FLAG_FORMATS", "native_formats", "real", "size", "uint32", "uint64"]

_LITTLE = sys.byteorder == "little"


def native_formats(code: str) -> Tuple[str, ...]:
    """The buffer formats that mean the C type of struct code ``code`` in native byte order."""
    explicit = ("<" if _LITTLE else ">") + code
    return (code, "@" + code, "=" + code, explicit)


def _typecode_of_size(candidates: str, width: int) -> str:
    for code in candidates:
        if array.array(code).itemsize == width:
            return code
    raise ImportError(f"no array typecode of {width} bytes among {candidates!r}")



U64_CODE = _typecode_of_size("QL", 8)
I64_CODE = _typecode_of_size("ql", 8)
#: The array.array typecode of the C size_t.
SIZE_TYPECODE = _typecode_of_size("LQI", ctypes.sizeof(c_size_t))

DOUBLE_FORMATS = native_formats("d")
U64_FORMATS = tuple(f for code in "QL" if array.array(code).itemsize == 8
                    for f in native_formats(code))
FLAG_FORMATS = native_formats("B") + native_formats("?")

_SIZE_LIMIT = 2**(8 * ctypes.sizeof(c_size_t))


def real(value: Any, name: str) -> float:
    """Returns ``value`` as a float; raises TypeError for anything that is not a real number."""
    if type(value) is float:
        return value
    if isinstance(value, (str, bytes, bytearray)):
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}")
    try:
        return float(value)
    except TypeError:
        raise TypeError(f"{name} must be a real number, not {type(value).__name__}") from None


def _integer(value: Any, name: str, limit: int, lower: int = 0) -> int:
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not lower <= number < limit:
        raise ValueError(f"{name} must be in [{lower}, {limit - 1}], got {number}")
    return number


def size(value: Any, name: str, lower: int = 0) -> int:
    """Returns ``value`` as an int that fits a C size_t and is at least ``lower``; TypeError or
    ValueError otherwise."""
    return _integer(value, name, _SIZE_LIMIT, lower)


def uint32(value: Any, name: str) -> int:
    """Returns ``value`` as an int that fits 32 unsigned bits; TypeError or ValueError otherwise."""
    return _integer(value, name, 2**32)


def uint64(value: Any, name: str) -> int:
    """Returns ``value`` as an int that fits 64 unsigned bits; TypeError or ValueError otherwise.

    A float is accepted when it holds an integer exactly (``19580329.0``); any other float is a
    ValueError, since rounding it would change the value silently.
    """
    if isinstance(value, float) or type(value).__name__ in ("float64", "float32", "float16",
                                                          "longdouble"):
        number = float(value)
        if not math.isfinite(number) or number != math.floor(number):
            raise ValueError(f"{name} must be an integral number, got {number!r}")
        value = int(number)
    return _integer(value, name, 2**64)

