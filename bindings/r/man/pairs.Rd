% SPDX-License-Identifier: Apache-2.0
\name{ladder_pair}
\alias{pair_distance}
\alias{tick_pair}
\alias{ladder_pair}
\alias{ladder_pairs}
\alias{ladder_steps}
\title{Distances between States}
\description{
The Euclidean or absolute distance of two states, and its tick or ladder distance; the ladder
distances of many pairs of states, or of the steps of a series, in one library call.
}
\usage{
pair_distance(a, b, metric = c("euclidean", "absolute"))
tick_pair(tier, a, b, metric = c("euclidean", "absolute"))
ladder_pair(ladder, a, b, metric = c("euclidean", "absolute"))
ladder_pairs(ladder, a, b, metric = c("euclidean", "absolute"), by_tier = FALSE)
ladder_steps(ladder, states, metric = c("euclidean", "absolute"), by_tier = FALSE)
}
\arguments{
  \item{a, b}{for the single forms two states, numeric vectors of one length; for
    \code{ladder_pairs} two matrices of one shape, one state per row (a vector is a column of
    one-component states).}
  \item{metric}{\code{"euclidean"}, or \code{"absolute"} for states of one component.}
  \item{tier}{a tier (see \code{\link{tier}}).}
  \item{ladder}{a ladder handle.}
  \item{by_tier}{\code{TRUE} for the transposed result, one row per tier and one column per
    pair or step: the library's own layout, without the transposing copy of the result.}
  \item{states}{a series of states, one per row of a matrix (a vector is a series of
    one-component states).}
}
\value{
\code{pair_distance} and \code{tick_pair} return one number and \code{ladder_pair} one value
per tier. \code{ladder_pairs} returns a matrix with row \eqn{i} the ladder distance of row
\eqn{i} of \code{a} and of \code{b}; \code{ladder_steps} one with row \eqn{i} the ladder
distance of state \eqn{i} to state \eqn{i + 1} (no rows for fewer than two states); with \code{by_tier = TRUE} their
transposes. The input matrices are transposed to the library's row-major layout (a copy) before the call.
}
\examples{
lad <- ladder(geometric_ladder(3, 1, 10, 10))
pair_distance(c(0, 0), c(30, 40))
ladder_pair(lad, c(0, 0), c(30, 40))
ladder_pairs(lad, rbind(c(0, 0), c(1, 1)), rbind(c(30, 40), c(1, 2)))
ladder_steps(lad, c(0, 50, 300), "absolute")
}
