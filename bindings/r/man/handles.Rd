% SPDX-License-Identifier: Apache-2.0
\name{close.stavelin_ladder}
\alias{close.stavelin_ladder}
\alias{close.stavelin_promotion_counter}
\alias{close.stavelin_coverage_meter}
\alias{close.stavelin_event_log}
\alias{print.stavelin_ladder}
\alias{print.stavelin_promotion_counter}
\alias{print.stavelin_coverage_meter}
\alias{print.stavelin_event_log}
\alias{is_open}
\alias{clone_handle}
\title{Handles: Closing, Copying and Printing}
\description{
Ladders, promotion counters, coverage meters and event logs are handles to objects of the
library, held in external pointers. A handle is freed exactly once: by \code{close}, or, when no
R object refers to it any more, by its finalizer at a garbage collection. Copying an R
variable copies the reference, not the object: use \code{clone_handle} for an independent copy.
}
\usage{
\method{close}{stavelin_ladder}(con, ...)
\method{close}{stavelin_promotion_counter}(con, ...)
\method{close}{stavelin_coverage_meter}(con, ...)
\method{close}{stavelin_event_log}(con, ...)
\method{print}{stavelin_ladder}(x, ...)
\method{print}{stavelin_promotion_counter}(x, ...)
\method{print}{stavelin_coverage_meter}(x, ...)
\method{print}{stavelin_event_log}(x, ...)
is_open(handle)
clone_handle(handle)
}
\arguments{
  \item{con, x, handle}{a handle.}
  \item{...}{not used.}
}
\value{
\code{close} frees the handle now and returns, invisibly, \code{TRUE}, or \code{FALSE} when it
was closed already; every later call on it (or on another reference to it) fails with an R
error saying it is closed. \code{is_open} returns \code{TRUE} while the handle is open.
\code{clone_handle} returns an independent copy of a promotion counter, coverage meter or event
log that continues exactly as the original would.
}
\examples{
meter <- coverage_meter(c(1, 3))
copy <- clone_handle(meter)
close(meter)
is_open(meter)
try(meter_counts(meter))
meter_counts(copy)
}
