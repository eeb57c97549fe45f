# SPDX-License-Identifier: Apache-2.0

test_that("the ladder distances of the C example, one call per distance and one per vector", {
  lad <- example_ladder()
  golden <- rbind(c(0, 0, 0), c(5, 10, 0), c(25, 30, 100), c(101, 110, 200))
  distances <- c(0.5, 50, 250, 1000.5)
  expect_identical(ladder_distances(lad, distances), golden)
  expect_identical(ladder_distances(lad, distances, by_tier = TRUE), t(golden))
  for (i in seq_along(distances)) {
    expect_identical(ladder_distance(lad, distances[i]), golden[i, ])
  }
  expect_identical(ladder_length(lad), 3)
  expect_identical(unname(ladder_tiers(lad)[, 1:2]), cbind(c(1, 10, 100), c(10, 100, 1000)))
})

test_that("the README's worked example: 250 counts 25, 30 and 100; 5 only at tier 1", {
  lad <- ladder(data.frame(epsilon = c(1, 10, 100), delta = c(10, 100, 1000)))
  expect_identical(ladder_distance(lad, 250), c(25, 30, 100))
  expect_identical(ladder_distance(lad, 5), c(1, 0, 0))
})

test_that("tick distances over a vector equal the single call at every element", {
  t1 <- tier(0.5, 2, 1.5, 1)
  distances <- c(0, 0.49, 0.5, 1.999, 2, 2.0000001, 1e6, 1e300)
  singles <- vapply(distances, function(d) tick_distance(t1, d), numeric(1))
  expect_identical(tick_distances(t1, distances), singles)
  expect_identical(tick_distances(t1, 3L), tick_distance(t1, 3))
  expect_identical(tick_distances(t1, numeric(0)), numeric(0))
  expect_identical(dim(ladder_distances(example_ladder(), numeric(0))), c(0L, 3L))
})

test_that("states (0, 0) and (30, 40): pair, tick pair and pairwise distances", {
  lad <- example_ladder()
  expect_identical(ladder_pair(lad, c(0, 0), c(30, 40)), c(5, 10, 0))
  expect_identical(tick_pair(tier(10, 100), c(0, 0), c(30, 40)), 10)
  expect_identical(pair_distance(c(0, 0), c(30, 40)), 50)
  expect_identical(pair_distance(3, -4.5, "absolute"), 7.5)
})

test_that("matrices of states go in by row: batches equal the single pairs row by row", {
  lad <- example_ladder()
  a <- rbind(c(0, 0), c(1, 1), c(-20, 5))
  b <- rbind(c(30, 40), c(1, 2), c(400, 5))
  pairs <- ladder_pairs(lad, a, b)
  expect_identical(dim(pairs), c(3L, 3L))
  for (i in 1:3) expect_identical(pairs[i, ], ladder_pair(lad, a[i, ], b[i, ]))
  expect_identical(ladder_pairs(lad, a, b, by_tier = TRUE), t(pairs))

  states <- rbind(c(0, 0), c(30, 40), c(30, 41), c(-300, 41))
  steps <- ladder_steps(lad, states)
  expect_identical(dim(steps), c(3L, 3L))
  for (i in 1:3) expect_identical(steps[i, ], ladder_pair(lad, states[i, ], states[i + 1, ]))
  expect_identical(ladder_steps(lad, states, by_tier = TRUE), t(steps))

  series <- c(0, 50, 300, 299.5)
  expect_identical(ladder_steps(lad, series, "absolute"),
                   ladder_distances(lad, abs(diff(series))))
  expect_identical(dim(ladder_steps(lad, series[1], "absolute")), c(0L, 3L))
})

test_that("smooth, adaptive, carry rules and normalisation", {
  expect_equal(smooth_tick_distance(tier(1, 10), 255, 1e6), 26)
  zoom <- adaptive_ladder_distance(example_ladder(), 50)
  expect_identical(zoom$ticks, c(5, 10, 0))
  expect_identical(zoom$stop_tier, 3)
  expect_identical(adaptive_ladder_distance(example_ladder(), 5000)$stop_tier, NA_real_)
  expect_identical(carry_rules(c(0.5, 2, 2.5)), c(1, 2, 3))
  expect_identical(normalize_ticks(c(1, -4, 2), "max_abs"), c(0.25, -1, 0.5))
  expect_identical(normalize_ticks(c(0, 1), "tanh"), tanh(c(0, 1)))
  expect_identical(progress_efficiency(3, 1, 4), 0.5)
  expect_identical(classify_regime(0, 1), 2L)
})

test_that("consensus: a weighted mean of tick rows and the weight update", {
  ticks <- rbind(c(1, 2, 3), c(3, 6, NaN))
  expect_identical(weighted_consensus(ticks, c(1, 1)), c(2, 4, 1.5))
  expect_identical(weighted_consensus(ticks, c(1, 0)), c(1, 2, 3))
  weights <- c(0.5, 0.5)
  updated <- update_weights(weights, c(0, 1), 1, 0)
  expect_equal(updated, c(1, exp(-1)) / (1 + exp(-1)))
  expect_identical(weights, c(0.5, 0.5)) # the caller's vector is not changed
})

test_that("the version is the package's", {
  expect_identical(stavelin_version(), stavelin_version(header = TRUE))
  expect_identical(stavelin_version(), as.character(utils::packageVersion("stavelin")))
})
