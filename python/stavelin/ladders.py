# SPDX-License-Identifier: Apache-2.0
"""Tiers, ladder handles and geometric ladders."""

from __future__ import annotations

import array
from ctypes import byref, c_double, c_int, c_size_t, c_void_p
from dataclasses import dataclass
from typing import (TYPE_CHECKING, Any, Iterable, Iterator, List, Optional, Sequence, Tuple,
                    Union, overload)

from . import _convert
from ._native import Handle, address_binding, by_address, check, lib
from ._prototypes import SVTier

if TYPE_CHECKING:
    from ._typing import FloatArray, RealArrayLike

# The scalar Ladder.distance writes straight into a new array.array through its address.
_ladder_distance_owned = by_address("sv_ladder_distance_owned",
                                    (c_void_p, c_double, c_void_p, c_size_t), c_int)
_ladder_distance_batch = address_binding("sv_ladder_distance_batch")

__all__ = ["Tier", "TierLike", "Ladder", "geometric_ladder"]


@dataclass(frozen=True)
class Tier:
    """One scale of a ladder.

    Distances below ``epsilon`` count no ticks; larger ones count ceil(distance / ``delta``)
    steps, each weighted by (``epsilon`` / ``epsilon_ref``) ** ``p``. A tier unpacks as its
    four values.

    Parameters
    ----------
    epsilon : float
        The resolution, finite and > 0.
    delta : float
        The horizon of one step, finite and greater than ``epsilon``.
    p : float
        The exponent of the weight, finite.
    epsilon_ref : float
        The reference resolution of the weight, finite and > 0.

    Raises
    ------
    InvalidArgumentError
        Naming the first bad value, for example "invalid tier at index 0: epsilon must be
        < delta".
    TypeError
        For a value that is not a real number.

    Examples
    --------
    >>> import stavelin
    >>> tier = stavelin.Tier(1, 2, 0, 1)
    >>> tier.epsilon, tuple(tier)
    (1.0, (1.0, 2.0, 0.0, 1.0))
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


#: A tier given as a :class:`~stavelin.Tier` or as four numbers (epsilon, delta, p, epsilon_ref). Four
#: numbers are checked by the function that receives them.
TierLike = Union[Tier, Tuple[float, float, float, float]]


class Ladder(Handle):
    """A validated, read-only ladder held by the library: tiers whose epsilon and delta both
    grow strictly.

    The ladder is a sequence of its :class:`~stavelin.Tier` values. The library handle is released by
    :meth:`close`, at the end of a ``with`` block, or when the ladder is collected. Several
    threads may use one ladder at once; a ``close()`` while calls are running lets them finish
    and releases the handle after the last one, and later calls raise ValueError. Copies and
    pickles build a new ladder of the same tiers, with a handle of its own.

    Parameters
    ----------
    tiers : iterable of Tier or of tuples of four floats
        The tiers, finest first.

    Raises
    ------
    InvalidArgumentError
        For no tiers ("ladder must contain at least one tier") or an invalid one ("invalid
        tier at index 1: epsilon values must be strictly increasing").

    Examples
    --------
    >>> import stavelin
    >>> with stavelin.Ladder([(1.0, 2.0, 0.0, 1.0), (2.0, 4.0, 0.0, 1.0)]) as ladder:
    ...     len(ladder), ladder[1].delta
    (2, 4.0)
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
        """The tiers, tier 0 first (a tuple of :class:`~stavelin.Tier`)."""
        return self._tiers

    def validate(self) -> None:
        """Runs the library's ladder check on the handle again.

        A ladder made here always passes.

        Raises
        ------
        InvalidArgumentError
            When the ladder does not pass.
        ValueError
            When the ladder is closed.

        Examples
        --------
        >>> import stavelin
        >>> stavelin.Ladder([(1.0, 2.0, 0.0, 1.0)]).validate()
        """
        argument = self._enter()
        try:
            status = lib.sv_validate_ladder(argument)
        finally:
            self._leave()
        check(status)

    @overload
    def distance(self, distance: float, *, nan_policy: str = ..., out: None = ...,
                 output: str = ..., columns: Optional[Sequence[Any]] = ...) -> array.array[float]:
        ...

    @overload
    def distance(self, distance: RealArrayLike, *, nan_policy: str = ..., out: Any = ...,
                 output: str = ..., columns: Optional[Sequence[Any]] = ...) -> FloatArray:
        ...

    def distance(self, distance: Any, *, nan_policy: str = "raise", out: Any = None,
                 output: str = "auto", columns: Optional[Sequence[Any]] = None) -> Any:
        """The tick distance of each given distance at every tier, tier 0 first.

        Parameters
        ----------
        distance : float or array_like
            One distance, or an array of distances (any shape; a pandas Series or DataFrame
            too, nullable dtypes with ``pd.NA`` as a missing value).
        nan_policy : {'raise', 'omit', 'propagate'}
            What a NaN distance does: ``'raise'`` (the default) raises ValueError naming the
            first NaN's index, with nothing computed; ``'omit'`` leaves such distances out and
            returns an :class:`~stavelin.OmitResult` of the rows computed and the rows used
            (``out`` cannot be combined with it); ``'propagate'`` hands them to the library,
            which refuses them like a negative or infinite distance.
        out : ndarray or array.array, optional
            An array of the result's shape and dtype to fill instead of a new one (returned as
            it is). It may not overlap ``distance``: an overlapping input is copied first.
        output : {'auto', 'numpy'}
            ``'auto'`` gives a pandas DataFrame with the input's index and one column per tier
            for a pandas input (a DataFrame input gives a column per input column and tier);
            ``'numpy'`` always gives arrays.
        columns : sequence, optional
            Names of the tier columns of a pandas result (default ``tier_0``, ``tier_1``, ...).

        Returns
        -------
        array.array or ndarray or DataFrame or OmitResult
            For one number an ``array.array('d')`` of one value per tier. For an array, one row
            per distance from one library call: with numpy an ndarray of shape
            ``distance.shape + (tiers,)``, without it a flat ``array.array('d')``, row by row.

        Raises
        ------
        InvalidArgumentError
            For a distance that is not finite and >= 0 ("distance at index 3 must be finite
            and >= 0" for arrays); a failed call fills no part of ``out``.
        ValueError
            For a NaN under ``nan_policy='raise'``, and when the ladder is closed.

        Examples
        --------
        >>> import stavelin
        >>> ladder = stavelin.Ladder([(1.0, 2.0, 0.0, 1.0), (2.0, 4.0, 0.0, 1.0)])
        >>> list(ladder.distance(5.0))
        [3.0, 2.0]
        >>> ladder.distance([0.5, 5.0], output="numpy").tolist()
        [[0.0, 0.0], [3.0, 2.0]]
        """
        if out is None and (type(distance) is float or _convert.is_scalar(distance)):
            if type(distance) is not float:
                distance = _convert.real(distance, "distance")
            values = array.array("d", self._zeros)
            argument = self._enter()
            try:
                status = _ladder_distance_owned(argument, distance, values.buffer_info()[0],
                                                self._tier_count)
            finally:
                self._leave()
            if status:
                check(status)
            return values
        return self._distance_many(distance, nan_policy, out, output, columns)

    def _distance_many(self, distances: Any, nan_policy: str, out: Any, output: str,
                       columns: Any) -> Any:
        if out is None and output in _convert.OUTPUTS:
            plain = _convert.plain_floats(distances)
            if plain is not None:  # the common case; the library refuses NaN itself
                count, address = plain
                values, values_address = _convert.new_doubles_array(
                    distances.shape + (self._tier_count,))
                argument = self._enter()
                try:
                    status = _ladder_distance_batch(argument, address, count, values_address,
                                                    count * self._tier_count)
                finally:
                    self._leave()
                if not status and (nan_policy == "raise" or nan_policy == "propagate"):
                    return values
                if not status and nan_policy == "omit" and distances.ndim == 1:
                    # The library refuses NaN, so a call that succeeded had none to omit.
                    return _convert.OmitResult(values, _convert.np.arange(count))
                # A failure (or an unknown policy) takes the general path, which reports it.
        _convert.output_choice(output)
        block = _convert.double_block(distances, "distances")
        (block,), used = _convert.apply_nan_policy([block], nan_policy, "distances", out,
                                                   library_refuses_nan=True)
        shape = (block.shape if used is None else (block.rows,)) + (self._tier_count,)
        result = _convert.output(shape, "d", out)
        (block,) = _convert.separate(result, [block])
        argument = self._enter()
        try:
            status = _ladder_distance_batch(argument, block.address(), block.count,
                                            result.address, result.count)
        finally:
            self._leave()
        if status:
            if nan_policy == "raise":
                _convert.raise_first_nan([block], "distances")
            check(status)
        return _convert.finish(result.result, block, used, output, self._tier_count, columns, given=result.given)


def geometric_ladder(count: int, epsilon: float, delta: float, ratio: float, p: float = 0.0,
                     epsilon_ref: float = 1.0) -> List[Tier]:
    """``count`` tiers growing by ``ratio``.

    Tier i is (epsilon * ratio**i, ratio**i * delta, p, epsilon_ref), each power computed
    afresh by square-and-multiply. Pass the result to :class:`~stavelin.Ladder` to get a ladder handle.

    Parameters
    ----------
    count : int
        Number of tiers, at least 1.
    epsilon, delta : float
        The first tier's resolution and horizon.
    ratio : float
        The growth from one tier to the next, finite and > 1.
    p : float
        The exponent of every tier's weight (default 0: every tier of weight 1).
    epsilon_ref : float
        The reference resolution of every tier (default 1), as in the command-line tool.

    Returns
    -------
    list of Tier
        The tiers, finest first.

    Raises
    ------
    InvalidArgumentError
        For ``count`` 0, a ratio not finite and > 1, or a generated tier that is invalid (for
        example when a horizon overflows).

    Examples
    --------
    >>> import stavelin
    >>> [tuple(tier) for tier in stavelin.geometric_ladder(2, 1.0, 2.0, 10.0)]
    [(1.0, 2.0, 0.0, 1.0), (10.0, 20.0, 0.0, 1.0)]
    """
    count = _convert.size(count, "count")
    records = (SVTier * count)() if count else None
    check(lib.sv_geometric_ladder(count, _convert.real(epsilon, "epsilon"),
                                  _convert.real(delta, "delta"), _convert.real(ratio, "ratio"),
                                  _convert.real(p, "p"), _convert.real(epsilon_ref, "epsilon_ref"),
                                  records, count))
    return [Tier._from_record(records[i]) for i in range(count)] if records else []
