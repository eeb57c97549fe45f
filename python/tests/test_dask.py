# SPDX-License-Identifier: Apache-2.0
"""The Dask example on a LocalCluster of two worker processes: meters move between workers by
pickling half way through each entity's stream, and every number equals a single-process run."""

import importlib.util
import unittest
from pathlib import Path


EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "python" / "dask_entities.py"


def _importable(name: str) -> bool:
    try:
        return importlib.util.find_spec(name) is not None
    except ImportError:
        return False


@unittest.skipUnless(_importable("dask") and _importable("distributed")
                     and _importable("pandas"), "dask, distributed or pandas is not importable")
@unittest.skipUnless(EXAMPLE.is_file(), "the examples folder is not available")
class DaskClusterTest(unittest.TestCase):
    def test_entities_split_over_two_worker_processes_match_one_process(self) -> None:
        from distributed import Client, LocalCluster

        spec = importlib.util.spec_from_file_location("dask_entities", EXAMPLE)
        example = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(example)
        frame = example.make_frame(entities=10, length=120, seed=3)
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            self.assertEqual(len(client.scheduler_info()["workers"]), 2)
            distributed = example.run(client, frame, partitions=3)
        reference = example.single_process(frame)
        self.assertEqual(sorted(distributed), sorted(reference))
        self.assertTrue(example.same(distributed, reference))
        entity = sorted(reference)[0]
        self.assertEqual(distributed[entity][1].shape, (120, 3))
        self.assertEqual(distributed[entity][0].shape, (119, 3))


if __name__ == "__main__":
    unittest.main()
