# SPDX-License-Identifier: Apache-2.0
# Failures of library calls as R conditions.

# Signals the condition of a failed library call; called from the C glue with the call's status
# and the library's last error text. The condition names the package function that was called.
stavelin_stop <- function(status, message) {
  condition <- structure(
    class = c("stavelin_error", "error", "condition"),
    list(
      message = message, call = sys.call(-1), status = status,
      status_text = .Call(sv_r_error_message, status)
    )
  )
  stop(condition)
}


status_text <- function(status) {
  .Call(sv_r_error_message, as.integer(status))
}

# One number, for the functions that take a scalar.
scalar <- function(value, name) {
  if (!is.numeric(value) || length(value) != 1L) {
    stop(sprintf("%s must be a single number", name), call. = FALSE)
  }
  as.double(value)
}

# A numeric matrix with one row per state; a vector is a column of one-component states.
as_rows <- function(value, name) {
  if (!is.numeric(value)) stop(sprintf("%s must be numeric", name), call. = FALSE)
  if (!is.matrix(value)) value <- matrix(value, ncol = 1L)
  if (!is.double(value)) storage.mode(value) <- "double"
  value
}

stavelin_version <- function(header = FALSE) {
  .Call(sv_r_version, isTRUE(header))
}
