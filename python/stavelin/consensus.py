# SPDX-License-Identifier: Apache-2.0
"""Weighted consensus of several sources' tick vectors, and the update of their weights."""

from __future__ import annotations

import array
from typing import Any

from . import _convert
from ._native import check, lib

__all__ = ["weighted_consensus", "simple_weight_update"]


def weighted_consensus(ticks: Any, weights: Any) -> array.array[Any]:
    """Returns the weighted mean of the tick vectors ``ticks`` (one row per source: a 2-D buffer
    such as a numpy array, or a sequence of equally long sequences), one weight per row.

    NaN ticks count as 0 and infinities as the largest finite double of their sign; rows of
    weight 0 are never read. Raises :class:`~stavelin.InvalidArgumentError` for no rows or no
    columns, a weight that is not finite and >= 0, or weights that are all 0; ValueError when
    the rows differ in length or the number of weights is not the number of rows.
    """
    data, rows, cols = _convert.matrix(ticks, "ticks")
    weight_data, weight_count = _convert.doubles(weights, "weights")
    if rows and cols and weight_count != rows:
        raise ValueError(f"weights must hold one weight per row: {rows} rows, "
                         f"{weight_count} weights")
    values, out = _convert.new_doubles(cols if rows else 0)
    check(lib.sv_weighted_consensus(data, rows, cols, weight_data, out, len(values)))
    return values


def simple_weight_update(weights: Any, residuals: Any, learning_rate: float,
                         floor: float) -> array.array[Any]:
    """Returns updated source weights: each weight times exp(-learning_rate * residual), at least
    ``floor``, then renormalised to sum to 1 (1/n each when they all end at 0).

    ``weights`` is not changed. Raises :class:`~stavelin.InvalidArgumentError` for no weights, a
    learning rate or floor that is not finite and >= 0, or a weight or residual that is not
    finite and >= 0; ValueError when ``residuals`` and ``weights`` differ in length.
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
