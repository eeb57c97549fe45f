% SPDX-License-Identifier: Apache-2.0
\name{event_log}
\alias{event_log}
\alias{log_append}
\alias{log_length}
\alias{log_tier_count}
\alias{log_records}
\alias{log_record}
\alias{log_summary}
\title{Event Log}
\description{
An event log keeps events, each with a payload and one tick value per tier, and chains the
events of each tier where their tick is > 0, so one tier's events are read without scanning the
others. Events and tiers are counted from 1.
}
\usage{
event_log(tier_count)
log_append(log, payloads, ticks)
log_length(log)
log_tier_count(log)
log_records(log, first = 1, count = log_length(log) - first + 1)
log_record(log, index)
log_summary(log, tier)
}
\arguments{
  \item{tier_count}{the number of tiers, >= 1.}
  \item{log}{an event log handle.}
  \item{payloads}{one payload per event, whole numbers in \eqn{[0, 2^{64})}.}
  \item{ticks}{a numeric matrix with one row of ticks per event (a vector is one event).}
  \item{first, count}{the first event to read and how many.}
  \item{index}{one event.}
  \item{tier}{one tier.}
}
\value{
\code{event_log} returns a handle of class \code{stavelin_event_log}. \code{log_append} appends
all its events in one library call and returns the index of the first new one.
\code{log_records} returns a list of \code{payloads} and a \code{ticks} matrix (one row per
event), read in one call; \code{log_record} the \code{payload} and \code{ticks} of one event.
\code{log_summary} returns a data frame of the tier's chain: \code{index}, \code{payload} and
\code{tick} of every event with a tick > 0 there, in order. Payloads are doubles, exact below
\eqn{2^{53}}. A failed call leaves the log as it was.
}
\examples{
lad <- ladder(geometric_ladder(3, 1, 10, 10))
log <- event_log(3)
log_append(log, 100:103, ladder_distances(lad, c(0.5, 50, 250, 1000.5)))
log_summary(log, 2)
log_record(log, 3)
}
