# SPDX-License-Identifier: Apache-2.0
"""The types of the package's array inputs and results, for type checkers.

Array results are typed as numpy arrays of their dtypes (what they are when numpy is importable;
without numpy they are ``array.array`` values, and for pandas inputs pandas objects). Inputs
take sequences of numbers, nested sequences, buffers and anything with ``__array__``, but not
text: ``CoverageMeter("0.5", 1)`` is a type error.
"""

from __future__ import annotations

import array
from typing import TYPE_CHECKING, Any, Sequence, Union

__all__ = ["FloatArray", "BoolArray", "UInt64Array", "IndexArray", "RealArrayLike",
           "FlagArrayLike", "UInt64ArrayLike"]

if TYPE_CHECKING:
    from typing import Protocol

    import numpy
    import numpy.typing as npt

    class SupportsArray(Protocol):
        """Anything numpy reads through ``__array__`` (numpy arrays, pandas objects)."""

        def __array__(self) -> Any: ...

    FloatArray = npt.NDArray[numpy.float64]
    BoolArray = npt.NDArray[numpy.bool_]
    UInt64Array = npt.NDArray[numpy.uint64]
    IndexArray = npt.NDArray[numpy.intp]
    RealArrayLike = Union[Sequence[float], Sequence[Sequence[float]], SupportsArray,
                          "array.array[float]", "array.array[int]", memoryview]
    FlagArrayLike = Union[Sequence[Union[bool, float]], Sequence[Sequence[Union[bool, float]]],
                          SupportsArray, "array.array[int]", memoryview, bytes]
    UInt64ArrayLike = Union[Sequence[int], SupportsArray, "array.array[int]", memoryview]
else:
    FloatArray = BoolArray = UInt64Array = IndexArray = Any
    RealArrayLike = FlagArrayLike = UInt64ArrayLike = Any
