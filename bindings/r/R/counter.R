# SPDX-License-Identifier: Apache-2.0
# The promotion counter.

promotion_counter <- function(quotas) {
  .Call(sv_r_counter_new, quotas)
}

promotion_counter_from_epsilons <- function(epsilons) {
  .Call(sv_r_counter_from_epsilons, epsilons)
}

promotion_steps <- function(counter, events = NULL, steps = NROW(events)) {
  if (!is.null(events)) {
    if (!is.logical(events)) stop("events must be logical", call. = FALSE)
    if (!is.matrix(events)) events <- matrix(events, nrow = 1L)
  } else if (missing(steps)) {
    steps <- 1L
  }
  .Call(sv_r_counter_steps, counter, events, steps)
}

promotion_step <- function(counter, events = NULL) {
  if (!is.null(events) && is.matrix(events)) stop("events must be a vector", call. = FALSE)
  promotion_steps(counter, events, 1L)[1L, ]
}

promotion_reset <- function(counter) {
  invisible(.Call(sv_r_counter_reset, counter))
}

promotion_quotas <- function(counter) {
  .Call(sv_r_counter_quotas, counter)
}

promotion_counters <- function(counter) {
  .Call(sv_r_counter_counters, counter)
}
