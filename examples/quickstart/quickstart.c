/* SPDX-License-Identifier: Apache-2.0 */
#include <stdio.h>
#include "stavelin.h"

int main(void) {
  /* Epsilon and delta must rise strictly from tier to tier, or sv_ladder_new refuses them. */
  const SVTier tiers[3] = {{1, 10, 1, 1}, {10, 100, 1, 1}, {100, 1000, 1, 1}};
  SVLadder* ladder = NULL;
  double ticks[3];
  if (sv_ladder_new(tiers, 3, &ladder) != SV_STATUS_OK) return 1;
  /* 250 reaches every epsilon, giving ceil(250/10) * 1 = 25, ceil(250/100) * 10 = 30 and
     ceil(250/1000) * 100 = 100. */
  if (sv_ladder_distance_owned(ladder, 250.0, ticks, 3) != SV_STATUS_OK) return 1;
  printf("ticks of 250: %g %g %g\n", ticks[0], ticks[1], ticks[2]);
  sv_ladder_free(ladder);
  return 0;
}
