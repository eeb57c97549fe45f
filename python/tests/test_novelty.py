# SPDX-License-Identifier: Apache-2.0
"""The novelty detector in scikit-learn's form: scikit-learn's own estimator checks, a Pipeline
after StandardScaler, and predictions that agree with the meter's query and observations."""

import importlib.util
import pickle
import unittest
import warnings

import stavelin

HAVE_SKLEARN = importlib.util.find_spec("sklearn") is not None


@unittest.skipUnless(HAVE_SKLEARN, "scikit-learn is not importable")
class NoveltyDetectorTest(unittest.TestCase):
    def setUp(self) -> None:
        import numpy

        self.np = numpy
        self.rng = numpy.random.default_rng(7)

    def test_scikit_learn_checks_pass_but_the_listed_ones(self) -> None:
        from sklearn.exceptions import SkipTestWarning
        from sklearn.utils import estimator_checks

        from stavelin.novelty import EXPECTED_CHECK_FAILURES, CoverageNoveltyDetector

        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            estimator_checks.check_estimator(CoverageNoveltyDetector())  # raises on a failure
        skipped = {name for name in EXPECTED_CHECK_FAILURES
                   if any(name in str(w.message) for w in caught
                          if issubclass(w.category, SkipTestWarning))}
        self.assertEqual(skipped, set(EXPECTED_CHECK_FAILURES))
        # The list stays honest: each listed check really fails, and for the reason given.
        for name in EXPECTED_CHECK_FAILURES:
            with self.subTest(check=name):
                with self.assertRaises(AssertionError):
                    getattr(estimator_checks, name)("detector", CoverageNoveltyDetector())

    def test_a_pipeline_after_standard_scaler(self) -> None:
        from sklearn.pipeline import make_pipeline
        from sklearn.preprocessing import StandardScaler

        from stavelin.novelty import CoverageNoveltyDetector

        train = self.rng.normal(50.0, 10.0, size=(500, 3))
        far = self.rng.normal(50.0, 10.0, size=(5, 3)) + 200.0
        pipeline = make_pipeline(StandardScaler(), CoverageNoveltyDetector((0.25, 0.5, 1.0), 2))
        pipeline.fit(train)
        self.assertEqual(pipeline.predict(far).tolist(), [-1] * 5)
        self.assertEqual(set(pipeline.predict(train).tolist()), {1})
        # The detector sees what the scaler makes of the rows, and asks its meter about them.
        scaled = pipeline[0].transform(far)
        meter = pipeline[-1].meter_
        self.assertEqual(pipeline.decision_function(far).tolist(),
                         (pipeline[-1].score_samples(scaled) - 3.0).tolist())
        self.assertTrue(meter.query_many(scaled)[:, 2].all())
        copy = pickle.loads(pickle.dumps(pipeline))
        self.assertEqual(copy.score_samples(far).tolist(), pipeline.score_samples(far).tolist())

    def test_verdicts_agree_with_the_meter(self) -> None:
        from stavelin.novelty import CoverageNoveltyDetector

        train = self.rng.uniform(0.0, 10.0, size=(300, 2))
        asked = self.rng.uniform(-2.0, 12.0, size=(200, 2))
        epsilons = (0.5, 1.0, 2.0)
        for tier in (0, 1, -1):
            with self.subTest(tier=tier):
                detector = CoverageNoveltyDetector(epsilons, tier).fit(train)
                meter = stavelin.CoverageMeter(list(epsilons), 2)
                admitted = meter.observe_many(train)
                online = CoverageNoveltyDetector(epsilons, tier).partial_fit_predict(train)
                self.assertEqual(online.tolist(), self.np.where(admitted[:, tier], -1, 1).tolist())
                self.assertEqual(set(detector.fit_predict(train).tolist()), {1})
                # Each asked row alone, on a copy of the fitted meter, as observe would say.
                expected = [-1 if __import__("copy").copy(meter).observe(row)[tier] else 1
                            for row in asked[:20]]
                self.assertEqual(detector.predict(asked[:20]).tolist(), expected)
                before = list(detector.meter_.counts)
                scores = detector.score_samples(asked)
                self.assertEqual(list(detector.meter_.counts), before)  # asking changes nothing
                decision = detector.decision_function(asked)
                self.assertEqual(((decision >= 0) * 2 - 1).tolist(),
                                 detector.predict(asked).tolist())
                self.assertTrue(((scores >= 0) & (scores <= 6)).all())
        detector = CoverageNoveltyDetector(epsilons).partial_fit(train[:150])
        detector.partial_fit(train[150:])
        self.assertEqual(detector.predict(asked).tolist(),
                         CoverageNoveltyDetector(epsilons).fit(train).predict(asked).tolist())
        with self.assertRaisesRegex(ValueError, "tier must index one of the 3 epsilons"):
            CoverageNoveltyDetector(epsilons, 3).fit(train)

    def test_scikit_learn_is_imported_only_with_the_submodule(self) -> None:
        import subprocess
        import sys

        code = "import sys, stavelin; print('sklearn' in sys.modules)"
        completed = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                   check=True, timeout=120)
        self.assertEqual(completed.stdout.strip(), "False")


if __name__ == "__main__":
    unittest.main()
