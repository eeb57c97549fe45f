# SPDX-License-Identifier: Apache-2.0
"""A novelty detector in scikit-learn's form, over a coverage meter.

Importing this module imports scikit-learn (Debian: python3-sklearn); ``import stavelin`` alone
never does.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Sequence

import numpy
from sklearn.base import BaseEstimator, OutlierMixin  # type: ignore[import]
from sklearn.utils.validation import check_is_fitted  # type: ignore[import]

from .coverage import CoverageMeter

if TYPE_CHECKING:
    from ._metric import MetricLike
    from ._typing import BoolArray, FloatArray, RealArrayLike

__all__ = ["CoverageNoveltyDetector"]


class CoverageNoveltyDetector(OutlierMixin, BaseEstimator):  # type: ignore[misc]
    """Says which rows are new at a chosen scale, from the states seen in fitting.

    Fitting observes every training row, in order, with a :class:`~stavelin.CoverageMeter` of
    one tier per epsilon: a row becomes a representative of a tier where no earlier
    representative lies within that tier's epsilon. Asking (:meth:`predict`,
    :meth:`score_samples`, :meth:`decision_function`) uses the meter's query, which decides
    each row against the meter as it is and changes nothing: rows asked about never see each
    other, and the meter is never copied.

    Parameters
    ----------
    epsilons : sequence of float
        One radius per tier, each finite and > 0 (in any order).
    tier : int
        The tier whose verdict :meth:`predict` gives (an index into ``epsilons``; negative
        counts from the end).
    metric : Metric or {'euclidean', 'absolute'}
        How distances are measured (the absolute metric needs one feature).

    Attributes
    ----------
    meter_ : CoverageMeter
        The meter the training rows were observed with.
    n_features_in_ : int
        Number of features seen in fitting.
    offset_ : float
        The number of tiers: :meth:`decision_function` is ``score_samples(X) - offset_``.

    Examples
    --------
    >>> import numpy as np
    >>> from stavelin.novelty import CoverageNoveltyDetector
    >>> detector = CoverageNoveltyDetector(epsilons=(0.5, 2.0), tier=0)
    >>> detector.partial_fit_predict(np.array([[0.0], [0.1], [1.0]])).tolist()
    [-1, 1, -1]
    >>> detector.predict(np.array([[0.2], [1.7], [9.0]])).tolist()
    [1, -1, -1]
    >>> detector.score_samples(np.array([[0.2], [1.7], [9.0]])).tolist()
    [4.0, 1.0, 0.0]
    """

    def __init__(self, epsilons: Sequence[float] = (0.5, 1.0, 2.0), tier: int = 0,
                 metric: MetricLike = "euclidean") -> None:
        self.epsilons = epsilons
        self.tier = tier
        self.metric = metric

    def _tier_index(self, tiers: int) -> int:
        tier = int(self.tier)
        if not -tiers <= tier < tiers:
            raise ValueError(f"tier must index one of the {tiers} epsilons, got {self.tier}")
        return tier % tiers

    def _new_meter(self, features: int) -> CoverageMeter:
        meter = CoverageMeter(list(self.epsilons), features, self.metric)
        self._tier_index(meter.tier_count)
        return meter

    def fit(self, X: RealArrayLike, y: Any = None) -> "CoverageNoveltyDetector":
        """Observes every row of ``X`` in order with a new meter.

        Parameters
        ----------
        X : array_like of shape (n_samples, n_features)
            The training rows (finite numbers).
        y : ignored
            Accepted for scikit-learn's conventions.

        Returns
        -------
        CoverageNoveltyDetector
            This detector, fitted.

        Raises
        ------
        ValueError
            For an empty, non-finite or wrongly shaped ``X``, an invalid epsilon or tier.

        Examples
        --------
        >>> import numpy as np
        >>> from stavelin.novelty import CoverageNoveltyDetector
        >>> CoverageNoveltyDetector((1.0,)).fit(np.zeros((3, 2))).meter_.unique_representatives
        1
        """
        self._observe(X, reset=True)
        return self

    def partial_fit(self, X: RealArrayLike, y: Any = None) -> "CoverageNoveltyDetector":
        """Observes every row of ``X`` with the meter of earlier fitting (a new one at first).

        Parameters
        ----------
        X : array_like of shape (n_samples, n_features)
            More training rows, with the features of earlier fitting.
        y : ignored
            Accepted for scikit-learn's conventions.

        Returns
        -------
        CoverageNoveltyDetector
            This detector.

        Raises
        ------
        ValueError
            As :meth:`fit`, and for a number of features other than in earlier fitting.

        Examples
        --------
        >>> import numpy as np
        >>> from stavelin.novelty import CoverageNoveltyDetector
        >>> detector = CoverageNoveltyDetector((1.0,))
        >>> detector.partial_fit(np.array([[0.0]])).partial_fit(np.array([[5.0]])).predict(
        ...     np.array([[4.5], [2.5]])).tolist()
        [1, -1]
        """
        self._observe(X, reset=not hasattr(self, "meter_"))
        return self

    def _observe(self, X: Any, reset: bool) -> "BoolArray":
        data = self._validate_data(X, reset=reset, dtype=numpy.float64, order="C")
        if reset:
            self.meter_ = self._new_meter(data.shape[1])
            self.offset_ = float(self.meter_.tier_count)
        admitted: BoolArray = self.meter_.observe_many(data, output="numpy")
        return admitted

    def partial_fit_predict(self, X: RealArrayLike, y: Any = None) -> numpy.ndarray[Any, Any]:
        """Observes every row of ``X`` (as :meth:`partial_fit`) and gives each row's verdict at
        its turn: -1 where the row was new at the chosen tier when observed (and so became a
        representative), +1 where earlier rows already covered it.

        ``fit_predict`` is scikit-learn's ``fit(X).predict(X)``, which gives +1 on every
        training row (each is covered once observed, at least by itself); this is the online
        verdict, one library call.

        Parameters
        ----------
        X : array_like of shape (n_samples, n_features)
            The rows, in the order they arrive.
        y : ignored
            Accepted for scikit-learn's conventions.

        Returns
        -------
        ndarray of int of shape (n_samples,)
            -1 or +1 per row.

        Examples
        --------
        >>> import numpy as np
        >>> from stavelin.novelty import CoverageNoveltyDetector
        >>> detector = CoverageNoveltyDetector((1.0,))
        >>> detector.partial_fit_predict(np.array([[0.0], [0.5], [2.0]])).tolist()
        [-1, 1, -1]
        """
        admitted = self._observe(X, reset=not hasattr(self, "meter_"))
        return numpy.where(admitted[:, self._tier_index(admitted.shape[1])], -1, 1)

    def _new_flags(self, X: Any) -> "BoolArray":
        check_is_fitted(self, "meter_")
        data = self._validate_data(X, reset=False, dtype=numpy.float64, order="C")
        flags: BoolArray = self.meter_.query_many(data)
        return flags

    def predict(self, X: RealArrayLike) -> numpy.ndarray[Any, Any]:
        """+1 for a row covered at the chosen tier, -1 for a row new there.

        Parameters
        ----------
        X : array_like of shape (n_samples, n_features)
            The rows to ask about; the meter does not change.

        Returns
        -------
        ndarray of int of shape (n_samples,)
            -1 or +1 per row.

        Raises
        ------
        NotFittedError
            Before fitting.
        ValueError
            For non-finite values or a number of features other than in fitting.

        Examples
        --------
        >>> import numpy as np
        >>> from stavelin.novelty import CoverageNoveltyDetector
        >>> detector = CoverageNoveltyDetector((1.0,)).fit(np.array([[0.0]]))
        >>> detector.predict(np.array([[0.5], [1.0]])).tolist()
        [1, -1]
        """
        flags = self._new_flags(X)
        return numpy.where(flags[:, self._tier_index(flags.shape[1])], -1, 1)

    def score_samples(self, X: RealArrayLike) -> "FloatArray":
        """How familiar each row is: higher is more familiar.

        The score is ``T * c + m``, where T is the number of tiers, c is 1 when the chosen
        tier covers the row (else 0) and m is the number of tiers covering it (the chosen one
        included). So every row covered at the chosen tier scores above every row new there
        (at least T + 1 against at most T - 1), and among either kind more covering tiers
        score higher.

        Parameters
        ----------
        X : array_like of shape (n_samples, n_features)
            The rows to ask about.

        Returns
        -------
        ndarray of float of shape (n_samples,)
            The scores, from 0 (new at every tier) to 2T (covered at every tier).

        Examples
        --------
        >>> import numpy as np
        >>> from stavelin.novelty import CoverageNoveltyDetector
        >>> detector = CoverageNoveltyDetector((1.0, 4.0)).fit(np.array([[0.0]]))
        >>> detector.score_samples(np.array([[0.5], [2.0], [9.0]])).tolist()
        [4.0, 1.0, 0.0]
        """
        flags = self._new_flags(X)
        tiers = flags.shape[1]
        covered = ~flags
        scores: FloatArray = (tiers * covered[:, self._tier_index(tiers)]
                              + covered.sum(axis=1)).astype(numpy.float64)
        return scores

    def decision_function(self, X: RealArrayLike) -> "FloatArray":
        """``score_samples(X) - offset_``: >= 0 exactly where :meth:`predict` gives +1.

        Parameters
        ----------
        X : array_like of shape (n_samples, n_features)
            The rows to ask about.

        Returns
        -------
        ndarray of float of shape (n_samples,)
            From -T (new at every tier) to T (covered at every tier), T the number of tiers;
            at least 1 for a covered row, at most -1 for a new one.

        Examples
        --------
        >>> import numpy as np
        >>> from stavelin.novelty import CoverageNoveltyDetector
        >>> detector = CoverageNoveltyDetector((1.0, 4.0)).fit(np.array([[0.0]]))
        >>> detector.decision_function(np.array([[0.5], [2.0], [9.0]])).tolist()
        [2.0, -1.0, -2.0]
        """
        decision: FloatArray = self.score_samples(X) - self.offset_
        return decision

    def _more_tags(self) -> dict[str, Any]:
        return {"_xfail_checks": dict(EXPECTED_CHECK_FAILURES)}


_NO_CONTAMINATION = (
    "expects both -1 and +1 from predict on the training rows, which an outlier detector gets "
    "from a contamination parameter; this detector has none: every row observed in fitting is "
    "covered (at least by itself), so predict gives +1 on all of them")

#: The scikit-learn estimator checks this detector does not pass, each with the reason; they
#: are marked as expected failures, so ``check_estimator`` skips them with a warning.
EXPECTED_CHECK_FAILURES = {
    "check_outliers_train": _NO_CONTAMINATION,
    "check_outliers_fit_predict": _NO_CONTAMINATION + " (fit_predict is fit(X).predict(X))",
}
