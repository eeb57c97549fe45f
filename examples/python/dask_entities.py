# SPDX-License-Identifier: Apache-2.0
"""Many entities' series on a Dask cluster: each entity's stream processed in order, its coverage
meter moved between workers half way through, every number the same as in one process.

Work splits by entity (one sensor, one agent, one series each): a partitioned dataframe is
shuffled so that each entity's rows sit in one partition, and each partition is processed
entity by entity, in time order. For every entity this computes the per-tier ticks of each
change (``ladder_steps``) and its coverage flags and counts (a ``CoverageMeter``). To show that
state can move, the first half of every stream is processed on one worker, the meters are
gathered to the client (pickled), and the second half continues on the other worker.

    python3 examples/python/dask_entities.py                    # a LocalCluster of 2 processes
    python3 examples/python/dask_entities.py tcp://host:8786    # an existing cluster

On a real cluster the scheduler address is the only change; each worker needs the stavelin
package (the wheel) installed.
"""

import sys
from typing import Any, Dict, List, Tuple

import numpy as np
import pandas as pd

import stavelin

EPSILONS = [0.25, 1.0, 4.0]
TIERS = stavelin.geometric_ladder(3, 0.25, 0.5, 4.0)

# Per entity: (ticks of each change, rows x tiers; coverage flags, rows x tiers; counts)
Result = Tuple[np.ndarray, np.ndarray, List[int]]


def make_frame(entities: int = 24, length: int = 400, seed: int = 7) -> pd.DataFrame:
    """A long dataframe of random walks: one row per (entity, t), with a value."""
    rng = np.random.default_rng(seed)
    steps = rng.normal(0.0, 0.6, (entities, length))
    frame = pd.DataFrame({
        "entity": np.repeat([f"sensor-{i:03d}" for i in range(entities)], length),
        "t": np.tile(np.arange(length), entities),
        "value": np.cumsum(steps, axis=1).reshape(-1),
    })
    return frame.sample(frac=1.0, random_state=seed).reset_index(drop=True)  # any order


def process(values: np.ndarray, meter: Any = None, previous: Any = None) -> Dict[str, Any]:
    """Continues one entity's stream: its values in time order, the meter so far (None for a
    new one) and the last value already processed (None at the start)."""
    meter = meter if meter is not None else stavelin.CoverageMeter(EPSILONS, 1)
    series = values if previous is None else np.concatenate([[previous], values])
    ticks = stavelin.ladder_steps(series, TIERS)
    flags = meter.observe_many(values)
    return {"meter": meter, "last": values[-1] if len(values) else previous, "ticks": ticks,
            "flags": flags}


def first_half(part: pd.DataFrame, half: int) -> Dict[str, Dict[str, Any]]:
    """Processes rows t < half of every entity in a partition."""
    part = part[part["t"] < half].sort_values(["entity", "t"])
    return {entity: process(rows["value"].to_numpy())
            for entity, rows in part.groupby("entity", sort=True)}


def second_half(part: pd.DataFrame, half: int,
                states: Dict[str, Dict[str, Any]]) -> Dict[str, Result]:
    """Continues every entity of a partition from its gathered state, rows t >= half."""
    part = part[part["t"] >= half].sort_values(["entity", "t"])
    results = {}
    for entity, rows in part.groupby("entity", sort=True):
        state = states[entity]
        later = process(rows["value"].to_numpy(), state["meter"], state["last"])
        results[entity] = (np.vstack([state["ticks"], later["ticks"]]),
                           np.vstack([state["flags"], later["flags"]]),
                           [int(count) for count in later["meter"].counts])
    return results


def run(client: Any, frame: pd.DataFrame, partitions: int = 4) -> Dict[str, Result]:
    """Runs both halves on the cluster of ``client``; the second half of each partition on a
    worker other than the first half's where the cluster has two or more."""
    import dask.dataframe as dd

    half = int(frame["t"].max()) // 2 + 1
    shuffled = dd.from_pandas(frame, npartitions=partitions).shuffle("entity")
    parts = client.compute(shuffled.to_delayed())  # each entity in exactly one partition
    workers = sorted(client.scheduler_info()["workers"])
    results: Dict[str, Result] = {}
    for index, part in enumerate(parts):
        here = workers[index % len(workers)]
        there = workers[(index + 1) % len(workers)]
        states = client.submit(first_half, part, half, workers=[here], pure=False)
        gathered = states.result()  # the meters travel to the client, pickled
        later = client.submit(second_half, part, half, gathered, workers=[there], pure=False)
        results.update(later.result())  # and on to the other worker and back
    return results


def single_process(frame: pd.DataFrame) -> Dict[str, Result]:
    """The same computation in this process, each entity's whole stream at once."""
    results = {}
    for entity, rows in frame.sort_values(["entity", "t"]).groupby("entity", sort=True):
        values = rows["value"].to_numpy()
        with stavelin.CoverageMeter(EPSILONS, 1) as meter:
            flags = meter.observe_many(values)
            results[entity] = (stavelin.ladder_steps(values, TIERS), flags,
                               [int(count) for count in meter.counts])
    return results


def same(first: Dict[str, Result], second: Dict[str, Result]) -> bool:
    """True when both runs give every number identically."""
    return first.keys() == second.keys() and all(
        np.array_equal(a[0], b[0]) and np.array_equal(a[1], b[1]) and a[2] == b[2]
        for a, b in ((first[key], second[key]) for key in first))


def main() -> int:
    from distributed import Client, LocalCluster

    frame = make_frame()
    if len(sys.argv) > 1:
        client = Client(sys.argv[1])
    else:
        client = Client(LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                     dashboard_address=None))
    with client:
        distributed_results = run(client, frame)
    reference = single_process(frame)
    entity = sorted(reference)[0]
    print(f"{len(reference)} entities; {entity}: counts {reference[entity][2]}, "
          f"ticks of the first changes {reference[entity][0][:3].tolist()}")
    print("distributed run equals the single process:", same(distributed_results, reference))
    return 0 if same(distributed_results, reference) else 1


if __name__ == "__main__":
    sys.exit(main())
