# SPDX-License-Identifier: Apache-2.0
import stavelin

ladder = stavelin.Ladder([stavelin.Tier(1, 10, 1, 1), stavelin.Tier(10, 100, 1, 1),
                          stavelin.Tier(100, 1000, 1, 1)])
print("ticks of 250:", list(ladder.distance(250.0)))
meter = stavelin.CoverageMeter([1.0, 5.0], dimension=2)  # new at radius 1? at 5?
for state in ([0.0, 0.0], [2.0, 0.0], [2.5, 0.5]):
    print(state, "new:", meter.observe(state))
