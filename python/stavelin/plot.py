# SPDX-License-Identifier: Apache-2.0
"""The two pictures the command-line tool draws, with matplotlib, into an ``Axes`` of yours.

matplotlib is imported only by these functions (Debian: python3-matplotlib); importing
``stavelin.plot`` costs nothing without it.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Optional, Sequence

from . import _convert
from .ladders import Ladder

if TYPE_CHECKING:
    from ._typing import FlagArrayLike, RealArrayLike

__all__ = ["representatives", "ticks"]


def _axes(ax: Any) -> Any:
    if ax is not None:
        return ax
    import matplotlib.pyplot as pyplot  # type: ignore[import]

    return pyplot.gca()


def representatives(admitted: FlagArrayLike, ax: Any = None, *,
                    epsilons: Optional[Sequence[float]] = None, start: int = 0) -> Any:
    """Draws each tier's representatives against the states observed (the tool's
    ``coverage --plot``): one step curve per tier, rising by one at each observation that
    the tier admitted.

    Parameters
    ----------
    admitted : array_like of bool
        The flags of :meth:`~stavelin.CoverageMeter.observe_many`, one row per observation and one
        column per tier (a DataFrame too).
    ax : matplotlib.axes.Axes, optional
        Where to draw (default: the current Axes of pyplot).
    epsilons : sequence of float, optional
        The tiers' epsilons, for the legend (for example ``meter.epsilons``).
    start : int
        Observations made before these (their representatives are not counted).

    Returns
    -------
    matplotlib.axes.Axes
        The Axes drawn into.

    Raises
    ------
    ValueError
        When ``epsilons`` does not hold one value per tier.

    Examples
    --------
    >>> import matplotlib
    >>> matplotlib.use("Agg")
    >>> import matplotlib.pyplot as plt
    >>> import stavelin, stavelin.plot
    >>> meter = stavelin.CoverageMeter([0.5, 2.0], dimension=1)
    >>> flags = meter.observe_many([0.0, 1.0, 3.0, 3.2])
    >>> figure, ax = plt.subplots()
    >>> stavelin.plot.representatives(flags, ax, epsilons=meter.epsilons) is ax
    True
    >>> [line.get_ydata()[-1] for line in ax.get_lines()]
    [3, 2]
    """
    axes = _axes(ax)
    block = _convert.flag_block(admitted, "admitted")
    tiers = block.columns
    if epsilons is not None and len(epsilons) != tiers:
        raise ValueError(f"epsilons must hold {tiers} value(s), got {len(epsilons)}")
    flags = block.data.tolist()
    for tier in range(tiers):
        xs, ys, count = [start], [0], 0
        for row in range(block.rows):
            if flags[row * tiers + tier]:
                count += 1
                xs.append(start + row + 1)
                ys.append(count)
        xs.append(start + block.rows)
        ys.append(count)
        label = f"tier {tier}"
        if epsilons is not None:
            label += f" (\u03b5 {epsilons[tier]:g})"
        axes.step(xs, ys, where="post", label=f"{label}: {count}")
    axes.set_title("Representatives per tier as states are observed")
    axes.set_xlabel("states observed")
    axes.set_ylabel("representatives")
    axes.legend()
    return axes


def ticks(ladder: Ladder, distances: RealArrayLike, ax: Any = None) -> Any:
    """Draws the tick value of each tier against the distance (the tool's ``ticks --plot``):
    one step curve per tier through the distances given, each marked.

    Parameters
    ----------
    ladder : Ladder
        The ladder.
    distances : array_like of float
        The distances measured (sorted and made unique for drawing; NaN left out).
    ax : matplotlib.axes.Axes, optional
        Where to draw (default: the current Axes of pyplot).

    Returns
    -------
    matplotlib.axes.Axes
        The Axes drawn into.

    Raises
    ------
    InvalidArgumentError
        For a distance that is not finite and >= 0.

    Examples
    --------
    >>> import matplotlib
    >>> matplotlib.use("Agg")
    >>> import matplotlib.pyplot as plt
    >>> import stavelin, stavelin.plot
    >>> ladder = stavelin.Ladder([(1.0, 2.0, 0.0, 1.0), (2.0, 4.0, 0.0, 1.0)])
    >>> figure, ax = plt.subplots()
    >>> lines = stavelin.plot.ticks(ladder, [5.0, 0.5, 3.0], ax).get_lines()
    >>> [list(line.get_ydata()) for line in lines]
    [[0.0, 2.0, 3.0], [0.0, 1.0, 2.0]]
    """
    axes = _axes(ax)
    block = _convert.double_block(distances, "distances")
    points = sorted({value for value in block.data.tolist() if value == value})
    rows = ladder.distance(points, output="numpy") if points else None
    tiers = len(ladder)
    for tier, rung in enumerate(ladder.tiers):
        values = [rows[row * tiers + tier] if not hasattr(rows, "ndim") else rows[row, tier]
                  for row in range(len(points))] if rows is not None else []
        axes.step(points, [float(value) for value in values], where="post", marker="o",
                  label=f"tier {tier} (\u03b5 {rung.epsilon:g}, \u03b4 {rung.delta:g})")
    axes.set_title("Ticks per tier by distance")
    axes.set_xlabel("distance")
    axes.set_ylabel("ticks")
    axes.legend()
    return axes
