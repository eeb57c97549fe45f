# SPDX-License-Identifier: Apache-2.0
# Tiers and ladders.

tier <- function(epsilon, delta, p = 1, epsilon_ref = 1) {
  .Call(sv_r_tier_new, scalar(epsilon, "epsilon"), scalar(delta, "delta"), scalar(p, "p"),
        scalar(epsilon_ref, "epsilon_ref"))
}

geometric_ladder <- function(count, epsilon, delta, ratio, p = 1, epsilon_ref = 1) {
  .Call(sv_r_geometric_ladder, count, scalar(epsilon, "epsilon"), scalar(delta, "delta"),
        scalar(ratio, "ratio"), scalar(p, "p"), scalar(epsilon_ref, "epsilon_ref"))
}

tier_columns <- c("epsilon", "delta", "p", "epsilon_ref")

# Tiers given as a matrix or data frame (one row per tier, columns named or in the order
# epsilon, delta, p, epsilon_ref; named p and epsilon_ref default to 1), a list of tiers or one
# tier, as the 4-column double matrix the C glue reads.
as_tier_matrix <- function(tiers) {
  if (inherits(tiers, "stavelin_ladder")) return(ladder_tiers(tiers))
  if (is.data.frame(tiers)) tiers <- as.list(tiers)
  if (is.list(tiers) && !is.null(names(tiers))) {
    if (is.null(tiers$p)) tiers$p <- 1
    if (is.null(tiers$epsilon_ref)) tiers$epsilon_ref <- 1
    missing <- setdiff(tier_columns, names(tiers))
    if (length(missing) > 0L) {
      stop(sprintf("tiers need a column %s", missing[1L]), call. = FALSE)
    }
    n <- max(lengths(tiers[tier_columns]))
    tiers <- vapply(tiers[tier_columns], function(column) rep_len(as.double(column), n),
                    numeric(n))
    if (!is.matrix(tiers)) tiers <- matrix(tiers, nrow = 1L)
  } else if (is.list(tiers)) {
    tiers <- do.call(rbind, lapply(tiers, as.double))
  } else if (!is.matrix(tiers)) {
    tiers <- matrix(tiers, nrow = 1L)
  }
  if (!is.numeric(tiers) || ncol(tiers) != 4L) {
    stop("tiers must have 4 columns: epsilon, delta, p, epsilon_ref", call. = FALSE)
  }
  if (!is.null(colnames(tiers)) && all(tier_columns %in% colnames(tiers))) {
    tiers <- tiers[, tier_columns, drop = FALSE]
  }
  storage.mode(tiers) <- "double"
  tiers
}

ladder <- function(tiers) {
  .Call(sv_r_ladder_new, as_tier_matrix(tiers))
}

ladder_tiers <- function(ladder) {
  .Call(sv_r_ladder_len, ladder) # checks that the ladder is open
  .Call(sv_r_extra, ladder)
}

ladder_length <- function(ladder) {
  .Call(sv_r_ladder_len, ladder)
}
