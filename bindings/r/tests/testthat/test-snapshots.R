# SPDX-License-Identifier: Apache-2.0
# The golden files are the C test suite's tests/golden/ snapshots (run-tests.sh checks that the
# copies here are the same bytes).

test_that("a meter snapshot written by C restores in R and continues as the C test expects", {
  meter <- restore_snapshot(golden("coverage_meter_euclidean_v1.snap"))
  expect_s3_class(meter, "stavelin_coverage_meter")
  expect_identical(meter_counts(meter), c(3, 1))
  expect_identical(meter_unique_states(meter), 3)
  expect_identical(meter_dimension(meter), 2)
  expect_identical(meter_observe(meter, c(1.5, 0.5)), matrix(c(FALSE, FALSE), 1))
  expect_identical(meter_observe(meter, c(5, 0)), matrix(c(TRUE, TRUE), 1))
  expect_identical(meter_counts(meter), c(4, 2))
})

test_that("the same history in R writes the very bytes C wrote", {
  meter <- coverage_meter(c(1, 3), 2)
  meter_observe(meter, rbind(c(0, 0), c(2, 0), c(1, 0), c(NaN, 0)))
  expect_identical(snapshot(meter), golden("coverage_meter_euclidean_v1.snap"))
  counter <- promotion_counter(c(2, 3, 5))
  promotion_steps(counter, steps = 3)
  expect_identical(snapshot(counter), golden("promotion_counter_v1.snap"))
})

test_that("the golden event log and counter restore; a callback meter is refused", {
  log <- restore_snapshot(golden("event_log_v1.snap"))
  expect_identical(log_length(log), 4)
  expect_identical(log_summary(log, 1)$index, c(1, 3))
  expect_identical(nrow(log_summary(log, 2)), 0L)
  expect_identical(log_summary(log, 3)$index, c(1, 2, 4))
  last <- log_record(log, 4)
  expect_true(is.nan(last$ticks[1]))
  expect_identical(1 / last$ticks[2], -Inf) # the sign of -0 survives
  expect_identical(last$ticks[3], Inf)
  # UINT64_MAX has no double; R reads the nearest, 2^64.
  expect_identical(log_record(log, 3)$payload, 2^64)
  counter <- restore_snapshot(golden("promotion_counter_v1.snap"))
  expect_identical(promotion_counters(counter), c(1, 1, 4))
  condition <- failure(restore_snapshot(golden("coverage_meter_callback_v1.snap")))
  expect_identical(condition$status, 2L)
  expect_identical(conditionMessage(condition),
    "invalid argument: invalid snapshot: the meter measures with a callback; restore it with one")
  corrupted <- golden("coverage_meter_euclidean_v1.snap")
  corrupted[40] <- xor(corrupted[40], as.raw(1))
  expect_identical(conditionMessage(failure(restore_snapshot(corrupted))),
                   "invalid argument: invalid snapshot: checksum mismatch")
})

test_that("serialize and saveRDS carry handles through their snapshots with the refhooks", {
  meter <- coverage_meter(c(1, 3), 2)
  meter_observe(meter, rbind(c(0, 0), c(2, 0)))
  log <- event_log(2)
  log_append(log, c(5, 6), rbind(c(1, 0), c(0, 2)))
  objects <- list(meter = meter, log = log, ladder = example_ladder(),
                  counter = promotion_counter(c(2, 3)), other = new.env())
  file <- tempfile(fileext = ".rds")
  saveRDS(objects, file, refhook = stavelin_refhook)
  again <- readRDS(file, refhook = stavelin_unrefhook)
  unlink(file)
  expect_identical(snapshot(again$meter), snapshot(meter))
  expect_identical(snapshot(again$log), snapshot(log))
  expect_identical(ladder_tiers(again$ladder), ladder_tiers(objects$ladder))
  expect_identical(snapshot(again$counter), snapshot(objects$counter))
  expect_true(is.environment(again$other))
  # The restored meter continues as the original.
  state <- rbind(c(1, 0.5), c(9, 9))
  expect_identical(meter_observe(again$meter, state), meter_observe(meter, state))
  bytes <- serialize(meter, NULL, refhook = stavelin_refhook)
  expect_identical(snapshot(unserialize(bytes, refhook = stavelin_unrefhook)), snapshot(meter))
})

test_that("a handle serialized without the refhook reads back closed, with a clear error", {
  meter <- coverage_meter(1, 1)
  again <- unserialize(serialize(meter, NULL))
  expect_false(is_open(again))
  expect_error(meter_counts(again),
    "closed \\(or was unserialized without stavelin_unrefhook\\)")
  # A snapshot is a raw vector and serializes as one.
  bytes <- unserialize(serialize(snapshot(meter), NULL))
  expect_identical(meter_tier_count(restore_snapshot(bytes)), 1)
})
