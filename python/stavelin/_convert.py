# SPDX-License-Identifier: Apache-2.0
"""Every conversion between Python values and what the C functions take or write, in one place.

Inputs accept any sequence of numbers, any object with the buffer protocol (``array.array``,
``memoryview``) and, when numpy is importable, anything numpy can turn into an array (numpy
arrays of any real dtype and either byte order, float16, object arrays of numbers, pandas Series
and DataFrames through ``__array__``). An input that already is C-contiguous native float64
(uint8 for flags, uint64 for payloads) is passed to the library without a copy; anything else is
converted once, never element by element in Python (object arrays excepted: their items are
Python objects anyway).

Array results are ``numpy.ndarray`` values written directly by the library when numpy is
importable, and ``array.array`` values otherwise (matrices then come back flat, row by row). The
batch entry points also take ``out=``, an array the caller keeps, filled in place.
"""

from __future__ import annotations

import array
import ctypes
import itertools
import math
import numbers
import operator
import struct
import sys
from ctypes import POINTER, c_double, c_size_t, c_uint8, c_uint64
from typing import Any, Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple

from ._prototypes import SVTier

try:  # numpy is optional: without it every entry point works on array.array
    import numpy

    np: Any = numpy
except ImportError:  # pragma: no cover - depends on the interpreter
    np = None

__all__ = [
    "np",
    "SIZE_TYPECODE",
    "NAN_POLICIES",
    "OmitResult",
    "Block",
    "Output",
    "real",
    "size",
    "uint32",
    "uint64",
    "nan_policy",
    "is_scalar",
    "doubles",
    "doubles_copy",
    "uint64s",
    "flags",
    "state",
    "state_address",
    "pair",
    "matrix",
    "double_block",
    "uint64_block",
    "flag_block",
    "output",
    "row_indices",
    "apply_nan_policy",
    "dimensions",
    "tier_record",
    "tier_records",
    "new_doubles",
    "new_uint64s",
    "new_sizes",
    "to_bools",
    "size_result",
]

_LITTLE = sys.byteorder == "little"
_DOUBLE_POINTER = POINTER(c_double)
_U8_POINTER = POINTER(c_uint8)
_U64_POINTER = POINTER(c_uint64)


def _native_formats(code: str) -> Tuple[str, ...]:
    explicit = ("<" if _LITTLE else ">") + code
    return (code, "@" + code, "=" + code, explicit)


def _typecode_of_size(candidates: str, width: int) -> str:
    for code in candidates:
        if array.array(code).itemsize == width:
            return code
    raise ImportError(f"no array typecode of {width} bytes among {candidates!r}")


_U64_CODE = _typecode_of_size("QL", 8)
_I64_CODE = _typecode_of_size("ql", 8)
#: The array.array typecode of the C size_t.
SIZE_TYPECODE = _typecode_of_size("LQI", ctypes.sizeof(c_size_t))

_DOUBLE_FORMATS = _native_formats("d")
_U64_FORMATS = tuple(f for code in "QL" if array.array(code).itemsize == 8
                     for f in _native_formats(code))
_FLAG_FORMATS = _native_formats("B") + _native_formats("?")

_SIZE_LIMIT = 2**(8 * ctypes.sizeof(c_size_t))

#: The accepted values of ``nan_policy``, in scipy's convention.
NAN_POLICIES = ("raise", "omit", "propagate")


class OmitResult(NamedTuple):
    """What a batch call with ``nan_policy='omit'`` returns."""

    #: The results of the rows used, in order (one row per used input row).
    values: Any
    #: The indices of the input rows used (rows without NaN), ascending.
    rows: Any


# --- scalars ------------------------------------------------------------------------------------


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
    if isinstance(value, float) or (np is not None and isinstance(value, np.floating)):
        number = float(value)
        if not math.isfinite(number) or number != math.floor(number):
            raise ValueError(f"{name} must be an integral number, got {number!r}")
        value = int(number)
    return _integer(value, name, 2**64)


def nan_policy(policy: str) -> str:
    """Returns ``policy`` when it is one of :data:`NAN_POLICIES`; ValueError otherwise."""
    if policy not in NAN_POLICIES:
        raise ValueError(f"nan_policy must be one of {NAN_POLICIES!r}, got {policy!r}")
    return policy


def is_scalar(value: Any) -> bool:
    """True for a single real number (a float, an int, a numpy scalar or 0-d array)."""
    if isinstance(value, numbers.Real):
        return True
    return np is not None and isinstance(value, np.ndarray) and value.ndim == 0


# --- the small vector inputs of the single calls ------------------------------------------------


def _view(values: Any, name: str) -> Optional[memoryview]:
    if isinstance(values, (str, bytes, bytearray)):
        raise TypeError(f"{name} must be a sequence of numbers, not {type(values).__name__}")
    if isinstance(values, memoryview):
        return values
    try:
        return memoryview(values)
    except TypeError:
        return None


def _items(view: memoryview) -> List[Any]:
    # Formats memoryview cannot list (another byte order, float16 and the like) are unpacked
    # with struct, which knows them all.
    try:
        items = view.tolist()
    except NotImplementedError:
        if not view.contiguous:
            raise TypeError(f"a non-contiguous buffer of format {view.format!r} "
                            "cannot be read") from None
        return [item[0] for item in struct.iter_unpack(view.format, view.tobytes())]
    return items if view.ndim <= 1 else _flatten(items)


def _array(values: Any, name: str, typecode: str, ctype: Any,
           native: Tuple[str, ...]) -> Tuple[Any, int]:
    if np is not None and not isinstance(values, (array.array, list, tuple, memoryview)):
        values = _numpy_input(values, name, np.dtype(typecode))
    view = _view(values, name)
    if view is not None:
        if view.format in native and view.c_contiguous and view.ndim >= 1:
            flat = view.cast("B")
            count = len(flat) // ctypes.sizeof(ctype)
            if count == 0:
                return None, 0
            return (ctype * count).from_buffer_copy(flat), count
        values = _items(view)
    try:
        data = array.array(typecode, values)
    except TypeError as error:
        if typecode == _U64_CODE:
            data = array.array(typecode, [uint64(value, name) for value in values])
        else:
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


def doubles(values: Any, name: str) -> Tuple[Optional[ctypes.Array[Any]], int]:
    """Returns a C array of doubles holding ``values`` (None when empty) and its length."""
    return _array(values, name, "d", c_double, _DOUBLE_FORMATS)


def doubles_copy(values: Any, name: str) -> Tuple[array.array[Any], Optional[ctypes.Array[Any]]]:
    """Returns a new ``array('d')`` holding ``values`` and a writable C view of it (None when
    empty)."""
    data, count = doubles(values, name)
    copy = array.array("d", bytes(data) if data is not None else b"")
    return copy, (c_double * count).from_buffer(copy) if count else None


def uint64s(values: Any, name: str) -> Tuple[Optional[ctypes.Array[Any]], int]:
    """Returns a C array of uint64 holding ``values`` (None when empty) and its length."""
    return _array(values, name, _U64_CODE, c_uint64, _U64_FORMATS)


def flags(values: Any, name: str) -> Tuple[ctypes.Array[Any], int]:
    """Returns a C array of one-byte flags (never a null pointer, even when empty) and its length.

    Items are ints 0 to 255 or bools; any non-zero value counts as set.
    """
    array_, count = _array(values, name, "B", c_uint8, _FLAG_FORMATS)
    if array_ is None:
        return (c_uint8 * 1)(), 0
    return array_, count


def state(values: Any, name: str) -> Tuple[Optional[ctypes.Array[Any]], int]:
    """As :func:`doubles`, but a single real number is taken as a state of one component."""
    if isinstance(values, numbers.Real):
        return (c_double * 1)(float(values)), 1
    return doubles(values, name)


def state_address(values: Any, name: str) -> Tuple[Any, Optional[int], int]:
    """As :func:`state`, for calls bound by address: returns the object holding the doubles
    (keep it alive across the call), their address (None when empty) and their count. A list
    or tuple of numbers takes the quickest route, one ``array.array`` built in C."""
    if type(values) is list or type(values) is tuple:
        try:
            data = array.array("d", values)
        except TypeError:
            pass
        else:
            return data, (data.buffer_info()[0] if data else None), len(data)
    converted, count = state(values, name)
    return converted, (ctypes.addressof(converted) if converted is not None else None), count


def pair(a: Any, b: Any) -> Tuple[Optional[ctypes.Array[Any]], Optional[ctypes.Array[Any]], int]:
    """Converts two states that must have the same number of components."""
    first, first_len = state(a, "a")
    second, second_len = state(b, "b")
    if first_len != second_len:
        raise ValueError(f"a and b must have the same length, got {first_len} and {second_len}")
    return first, second, first_len


def matrix(rows: Any, name: str) -> Tuple[Optional[ctypes.Array[Any]], int, int]:
    """Converts a 2-D buffer or a sequence of equally long rows to a row-major C array.

    Returns the array (None when it holds nothing), the row count and the column count.
    """
    block = double_block(rows, name, ndim=2)
    if block.count == 0:
        return None, block.rows, block.columns
    return (c_double * block.count).from_buffer_copy(block.buffer()), block.rows, block.columns


# --- blocks: the array inputs of the batch calls ------------------------------------------------


class Block:
    """A converted array input: ``rows`` x ``columns`` items in row-major order, held either by a
    numpy array or by an ``array.array``, with a pointer the C functions take.

    ``shape`` is the shape the caller gave (used to shape results); a 1-D input has one column.
    """

    __slots__ = ("data", "rows", "columns", "shape", "pointer_type")

    def __init__(self, data: Any, rows: int, columns: int, shape: Tuple[int, ...],
                 pointer_type: Any) -> None:
        self.data = data
        self.rows = rows
        self.columns = columns
        self.shape = shape
        self.pointer_type = pointer_type

    @property
    def count(self) -> int:
        """Number of items."""
        return self.rows * self.columns

    def pointer(self) -> Any:
        """A pointer to the first item, or None when there is none (the library accepts null
        for empty arrays)."""
        if self.count == 0:
            return None
        if np is not None and isinstance(self.data, np.ndarray):
            return self.data.ctypes.data_as(self.pointer_type)
        return (self.pointer_type._type_ * self.count).from_buffer(self.data)

    def buffer(self) -> memoryview:
        """The items as bytes."""
        return memoryview(self.data).cast("B")

    def nan_rows(self) -> Any:
        """Indices of the rows holding a NaN, ascending (a numpy array or a list)."""
        if np is not None and isinstance(self.data, np.ndarray):
            # A sum takes no temporary array and is NaN whenever an item is.
            if self.count == 0 or not np.isnan(np.sum(self.data)):
                return np.zeros(0, dtype=np.intp)
            return np.flatnonzero(np.isnan(self.data.reshape(self.rows, self.columns)).any(axis=1))
        if not math.isnan(sum(self.data)):  # a NaN item makes the sum NaN; no item, no NaN
            return []
        columns = self.columns
        return sorted({index // columns for index, value in enumerate(self.data)
                       if value != value})

    def take(self, rows: Any) -> "Block":
        """A new block of the given rows only (flattened to rows x columns)."""
        if np is not None and isinstance(self.data, np.ndarray):
            data = self.data.reshape(self.rows, self.columns)[rows].reshape(-1)
        else:
            columns = self.columns
            data = array.array(self.data.typecode)
            for row in rows:
                data.extend(self.data[row * columns:(row + 1) * columns])
        count = len(rows)
        shape = (count,) if len(self.shape) <= 1 else (count, self.columns)
        return Block(data, count, self.columns, shape, self.pointer_type)


def _numpy_input(values: Any, name: str, dtype: Any) -> Any:
    """``values`` as a C-contiguous native array of ``dtype``; no copy when it already is one."""
    if values is None or isinstance(values, (str, bytes, bytearray)):
        raise TypeError(f"{name} must be an array of numbers, not {type(values).__name__}")
    if not hasattr(values, "__len__") and not hasattr(values, "__array__") \
            and not isinstance(values, numbers.Real):
        try:
            values = list(values)  # an iterator or generator: numpy would not walk it
        except TypeError:
            raise TypeError(f"{name} must be an array of numbers, not "
                            f"{type(values).__name__}") from None
    if dtype.kind == "u" and dtype.itemsize == 8 and isinstance(values, (list, tuple, range)):
        # numpy would read [1, 2.0, 2**64 - 1] as float64 and round the large integer.
        return np.array([uint64(value, name) for value in values], dtype=np.uint64)
    try:
        data = np.asarray(values)
    except ValueError as error:
        raise ValueError(f"every row of {name} must have the same length ({error})") from None
    except TypeError as error:
        raise TypeError(f"{name} must be an array of numbers ({error})") from None
    if data.dtype == dtype and data.dtype.isnative and data.flags.c_contiguous:
        return data
    kind = data.dtype.kind
    if kind == "O":
        # Object arrays (mixed DataFrame columns, lists holding None) are read item by item
        # with the same rule as a single number: None or text is a TypeError, never a NaN.
        if dtype.kind == "u" and dtype.itemsize == 8:
            return _numpy_uint64(data, name)
        items = [real(item, name) for item in data.reshape(-1).tolist()]
        data = np.array(items, dtype=np.float64).reshape(data.shape)
        kind = "f"
    if dtype.kind == "f":
        if kind not in "fiub":
            raise TypeError(f"{name} must hold real numbers, not {data.dtype}")
        return np.ascontiguousarray(data, dtype=dtype)
    if dtype.kind == "u" and dtype.itemsize == 1:  # flags: any non-zero value is set
        if kind == "b" and data.flags.c_contiguous:
            return data.view(np.uint8)  # numpy bools are bytes 0 and 1 already
        if kind not in "fiub":
            raise TypeError(f"{name} must hold numbers or bools, not {data.dtype}")
        return np.ascontiguousarray(data != 0, dtype=np.uint8)
    return _numpy_uint64(data, name)


def _numpy_uint64(data: Any, name: str) -> Any:
    kind = data.dtype.kind
    if kind == "u" or kind == "b":
        return np.ascontiguousarray(data, dtype=np.uint64)
    if kind == "i":
        if data.size and data.min() < 0:
            raise ValueError(f"{name} must be in [0, {2**64 - 1}], got {int(data.min())}")
        return np.ascontiguousarray(data, dtype=np.uint64)
    if kind == "f":
        values = np.asarray(data, dtype=np.float64)
        bad = ~np.isfinite(values) | (values != np.floor(values)) | (values < 0) \
            | (values >= 2.0**64)
        if bad.any():
            first = values.reshape(-1)[int(np.flatnonzero(bad.reshape(-1))[0])]
            raise ValueError(f"{name} must hold integers in [0, {2**64 - 1}] (floats only "
                             f"when integral), got {float(first)!r}")
        return np.ascontiguousarray(values, dtype=np.uint64)
    if kind == "O":
        flat = [uint64(value, name) for value in data.reshape(-1).tolist()]
        return np.array(flat, dtype=np.uint64).reshape(data.shape)
    raise TypeError(f"{name} must hold integers, not {data.dtype}")


def _block(values: Any, name: str, ndim: Optional[int], typecode: str, ctype: Any,
           pointer_type: Any, native: Tuple[str, ...], columns: Optional[int],
           empty_columns: int = 0) -> Block:
    if np is not None:
        data = _numpy_input(values, name, np.dtype(typecode))
        shape: Tuple[int, ...] = tuple(data.shape)
        flat = data.reshape(-1)
    else:
        flat, shape = _plain_input(values, name, typecode, ctype, native)
    if ndim == 2 and shape == (0,):
        shape = (0, columns or empty_columns)  # an empty list holds no rows
    if ndim is not None and len(shape) != ndim and not (ndim == 2 and len(shape) == 1
                                                         and columns == 1):
        words = {1: "one", 2: "two"}
        raise TypeError(f"{name} must be {words.get(ndim, ndim)}-dimensional, got shape {shape}")
    if len(shape) >= 2:
        rows, width = shape[0], math.prod(shape[1:])
    else:
        rows, width = (shape[0] if shape else 1), 1
    if columns is not None and width != columns and rows != 0:
        raise ValueError(f"{name} must have {columns} column(s) per row, got shape {shape}")
    if rows == 0:
        # An empty input has the width the call expects, so that it is the no-op it should be.
        width = columns if columns is not None else (empty_columns or width)
    return Block(flat, rows, width, shape, pointer_type)


def _plain_input(values: Any, name: str, typecode: str, ctype: Any,
                 native: Tuple[str, ...]) -> Tuple[Any, Tuple[int, ...]]:
    view = _view(values, name)
    if view is not None:
        shape = tuple(view.shape or ())
        if view.format in native and view.c_contiguous:
            if not view.readonly and isinstance(values, array.array):
                return values, shape  # taken as it is: the library reads it in place
            return array.array(typecode, view.cast("B").tobytes()), shape
        return _plain_array(_items(view), name, typecode), shape
    if isinstance(values, numbers.Real):
        return _plain_array([values], name, typecode), ()
    rows = list(values)
    if rows and not isinstance(rows[0], numbers.Real) and not isinstance(rows[0], (str, bytes)):
        # A sequence of rows: every row must have the same length.
        converted = [_plain_array(_row_items(row, name), name, typecode) for row in rows]
        lengths = {len(row) for row in converted}
        if len(lengths) > 1:
            raise ValueError(f"every row of {name} must have the same length, "
                             f"got {sorted(lengths)}")
        data = array.array(typecode)
        for row in converted:
            data.extend(row)
        return data, (len(rows), lengths.pop())
    return _plain_array(rows, name, typecode), (len(rows),)


def _row_items(row: Any, name: str) -> List[Any]:
    view = _view(row, name)
    if view is not None:
        return _items(view)
    return list(row)


def _plain_array(items: Any, name: str, typecode: str) -> array.array[Any]:
    try:
        return array.array(typecode, items)
    except TypeError as error:
        if typecode == _U64_CODE:
            return array.array(typecode, [uint64(item, name) for item in items])
        if typecode == "B":
            return array.array(typecode, [1 if item else 0 for item in items])
        raise TypeError(f"{name} must be a sequence of numbers ({error})") from None
    except OverflowError as error:
        if typecode == "B":
            return array.array(typecode, [1 if item else 0 for item in items])
        raise ValueError(f"{name} holds a value out of range ({error})") from None


def double_block(values: Any, name: str, ndim: Optional[int] = None,
                 columns: Optional[int] = None, empty_columns: int = 0) -> Block:
    """Converts an array input of real numbers to a :class:`Block` of doubles.

    ``ndim`` requires that many dimensions (2 also accepts a 1-D input when ``columns`` is 1);
    ``columns`` requires that many items per row; an input of no rows gets ``empty_columns``
    (the width the call expects) when it says none. Raises TypeError for items that are not
    real numbers and ValueError for a shape that does not fit.
    """
    return _block(values, name, ndim, "d", c_double, _DOUBLE_POINTER, _DOUBLE_FORMATS, columns,
                  empty_columns)


def uint64_block(values: Any, name: str) -> Block:
    """Converts an array input of unsigned 64-bit integers (integral floats accepted) to a 1-D
    :class:`Block`; ValueError for negative, fractional or too large values."""
    block = _block(values, name, None, _U64_CODE, c_uint64, _U64_POINTER, _U64_FORMATS, None)
    if len(block.shape) > 1:
        raise ValueError(f"{name} must be one-dimensional, got shape {block.shape}")
    return block


def flag_block(values: Any, name: str, columns: Optional[int] = None,
               empty_columns: int = 0) -> Block:
    """Converts a matrix of flags (bools or numbers; non-zero is set) to a :class:`Block` of
    bytes 0 and 1; ``columns`` 1 also accepts a 1-D input, and ``empty_columns`` is the width
    of an input of no rows."""
    block = _block(values, name, 2, "B", c_uint8, _U8_POINTER, _FLAG_FORMATS, columns,
                   empty_columns)
    if np is None and any(item > 1 for item in block.data):
        block.data = array.array("B", [1 if item else 0 for item in block.data])
    return block


# --- outputs ------------------------------------------------------------------------------------


class Output:
    """A result array the library writes into: new, or the caller's ``out=`` array."""

    __slots__ = ("result", "pointer", "count")

    def __init__(self, result: Any, pointer: Any, count: int) -> None:
        self.result = result
        self.pointer = pointer
        self.count = count


_OUTPUT_KINDS: Dict[str, Tuple[str, Any, Tuple[str, ...]]] = {
    "d": ("float64", c_double, _DOUBLE_FORMATS),
    "?": ("bool", c_uint8, _FLAG_FORMATS),
    "u64": ("uint64", c_uint64, _U64_FORMATS),
    "z": ("uintp", c_size_t, _native_formats(SIZE_TYPECODE)),
}


def output(shape: Tuple[int, ...], kind: str, out: Any = None) -> Output:
    """Returns the array a batch call writes: ``out`` checked when given, else a new one.

    ``kind`` is "d" (float64), "?" (bool, one byte each), "u64" or "z" (size_t). With numpy a
    new result is an ndarray of ``shape``; without it an ``array.array`` of all the items in
    row-major order (typecode "d", "B", or that of uint64 or size_t). ``out`` must be writable,
    C-contiguous, of the same dtype and either of ``shape`` or flat with as many items;
    otherwise ValueError.
    """
    dtype_name, ctype, native = _OUTPUT_KINDS[kind]
    count = math.prod(shape)
    if out is not None:
        return _checked_out(out, shape, count, dtype_name, ctype, native)
    if np is not None:
        result = np.empty(shape, dtype=dtype_name)
        pointer = result.ctypes.data_as(POINTER(ctype)) if count else None
        return Output(result, pointer, count)
    typecode = {"d": "d", "?": "B", "u64": _U64_CODE, "z": SIZE_TYPECODE}[kind]
    result = array.array(typecode, bytes(count * ctypes.sizeof(ctype)))
    pointer = (ctype * count).from_buffer(result) if count else None
    return Output(result, pointer, count)


def _checked_out(out: Any, shape: Tuple[int, ...], count: int, dtype_name: str, ctype: Any,
                 native: Tuple[str, ...]) -> Output:
    if np is not None and isinstance(out, np.ndarray):
        if out.dtype != np.dtype(dtype_name) or not out.dtype.isnative:
            raise ValueError(f"out must have dtype {dtype_name}, got {out.dtype}")
        if tuple(out.shape) != shape and not (out.ndim == 1 and out.size == count):
            raise ValueError(f"out must have shape {shape}, got {tuple(out.shape)}")
        if not out.flags.c_contiguous or not out.flags.writeable:
            raise ValueError("out must be C-contiguous and writable")
        pointer = out.ctypes.data_as(POINTER(ctype)) if count else None
        return Output(out, pointer, count)
    try:
        view = memoryview(out)
    except TypeError:
        raise TypeError(f"out must be an array, not {type(out).__name__}") from None
    if view.format not in native or view.itemsize != ctypes.sizeof(ctype):
        raise ValueError(f"out must hold {dtype_name} items, got format {view.format!r}")
    if view.readonly or not view.c_contiguous:
        raise ValueError("out must be C-contiguous and writable")
    if view.nbytes != count * ctypes.sizeof(ctype):
        raise ValueError(f"out must hold {count} items, got {view.nbytes // view.itemsize}")
    pointer = (ctype * count).from_buffer(view.cast("B")) if count else None
    return Output(out, pointer, count)


def row_indices(rows: Any) -> Any:
    """Row indices as a numpy int array, or an ``array.array`` of 64-bit ints without numpy."""
    if np is not None:
        return np.asarray(rows, dtype=np.intp)
    return array.array(_I64_CODE, rows)


# --- tiers --------------------------------------------------------------------------------------


def tier_record(tier: Any, name: str = "tier") -> SVTier:
    """Returns the C record of a :class:`~stavelin.Tier` or of any four numbers."""
    record: Optional[SVTier] = getattr(tier, "_record", None)
    if record is not None:
        return record
    try:
        epsilon, delta, p, epsilon_ref = tier
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a Tier or four numbers "
                        "(epsilon, delta, p, epsilon_ref)") from None
    return SVTier(real(epsilon, "epsilon"), real(delta, "delta"), real(p, "p"),
                  real(epsilon_ref, "epsilon_ref"))


def tier_records(tiers: Iterable[Any]) -> Tuple[Optional[ctypes.Array[Any]], int]:
    """Returns a C array of tier records (None when there are none) and its length."""
    records = [tier_record(tier, f"tier {index}") for index, tier in enumerate(tiers)]
    if not records:
        return None, 0
    return (SVTier * len(records))(*records), len(records)


# --- the small vector results of the single calls -----------------------------------------------


def _new(typecode: str, ctype: Any,
         count: int) -> Tuple[array.array[Any], Optional[ctypes.Array[Any]]]:
    data = array.array(typecode, bytes(count * ctypes.sizeof(ctype)))
    if count == 0:
        return data, None
    return data, (ctype * count).from_buffer(data)


def new_doubles(count: int) -> Tuple[array.array[Any], Optional[ctypes.Array[Any]]]:
    """A zeroed ``array('d')`` of ``count`` items and a C view of it (None when empty)."""
    return _new("d", c_double, count)


def new_uint64s(count: int) -> Tuple[array.array[Any], Optional[ctypes.Array[Any]]]:
    """A zeroed uint64 ``array.array`` of ``count`` items and a C view of it (None when empty)."""
    return _new(_U64_CODE, c_uint64, count)


def new_sizes(count: int) -> Tuple[array.array[Any], Optional[ctypes.Array[Any]]]:
    """A zeroed size_t ``array.array`` of ``count`` items and a C view of it (None when empty)."""
    return _new(SIZE_TYPECODE, c_size_t, count)


def to_bools(data: Sequence[int]) -> List[bool]:
    """The flags written by the library (0 or 1) as a list of bools."""
    return list(map(bool, data))


def size_result(data: array.array[Any]) -> Any:
    """A size_t ``array.array`` written by the library, as a numpy uint64 array when numpy is
    importable (no copy) and unchanged otherwise."""
    if np is not None:
        return np.frombuffer(data, dtype=np.uintp).astype(np.uint64, copy=False)
    return data


# --- missing values -----------------------------------------------------------------------------


def apply_nan_policy(blocks: Sequence[Block], policy: str, name: str,
                     out: Any) -> Tuple[List[Block], Any]:
    """Applies ``nan_policy`` to blocks with the same rows (a row has a NaN when any block's
    row does).

    Returns the blocks to compute with and, under ``'omit'``, the indices of the rows kept (None
    under the other policies). ``'raise'`` raises ValueError naming the first row with a NaN;
    ``'omit'`` refuses ``out`` (its shape would depend on the data).
    """
    policy = nan_policy(policy)
    if policy == "propagate":
        return list(blocks), None
    if policy == "omit" and out is not None:
        raise ValueError("out cannot be combined with nan_policy='omit'")
    rows = blocks[0].rows
    bad: Any
    if np is not None:
        bad = np.zeros(0, dtype=np.intp)
        for block in blocks:
            bad = np.union1d(bad, block.nan_rows())
    else:
        found = set()
        for block in blocks:
            found.update(block.nan_rows())
        bad = sorted(found)
    if policy == "raise":
        if len(bad):
            raise ValueError(f"{name} holds a NaN at index {int(bad[0])} (nan_policy='raise'; "
                             "pass nan_policy='omit' to leave such rows out)")
        return list(blocks), None
    if not len(bad):
        return list(blocks), row_indices(range(rows))
    if np is not None:
        kept = np.setdiff1d(np.arange(rows, dtype=np.intp), bad, assume_unique=True)
    else:
        excluded = set(bad)
        kept = [row for row in range(rows) if row not in excluded]
    return [block.take(kept) for block in blocks], row_indices(kept)


def dimensions(values: Any) -> int:
    """How many dimensions an input has: 0 for a number, else its ``ndim`` or, for nested
    sequences, 1 plus that of its first item (as far as 2)."""
    if isinstance(values, numbers.Real):
        return 0
    ndim = getattr(values, "ndim", None)
    if isinstance(ndim, int):
        return ndim
    if isinstance(values, (list, tuple)):
        if values and not isinstance(values[0], numbers.Real) and hasattr(values[0], "__len__"):
            return 2
        return 1
    return 1
