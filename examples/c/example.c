/* SPDX-License-Identifier: Apache-2.0 */
/*
 * A small C program on the stavelin library: a ladder of three scales, the tick distance of a few
 * distances at every scale, how a failure is reported, a coverage meter over a short walk and an
 * event log walked tier by tier.
 *
 * Build it against the installed library with, for example:
 *   cc example.c -lstavelin -o example
 */
#include <stdio.h>
#include <stdlib.h>

#include "stavelin.h"

/* Prints the calling thread's last error. The text's size is learnt first with a call of capacity
 * 0, then the text is copied into a buffer of exactly that size. */
static void print_last_error(const char* what) {
  size_t required = 0;
  char* text;
  if (sv_last_error_message(NULL, 0, &required) != SV_STATUS_BUFFER_TOO_SMALL) return;
  text = malloc(required);
  if (text != NULL && sv_last_error_message(text, required, &required) == SV_STATUS_OK)
    printf("%s failed: %s\n", what, text);
  free(text);
}

/* Ends the program when a call that should succeed did not. */
static void require(SVStatus status, const char* what) {
  if (status == SV_STATUS_OK) return;
  fprintf(stderr, "%s: unexpected status %d (%s)\n", what, (int)status, sv_error_message(status));
  print_last_error(what);
  exit(EXIT_FAILURE);
}

static void print_values(const double* values, size_t count) {
  size_t i;
  for (i = 0; i < count; ++i)
    printf(" %g", values[i]);
  printf("\n");
}

int main(void) {
  SVTier tiers[3];
  SVLadder* ladder = NULL;
  double ticks[3];
  const double distances[] = {0.5, 50.0, 250.0, 1000.5};
  size_t count = 0, i;

  /* Tier i has epsilon 10^i and delta 10^(i+1); with p 1 and epsilon_ref 1 its weight is 10^i. */
  require(sv_geometric_ladder(3, 1.0, 10.0, 10.0, 1.0, 1.0, tiers, 3), "sv_geometric_ladder");
  require(sv_ladder_new(tiers, 3, &ladder), "sv_ladder_new");
  printf("ladder of 3 tiers:\n");
  for (i = 0; i < 3; ++i)
    printf("  tier %u: epsilon %g, delta %g\n", (unsigned)i, tiers[i].epsilon, tiers[i].delta);

  /* One tick value per tier: 0 below the tier's epsilon, else whole steps of delta, weighted. */
  for (i = 0; i < sizeof distances / sizeof distances[0]; ++i) {
    require(sv_ladder_distance_owned(ladder, distances[i], ticks, 3), "sv_ladder_distance_owned");
    printf("distance %g ->", distances[i]);
    print_values(ticks, 3);
  }

  /* A rejected argument: the status says what kind, the last error says why. */
  if (sv_ladder_distance_owned(ladder, -1.0, ticks, 3) == SV_STATUS_INVALID_ARGUMENT)
    print_last_error("distance -1");

  /* Two states, their Euclidean distance (50) measured at every tier. */
  {
    const double a[2] = {0.0, 0.0}, b[2] = {30.0, 40.0};
    require(sv_ladder_pair(SV_METRIC_EUCLIDEAN, a, b, 2, ladder, ticks, 3, &count),
            "sv_ladder_pair");
    printf("states (0, 0) and (30, 40) ->");
    print_values(ticks, count);
  }

  /* A coverage meter: which states of a walk along a line are new at radius 1 and at radius 3. */
  {
    const double epsilons[2] = {1.0, 3.0};
    const double walk[4] = {0.0, 2.0, 1.0, 2.5};
    SVCoverageMeter* meter = NULL;
    uint8_t admitted[2];
    size_t counts[2], unique = 0;
    require(sv_coverage_meter_new(epsilons, 2, 1, SV_METRIC_ABSOLUTE, &meter),
            "sv_coverage_meter_new");
    for (i = 0; i < 4; ++i) {
      require(sv_coverage_meter_observe(meter, &walk[i], 1, admitted, 2, &count),
              "sv_coverage_meter_observe");
      printf("state %g new at radius 1: %s, at radius 3: %s\n", walk[i], admitted[0] ? "yes" : "no",
             admitted[1] ? "yes" : "no");
    }
    require(sv_coverage_meter_counts(meter, counts, 2, &count), "sv_coverage_meter_counts");
    require(sv_coverage_meter_unique_representatives(meter, &unique),
            "sv_coverage_meter_unique_representatives");
    printf("representatives: %u at radius 1, %u at radius 3, %u states kept\n", (unsigned)counts[0],
           (unsigned)counts[1], (unsigned)unique);
    sv_coverage_meter_free(meter);
  }

  /* An event log: each distance becomes an event whose ticks are its tick values; the chain of
   * tier 1 then holds the events that counted at least one tick there. */
  {
    SVEventLog* log = sv_event_log_new(3);
    size_t index = 0;
    uint8_t found = 0;
    if (log == NULL) {
      print_last_error("sv_event_log_new");
      return EXIT_FAILURE;
    }
    for (i = 0; i < sizeof distances / sizeof distances[0]; ++i) {
      require(sv_ladder_distance_owned(ladder, distances[i], ticks, 3), "sv_ladder_distance_owned");
      require(sv_event_log_append(log, (uint64_t)(100 + i), ticks, 3, &index),
              "sv_event_log_append");
    }
    printf("events at tier 1:");
    require(sv_event_log_first_event(log, 1, &index, &found), "sv_event_log_first_event");
    while (found) {
      uint64_t payload = 0;
      require(sv_event_log_record(log, index, &payload, ticks, 3, &count), "sv_event_log_record");
      printf(" #%u (payload %u, tick %g)", (unsigned)index, (unsigned)payload, ticks[1]);
      require(sv_event_log_next_event(log, index, 1, &index, &found), "sv_event_log_next_event");
    }
    printf("\n");
    sv_event_log_free(log);
  }

  sv_ladder_free(ladder);
  return EXIT_SUCCESS;
}
