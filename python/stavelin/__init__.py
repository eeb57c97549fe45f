# SPDX-License-Identifier: Apache-2.0
"""stavelin: numerical routines that measure change in ticks over a ladder of scales.

A binding of the stavelin shared library through ctypes. It finds the library beside the
package, through the environment variable ``STAVELIN_LIBRARY``, in the build tree of a source
checkout, or through the system's loader (see :func:`~stavelin.library_path`), and binds every function at
import: a library that lacks one raises ImportError.

Failures raise :class:`~stavelin.StavelinError` subclasses carrying the library's own message, for example
``InvalidArgumentError("invalid argument: distance must be finite and >= 0")``. Inputs take any
sequence of numbers, any buffer, or anything numpy can read (any real dtype and byte order,
pandas Series and DataFrames). Single calls return floats, lists of bools or ``array.array``
values; the array calls (``Ladder.distance`` and ``tick_distance`` of an array, ``ladder_pair``
of matrices, ``ladder_steps``, ``observe_many``, ``step_many``, ``extend``, ``records``,
``summary``) make one library call per array and return numpy arrays when numpy is importable,
``array.array`` values otherwise; they take ``out=`` and ``nan_policy=`` (see
:data:`~stavelin.NAN_POLICIES` and :class:`~stavelin.OmitResult`). Copies and pickles never share a library handle.

Installing: ``cmake --build <build dir> --target python_wheel`` builds a wheel with the shared
library inside, for ``python3 -m pip install``; or ``cmake --install <build dir> --component
python`` copies the package and the library into the site-packages of the Python CMake found.
"""

from ._native import library_path, library_version, status_text
from ._version import __version__
from .consensus import simple_weight_update, weighted_consensus
from .coverage import CoverageMeter, MetricFunction, classify_regime, progress_efficiency
from ._metric import Metric
from .distances import (
    Normalization,
    ZoomReport,
    absolute_distance,
    adaptive_ladder_distance,
    carry_rules,
    euclidean_distance,
    ladder_distance,
    ladder_pair,
    ladder_steps,
    normalize_ticks,
    smooth_tick_distance,
    tick_distance,
    tick_distance_raw,
    tick_pair,
)
from .errors import (
    BufferTooSmallError,
    InternalError,
    InvalidArgumentError,
    NullPointerError,
    StavelinError,
)
from ._convert import NAN_POLICIES, OUTPUTS, OmitResult
from .embedding import delay_embed
from .event_log import Event, EventArrays, EventLog, Summary
from .ladders import Ladder, Tier, TierLike, geometric_ladder
from .promotion import PromotionCounter

__all__ = [
    "__version__",
    "library_path",
    "library_version",
    "status_text",
    # errors
    "StavelinError",
    "NullPointerError",
    "InvalidArgumentError",
    "BufferTooSmallError",
    "InternalError",
    # ladders
    "Tier",
    "TierLike",
    "Ladder",
    "geometric_ladder",
    # distances
    "Metric",
    "Normalization",
    "ZoomReport",
    "tick_distance",
    "tick_distance_raw",
    "ladder_distance",
    "carry_rules",
    "normalize_ticks",
    "euclidean_distance",
    "absolute_distance",
    "ladder_pair",
    "ladder_steps",
    "tick_pair",
    "smooth_tick_distance",
    "adaptive_ladder_distance",
    # promotion counter
    "PromotionCounter",
    # consensus
    "weighted_consensus",
    "simple_weight_update",
    # coverage meter
    "CoverageMeter",
    "MetricFunction",
    "progress_efficiency",
    "classify_regime",
    # event log
    "EventLog",
    "Event",
    "EventArrays",
    "Summary",
    # helpers
    "delay_embed",
    # arrays
    "NAN_POLICIES",
    "OUTPUTS",
    "OmitResult",
]
