% SPDX-License-Identifier: Apache-2.0
\name{stavelin-package}
\alias{stavelin-package}
\alias{stavelin}
\docType{package}
\title{Tick Distances over a Ladder of Scales}
\description{
R bindings to the stavelin C library. A \emph{tier} is one scale (\code{epsilon},
\code{delta}, \code{p}, \code{epsilon_ref}): a distance below \code{epsilon} counts 0 ticks, a
larger one \code{ceiling(distance / delta) * (epsilon / epsilon_ref)^p}. A \emph{ladder} is a
list of tiers whose \code{epsilon} and \code{delta} grow strictly, and its ladder distance gives
one tick value per tier.
}
\details{
Conventions shared by every function of the package:
\itemize{
  \item Vectors go to the library as they are (an integer vector is converted to double, a copy).
  \item Matrices hold one state, step, event or source per \emph{row}. The library reads and
    writes matrices by row, R stores them by column: every matrix argument is transposed into a
    row-major copy before the call, and every row-major result is transposed into the R matrix
    returned. These copies are the only ones the package makes; vectors are never copied.
  \item Every plural function (\code{tick_distances}, \code{ladder_distances},
    \code{ladder_pairs}, \code{ladder_steps}, \code{meter_observe}, \code{promotion_steps},
    \code{log_append}, \code{log_records}) makes one library call for the whole array.
  \item Event and tier indices count from 1, as R does; the library's error texts count from 0
    (\code{"distance at index 1 ..."} names the second element).
  \item Counts, quotas and payloads (unsigned 64-bit integers in the library) are doubles in R,
    exact below \eqn{2^{53}}; a larger payload reads back as the nearest double.
  \item A failed call signals a \code{\link{stavelin_error}} carrying the library's status and
    text, and changes nothing.
  \item Handles (ladders, promotion counters, coverage meters and event logs) are external
    pointers, freed exactly once: by \code{\link[=close.stavelin_ladder]{close}} or, for a
    handle no longer referenced, by the garbage collector. See \code{\link{snapshot}} for
    saving them.
}
The package finds the library through \command{pkg-config} when it is installed.
}
\examples{
lad <- ladder(geometric_ladder(3, epsilon = 1, delta = 10, ratio = 10))
ladder_distance(lad, 250)
ladder_distances(lad, c(0.5, 50, 250, 1000.5))
}
\keyword{package}
