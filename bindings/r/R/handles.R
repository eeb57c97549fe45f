# SPDX-License-Identifier: Apache-2.0
# What every handle offers: close(), is_open(), clone_handle(), snapshots and printing.

close.stavelin_ladder <- function(con, ...) invisible(.Call(sv_r_close, con))
close.stavelin_promotion_counter <- function(con, ...) invisible(.Call(sv_r_close, con))
close.stavelin_coverage_meter <- function(con, ...) invisible(.Call(sv_r_close, con))
close.stavelin_event_log <- function(con, ...) invisible(.Call(sv_r_close, con))

is_open <- function(handle) {
  .Call(sv_r_is_open, handle)
}

clone_handle <- function(handle) {
  .Call(sv_r_clone, handle)
}

snapshot <- function(handle) {
  .Call(sv_r_snapshot, handle)
}

restore_snapshot <- function(bytes) {
  if (!is.raw(bytes)) stop("a snapshot must be a raw vector", call. = FALSE)
  # The frame's kind field (bytes 13 to 16, little-endian) picks the restore; anything else goes
  # to the meter's, whose checks then name what is wrong with the bytes.
  kind <- if (length(bytes) >= 16L) {
    sum(as.integer(bytes[13:16]) * c(1, 256, 65536, 16777216))
  } else {
    2
  }
  if (!kind %in% 1:3) kind <- 2
  .Call(sv_r_restore, as.integer(kind), bytes)
}

handle_description <- function(handle) {
  if (!is_open(handle)) return("closed")
  switch(class(handle)[1L],
    stavelin_ladder = sprintf("%d tiers", ladder_length(handle)),
    stavelin_promotion_counter = sprintf("%d tiers", length(promotion_quotas(handle))),
    stavelin_coverage_meter = sprintf("%d tiers, dimension %d, %d states kept",
                                      meter_tier_count(handle), meter_dimension(handle),
                                      meter_unique_states(handle)),
    stavelin_event_log = sprintf("%d tiers, %d events", log_tier_count(handle),
                                 log_length(handle))
  )
}

print_handle <- function(x, ...) {
  cat(sprintf("<%s: %s>\n", gsub("_", " ", class(x)[1L]), handle_description(x)))
  invisible(x)
}

print.stavelin_ladder <- print_handle
print.stavelin_promotion_counter <- print_handle
print.stavelin_coverage_meter <- print_handle
print.stavelin_event_log <- print_handle

stavelin_refhook <- function(x) {
  if (!inherits(x, c("stavelin_ladder", "stavelin_promotion_counter", "stavelin_coverage_meter",
                     "stavelin_event_log")) || !is_open(x)) {
    return(NULL)
  }
  if (inherits(x, "stavelin_ladder")) {
    tiers <- writeBin(as.vector(ladder_tiers(x)), raw(), endian = "little")
    return(c("stavelin_ladder", .Call(sv_r_hex, tiers)))
  }
  c("stavelin_snapshot", .Call(sv_r_hex, snapshot(x)))
}

stavelin_unrefhook <- function(name) {
  if (length(name) != 2L) stop("not a stavelin reference", call. = FALSE)
  bytes <- .Call(sv_r_unhex, name[2L])
  switch(name[1L],
    stavelin_ladder = ladder(matrix(readBin(bytes, "double", length(bytes) %/% 8L,
                                            endian = "little"), ncol = 4L)),
    stavelin_snapshot = restore_snapshot(bytes),
    stop("not a stavelin reference", call. = FALSE)
  )
}
