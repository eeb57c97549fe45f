# SPDX-License-Identifier: Apache-2.0
"""Tiers, ladder handles and geometric ladders."""

from __future__ import annotations

import array
from ctypes import byref, c_double, c_int, c_size_t, c_void_p
from dataclasses import dataclass
from typing import Any, Iterable, Iterator, List, Tuple, Union, overload

from . import _convert
from ._native import Handle, by_address, check, lib
from ._prototypes import SVTier

# The scalar Ladder.distance writes straight into a new array.array through its address.
_ladder_distance_owned = by_address("sv_ladder_distance_owned",
                                    (c_void_p, c_double, c_void_p, c_size_t), c_int)

__all__ = ["Tier", "TierLike", "Ladder", "geometric_ladder"]


@dataclass(frozen=True)
class Tier:
    """One scale: distances below ``epsilon`` count no ticks; larger ones count
    ceil(distance / ``delta``) steps, each weighted by (``epsilon`` / ``epsilon_ref``) ** ``p``.

    Construction checks the four values as the library does and raises
    :class:`~stavelin.InvalidArgumentError` naming the first bad one, for example
    "invalid tier at index 0: epsilon must be < delta". A tier unpacks as its four values.
    """

    epsilon: float
    delta: float
    p: float
    epsilon_ref: float

    def __post_init__(self) -> None:
        record = SVTier()
        check(lib.sv_tier_new(_convert.real(self.epsilon, "epsilon"),
                              _convert.real(self.delta, "delta"), _convert.real(self.p, "p"),
                              _convert.real(self.epsilon_ref, "epsilon_ref"), byref(record)))
        # Stored as the library returned them, so that ints become floats; the record is kept
        # so that calls pass it without building it again.
        object.__setattr__(self, "epsilon", record.epsilon)
        object.__setattr__(self, "delta", record.delta)
        object.__setattr__(self, "p", record.p)
        object.__setattr__(self, "epsilon_ref", record.epsilon_ref)
        object.__setattr__(self, "_record", record)

    def __iter__(self) -> Iterator[float]:
        return iter((self.epsilon, self.delta, self.p, self.epsilon_ref))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (Tier, (self.epsilon, self.delta, self.p, self.epsilon_ref))

    @classmethod
    def _from_record(cls, record: SVTier) -> "Tier":
        return cls(record.epsilon, record.delta, record.p, record.epsilon_ref)


#: A tier given as a :class:`Tier` or as four numbers (epsilon, delta, p, epsilon_ref). Four
#: numbers are checked by the function that receives them.
TierLike = Union[Tier, Tuple[float, float, float, float]]


class Ladder(Handle):
    """A validated, read-only ladder held by the library: tiers whose epsilon and delta both grow
    strictly.

    Raises :class:`~stavelin.InvalidArgumentError` for no tiers ("ladder must contain at least
    one tier") or an invalid one ("invalid tier at index 1: epsilon values must be strictly
    increasing"). The ladder is a sequence of its :class:`Tier` values. The library handle is
    released by :meth:`close`, at the end of a ``with`` block, or when the ladder is collected.
    Several threads may use one ladder at once, but none may use it while it is being closed.
    Copies and pickles build a new ladder of the same tiers, with a handle of its own.
    """

    _free_function = "sv_ladder_free"

    def __init__(self, tiers: Iterable[TierLike]) -> None:
        records, count = _convert.tier_records(tiers)
        handle = c_void_p()
        check(lib.sv_ladder_new(records, count, byref(handle)))
        self._adopt(handle.value)
        tier_count = c_size_t()
        check(lib.sv_ladder_len(self._ptr(), byref(tier_count)))
        self._tiers = tuple(Tier._from_record(record)
                            for record in (records or [])[:tier_count.value])
        self._tier_count = tier_count.value
        self._zeros = array.array("d", bytes(8 * tier_count.value))

    def _reduce(self) -> Tuple[Any, ...]:
        return (Ladder, (self._tiers,))

    def __len__(self) -> int:
        return len(self._tiers)

    @overload
    def __getitem__(self, index: int) -> Tier: ...

    @overload
    def __getitem__(self, index: slice) -> Tuple[Tier, ...]: ...

    def __getitem__(self, index: Union[int, slice]) -> Union[Tier, Tuple[Tier, ...]]:
        return self._tiers[index]

    def __iter__(self) -> Iterator[Tier]:
        return iter(self._tiers)

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self)} tiers"
        return f"<stavelin.Ladder {state}>"

    @property
    def tiers(self) -> Tuple[Tier, ...]:
        """The tiers, tier 0 first."""
        return self._tiers

    def validate(self) -> None:
        """Runs the library's ladder check on the handle again (a ladder made here always
        passes); raises :class:`~stavelin.InvalidArgumentError` if it does not."""
        check(lib.sv_validate_ladder(self._ptr()))

    @overload
    def distance(self, distance: float, *, nan_policy: str = ...,
                 out: None = ...) -> array.array[Any]:
        ...

    @overload
    def distance(self, distance: Any, *, nan_policy: str = ..., out: Any = ...) -> Any:
        ...

    def distance(self, distance: Any, *, nan_policy: str = "raise", out: Any = None) -> Any:
        """The tick distance of each given distance at every tier, tier 0 first.

        A single number gives an ``array.array('d')`` of one value per tier, as
        :func:`stavelin.ladder_distance` does. An array of distances (any array-like; see the
        package documentation) gives one row per distance in one library call: with numpy an
        ndarray of shape ``distances.shape + (tiers,)``, otherwise a flat ``array.array('d')``
        of ``len(distances) * tiers`` values, row by row. ``out`` takes such an array to fill
        instead of a new one.

        ``nan_policy`` says what a NaN distance does: ``'raise'`` (the default) raises
        ValueError naming the first NaN's index before anything is computed; ``'omit'`` leaves
        such distances out and returns an :class:`~stavelin.OmitResult` of the rows computed
        and the indices of the distances used (``out`` cannot be combined with it);
        ``'propagate'`` hands them to the library, which refuses them like a negative or
        infinite distance. Raises :class:`~stavelin.InvalidArgumentError` for a distance that is
        not finite and >= 0 ("distance at index 3 must be finite and >= 0" for arrays) and
        ValueError when the ladder is closed; a failed call fills no part of ``out``.
        """
        if out is None and (type(distance) is float or _convert.is_scalar(distance)):
            if type(distance) is not float:
                distance = _convert.real(distance, "distance")
            values = array.array("d", self._zeros)
            status = _ladder_distance_owned(self._ptr(), distance, values.buffer_info()[0],
                                            self._tier_count)
            if status:
                check(status)
            return values
        from .distances import _ladder_distance_many

        return _ladder_distance_many(self, distance, nan_policy, out)


def geometric_ladder(count: int, epsilon: float, delta: float, ratio: float, p: float = 0.0,
                     epsilon_ref: float = 1.0) -> List[Tier]:
    """Returns ``count`` tiers growing by ``ratio``: tier i is (epsilon * ratio**i,
    ratio**i * delta, p, epsilon_ref), each power computed afresh by square-and-multiply. ``p``
    defaults to 0 and ``epsilon_ref`` to 1 (every tier of weight 1), as in the command-line tool.

    Raises :class:`~stavelin.InvalidArgumentError` for ``count`` 0, a ratio not finite and > 1,
    or a generated tier that is invalid (for example when a horizon overflows). Pass the result
    to :class:`Ladder` to get a ladder handle.
    """
    count = _convert.size(count, "count")
    records = (SVTier * count)() if count else None
    check(lib.sv_geometric_ladder(count, _convert.real(epsilon, "epsilon"),
                                  _convert.real(delta, "delta"), _convert.real(ratio, "ratio"),
                                  _convert.real(p, "p"), _convert.real(epsilon_ref, "epsilon_ref"),
                                  records, count))
    return [Tier._from_record(records[i]) for i in range(count)] if records else []
