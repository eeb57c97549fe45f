# SPDX-License-Identifier: Apache-2.0

test_that("every kind of call fails with the library's status and text", {
  lad <- example_ladder()
  meter <- coverage_meter(c(1, 3), 2)
  log <- event_log(3)
  cases <- list(
    list(quote(tier(3, 1)), 2L, "invalid tier at index 0: epsilon must be < delta"),
    list(quote(ladder(rbind(c(1, 10, 1, 1), c(0.5, 100, 1, 1)))), 2L,
         "invalid tier at index 1: epsilon values must be strictly increasing"),
    list(quote(geometric_ladder(3, 1, 10, 1)), 2L,
         "invalid argument: ratio must be finite and > 1"),
    list(quote(ladder_distance(lad, -1)), 2L,
         "invalid argument: distance must be finite and >= 0"),
    list(quote(ladder_distances(lad, c(1, 2, NaN))), 2L,
         "invalid argument: distance at index 2 must be finite and >= 0"),
    list(quote(tick_distances(tier(1, 10), c(1, -1))), 2L,
         "invalid argument: distance at index 1 must be finite and >= 0"),
    list(quote(ladder_pair(lad, c(0, 1), c(1, 2), "absolute")), 2L,
         "invalid argument: absolute metric requires len == 1"),
    list(quote(ladder_pairs(lad, rbind(c(0, 0), c(0, 0)), rbind(c(1, 1), c(Inf, 0)))), 2L,
         "invalid argument: distance at index 1 must be finite and >= 0"),
    list(quote(promotion_counter(c(2, 0))), 2L,
         "invalid argument: promotion quotas must be > 0"),
    list(quote(coverage_meter(1, 2, "absolute")), 2L, "absolute metric requires dimension 1"),
    list(quote(meter_observe(meter, rbind(c(1, 2, 3)))), 2L,
         "shape mismatch for coverage state dimension: expected 2, got 3"),
    list(quote(event_log(0)), 2L, "ladder must contain at least one tier"),
    list(quote(log_append(log, 1, c(1, 2))), 2L,
         "shape mismatch for tick vector: expected 3, got 2"),
    list(quote(log_records(log, 1, 2)), 2L,
         "invalid argument: event log index at index 0 is out of bounds"),
    list(quote(restore_snapshot(as.raw(1:3))), 2L,
         "invalid argument: invalid snapshot: truncated"),
    list(quote(weighted_consensus(rbind(c(1, 2)), 0)), 2L,
         "invalid argument: total consensus weight must be > 0"),
    list(quote(update_weights(c(0.5, 0.5), c(0, -1), 1, 0)), 2L,
         "invalid argument: weights and residuals must be finite and >= 0"),
    list(quote(progress_efficiency(2, 1, 0)), 2L, "path_length must be finite and positive"),
    list(quote(ladder(matrix(numeric(0), ncol = 4))), 2L, "ladder must contain at least one tier"),
    list(quote(promotion_steps(promotion_counter(2), matrix(FALSE, 1, 3))), 2L,
         "shape mismatch for event flags: expected 1, got 3")
  )
  for (case in cases) {
    condition <- failure(eval(case[[1]]))
    label <- deparse(case[[1]])
    expect_s3_class(condition, c("stavelin_error", "error", "condition"), exact = TRUE)
    expect_identical(condition$status, case[[2]], label = label)
    expect_identical(condition$status_text, "invalid argument", label = label)
    expect_identical(conditionMessage(condition), case[[3]], label = label)
  }
})

test_that("a failure names the call that failed and can be caught by its class", {
  lad <- example_ladder()
  condition <- failure(ladder_distance(lad, -1))
  expect_identical(conditionCall(condition), quote(ladder_distance(lad, -1)))
  caught <- tryCatch(tier(2, 1), stavelin_error = function(e) e$status)
  expect_identical(caught, 2L)
})

test_that("a failed batch changes nothing", {
  meter <- coverage_meter(c(1, 3), 2)
  meter_observe(meter, c(0, 0))
  before <- snapshot(meter)
  expect_s3_class(failure(meter_observe(meter, rbind(c(1, 2, 3)))), "stavelin_error")
  expect_identical(snapshot(meter), before)

  log <- event_log(2)
  log_append(log, 1, c(1, 1))
  expect_s3_class(failure(log_append(log, c(2, 3), cbind(c(1, 1)))), "stavelin_error")
  expect_identical(log_length(log), 1)

  counter <- promotion_counter(c(2, 3))
  promotion_step(counter)
  expect_s3_class(failure(promotion_steps(counter, matrix(FALSE, 2, 3))), "stavelin_error")
  expect_identical(promotion_counters(counter), c(1, 1))
})

test_that("the status texts, and arguments R refuses before the library sees them", {
  expect_identical(vapply(c(0, 1, 2, 3, 255, 7), status_text, ""),
                   c("ok", "null pointer", "invalid argument", "buffer too small", "panic",
                     "unknown status"))
  expect_error(tick_distance(tier(1, 10), c(1, 2)), "distance must be a single number")
  expect_error(promotion_counter(c(1.5, 2)), "quotas must be whole numbers")
  expect_error(log_append(event_log(1), -1, 1), "payloads must be whole numbers")
  expect_error(ladder_distance(coverage_meter(1), 1), "expected a stavelin ladder")
  expect_error(ladder_pair(example_ladder(), 1, 1, "manhattan"), "should be one of")
})
