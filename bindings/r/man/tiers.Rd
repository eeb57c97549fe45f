% SPDX-License-Identifier: Apache-2.0
\name{tier}
\alias{tier}
\alias{geometric_ladder}
\alias{ladder}
\alias{ladder_tiers}
\alias{ladder_length}
\title{Tiers and Ladders}
\description{
\code{tier} checks one tier. \code{geometric_ladder} generates tiers from a base tier and a
ratio. \code{ladder} checks tiers and makes a read-only ladder handle of them;
\code{ladder_tiers} and \code{ladder_length} read it back.
}
\usage{
tier(epsilon, delta, p = 1, epsilon_ref = 1)
geometric_ladder(count, epsilon, delta, ratio, p = 1, epsilon_ref = 1)
ladder(tiers)
ladder_tiers(ladder)
ladder_length(ladder)
}
\arguments{
  \item{epsilon, delta, p, epsilon_ref}{the tier's resolution, horizon, exponent and reference
    resolution: \code{epsilon}, \code{delta} and \code{epsilon_ref} finite and > 0,
    \code{epsilon < delta}, \code{p} finite.}
  \item{count}{the number of tiers; tier \eqn{i} (from 0) is
    \code{(epsilon * ratio^i, delta * ratio^i, p, epsilon_ref)}.}
  \item{ratio}{finite and > 1.}
  \item{tiers}{one row per tier: a matrix (columns named \code{epsilon}, \code{delta}, \code{p},
    \code{epsilon_ref}, or unnamed in that order), a data frame or named list (missing \code{p}
    and \code{epsilon_ref} are 1), a list of tiers, or one tier.}
  \item{ladder}{a ladder handle.}
}
\value{
\code{tier} returns the named numeric vector \code{c(epsilon, delta, p, epsilon_ref)};
\code{geometric_ladder} and \code{ladder_tiers} a matrix with one row per tier and those
columns; \code{ladder} a handle of class \code{stavelin_ladder}; \code{ladder_length} the
number of tiers. Invalid tiers signal a \code{\link{stavelin_error}} whose text names the first
bad tier (counted from 0) and the rule it breaks.
}
\examples{
tier(1, 10)
tiers <- geometric_ladder(3, 1, 10, 10)
lad <- ladder(tiers)
ladder_length(lad)
try(ladder(rbind(c(1, 10, 1, 1), c(0.5, 100, 1, 1))))
}
