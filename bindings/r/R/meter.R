# SPDX-License-Identifier: Apache-2.0
# The coverage meter.

coverage_meter <- function(epsilons, dimension = 1, metric = c("euclidean", "absolute")) {
  .Call(sv_r_meter_new, epsilons, dimension, match.arg(metric))
}

meter_dimension <- function(meter) {
  .Call(sv_r_meter_tier_count, meter) # checks that the meter is open
  .Call(sv_r_extra, meter)
}

# States as the numeric matrix the C glue reads: a vector is one state, or, for a meter of
# one-component states, one state per value.
as_states <- function(meter, states) {
  if (!is.numeric(states)) stop("states must be numeric", call. = FALSE)
  if (!is.matrix(states)) {
    dimension <- meter_dimension(meter)
    states <- if (dimension == 1) matrix(states, ncol = 1L) else matrix(states, nrow = 1L)
  }
  if (!is.double(states)) storage.mode(states) <- "double"
  states
}

meter_observe <- function(meter, states) {
  .Call(sv_r_meter_observe, meter, as_states(meter, states))
}

meter_query <- function(meter, states) {
  .Call(sv_r_meter_query, meter, as_states(meter, states))
}

meter_representatives <- function(meter, tier) {
  .Call(sv_r_meter_representatives, meter, tier)
}

meter_state <- function(meter, index) {
  .Call(sv_r_meter_state, meter, index)
}

meter_counts <- function(meter) {
  .Call(sv_r_meter_counts, meter)
}

meter_unique_states <- function(meter) {
  .Call(sv_r_meter_unique, meter)
}

meter_tier_count <- function(meter) {
  .Call(sv_r_meter_tier_count, meter)
}
