% SPDX-License-Identifier: Apache-2.0
\name{coverage_meter}
\alias{coverage_meter}
\alias{meter_observe}
\alias{meter_counts}
\alias{meter_unique_states}
\alias{meter_tier_count}
\alias{meter_dimension}
\alias{meter_query}
\alias{meter_representatives}
\alias{meter_state}
\title{Coverage Meter}
\description{
A coverage meter records which observed states are new at which scale: a state is new at a
tier when it is at least that tier's \code{epsilon} away from every state the tier kept so far
(its representatives), and then joins them. A distance that is \code{NaN} covers.
}
\usage{
coverage_meter(epsilons, dimension = 1, metric = c("euclidean", "absolute"))
meter_observe(meter, states)
meter_query(meter, states)
meter_representatives(meter, tier)
meter_state(meter, index)
meter_counts(meter)
meter_unique_states(meter)
meter_tier_count(meter)
meter_dimension(meter)
}
\arguments{
  \item{epsilons}{one radius per tier, each finite and > 0, in any order.}
  \item{dimension}{the number of components of a state.}
  \item{metric}{\code{"euclidean"}, or \code{"absolute"} for dimension 1.}
  \item{meter}{a coverage meter handle.}
  \item{states}{a numeric matrix with one state per row; a vector is one state, or for a meter
    of dimension 1 one state per element.}
  \item{tier}{one tier, counted from 1.}
  \item{index}{a store index, counted from 1: stored states are numbered in the order they
    were kept, from 1 to \code{meter_unique_states(meter)}.}
}
\value{
\code{coverage_meter} returns a handle of class \code{stavelin_coverage_meter}.
\code{meter_observe} returns a logical matrix with one row per state and one column per tier,
\code{TRUE} where the state was new; all rows are observed in one library call, exactly as one
by one, and a failed call leaves the meter as it was. The states are transposed to the
library's row-major layout (a copy). \code{meter_counts} returns each tier's number of
representatives, \code{meter_unique_states} the number of distinct states kept,
\code{meter_tier_count} and \code{meter_dimension} the meter's shape.

\code{meter_query} returns the flags \code{meter_observe} would return for each row observed
alone on the meter as it is, in one library call, and changes nothing: rows do not see each
other. \code{meter_representatives} returns the store indices of a tier's representatives,
oldest first, and \code{meter_state} the components of one stored state.

Meters measured by a caller's function are not offered: a snapshot of one, made elsewhere, is
refused by \code{\link{restore_snapshot}} with the library's reason.
}
\seealso{\code{\link{snapshot}} to save and restore a meter, also through \code{saveRDS}.}
\examples{
meter <- coverage_meter(c(1, 3), dimension = 1, metric = "absolute")
meter_observe(meter, c(0, 2, 1, 2.5))
meter_counts(meter)
meter_unique_states(meter)
meter_query(meter, c(0.5, 10))
meter_representatives(meter, 2)
meter_state(meter, 2)
}
