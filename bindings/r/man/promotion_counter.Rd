% SPDX-License-Identifier: Apache-2.0
\name{promotion_counter}
\alias{promotion_counter}
\alias{promotion_counter_from_epsilons}
\alias{promotion_step}
\alias{promotion_steps}
\alias{promotion_reset}
\alias{promotion_quotas}
\alias{promotion_counters}
\title{Promotion Counter}
\description{
A promotion counter keeps one counter per tier with a quota. Every step adds one to each tier
without an event; a tier that reaches its quota resets to 0, is reported as promoted and
carries one into the next tier, cascading within the step; a tier with an event ends the step
at 0.
}
\usage{
promotion_counter(quotas)
promotion_counter_from_epsilons(epsilons)
promotion_step(counter, events = NULL)
promotion_steps(counter, events = NULL, steps = NROW(events))
promotion_reset(counter)
promotion_quotas(counter)
promotion_counters(counter)
}
\arguments{
  \item{quotas}{one quota per tier, whole numbers > 0.}
  \item{epsilons}{resolutions whose carry rules (\code{\link{carry_rules}}) become the quotas.}
  \item{counter}{a promotion counter handle.}
  \item{events}{for \code{promotion_step} \code{NULL} (no events) or one logical flag per tier;
    for \code{promotion_steps} \code{NULL} or a logical matrix with one row of flags per step
    (a vector is one step).}
  \item{steps}{the number of steps; without events 1 unless given.}
}
\value{
\code{promotion_counter} and \code{promotion_counter_from_epsilons} return a handle of class
\code{stavelin_promotion_counter}. \code{promotion_step} returns one logical flag per tier,
\code{TRUE} where the tier was promoted; \code{promotion_steps} a logical matrix with one row per
step, from one library call, exactly as the steps one by one. \code{promotion_quotas} and
\code{promotion_counters} return the quotas and the counters. A failed call leaves the counters
as they were.
}
\examples{
counter <- promotion_counter(c(2, 3, 5))
promotion_steps(counter, steps = 3)
promotion_counters(counter)
promotion_step(counter)
}
