# SPDX-License-Identifier: Apache-2.0
"""Weighted consensus of several sources' tick vectors, and the update of their weights."""

from __future__ import annotations

import array
from typing import TYPE_CHECKING

from . import _convert
from ._native import check, lib

if TYPE_CHECKING:
    from ._typing import RealArrayLike

__all__ = ["weighted_consensus", "simple_weight_update"]


def weighted_consensus(ticks: RealArrayLike, weights: RealArrayLike) -> array.array[float]:
    """The weighted mean of several sources' tick vectors.

    NaN ticks count as 0 and infinities as the largest finite double of their sign; rows of
    weight 0 are never read.

    Parameters
    ----------
    ticks : array_like of shape (sources, tiers)
        One tick vector per source (a 2-D buffer such as a numpy array, or a sequence of
        equally long sequences).
    weights : array_like of float
        One weight per source, each finite and >= 0, not all 0.

    Returns
    -------
    array.array
        The consensus, one value per tier (``array('d')``).

    Raises
    ------
    InvalidArgumentError
        For no rows or no columns, a weight that is not finite and >= 0, or weights that are
        all 0.
    ValueError
        When the rows differ in length or the number of weights is not the number of rows.

    Examples
    --------
    >>> import stavelin
    >>> list(stavelin.weighted_consensus([[1.0, 2.0], [3.0, 6.0]], [1.0, 3.0]))
    [2.5, 5.0]
    """
    data, rows, cols = _convert.matrix(ticks, "ticks")
    weight_data, weight_count = _convert.doubles(weights, "weights")
    if rows and cols and weight_count != rows:
        raise ValueError(f"weights must hold one weight per row: {rows} rows, "
                         f"{weight_count} weights")
    values, out = _convert.new_doubles(cols if rows else 0)
    check(lib.sv_weighted_consensus(data, rows, cols, weight_data, out, len(values)))
    return values


def simple_weight_update(weights: RealArrayLike, residuals: RealArrayLike,
                         learning_rate: float, floor: float) -> array.array[float]:
    """Updated source weights: each times exp(-learning_rate * residual), renormalised.

    Each weight is multiplied by exp(-learning_rate * residual), raised to at least ``floor``,
    and the weights are then renormalised to sum to 1 (1/n each when they all end at 0).
    ``weights`` itself is not changed.

    Parameters
    ----------
    weights : array_like of float
        The current weights, each finite and >= 0.
    residuals : array_like of float
        One residual per weight, each finite and >= 0.
    learning_rate : float
        Finite and >= 0.
    floor : float
        The smallest weight before renormalising, finite and >= 0.

    Returns
    -------
    array.array
        The new weights (``array('d')``).

    Raises
    ------
    InvalidArgumentError
        For no weights, a learning rate or floor that is not finite and >= 0, or a weight or
        residual that is not finite and >= 0.
    ValueError
        When ``residuals`` and ``weights`` differ in length.

    Examples
    --------
    >>> import stavelin
    >>> list(stavelin.simple_weight_update([0.5, 0.5], [0.0, 0.0], 1.0, 0.0))
    [0.5, 0.5]
    """
    learning_rate = _convert.real(learning_rate, "learning_rate")
    floor = _convert.real(floor, "floor")
    # The library updates in place; it works on a copy, so a failure leaves nothing half done.
    updated, out = _convert.doubles_copy(weights, "weights")
    count = len(updated)
    residual_data, residual_count = _convert.doubles(residuals, "residuals")
    if residual_count != count:
        raise ValueError(f"residuals must hold one value per weight: {count} weights, "
                         f"{residual_count} residuals")
    check(lib.sv_simple_weight_update(out, residual_data, count, learning_rate, floor))
    return updated
