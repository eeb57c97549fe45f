/* SPDX-License-Identifier: Apache-2.0 */
/* A host program in plain C: includes the public header and links the library. */
#include <stdio.h>
#include <string.h>

#include "stavelin.h"

/* Exercises the library through its C interface, from the version text and single tiers to error
   messages and ladders. Each check goes through expect, which counts a failure and carries on, so
   later checks still run. That count decides the exit status. */
static int failures = 0;

static void expect(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

int main(void) {
  SVTier tier;
  double ticks = -1.0;
  char message[128];
  size_t required = 0;

  expect(strcmp(sv_error_message(SV_STATUS_PANIC), "panic") == 0, "status text of 255");
  {
    /* The loaded library is the release the header describes. */
    char expected[32];
    snprintf(expected, sizeof expected, "%d.%d.%d", STAVELIN_VERSION_MAJOR, STAVELIN_VERSION_MINOR,
             STAVELIN_VERSION_PATCH);
    expect(strcmp(sv_version(), expected) == 0, "version text");
  }
  expect(sv_tier_new(0.5, 2.0, 1.0, 0.25, &tier) == SV_STATUS_OK, "valid tier accepted");
  /* 4.5 / 2.0 rounds up to 3 ticks, each weighted (0.5 / 0.25)^1 = 2, giving 6. */
  expect(sv_tick_distance(tier, 4.5, &ticks) == SV_STATUS_OK && ticks == 6.0, "tick distance");

  /* Epsilon equal to delta is already refused; the message calls below read the error this call
     leaves. */
  expect(sv_tier_new(2.0, 2.0, 1.0, 1.0, &tier) == SV_STATUS_INVALID_ARGUMENT, "bad tier refused");
  /* The size query must not consume the message, because the copy below still needs it. */
  expect(sv_last_error_message(NULL, 0, &required) == SV_STATUS_BUFFER_TOO_SMALL, "size query");
  expect(required <= sizeof message, "message fits");
  expect(sv_last_error_message(message, sizeof message, &required) == SV_STATUS_OK, "copy text");
  expect(strcmp(message, "invalid tier at index 0: epsilon must be < delta") == 0, "error text");

  {
    /* A generated ladder becomes a handle; its per-tier distances come back through C records. */
    SVTier tiers[3];
    SVLadder* ladder = NULL;
    SVZoomReport report;
    double a[2] = {0.0, 0.0}, b[2] = {30.0, 40.0}, ticks3[3] = {-1.0, -1.0, -1.0};
    size_t count = 0;
    expect(sv_geometric_ladder(3, 1.0, 10.0, 10.0, 1.0, 1.0, tiers, 3) == SV_STATUS_OK,
           "geometric ladder");
    expect(sv_ladder_new(tiers, 3, &ladder) == SV_STATUS_OK, "ladder handle");
    /* The points lie 50 apart and the tiers have epsilons 1, 10, 100 and deltas 10, 100, 1000: 5 *
       1 = 5, 1 * 10 = 10, then 0 because 50 is below 100. */
    expect(
        sv_ladder_pair(SV_METRIC_EUCLIDEAN, a, b, 2, ladder, ticks3, 3, &count) == SV_STATUS_OK &&
            count == 3 && ticks3[0] == 5.0 && ticks3[1] == 10.0 && ticks3[2] == 0.0,
        "ladder pair");
    sv_ladder_free(ladder);
    /* Takes the tier array, not the freed handle. The zero at tier 2 counts as an early stop even
       though it is the last tier. */
    expect(sv_adaptive_ladder_distance(tiers, 3, 50.0, ticks3, 3, &report) == SV_STATUS_OK &&
               report.tiers_examined == 3 && report.stop_tier == 2 && report.has_stop_tier == 1 &&
               report.stopped_early == 1,
           "adaptive ladder distance");
  }

  if (failures == 0) printf("c host: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
