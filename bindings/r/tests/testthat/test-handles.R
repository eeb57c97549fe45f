# SPDX-License-Identifier: Apache-2.0

test_that("handles survive gc() while referenced, and dropped ones are freed by it", {
  lad <- example_ladder()
  kept <- list(meter = coverage_meter(c(1, 3), 1), log = event_log(3))
  for (i in 1:200) {
    # Dropped at once: their finalizers free them during the gc() below.
    coverage_meter(c(1, 2), 3)
    event_log(2)
    promotion_counter(c(1, 2))
    ladder(geometric_ladder(4, 1, 10, 2))
  }
  local({
    inner <- example_ladder()
    kept$alias <<- inner
  })
  gc()
  gc(full = TRUE)
  expect_identical(ladder_distance(lad, 250), c(25, 30, 100))
  expect_identical(ladder_distance(kept$alias, 50), c(5, 10, 0))
  expect_identical(meter_observe(kept$meter, 0), matrix(c(TRUE, TRUE), 1))
  expect_identical(log_append(kept$log, 1, c(1, 0, 0)), 1)
})

test_that("close() frees a handle once; a closed handle gives a clear error", {
  meter <- coverage_meter(c(1, 3), 1)
  alias <- meter # the same handle: R copies the reference, not the meter
  expect_true(is_open(meter))
  expect_true(close(meter))
  expect_false(close(alias)) # already closed: nothing is freed twice
  expect_false(is_open(alias))
  expect_error(meter_counts(alias), "this stavelin coverage meter is closed")
  expect_output(print(meter), "<stavelin coverage meter: closed>")
  gc() # the finalizer of a closed handle has nothing left to free
  for (make in list(example_ladder, function() promotion_counter(2),
                    function() event_log(1))) {
    handle <- make()
    expect_true(close(handle))
    expect_false(close(handle))
  }
  expect_error(ladder_distance(handle <- example_ladder(), close(handle) + 1), "closed")
})

test_that("a clone continues on its own", {
  log <- event_log(2)
  log_append(log, 1, c(1, 0))
  copy <- clone_handle(log)
  log_append(copy, 2, c(0, 1))
  expect_identical(log_length(log), 1)
  expect_identical(log_length(copy), 2)
  close(log)
  expect_identical(log_length(copy), 2)
})

test_that("handles print what they hold", {
  expect_output(print(example_ladder()), "<stavelin ladder: 3 tiers>")
  expect_output(print(coverage_meter(c(1, 3), 2)),
                "<stavelin coverage meter: 2 tiers, dimension 2, 0 states kept>")
  expect_output(print(event_log(3)), "<stavelin event log: 3 tiers, 0 events>")
  expect_output(print(promotion_counter(c(1, 2))), "<stavelin promotion counter: 2 tiers>")
})
