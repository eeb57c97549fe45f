# SPDX-License-Identifier: Apache-2.0
"""Every conversion between Python values and what the C functions take or write, in one place.

Single calls and array calls read their inputs through the same path (:func:`~stavelin._block`), so the
same value is accepted or refused in the same way by both: any sequence of numbers, any object
with the buffer protocol (``array.array``, ``memoryview``) and, when numpy is importable,
anything numpy can turn into an array (numpy arrays of any real dtype and either byte order,
float16, object arrays of numbers, pandas Series and DataFrames, nullable pandas dtypes with
``pd.NA`` read as NaN). Without numpy the fallback of ``stavelin._plain`` reads them. An
input that already is C-contiguous native float64 (uint8 for flags, uint64 for payloads) is
passed to the library without a copy; anything else is converted once.

Array results are ``numpy.ndarray`` values written directly by the library when numpy is
importable, and ``array.array`` values otherwise (matrices then come back flat, row by row); a
pandas input gives pandas results with the input's index (see :func:`~stavelin.finish`). The batch entry
points also take ``out=``, an array the caller keeps, filled in place.
"""

from __future__ import annotations

import array
import ctypes
import math
import numbers
import sys
from ctypes import POINTER, c_double, c_size_t, c_uint8, c_uint64
from typing import Any, Dict, Iterable, List, NamedTuple, Optional, Sequence, Tuple

from ._plain import plain_input
from ._prototypes import SVTier
from ._scalars import (DOUBLE_FORMATS, FLAG_FORMATS, I64_CODE, SIZE_TYPECODE, U64_CODE,
                       U64_FORMATS, native_formats, real, size, uint32, uint64)

try:  # numpy is optional: without it every entry point works on array.array
    import numpy

    np: Any = numpy
    _NDARRAY: Any = numpy.ndarray
    # The dtypes an input may have to be passed as it is, by the typecode of its C type.
    _F64: Any = numpy.dtype(numpy.float64)
    _BOOL: Any = numpy.dtype(numpy.bool_)
    _U8: Any = numpy.dtype(numpy.uint8)
    _NATIVE_DTYPES: Dict[str, Any] = {"d": numpy.dtype(numpy.float64),
                                      "B": numpy.dtype(numpy.uint8),
                                      U64_CODE: numpy.dtype(numpy.uint64)}
except ImportError:  # pragma: no cover - depends on the interpreter
    np = None
    _NDARRAY = _F64 = _BOOL = _U8 = None
    _NATIVE_DTYPES = {}

_CHAR = ctypes.c_char


def _numpy_address(data: Any) -> int:
    # A writable array gives its address through the buffer protocol, several times faster
    # than numpy's interface dictionaries; a read-only one (a memmap, a broadcast) through them.
    try:
        return ctypes.addressof(_CHAR.from_buffer(data))
    except (TypeError, ValueError):
        address: int = data.__array_interface__["data"][0]
        return address

__all__ = [
    "np",
    "SIZE_TYPECODE",
    "NAN_POLICIES",
    "OUTPUTS",
    "OmitResult",
    "Block",
    "Output",
    "real",
    "size",
    "uint32",
    "uint64",
    "nan_policy",
    "output_choice",
    "is_scalar",
    "pandas_of",
    "doubles",
    "doubles_copy",
    "matrix",
    "uint64s",
    "flags",
    "state",
    "state_address",
    "pair",
    "double_block",
    "uint64_block",
    "flag_block",
    "output",
    "separate",
    "row_indices",
    "apply_nan_policy",
    "raise_first_nan",
    "finish",
    "dimensions",
    "tier_record",
    "tier_records",
    "new_doubles",
    "new_uint64s",
    "new_sizes",
    "to_bools",
    "size_result",
]

_DOUBLE_POINTER = POINTER(c_double)
_U8_POINTER = POINTER(c_uint8)
_U64_POINTER = POINTER(c_uint64)

#: The accepted values of ``nan_policy``, in scipy's convention.
NAN_POLICIES = ("raise", "omit", "propagate")

#: The accepted values of ``output``: ``'auto'`` gives pandas objects for pandas inputs and
#: arrays otherwise, ``'numpy'`` always arrays.
OUTPUTS = ("auto", "numpy")

# Up to this many items a NaN is looked for item by item: cheaper than numpy's reductions.
_SMALL = 64


class OmitResult(NamedTuple):
    """What a batch call with ``nan_policy='omit'`` returns.

    Examples
    --------
    >>> import stavelin
    >>> result = stavelin.tick_distance((1.0, 2.0, 0.0, 1.0), [3.0, float("nan"), 5.0],
    ...                                 nan_policy="omit", output="numpy")
    >>> [float(v) for v in result.values], [int(r) for r in result.rows]
    ([2.0, 3.0], [0, 2])
    """

    #: The results of the rows used, in order (one row per used input row or step).
    values: Any
    #: Which input rows (or steps) were used, ascending: positions, or the input's index labels
    #: (a pandas ``Index``) when the input was a pandas object.
    rows: Any


# --- scalars ------------------------------------------------------------------------------------


def nan_policy(policy: str) -> str:
    """Returns ``policy`` when it is one of :data:`~stavelin.NAN_POLICIES`; ValueError otherwise."""
    if policy not in NAN_POLICIES:
        raise ValueError(f"nan_policy must be one of {NAN_POLICIES!r}, got {policy!r}")
    return policy


def output_choice(choice: str) -> str:
    """Returns ``choice`` when it is one of :data:`~stavelin.OUTPUTS`; ValueError otherwise."""
    if choice not in OUTPUTS:
        raise ValueError(f"output must be one of {OUTPUTS!r}, got {choice!r}")
    return choice


def is_scalar(value: Any) -> bool:
    """True for a single real number (a float, an int, a numpy scalar or 0-d array)."""
    if isinstance(value, numbers.Real):
        return True
    return np is not None and isinstance(value, np.ndarray) and value.ndim == 0


def pandas_of(values: Any) -> Any:
    """The pandas module when ``values`` is a pandas Series or DataFrame, else None. pandas is
    never imported here: an object can only be a pandas one once pandas has been imported."""
    pandas = sys.modules.get("pandas")
    if pandas is None or not isinstance(values, (pandas.Series, pandas.DataFrame)):
        return None
    return pandas


# --- blocks: every array input ------------------------------------------------------------------


class Block:
    """A converted array input: ``rows`` x ``columns`` items in row-major order, held either by a
    numpy array or by an ``array.array``, with the address the C functions take.

    ``shape`` is the shape the caller gave (used to shape results); a 1-D input has one column.
    ``index`` is the input's pandas index (None for anything else), ``labels`` its column names
    or Series name, so that results can carry them.
    """

    __slots__ = ("data", "rows", "columns", "shape", "pointer_type", "index", "labels")

    def __init__(self, data: Any, rows: int, columns: int, shape: Tuple[int, ...],
                 pointer_type: Any, index: Any = None, labels: Any = None) -> None:
        self.data = data
        self.rows = rows
        self.columns = columns
        self.shape = shape
        self.pointer_type = pointer_type
        self.index = index
        self.labels = labels

    @property
    def count(self) -> int:
        """Number of items."""
        return self.rows * self.columns

    def address(self) -> Optional[int]:
        """The address of the first item, or None when there is none (the library accepts null
        for empty arrays)."""
        if self.count == 0:
            return None
        if isinstance(self.data, array.array):
            address: int = self.data.buffer_info()[0]
            return address
        return _numpy_address(self.data)

    def pointer(self) -> Any:
        """The first item as a typed ctypes pointer, or None when there is none."""
        address = self.address()
        return None if address is None else ctypes.cast(address, self.pointer_type)

    def nbytes(self) -> int:
        """Size of the items in bytes."""
        return self.count * ctypes.sizeof(self.pointer_type._type_)

    def copy(self) -> "Block":
        """The same block over a copy of its items."""
        data = self.data.copy() if not isinstance(self.data, array.array) \
            else array.array(self.data.typecode, self.data)
        return Block(data, self.rows, self.columns, self.shape, self.pointer_type, self.index,
                     self.labels)

    def buffer(self) -> memoryview:
        """The items as bytes."""
        return memoryview(self.data).cast("B")

    def has_nan(self) -> bool:
        """True when an item is NaN."""
        if self.count <= _SMALL:
            items = self.data.tolist()
            total = sum(items)  # NaN when an item is (or when infinities cancel)
            return total != total and any(value != value for value in items)
        if np is not None and not isinstance(self.data, array.array):
            # A sum takes no temporary array and is NaN whenever an item is (or inf - inf).
            return bool(np.isnan(np.sum(self.data))) and bool(np.isnan(self.data).any())
        return math.isnan(sum(self.data)) and any(value != value for value in self.data)

    def nan_rows(self) -> Any:
        """Indices of the rows holding a NaN, ascending (a numpy array or a list)."""
        if np is not None and not isinstance(self.data, array.array):
            if not self.has_nan():
                return np.zeros(0, dtype=np.intp)
            return np.flatnonzero(np.isnan(self.data.reshape(self.rows, self.columns)).any(axis=1))
        if not self.has_nan():
            return []
        columns = self.columns
        return sorted({index // columns for index, value in enumerate(self.data)
                       if value != value})

    def take(self, rows: Any) -> "Block":
        """A new block of the given rows only (flattened to rows x columns)."""
        if np is not None and not isinstance(self.data, array.array):
            data = self.data.reshape(self.rows, self.columns)[rows].reshape(-1)
        else:
            columns = self.columns
            data = array.array(self.data.typecode)
            for row in rows:
                data.extend(self.data[row * columns:(row + 1) * columns])
        count = len(rows)
        shape = (count,) if len(self.shape) <= 1 else (count, self.columns)
        index = None if self.index is None else self.index[rows]
        return Block(data, count, self.columns, shape, self.pointer_type, index, self.labels)


def _from_pandas(values: Any, name: str, dtype: Any) -> Any:
    # Nullable dtypes (Float64, Int64, boolean) hold pd.NA, which numpy cannot read: they are
    # read as float64 with NA as NaN. Other columns go through numpy's own reading.
    frame_dtypes = [values.dtype] if hasattr(values, "dtype") else list(values.dtypes)
    if dtype.kind == "f" and any(not isinstance(d, np.dtype) for d in frame_dtypes):
        try:
            return values.to_numpy(dtype=np.float64, na_value=np.nan)
        except (TypeError, ValueError) as error:
            raise TypeError(f"{name} must hold real numbers ({error})") from None
    return values.to_numpy()


def _numpy_input(values: Any, name: str, dtype: Any) -> Any:
    """``values`` as a C-contiguous native array of ``dtype``; no copy when it already is one."""
    if values is None or isinstance(values, (str, bytes, bytearray)):
        raise TypeError(f"{name} must be an array of numbers, not {type(values).__name__}")
    if type(values) is not np.ndarray and pandas_of(values) is not None:
        values = _from_pandas(values, name, dtype)
    elif not hasattr(values, "__len__") and not hasattr(values, "__array__") \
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
        if dtype.kind == "u":  # flags
            set_items = [_flag_item(item, name) for item in data.reshape(-1).tolist()]
            return np.array(set_items, dtype=np.uint8).reshape(data.shape)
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
        # The ufunc raises when it cannot allocate; the operator form would return a scalar.
        set_flags = np.not_equal(data, 0)
        if not isinstance(set_flags, np.ndarray) or set_flags.shape != data.shape:
            raise MemoryError(f"{name} could not be converted to flags")
        return set_flags.view(np.uint8)
    return _numpy_uint64(data, name)


def _flag_item(item: Any, name: str) -> int:
    if not isinstance(item, numbers.Real):
        raise TypeError(f"{name} must hold numbers or bools, not {type(item).__name__}")
    return 1 if item else 0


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


def _block(values: Any, name: str, ndim: Optional[int], typecode: str, pointer_type: Any,
           native: Tuple[str, ...], columns: Optional[int], empty_columns: int = 0) -> Block:
    index = labels = None
    if type(values) is _NDARRAY and values.dtype is _NATIVE_DTYPES.get(typecode) \
            and values.flags.c_contiguous:
        # The common case, taken as it is: no conversion, no copy.
        shape: Tuple[int, ...] = values.shape
        flat = values.reshape(-1)
    elif np is not None:
        pandas = pandas_of(values)
        if pandas is not None:
            index = values.index
            labels = values.name if isinstance(values, pandas.Series) else values.columns
        data = _numpy_input(values, name, np.dtype(typecode))
        shape = tuple(data.shape)
        flat = data.reshape(-1)
    else:
        flat, shape = plain_input(values, name, typecode, native)
        if typecode == "B" and any(item > 1 for item in flat):
            flat = array.array("B", [1 if item else 0 for item in flat])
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
    return Block(flat, rows, width, shape, pointer_type, index, labels)


def plain_float_rows(values: Any, columns: int, policy: str) -> Optional[Tuple[int, int]]:
    """For the common case of an array call, a C-contiguous native float64 numpy matrix of
    ``columns`` columns, small and free of NaN unless ``policy`` is 'propagate': its row count
    and address, with nothing converted or allocated. None otherwise, and the call takes the
    general path (which gives the same result)."""
    if type(values) is not _NDARRAY or values.ndim != 2 or values.dtype is not _F64 \
            or values.shape[1] != columns or not values.flags.c_contiguous:
        return None
    rows = values.shape[0]
    if rows == 0 or policy not in NAN_POLICIES:
        return None
    if policy != "propagate":  # 'raise', and 'omit' with nothing to omit
        # One sum: NaN when an item is (or when infinities cancel, left to the general path).
        total = sum(values.ravel().tolist()) if rows * columns <= _SMALL \
            else float(np.add.reduce(values.reshape(-1)))
        if total != total:
            return None  # the general path names the row, or omits it
    return rows, _numpy_address(values)


def plain_floats(values: Any) -> Optional[Tuple[int, int]]:
    """A C-contiguous native float64 numpy array of any shape, not empty: its item count and
    address; None for anything else."""
    if type(values) is not _NDARRAY or values.dtype is not _F64 or not values.size \
            or not values.flags.c_contiguous:
        return None
    return values.size, _numpy_address(values)


def new_doubles_array(shape: Tuple[int, ...]) -> Tuple[Any, int]:
    """A new float64 ndarray of ``shape`` (not empty) and its address."""
    result = np.empty(shape, dtype=_F64)
    return result, ctypes.addressof(_CHAR.from_buffer(result))


def plain_flag_rows(values: Any, columns: int) -> Optional[Tuple[int, int]]:
    """A C-contiguous numpy matrix of bool or uint8 flags with ``columns`` columns (the bytes
    the library reads, any non-zero one set), not empty: its row count and address; None for
    anything else."""
    if type(values) is not _NDARRAY or values.ndim != 2 or values.shape[1] != columns \
            or (values.dtype is not _BOOL and values.dtype is not _U8) \
            or not values.flags.c_contiguous or not values.shape[0]:
        return None
    return values.shape[0], _numpy_address(values)


def new_flags(rows: int, tiers: int) -> Tuple[Any, int]:
    """A new bool ndarray of rows x tiers and its address (rows and tiers above 0)."""
    result = np.empty((rows, tiers), dtype=_BOOL)
    return result, ctypes.addressof(_CHAR.from_buffer(result))


def double_block(values: Any, name: str, ndim: Optional[int] = None,
                 columns: Optional[int] = None, empty_columns: int = 0) -> Block:
    """Converts an array input of real numbers to a :class:`~stavelin.Block` of doubles.

    ``ndim`` requires that many dimensions (2 also accepts a 1-D input when ``columns`` is 1);
    ``columns`` requires that many items per row; an input of no rows gets ``empty_columns``
    (the width the call expects) when it says none. Raises TypeError for items that are not
    real numbers and ValueError for a shape that does not fit.
    """
    return _block(values, name, ndim, "d", _DOUBLE_POINTER, DOUBLE_FORMATS, columns,
                  empty_columns)


def uint64_block(values: Any, name: str) -> Block:
    """Converts an array input of unsigned 64-bit integers (integral floats accepted) to a 1-D
    :class:`~stavelin.Block`; ValueError for negative, fractional or too large values."""
    block = _block(values, name, None, U64_CODE, _U64_POINTER, U64_FORMATS, None)
    if len(block.shape) > 1:
        raise ValueError(f"{name} must be one-dimensional, got shape {block.shape}")
    return block


def flag_block(values: Any, name: str, columns: Optional[int] = None,
               empty_columns: int = 0, ndim: Optional[int] = 2) -> Block:
    """Converts flags (bools or numbers; non-zero is set) to a :class:`~stavelin.Block` of bytes 0 and 1;
    ``ndim`` 2 asks for a matrix (``columns`` 1 then also accepts a 1-D input), and
    ``empty_columns`` is the width of an input of no rows."""
    return _block(values, name, ndim, "B", _U8_POINTER, FLAG_FORMATS, columns, empty_columns)


# --- the vector inputs of the single calls: blocks, as the C types ------------------------------


def _c_array(block: Block, ctype: Any) -> Tuple[Optional[ctypes.Array[Any]], int]:
    count = block.count if block.shape else 1
    if count == 0:
        return None, 0
    # A view of the block's own items, which the returned array keeps alive.
    return (ctype * count).from_buffer_copy(block.buffer()), count


def doubles(values: Any, name: str) -> Tuple[Optional[ctypes.Array[Any]], int]:
    """Returns a C array of doubles holding ``values`` (None when empty) and its length."""
    if type(values) is list or type(values) is tuple:
        # The quickest route for a list of numbers, taking exactly the reals the general
        # path takes; anything else in it goes that way and gets its message.
        try:
            data = array.array("d", values)
        except TypeError:
            pass
        else:
            return ((c_double * len(data)).from_buffer(data) if data else None), len(data)
    if isinstance(values, numbers.Real):
        raise TypeError(f"{name} must be a sequence of numbers, not {type(values).__name__}")
    return _c_array(double_block(values, name), c_double)


def doubles_copy(values: Any, name: str) -> Tuple[array.array[Any], Optional[ctypes.Array[Any]]]:
    """Returns a new ``array('d')`` holding ``values`` and a writable C view of it (None when
    empty)."""
    data, count = doubles(values, name)
    copy = array.array("d", bytes(data) if data is not None else b"")
    return copy, (c_double * count).from_buffer(copy) if count else None


def matrix(rows: Any, name: str) -> Tuple[Optional[ctypes.Array[Any]], int, int]:
    """Converts a 2-D buffer or a sequence of equally long rows to a row-major C array.

    Returns the array (None when it holds nothing), the row count and the column count.
    """
    block = double_block(rows, name, ndim=2)
    if block.count == 0:
        return None, block.rows, block.columns
    return (c_double * block.count).from_buffer_copy(block.buffer()), block.rows, block.columns


def uint64s(values: Any, name: str) -> Tuple[Optional[ctypes.Array[Any]], int]:
    """Returns a C array of uint64 holding ``values`` (None when empty) and its length."""
    if isinstance(values, numbers.Real):
        raise TypeError(f"{name} must be a sequence of numbers, not {type(values).__name__}")
    return _c_array(uint64_block(values, name), c_uint64)


def flags(values: Any, name: str) -> Tuple[ctypes.Array[Any], int]:
    """Returns a C array of one-byte flags (never a null pointer, even when empty) and its length.

    The rule of :func:`~stavelin.flag_block`: any real number or bool, non-zero counts as set.
    """
    if isinstance(values, numbers.Real):
        raise TypeError(f"{name} must be a sequence of flags, not {type(values).__name__}")
    block = flag_block(values, name, ndim=None)
    if len(block.shape) > 1:
        raise ValueError(f"{name} must be one-dimensional, got shape {block.shape}")
    array_, count = _c_array(block, c_uint8)
    if array_ is None:
        return (c_uint8 * 1)(), 0
    return array_, count


def state(values: Any, name: str) -> Tuple[Optional[ctypes.Array[Any]], int]:
    """As :func:`~stavelin.doubles`, but a single real number is taken as a state of one component."""
    if isinstance(values, numbers.Real):
        return (c_double * 1)(real(values, name)), 1
    return doubles(values, name)


def state_address(values: Any, name: str) -> Tuple[Any, Optional[int], int]:
    """As :func:`~stavelin.state`, for calls bound by address: returns the object holding the doubles
    (keep it alive across the call), their address (None when empty) and their count. A list
    or tuple of numbers takes the quickest route, one ``array.array`` built in C (which takes
    exactly the real numbers the general path takes)."""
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


# --- outputs ------------------------------------------------------------------------------------


class Output:
    """A result array the library writes into: new, or the caller's ``out=`` array."""

    __slots__ = ("result", "address", "count", "nbytes", "given")

    def __init__(self, result: Any, address: Optional[int], count: int, nbytes: int,
                 given: bool) -> None:
        self.result = result
        self.address = address
        self.count = count
        self.nbytes = nbytes
        self.given = given

    @property
    def pointer(self) -> Any:
        """The address as a ctypes void pointer value (None when empty)."""
        return self.address


_OUTPUT_KINDS: Dict[str, Tuple[str, Any, Tuple[str, ...], str]] = {
    "d": ("float64", c_double, DOUBLE_FORMATS, "d"),
    "?": ("bool", c_uint8, FLAG_FORMATS, "B"),
    "u64": ("uint64", c_uint64, U64_FORMATS, U64_CODE),
    "z": ("uintp", c_size_t, native_formats(SIZE_TYPECODE), SIZE_TYPECODE),
}


def output(shape: Tuple[int, ...], kind: str, out: Any = None) -> Output:
    """Returns the array a batch call writes: ``out`` checked when given, else a new one.

    ``kind`` is "d" (float64), "?" (bool, one byte each), "u64" or "z" (size_t). With numpy a
    new result is an ndarray of ``shape``; without it an ``array.array`` of all the items in
    row-major order (typecode "d", "B", or that of uint64 or size_t). ``out`` must be writable,
    C-contiguous, of the same dtype and either of ``shape`` or flat with as many items;
    otherwise ValueError.
    """
    dtype_name, ctype, native, typecode = _OUTPUT_KINDS[kind]
    count = math.prod(shape)
    if out is not None:
        return _checked_out(out, shape, count, dtype_name, ctype, native)
    if np is not None:
        result = np.empty(shape, dtype=dtype_name)
        address = ctypes.addressof(_CHAR.from_buffer(result)) if count else None
        return Output(result, address, count, count * ctypes.sizeof(ctype), False)
    result = array.array(typecode, bytes(count * ctypes.sizeof(ctype)))
    return Output(result, result.buffer_info()[0] if count else None, count,
                  count * ctypes.sizeof(ctype), False)


def _checked_out(out: Any, shape: Tuple[int, ...], count: int, dtype_name: str, ctype: Any,
                 native: Tuple[str, ...]) -> Output:
    nbytes = count * ctypes.sizeof(ctype)
    if np is not None and isinstance(out, np.ndarray):
        if out.dtype != np.dtype(dtype_name) or not out.dtype.isnative:
            raise ValueError(f"out must have dtype {dtype_name}, got {out.dtype}")
        if tuple(out.shape) != shape and not (out.ndim == 1 and out.size == count):
            raise ValueError(f"out must have shape {shape}, got {tuple(out.shape)}")
        if not out.flags.c_contiguous or not out.flags.writeable:
            raise ValueError("out must be C-contiguous and writable")
        address = _numpy_address(out) if count else None
        return Output(out, address, count, nbytes, True)
    try:
        buffer = memoryview(out)
    except TypeError:
        raise TypeError(f"out must be an array, not {type(out).__name__}") from None
    if buffer.format not in native or buffer.itemsize != ctypes.sizeof(ctype):
        raise ValueError(f"out must hold {dtype_name} items, got format {buffer.format!r}")
    if buffer.readonly or not buffer.c_contiguous:
        raise ValueError("out must be C-contiguous and writable")
    if buffer.nbytes != nbytes:
        raise ValueError(f"out must hold {count} items, got {buffer.nbytes // buffer.itemsize}")
    address = ctypes.addressof(ctypes.c_char.from_buffer(buffer.cast("B"))) if count else None
    return Output(out, address, count, nbytes, True)


def separate(result: Output, blocks: Sequence[Block], in_place: bool = False) -> List[Block]:
    """The blocks to read, none sharing memory with ``out``: a block that overlaps the caller's
    ``out`` is copied first, since the library reads its inputs while writing its outputs.
    ``in_place`` allows the one exact overlap a call supports (``out`` the very input)."""
    if not result.given or result.address is None:
        return list(blocks)
    separated = []
    for block in blocks:
        start = block.address()
        if start is not None and start < result.address + result.nbytes \
                and result.address < start + block.nbytes():
            if not (in_place and start == result.address and block.nbytes() == result.nbytes):
                block = block.copy()
        separated.append(block)
    return separated


def row_indices(rows: Any) -> Any:
    """Row indices as a numpy int array, or an ``array.array`` of 64-bit ints without numpy."""
    if np is not None:
        return np.asarray(rows, dtype=np.intp)
    return array.array(I64_CODE, rows)


def tier_names(tiers: int, columns: Any) -> List[Any]:
    """The column names of per-tier results: ``columns`` when given (one per tier), else
    ``tier_0``, ``tier_1``, ..."""
    if columns is None:
        return [f"tier_{tier}" for tier in range(tiers)]
    names = list(columns)
    if len(names) != tiers:
        raise ValueError(f"columns must name {tiers} tier(s), got {len(names)}")
    return names


def finish(result: Any, source: Block, used: Any, choice: str, per_tier: Optional[int] = None,
           columns: Any = None, index: Any = None, given: bool = False) -> Any:
    """The value an array call returns: ``result`` itself, or with a pandas ``source`` (and
    ``choice`` 'auto') a pandas object carrying the source's index (or ``index``, labels chosen
    by the caller, such as the rows where steps end).

    ``used`` is None, or the positions of the rows used under ``nan_policy='omit'``, which then
    give an :class:`~stavelin.OmitResult` whose ``rows`` are the index labels of the result (the source
    block is then the block of the rows kept, whose index is theirs already). ``per_tier`` is the tier count
    of a result with one column per tier (named by :func:`~stavelin.tier_names`); without it the result
    keeps the input's shape (a Series for a Series, a DataFrame for a DataFrame). A caller's
    ``out`` (``given``) is returned as it is.
    """
    if per_tier is not None and columns is not None:
        tier_names(per_tier, columns)  # checked whatever comes back
    if given or choice == "numpy" or (source.index is None and index is None):
        return result if used is None else OmitResult(result, used)
    pandas = sys.modules["pandas"]
    labels = index if index is not None else source.index
    if per_tier is not None:
        names: Any = tier_names(per_tier, columns)
        if result.ndim == 3:  # a DataFrame in: one column per (input column, tier)
            names = pandas.MultiIndex.from_product([list(source.labels), names])
            result = result.reshape(result.shape[0], -1)
        wrapped = pandas.DataFrame(result, index=labels, columns=names, copy=False)
    elif result.ndim == 1:
        wrapped = pandas.Series(result, index=labels, name=source.labels, copy=False)
    else:
        wrapped = pandas.DataFrame(result, index=labels, columns=source.labels, copy=False)
    return wrapped if used is None else OmitResult(wrapped, labels)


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
    return _new(U64_CODE, c_uint64, count)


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


def _nan_message(name: str, row: int) -> str:
    return (f"{name} holds a NaN at index {row} (nan_policy='raise'; pass nan_policy='omit' "
            "to leave such rows out)")


def apply_nan_policy(blocks: Sequence[Block], policy: str, name: str, out: Any,
                     library_refuses_nan: bool = False) -> Tuple[List[Block], Any]:
    """Applies ``nan_policy`` to blocks with the same rows (a row has a NaN when any block's
    row does).

    Returns the blocks to compute with and, under ``'omit'``, the positions of the rows kept
    (None under the other policies). ``'raise'`` raises ValueError naming the first row with a
    NaN; a call whose library function refuses NaN itself (``library_refuses_nan``) leaves that
    to the library and calls :func:`~stavelin.raise_first_nan` when it fails, so the common case scans
    nothing. ``'omit'`` refuses ``out`` (its shape would depend on the data).
    """
    if policy == "propagate":
        return list(blocks), None
    if policy == "raise":
        if not library_refuses_nan:
            raise_first_nan(blocks, name)
        return list(blocks), None
    nan_policy(policy)
    if out is not None:
        raise ValueError("out cannot be combined with nan_policy='omit'")
    rows = blocks[0].rows
    if not any(block.has_nan() for block in blocks):
        return list(blocks), (np.arange(rows, dtype=np.intp) if np is not None
                              else row_indices(range(rows)))
    bad = _bad_rows(blocks)
    if np is not None:
        kept = np.setdiff1d(np.arange(rows, dtype=np.intp), bad, assume_unique=True)
    else:
        excluded = set(bad)
        kept = [row for row in range(rows) if row not in excluded]
    return [block.take(kept) for block in blocks], row_indices(kept)


def _bad_rows(blocks: Sequence[Block]) -> Any:
    if np is not None:
        bad = np.zeros(0, dtype=np.intp)
        for block in blocks:
            bad = np.union1d(bad, block.nan_rows())
        return bad
    found = set()
    for block in blocks:
        found.update(block.nan_rows())
    return sorted(found)


def raise_first_nan(blocks: Sequence[Block], name: str) -> None:
    """Raises the ValueError of ``nan_policy='raise'`` when a row of ``blocks`` holds a NaN."""
    if any(block.has_nan() for block in blocks):
        bad = _bad_rows(blocks)
        raise ValueError(_nan_message(name, int(bad[0])))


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
