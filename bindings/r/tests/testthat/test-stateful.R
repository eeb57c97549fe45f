# SPDX-License-Identifier: Apache-2.0

test_that("the coverage meter of the C example: a walk along a line at radii 1 and 3", {
  meter <- coverage_meter(c(1, 3), 1, "absolute")
  admitted <- meter_observe(meter, c(0, 2, 1, 2.5))
  expect_identical(admitted, rbind(c(TRUE, TRUE), c(TRUE, FALSE), c(TRUE, FALSE),
                                   c(FALSE, FALSE)))
  expect_identical(meter_counts(meter), c(3, 1))
  expect_identical(meter_unique_states(meter), 3)
  expect_identical(meter_tier_count(meter), 2)
  expect_identical(meter_dimension(meter), 1)
})

test_that("a batch of states observes as the states one by one, rows as states", {
  states <- cbind(c(0, 2, 1, 0.2, 5, 5.1, NaN), c(0, 0, 0, 0.1, 5, 5, 0))
  batch <- coverage_meter(c(1, 3), 2)
  single <- clone_handle(batch)
  flags <- meter_observe(batch, states)
  expect_identical(dim(flags), c(7L, 2L))
  for (i in seq_len(nrow(states))) {
    expect_identical(meter_observe(single, states[i, ]), flags[i, , drop = FALSE])
  }
  expect_identical(snapshot(batch), snapshot(single))
})

test_that("the event log of the C example: the chain of tier 2 (tier 1 counted from 0)", {
  lad <- example_ladder()
  log <- event_log(3)
  ticks <- ladder_distances(lad, c(0.5, 50, 250, 1000.5))
  expect_identical(log_append(log, 100:103, ticks), 1)
  expect_identical(log_length(log), 4)
  expect_identical(log_tier_count(log), 3)
  # The C example prints #1 (payload 101, tick 10) #2 (102, 30) #3 (103, 110), counting from 0.
  expect_identical(log_summary(log, 2),
                   data.frame(index = c(2, 3, 4), payload = c(101, 102, 103),
                              tick = c(10, 30, 110)))
  records <- log_records(log)
  expect_identical(records$payloads, c(100, 101, 102, 103))
  expect_identical(records$ticks, ticks)
  expect_identical(log_record(log, 3), list(payload = 102, ticks = c(25, 30, 100)))
  expect_identical(log_records(log, 3, 0)$ticks, matrix(numeric(0), 0, 3))
  expect_identical(log_append(log, 7, c(0, 0, 1)), 5)
  expect_identical(nrow(log_summary(log, 1)), 3L)
})

test_that("promotion steps: a batch equals the single steps, events given per step", {
  events <- rbind(c(FALSE, FALSE, FALSE), c(TRUE, FALSE, FALSE), c(FALSE, FALSE, FALSE),
                  c(FALSE, FALSE, FALSE), c(FALSE, TRUE, FALSE), c(FALSE, FALSE, FALSE))
  batch <- promotion_counter(c(2, 3, 5))
  single <- clone_handle(batch)
  promoted <- promotion_steps(batch, events)
  for (i in seq_len(nrow(events))) {
    expect_identical(promotion_step(single, events[i, ]), promoted[i, ])
  }
  expect_identical(promotion_counters(batch), promotion_counters(single))
  # Without events: the golden history, quotas 2, 3, 5 after three steps are at 1, 1, 4, and the
  # next step carries through all three tiers.
  counter <- promotion_counter(c(2, 3, 5))
  promotion_steps(counter, steps = 3)
  expect_identical(promotion_counters(counter), c(1, 1, 4))
  expect_identical(promotion_step(counter), c(TRUE, TRUE, TRUE))
  promotion_reset(counter)
  expect_identical(promotion_counters(counter), c(0, 0, 0))
  expect_identical(promotion_quotas(counter), c(2, 3, 5))
  expect_identical(promotion_quotas(promotion_counter_from_epsilons(c(0.5, 2.5))), c(1, 3))
})

test_that("queries ask without observing; representatives and stored states read back", {
  meter <- coverage_meter(c(1, 3), 1, "absolute")
  meter_observe(meter, c(0, 2, 1, 2.5))
  before <- snapshot(meter)
  # Each row alone: 0.5 is covered at both radii, 10 new at both, 10.5 too (it sees no 10).
  expect_identical(meter_query(meter, c(0.5, 10, 10.5)),
                   rbind(c(FALSE, FALSE), c(TRUE, TRUE), c(TRUE, TRUE)))
  expect_identical(snapshot(meter), before)
  expect_identical(meter_representatives(meter, 1), c(1, 2, 3))
  expect_identical(meter_representatives(meter, 2), 1)
  expect_identical(vapply(1:3, function(i) meter_state(meter, i), numeric(1)), c(0, 2, 1))
  restored <- restore_snapshot(golden("coverage_meter_euclidean_v1.snap"))
  expect_identical(meter_state(restored, 2), c(2, 0))
  condition <- failure(meter_representatives(meter, 3))
  expect_identical(condition$status, 2L)
  expect_match(conditionMessage(condition), "coverage tier is out of bounds")
  expect_match(conditionMessage(failure(meter_state(meter, 4))),
               "coverage state index is out of bounds")
})
