/* SPDX-License-Identifier: Apache-2.0 */
/* A C host built against an installed stavelin: the header, the library and the last error. */
#include <stdio.h>
#include <string.h>

#include <stavelin.h>

/* Runs a fixed series of checks from plain C, counting failures instead of stopping, so that one
   run reports each check that fails. The tiers filled first feed the later ladder and distance
   calls, and main turns the count into the exit status. */
static int failures = 0;

static void expect(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

int main(void) {
  SVTier tiers[2];
  SVLadder* ladder = NULL;
  size_t tier_count = 0;
  size_t required = 0;
  double ticks = -1.0;
  char message[128];

  expect(strcmp(sv_error_message(SV_STATUS_PANIC), "panic") == 0, "status text of 255");
  expect(sv_tier_new(1.0, 10.0, 1.0, 1.0, &tiers[0]) == SV_STATUS_OK, "first tier");
  expect(sv_tier_new(10.0, 100.0, 1.0, 1.0, &tiers[1]) == SV_STATUS_OK, "second tier");
  expect(sv_ladder_new(tiers, 2, &ladder) == SV_STATUS_OK && ladder != NULL, "ladder created");
  expect(sv_ladder_len(ladder, &tier_count) == SV_STATUS_OK && tier_count == 2, "ladder length");
  sv_ladder_free(ladder);
  /* The tier is the caller's own copy and outlives the ladder; 30 equals ceil(250 / 100) = 3 times
     10 / 1. */
  expect(sv_tick_distance(tiers[1], 250.0, &ticks) == SV_STATUS_OK && ticks == 30.0,
         "tick distance");

  /* The pointer still holds the freed handle's address here, so the NULL test shows that the
     failing call overwrites it. */
  expect(sv_ladder_new(tiers, 0, &ladder) == SV_STATUS_INVALID_ARGUMENT && ladder == NULL,
         "empty ladder refused");
  expect(sv_last_error_message(NULL, 0, &required) == SV_STATUS_BUFFER_TOO_SMALL, "size query");
  /* The size counts the terminator: 37 characters need 38 bytes. */
  expect(required <= sizeof message &&
             sv_last_error_message(message, sizeof message, &required) == SV_STATUS_OK,
         "text copied");
  expect(strcmp(message, "ladder must contain at least one tier") == 0, "error text");

  if (failures != 0) return 1;
  printf("consumer: all checks passed\n");
  return 0;
}
