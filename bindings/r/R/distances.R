# SPDX-License-Identifier: Apache-2.0
# Tick, ladder, pairwise and step distances. The plural forms make one library call per array.

tick_distance <- function(tier, distance) {
  .Call(sv_r_tick_distance, tier, scalar(distance, "distance"))
}

tick_distances <- function(tier, distances) {
  .Call(sv_r_tick_distances, tier, distances)
}

ladder_distance <- function(ladder, distance) {
  .Call(sv_r_ladder_distance, ladder, scalar(distance, "distance"))
}

ladder_distances <- function(ladder, distances, by_tier = FALSE) {
  .Call(sv_r_ladder_distances, ladder, distances, isTRUE(by_tier))
}

pair_distance <- function(a, b, metric = c("euclidean", "absolute")) {
  .Call(sv_r_pair_distance, match.arg(metric), a, b)
}

tick_pair <- function(tier, a, b, metric = c("euclidean", "absolute")) {
  .Call(sv_r_tick_pair, tier, match.arg(metric), a, b)
}

ladder_pair <- function(ladder, a, b, metric = c("euclidean", "absolute")) {
  .Call(sv_r_ladder_pair, ladder, match.arg(metric), a, b)
}

ladder_pairs <- function(ladder, a, b, metric = c("euclidean", "absolute"), by_tier = FALSE) {
  .Call(sv_r_ladder_pairs, ladder, match.arg(metric), as_rows(a, "a"), as_rows(b, "b"),
        isTRUE(by_tier))
}

ladder_steps <- function(ladder, states, metric = c("euclidean", "absolute"), by_tier = FALSE) {
  .Call(sv_r_ladder_steps, ladder, match.arg(metric), as_rows(states, "states"),
        isTRUE(by_tier))
}

smooth_tick_distance <- function(tier, distance, sharpness) {
  .Call(sv_r_smooth_tick_distance, tier, scalar(distance, "distance"),
        scalar(sharpness, "sharpness"))
}

adaptive_ladder_distance <- function(ladder, distance) {
  .Call(sv_r_adaptive_ladder_distance, as_tier_matrix(ladder), scalar(distance, "distance"))
}

carry_rules <- function(epsilons) {
  .Call(sv_r_carry_rules, epsilons)
}

normalize_ticks <- function(ticks, method = c("identity", "max_abs", "tanh")) {
  code <- match(match.arg(method), c("identity", "max_abs", "tanh")) - 1L
  .Call(sv_r_normalize_ticks, ticks, code)
}

progress_efficiency <- function(count, spacing, path_length) {
  .Call(sv_r_progress_efficiency, count, scalar(spacing, "spacing"),
        scalar(path_length, "path_length"))
}

classify_regime <- function(count, value) {
  .Call(sv_r_classify_regime, count, scalar(value, "value"))
}

weighted_consensus <- function(ticks, weights) {
  .Call(sv_r_weighted_consensus, as_rows(ticks, "ticks"), weights)
}

update_weights <- function(weights, residuals, learning_rate, floor) {
  .Call(sv_r_weight_update, weights, residuals, scalar(learning_rate, "learning_rate"),
        scalar(floor, "floor"))
}
