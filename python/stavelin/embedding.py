# SPDX-License-Identifier: Apache-2.0
"""Delay embedding: a series of values turned into states of its last values, as the tool's
``coverage --embed K --lag L`` builds them."""

from __future__ import annotations

import array
from typing import TYPE_CHECKING, Any, List

from . import _convert

if TYPE_CHECKING:
    from ._typing import FloatArray, RealArrayLike

__all__ = ["delay_embed"]


def delay_embed(x: RealArrayLike, k: int, lag: int = 1, *, nan_policy: str = "raise",
                output: str = "auto") -> FloatArray:
    """The delay embedding of a series: state t is (x[t - (k-1)·lag], ..., x[t - lag], x[t]).

    Each state ends at a row t; the first (k - 1)·lag rows give no state, since their window
    would reach before the series. A missing value (NaN, or ``pd.NA``) is a gap: under
    ``nan_policy='omit'`` the window starts afresh after it, so no state reaches over a gap
    (exactly the states of the tool's ``--embed K --lag L --missing skip``).

    Parameters
    ----------
    x : array_like of float
        The series, one value per row (a pandas Series too).
    k : int
        Number of components of each state, at least 1.
    lag : int
        Rows between consecutive components, at least 1.
    nan_policy : {'raise', 'omit', 'propagate'}
        ``'raise'`` (the default) raises ValueError naming the first missing value; ``'omit'``
        leaves out every state whose window holds one and returns an
        :class:`~stavelin.OmitResult` whose ``rows`` are the rows where the states end;
        ``'propagate'`` keeps NaN in the states.
    output : {'auto', 'numpy'}
        ``'auto'`` gives, for a pandas input, a DataFrame indexed by the label of the row
        where each state ends, with the columns ``lag_{(k-1)·lag}``, ..., ``lag_0``.

    Returns
    -------
    ndarray or array.array or DataFrame or OmitResult
        One state per row, oldest component first: with numpy a float64 ndarray of shape
        (states, k), without it a flat ``array.array('d')``, row by row.

    Raises
    ------
    ValueError
        For ``k`` or ``lag`` below 1, and for a NaN under ``nan_policy='raise'``.
    TypeError
        For values that are not real numbers, or an input of more than one column.

    Examples
    --------
    >>> import stavelin
    >>> stavelin.delay_embed([1.0, 2.0, 3.0, 4.0], 2, output="numpy").tolist()
    [[1.0, 2.0], [2.0, 3.0], [3.0, 4.0]]
    >>> result = stavelin.delay_embed([1.0, 2.0, float("nan"), 4.0, 5.0, 6.0], 2,
    ...                               nan_policy="omit", output="numpy")
    >>> result.values.tolist(), result.rows.tolist()
    ([[1.0, 2.0], [4.0, 5.0], [5.0, 6.0]], [1, 4, 5])
    """
    k = _convert.size(k, "k", lower=1)
    lag = _convert.size(lag, "lag", lower=1)
    _convert.output_choice(output)
    policy = _convert.nan_policy(nan_policy)
    block = _convert.double_block(x, "x", ndim=2, columns=1)
    span = (k - 1) * lag + 1
    if policy == "raise":
        _convert.raise_first_nan([block], "x")
    ends = _window_ends(block, span, policy == "omit")
    offsets = [(k - 1 - component) * lag for component in range(k)]
    if _convert.np is not None:
        np = _convert.np
        data = np.asarray(block.data, dtype=np.float64)
        end_positions = np.asarray(ends, dtype=np.intp)
        states = data[end_positions[:, None] - np.asarray(offsets, dtype=np.intp)[None, :]]
        states = np.ascontiguousarray(states.reshape(len(ends), k))
    else:
        flat = block.data
        states = array.array("d", [flat[end - offset] for end in ends for offset in offsets])
    used = _convert.row_indices(ends) if policy == "omit" else None
    labels = None if block.index is None else block.index[list(ends)]
    if labels is not None and output == "auto":
        pandas = _convert.pandas_of(x)
        frame = pandas.DataFrame(states, index=labels,
                                 columns=[f"lag_{offset}" for offset in offsets], copy=False)
        framed: FloatArray = frame if used is None else _convert.OmitResult(frame, labels)
        return framed
    embedded: FloatArray = states if used is None else _convert.OmitResult(states, used)
    return embedded


def _window_ends(block: _convert.Block, span: int, gaps_restart: bool) -> List[int]:
    # The rows whose window of `span` rows lies inside the series and, when gaps restart the
    # window, holds no missing value.
    if not gaps_restart:
        return list(range(span - 1, block.rows))
    ends = []
    run = 0
    for position, value in enumerate(block.data.tolist()):
        run = 0 if value != value else run + 1
        if run >= span:
            ends.append(position)
    return ends
