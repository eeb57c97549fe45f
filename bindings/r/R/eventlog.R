# SPDX-License-Identifier: Apache-2.0
# The event log. Event and tier indices count from 1.

event_log <- function(tier_count) {
  .Call(sv_r_log_new, tier_count)
}

log_append <- function(log, payloads, ticks) {
  if (!is.numeric(ticks)) stop("ticks must be numeric", call. = FALSE)
  if (!is.matrix(ticks)) ticks <- matrix(ticks, nrow = 1L)
  if (!is.double(ticks)) storage.mode(ticks) <- "double"
  .Call(sv_r_log_append, log, payloads, ticks)
}

log_length <- function(log) {
  .Call(sv_r_log_len, log)
}

log_tier_count <- function(log) {
  .Call(sv_r_log_tier_count, log)
}

log_records <- function(log, first = 1, count = log_length(log) - first + 1) {
  .Call(sv_r_log_records, log, first, count)
}

log_record <- function(log, index) {
  records <- log_records(log, index, 1)
  list(payload = records$payloads, ticks = records$ticks[1L, ])
}

log_summary <- function(log, tier) {
  chain <- .Call(sv_r_log_summary, log, tier)
  data.frame(index = chain$index, payload = chain$payload, tick = chain$tick)
}
