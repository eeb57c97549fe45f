/* A host program in plain C: includes the public header and links the library. */
#include <stdio.h>
#include <string.h>

#include "stavelin.h"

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
  expect(sv_tier_new(0.5, 2.0, 1.0, 0.25, &tier) == SV_STATUS_OK, "valid tier accepted");
  expect(sv_tick_distance(tier, 4.5, &ticks) == SV_STATUS_OK && ticks == 6.0, "tick distance");

  expect(sv_tier_new(2.0, 2.0, 1.0, 1.0, &tier) == SV_STATUS_INVALID_ARGUMENT, "bad tier refused");
  expect(sv_last_error_message(NULL, 0, &required) == SV_STATUS_BUFFER_TOO_SMALL, "size query");
  expect(required <= sizeof message, "message fits");
  expect(sv_last_error_message(message, sizeof message, &required) == SV_STATUS_OK, "copy text");
  expect(strcmp(message, "invalid tier at index 0: epsilon must be < delta") == 0, "error text");

  if (failures == 0) printf("c host: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
