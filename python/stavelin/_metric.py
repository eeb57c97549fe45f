# SPDX-License-Identifier: Apache-2.0
"""The metrics the library measures states with, and how a caller may name one."""

from __future__ import annotations

import enum
from typing import Literal, Union

from ._scalars import uint32

__all__ = ["Metric", "MetricName", "MetricLike", "metric_id"]


class Metric(enum.IntEnum):
    """How the distance between two states is measured.

    Wherever a metric is taken, it may also be given by name, ``"euclidean"`` or
    ``"absolute"``, or by its library identifier (0 or 1).

    Examples
    --------
    >>> import stavelin
    >>> stavelin.Metric.EUCLIDEAN == 0, stavelin.Metric["ABSOLUTE"] == 1
    (True, True)
    """

    #: Euclidean distance between vectors of any length.
    EUCLIDEAN = 0
    #: Absolute difference between states of exactly one component.
    ABSOLUTE = 1


#: A metric named as text.
MetricName = Literal["euclidean", "absolute"]
#: Everything a metric argument takes.
MetricLike = Union[Metric, MetricName, int]

_NAMES = {"euclidean": Metric.EUCLIDEAN, "absolute": Metric.ABSOLUTE}


def metric_id(metric: object) -> int:
    """The library identifier of a :class:`~stavelin.Metric`, a metric name or an identifier.

    Raises ValueError for an unknown name and TypeError for anything that is neither a name
    nor an integer; an unknown identifier is left for the library to refuse ("unknown metric
    id").
    """
    if isinstance(metric, str):
        try:
            return int(_NAMES[metric.lower()])
        except KeyError:
            raise ValueError(f"unknown metric name {metric!r}: use 'euclidean' or 'absolute', "
                             "or a stavelin.Metric") from None
    try:
        return uint32(metric, "metric")
    except TypeError:
        raise TypeError("metric must be a stavelin.Metric, 'euclidean' or 'absolute', not "
                        f"{type(metric).__name__}") from None
