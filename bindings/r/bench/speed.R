# SPDX-License-Identifier: Apache-2.0
# Times the R package's array functions over the inputs of batch_calls.c: prints the median time
# of one call, in milliseconds, for each (the same lines as batch_calls.c prints).
#
#   Rscript speed.R 1000000 21
library(stavelin)

arguments <- commandArgs(trailingOnly = TRUE)
n <- if (length(arguments) > 0) as.numeric(arguments[1]) else 1e6
reps <- if (length(arguments) > 1) as.integer(arguments[2]) else 21L

i <- seq_len(n) - 1
distances <- (i %% 1000) * 1.25
a <- cbind(i %% 97, i %% 89)
b <- cbind(i %% 83, i %% 79)
lad <- ladder(geometric_ladder(3, 1, 10, 10))
t0 <- ladder_tiers(lad)[1, ]

median_ms <- function(call) {
  times <- vapply(seq_len(reps), function(r) {
    start <- Sys.time()
    force(call())
    as.numeric(Sys.time() - start, units = "secs")
  }, numeric(1))
  stats::median(times) * 1e3
}

cat(sprintf("tick_distances %d %.3f\n", n, median_ms(function() tick_distances(t0, distances))))
cat(sprintf("ladder_distances %d %.3f\n", n, median_ms(function() ladder_distances(lad, distances))))
cat(sprintf("ladder_pairs %d %.3f\n", n, median_ms(function() ladder_pairs(lad, a, b))))
cat(sprintf("by_tier ladder_distances %d %.3f\n", n,
            median_ms(function() ladder_distances(lad, distances, by_tier = TRUE))))
cat(sprintf("by_tier ladder_pairs %d %.3f\n", n,
            median_ms(function() ladder_pairs(lad, a, b, by_tier = TRUE))))
# The floor R sets: a new vector of 10^6 doubles, and the transposition of a 3 x 10^6 matrix.
cat(sprintf("numeric %d %.3f\n", n, median_ms(function() numeric(n))))
wide <- ladder_distances(lad, distances, by_tier = TRUE)
cat(sprintf("t %d %.3f\n", n, median_ms(function() t(wide))))
