% SPDX-License-Identifier: Apache-2.0
\name{weighted_consensus}
\alias{weighted_consensus}
\alias{update_weights}
\alias{progress_efficiency}
\alias{classify_regime}
\title{Consensus of Sources and Small Measures}
\description{
\code{weighted_consensus} is the weighted mean of the tick vectors of several sources;
\code{update_weights} updates the sources' weights from their residuals.
\code{progress_efficiency} and \code{classify_regime} summarise a count against a path.
}
\usage{
weighted_consensus(ticks, weights)
update_weights(weights, residuals, learning_rate, floor)
progress_efficiency(count, spacing, path_length)
classify_regime(count, value)
}
\arguments{
  \item{ticks}{a matrix with one tick vector per row (source); \code{NaN} counts as 0.}
  \item{weights}{one weight per source, finite and >= 0, not all 0.}
  \item{residuals}{one residual per source, finite and >= 0.}
  \item{learning_rate, floor}{each weight becomes \code{max(floor, w * exp(-learning_rate *
    r))}, then the weights are renormalised to sum to 1.}
  \item{count}{a count, a whole number >= 0.}
  \item{spacing, path_length}{\code{min(1, max(0, (count - 1) * spacing / path_length))};
    \code{path_length} finite and > 0.}
  \item{value}{a number.}
}
\value{
\code{weighted_consensus} returns one value per column of \code{ticks}; \code{update_weights}
the new weights (the argument is not changed); \code{progress_efficiency} one number;
\code{classify_regime} the regime code: 1 when \code{value > 0} and \code{count != 0}, 2 when
\code{value > 0} and \code{count == 0}, 3 when \code{value} is not > 0 and \code{count != 0},
else 0.
}
\examples{
weighted_consensus(rbind(c(1, 2, 3), c(3, 6, 9)), c(1, 1))
update_weights(c(0.5, 0.5), c(0, 1), learning_rate = 1, floor = 0)
progress_efficiency(3, 1, 4)
classify_regime(0, 1)
}
