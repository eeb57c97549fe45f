# SPDX-License-Identifier: Apache-2.0
"""The promotion counter: per-tier counters with quotas that carry into the next tier."""

from __future__ import annotations

import array
import ctypes
from ctypes import byref, c_int, c_size_t, c_void_p
from typing import (TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple,
                    Type, TypeVar)

from . import _convert
from ._native import Handle, address_binding, by_address, check, lib, restore_handle

if TYPE_CHECKING:
    from ._typing import BoolArray, FlagArrayLike, RealArrayLike, UInt64ArrayLike

_step_batch = address_binding("sv_promotion_counter_step_batch")
# The single step, bound by address so that its arrays pass without ctypes arrays.
_step = by_address("sv_promotion_counter_step",
                   (c_void_p, c_void_p, c_size_t, c_void_p, c_size_t, c_void_p), c_int)

__all__ = ["PromotionCounter"]

_P = TypeVar("_P", bound="PromotionCounter")


class PromotionCounter(Handle):
    """One unsigned 64-bit counter per tier, each with a quota (tier 0 is the finest).

    Every :meth:`step` adds one to each counter; a tier whose counter reaches its quota is
    promoted: its counter returns to 0 and one is carried into the next tier, which may promote
    in the same step. Raises :class:`~stavelin.InvalidArgumentError` for no quotas ("ladder must
    contain at least one tier") or a zero quota ("invalid argument: promotion quotas must be
    > 0"). Calls on one counter are serialised by a lock; the library handle is released by
    :meth:`close`, at the end of a ``with`` block, or when the counter is collected.

    ``copy.copy``, ``copy.deepcopy`` and ``pickle`` give independent counters that continue
    exactly as this one would (through the library's clone and snapshot calls).

    Parameters
    ----------
    quotas : array_like of int
        One quota per tier, each > 0.

    Raises
    ------
    InvalidArgumentError
        For no quotas or a zero quota.

    Examples
    --------
    >>> import stavelin
    >>> counter = stavelin.PromotionCounter([2, 3])
    >>> counter.step(), counter.step(), list(counter.counters)
    ([False, False], [True, True], [0, 0])
    """

    _free_function = "sv_promotion_counter_free"

    def __init__(self, quotas: UInt64ArrayLike) -> None:
        data, count = _convert.uint64s(quotas, "quotas")
        self._create(lib.sv_promotion_counter_new, data, count)

    @classmethod
    def from_epsilons(cls: Type[_P], epsilons: RealArrayLike) -> _P:
        """A counter whose quotas are the carry rules of ``epsilons``.

        Parameters
        ----------
        epsilons : array_like of float
            One epsilon per tier (see :func:`stavelin.carry_rules`).

        Returns
        -------
        PromotionCounter
            The new counter.

        Raises
        ------
        InvalidArgumentError
            As :func:`stavelin.carry_rules` does.

        Examples
        --------
        >>> import stavelin
        >>> list(stavelin.PromotionCounter.from_epsilons([0.5, 2.5]).quotas)
        [1, 3]
        """
        data, count = _convert.doubles(epsilons, "epsilons")
        counter = cls.__new__(cls)
        counter._create(lib.sv_promotion_counter_from_epsilons, data, count)
        return counter

    def _create(self, constructor: Callable[..., int], data: Any, count: int) -> None:
        handle = c_void_p()
        check(constructor(data, count, byref(handle)))
        self._adopt(handle.value)
        self._prepare(count)  # one tier per quota or epsilon

    def _prepare(self, tier_count: int) -> None:
        self._tier_count = tier_count
        self._zero_flags = array.array("B", bytes(tier_count))
        # Scratch the single step writes its count into (only under the lock).
        self._written_count = c_size_t()
        self._written = ctypes.addressof(self._written_count)

    @classmethod
    def _from_handle(cls: Type[_P], handle: int) -> _P:
        counter = cls.__new__(cls)
        counter._adopt(handle)
        required = c_size_t()
        status = lib.sv_promotion_counter_quotas(counter._ptr(), None, 0, byref(required))
        if status not in (0, 3):
            check(status)
        counter._prepare(required.value)
        return counter

    def __copy__(self: _P) -> _P:
        with self._lock:
            return self._from_handle(self._clone_handle("sv_promotion_counter_clone"))

    def __deepcopy__(self: _P, memo: Dict[int, Any]) -> _P:
        return self.__copy__()

    def _reduce(self) -> Tuple[Any, ...]:
        with self._lock:
            data = self._snapshot("sv_promotion_counter_snapshot")
        return (_restore, (data,))

    def _copy(self, function: Callable[..., int], count: int) -> array.array[Any]:
        values, out = _convert.new_uint64s(count)
        written = c_size_t()
        check(function(self._ptr(), out, count, byref(written)))
        return values

    def __len__(self) -> int:
        return self._tier_count

    def __repr__(self) -> str:
        if self.closed:
            return "<stavelin.PromotionCounter closed>"
        quotas, counters = list(self.quotas), list(self.counters)
        return f"<stavelin.PromotionCounter quotas={quotas} counters={counters}>"

    @property
    def tier_count(self) -> int:
        """Number of tiers."""
        return self._tier_count

    @property
    def quotas(self) -> array.array[Any]:
        """The quotas, tier 0 first (unsigned 64-bit ``array.array``)."""
        with self._lock:
            return self._copy(lib.sv_promotion_counter_quotas, self._tier_count)

    @property
    def counters(self) -> array.array[Any]:
        """The current counters, tier 0 first (unsigned 64-bit ``array.array``)."""
        with self._lock:
            return self._copy(lib.sv_promotion_counter_counters, self._tier_count)

    def step(self, event_flags: Optional[FlagArrayLike] = None) -> List[bool]:
        """Counts one step and says, per tier, whether it was promoted in this step.

        Parameters
        ----------
        event_flags : array_like, optional
            One flag per tier (bools or numbers; any non-zero number is set, as
            :meth:`step_many` reads them): flagged tiers do not count the step and end it at 0.

        Returns
        -------
        list of bool
            One flag per tier, True where the tier was promoted.

        Raises
        ------
        InvalidArgumentError
            When the number of flags is not the tier count ("shape mismatch for event flags:
            expected 2, got 3"); a failed step changes nothing.
        TypeError
            For flags that are not numbers or bools.

        Examples
        --------
        >>> import stavelin
        >>> counter = stavelin.PromotionCounter([1, 5])
        >>> counter.step([0, 300]), list(counter.counters)
        ([True, False], [0, 0])
        """
        if event_flags is None:
            events, event_count = None, 0
        else:
            flags, event_count = _convert.flags(event_flags, "event_flags")
            events = ctypes.addressof(flags)
        promoted = array.array("B", self._zero_flags)
        with self._lock:
            status = _step(self._ptr(), events, event_count, promoted.buffer_info()[0],
                           self._tier_count, self._written)
            if status:
                check(status)
        return list(map(bool, promoted))

    def step_many(self, event_flags: FlagArrayLike, *, out: Any = None, output: str = "auto",
                  columns: Optional[Sequence[Any]] = None) -> BoolArray:
        """Counts one step per row of ``event_flags``, in one library call.

        Parameters
        ----------
        event_flags : array_like
            A matrix of one flag per tier per step, as :meth:`step` takes them (bools or
            numbers, non-zero is set; a 1-D array when there is one tier; pandas objects too).
        out : ndarray or array.array, optional
            A bool array of shape (steps, tiers) to fill instead of a new one.
        output : {'auto', 'numpy'}
            ``'auto'`` gives a bool DataFrame with the input's index for a pandas input.
        columns : sequence, optional
            Names of the tier columns of a pandas result.

        Returns
        -------
        ndarray or array.array or DataFrame
            Which tiers each step promoted: with numpy a bool ndarray of shape (steps, tiers),
            otherwise a flat ``array.array('B')`` of 0 and 1, row by row.

        Raises
        ------
        InvalidArgumentError
            When a row does not hold one flag per tier; a failed call counts no step at all.

        Examples
        --------
        >>> import stavelin
        >>> counter = stavelin.PromotionCounter([2, 2])
        >>> counter.step_many([[0, 0], [0, 0], [0, 300]], output="numpy").tolist()
        [[False, False], [True, True], [False, False]]
        """
        if out is None and output in _convert.OUTPUTS:
            plain = _convert.plain_flag_rows(event_flags, self._tier_count)
            if plain is not None:  # the common case, without the general conversions
                rows, address = plain
                tiers = self._tier_count
                flags, flags_address = _convert.new_flags(rows, tiers)
                with self._lock:
                    status = _step_batch(self._ptr(), address, rows, tiers, flags_address,
                                         rows * tiers)
                if status:
                    check(status)
                plain_flags: BoolArray = flags
                return plain_flags
        _convert.output_choice(output)
        columns_wanted = 1 if self._tier_count == 1 and _convert.dimensions(event_flags) == 1 \
            else None
        block = _convert.flag_block(event_flags, "event_flags", columns_wanted, self._tier_count)
        result = _convert.output((block.rows, self._tier_count), "?", out)
        (block,) = _convert.separate(result, [block])
        with self._lock:
            check(_step_batch(self._ptr(), block.address(), block.rows, block.columns,
                              result.address, result.count))
        promoted: BoolArray = _convert.finish(result.result, block, None, output,
                                              self._tier_count, columns, given=result.given)
        return promoted

    def reset(self) -> None:
        """Sets every counter to 0; the quotas stay.

        Examples
        --------
        >>> import stavelin
        >>> counter = stavelin.PromotionCounter([3])
        >>> _ = counter.step(); counter.reset(); list(counter.counters)
        [0]
        """
        with self._lock:
            check(lib.sv_promotion_counter_reset(self._ptr()))


def _restore(data: bytes) -> PromotionCounter:
    # What unpickling calls: a counter rebuilt from the library's snapshot bytes.
    return PromotionCounter._from_handle(restore_handle("sv_promotion_counter_restore", data))
