% SPDX-License-Identifier: Apache-2.0
\name{tick_distance}
\alias{tick_distance}
\alias{tick_distances}
\alias{ladder_distance}
\alias{ladder_distances}
\alias{smooth_tick_distance}
\alias{adaptive_ladder_distance}
\alias{carry_rules}
\alias{normalize_ticks}
\title{Tick and Ladder Distances}
\description{
Tick distances at one tier and ladder distances at every tier of a ladder, of one distance or
of a whole vector in one library call; a smoothed tick distance, an adaptive ladder distance
that stops at the first tier too coarse, carry rules and tick normalisation.
}
\usage{
tick_distance(tier, distance)
tick_distances(tier, distances)
ladder_distance(ladder, distance)
ladder_distances(ladder, distances, by_tier = FALSE)
smooth_tick_distance(tier, distance, sharpness)
adaptive_ladder_distance(ladder, distance)
carry_rules(epsilons)
normalize_ticks(ticks, method = c("identity", "max_abs", "tanh"))
}
\arguments{
  \item{tier}{a tier, \code{c(epsilon, delta, p, epsilon_ref)} (see \code{\link{tier}}).}
  \item{distance}{one distance, finite and >= 0.}
  \item{distances}{a numeric vector of distances, each finite and >= 0.}
  \item{ladder}{a ladder handle (\code{adaptive_ladder_distance} also takes tiers as
    \code{\link{ladder}} does).}
  \item{by_tier}{\code{TRUE} for the transposed result, one row per tier and one column per
    distance: the library's own layout, written into the R matrix without the transposing copy
    (faster over long vectors).}
  \item{sharpness}{the steepness of the logistic gate and stairs, finite and > 0.}
  \item{epsilons}{resolutions, each finite and > 0.}
  \item{ticks}{a numeric vector of tick values.}
  \item{method}{\code{"identity"} copies, \code{"max_abs"} divides by the largest finite
    magnitude, \code{"tanh"} takes the hyperbolic tangent.}
}
\value{
\code{tick_distance} returns one number and \code{tick_distances} a vector as long as
\code{distances}. \code{ladder_distance} returns one value per tier and
\code{ladder_distances} a matrix with one row per distance and one column per tier (with
\code{by_tier = TRUE} its transpose).
\code{adaptive_ladder_distance} returns a list of \code{ticks}, \code{tiers_examined} and
\code{stop_tier} (the first tier, from 1, whose \code{epsilon} exceeds the distance; \code{NA}
when there is none). \code{carry_rules} returns \code{max(1, ceiling(epsilon))} for each
epsilon and \code{normalize_ticks} the normalised ticks.

The vector forms give exactly the values of the single calls, bit for bit. A bad element fails
the whole call with a text naming its index counted from 0, as in
\code{"invalid argument: distance at index 1 must be finite and >= 0"}.
}
\examples{
lad <- ladder(geometric_ladder(3, 1, 10, 10))
ladder_distance(lad, 250)
ladder_distances(lad, c(0.5, 50, 250))
tick_distances(tier(1, 10), c(5, 50))
adaptive_ladder_distance(lad, 50)
carry_rules(c(0.5, 2.5))
normalize_ticks(c(1, -4, 2), "max_abs")
smooth_tick_distance(tier(1, 10), 255, 100)
}
