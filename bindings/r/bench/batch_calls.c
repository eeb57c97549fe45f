/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Times the batch calls the R package's array functions make, over the same inputs as
 * speed.R: prints the median time of one call, in milliseconds, for each: first into an output
 * buffer allocated once and reused (the library call alone), then, as "fresh", into a buffer
 * allocated for the call and freed after it, as an R function must give each result new memory
 * (the figure then includes the page faults of first touching that memory).
 *
 *   cc -O2 batch_calls.c $(pkg-config --cflags --libs stavelin) -o batch_calls
 *   ./batch_calls 1000000 21
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "stavelin.h"

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int compare(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* values, int count) {
  qsort(values, (size_t)count, sizeof(double), compare);
  return values[count / 2];
}

int main(int argc, char** argv) {
  size_t n = argc > 1 ? (size_t)atol(argv[1]) : 1000000;
  int reps = argc > 2 ? atoi(argv[2]) : 21;
  double* distances = malloc(n * sizeof(double));
  double* out = malloc(3 * n * sizeof(double));
  double* a = malloc(2 * n * sizeof(double));
  double* b = malloc(2 * n * sizeof(double));
  double* times = malloc((size_t)reps * sizeof(double));
  SVTier tiers[3];
  SVLadder* ladder = NULL;
  /* The same inputs as speed.R: distances (i mod 1000) * 1.25, states on a lattice. */
  for (size_t i = 0; i < n; ++i) {
    distances[i] = (double)(i % 1000) * 1.25;
    a[2 * i] = (double)(i % 97);
    a[2 * i + 1] = (double)(i % 89);
    b[2 * i] = (double)(i % 83);
    b[2 * i + 1] = (double)(i % 79);
  }
  if (sv_geometric_ladder(3, 1, 10, 10, 1, 1, tiers, 3) != SV_STATUS_OK ||
      sv_ladder_new(tiers, 3, &ladder) != SV_STATUS_OK)
    return 1;
  for (int r = 0; r < reps; ++r) {
    double start = now_ms();
    if (sv_tick_distance_batch(tiers[0], distances, n, out, n) != SV_STATUS_OK) return 1;
    times[r] = now_ms() - start;
  }
  printf("sv_tick_distance_batch %zu %.3f\n", n, median(times, reps));
  for (int r = 0; r < reps; ++r) {
    double start = now_ms();
    if (sv_ladder_distance_batch(ladder, distances, n, out, 3 * n) != SV_STATUS_OK) return 1;
    times[r] = now_ms() - start;
  }
  printf("sv_ladder_distance_batch %zu %.3f\n", n, median(times, reps));
  for (int r = 0; r < reps; ++r) {
    double start = now_ms();
    if (sv_ladder_pair_batch(SV_METRIC_EUCLIDEAN, a, b, n, 2, ladder, out, 3 * n) != SV_STATUS_OK)
      return 1;
    times[r] = now_ms() - start;
  }
  printf("sv_ladder_pair_batch %zu %.3f\n", n, median(times, reps));
  for (int r = 0; r < reps; ++r) {
    double start = now_ms();
    double* fresh = malloc(n * sizeof(double));
    if (sv_tick_distance_batch(tiers[0], distances, n, fresh, n) != SV_STATUS_OK) return 1;
    free(fresh);
    times[r] = now_ms() - start;
  }
  printf("fresh sv_tick_distance_batch %zu %.3f\n", n, median(times, reps));
  for (int r = 0; r < reps; ++r) {
    double start = now_ms();
    double* fresh = malloc(3 * n * sizeof(double));
    if (sv_ladder_distance_batch(ladder, distances, n, fresh, 3 * n) != SV_STATUS_OK) return 1;
    free(fresh);
    times[r] = now_ms() - start;
  }
  printf("fresh sv_ladder_distance_batch %zu %.3f\n", n, median(times, reps));
  for (int r = 0; r < reps; ++r) {
    double start = now_ms();
    double* fresh = malloc(3 * n * sizeof(double));
    if (sv_ladder_pair_batch(SV_METRIC_EUCLIDEAN, a, b, n, 2, ladder, fresh, 3 * n) != SV_STATUS_OK)
      return 1;
    free(fresh);
    times[r] = now_ms() - start;
  }
  printf("fresh sv_ladder_pair_batch %zu %.3f\n", n, median(times, reps));
  sv_ladder_free(ladder);
  free(distances);
  free(out);
  free(a);
  free(b);
  free(times);
  return 0;
}
