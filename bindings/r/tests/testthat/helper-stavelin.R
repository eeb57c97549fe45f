# SPDX-License-Identifier: Apache-2.0
# Shared fixtures: the ladder of the C example and README (tiers (1, 10), (10, 100), (100, 1000),
# weights 1, 10 and 100), and a reader of the snapshots the C test suite wrote.

example_ladder <- function() ladder(geometric_ladder(3, 1, 10, 10))

golden <- function(name) {
  path <- test_path("golden", name)
  readBin(path, "raw", file.size(path))
}

# The condition a call raises, for comparing its class, status and text.
failure <- function(expr) tryCatch(expr, error = function(e) e)
