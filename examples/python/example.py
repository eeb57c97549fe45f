# SPDX-License-Identifier: Apache-2.0
"""A short tour of the stavelin Python package: a ladder, ticks, a coverage meter and an error.

Run it with the package importable and the library findable, for example from a source checkout
after building:  STAVELIN_LIBRARY=build/dev/libstavelin.so PYTHONPATH=python python3 example.py
"""

import math

import stavelin


def main() -> None:
    # Three tiers, each ten times coarser than the one before, all of weight 1 (p = 0).
    tiers = stavelin.geometric_ladder(3, epsilon=1.0, delta=10.0, ratio=10.0, p=0.0,
                                      epsilon_ref=1.0)
    with stavelin.Ladder(tiers) as ladder:
        print("tiers:", [(tier.epsilon, tier.delta) for tier in ladder])
        # A distance of 250 counts 25 steps of 10, 3 steps of 100, and 1 step of 1000.
        print("ticks of 250:", list(ladder.distance(250.0)))
        # The same through two states and the Euclidean metric: |(0, 0) - (30, 40)| = 50.
        print("ticks between (0, 0) and (30, 40):",
              list(stavelin.ladder_pair([0.0, 0.0], [30.0, 40.0], ladder)))
        # A whole array in one call (a numpy array when numpy is there, else array.array, flat):
        # one row of ticks per distance; a NaN is refused unless nan_policy says otherwise.
        distances = [250.0, 5.0, math.nan, 1000.0]
        kept = ladder.distance(distances, nan_policy="omit")
        print("rows used:", list(kept.rows), "ticks:", kept.values)

    # A coverage meter over points in the plane, at radius 1 and radius 5, measuring with a
    # Python function.
    with stavelin.CoverageMeter([1.0, 5.0], dimension=2, metric=math.dist) as meter:
        for point in ([0.0, 0.0], [0.5, 0.5], [3.0, 0.0], [9.0, 9.0]):
            admitted = meter.observe(point)
            print(f"observe {point}: new at tiers {[i for i, new in enumerate(admitted) if new]}")
        print("representatives per tier:", list(meter.counts))

    # Failures raise exceptions carrying the library's own text.
    try:
        stavelin.Tier(epsilon=2.0, delta=2.0, p=0.0, epsilon_ref=1.0)
    except stavelin.InvalidArgumentError as error:
        print("refused:", error)


if __name__ == "__main__":
    main()
