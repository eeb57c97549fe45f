% SPDX-License-Identifier: Apache-2.0
\name{stavelin_error}
\alias{stavelin_error}
\alias{status_text}
\title{Failures of the Library}
\description{
A call the library refuses signals a condition of class
\code{c("stavelin_error", "error", "condition")}. \code{status_text} gives the fixed text of a
status.
}
\usage{
status_text(status)
}
\arguments{
  \item{status}{a status code: 0 \code{"ok"}, 1 \code{"null pointer"}, 2
    \code{"invalid argument"}, 3 \code{"buffer too small"} or 255 \code{"panic"}.}
}
\details{
The condition has the fields \code{message}, the library's text saying why the call failed
(for example \code{"invalid argument: distance must be finite and >= 0"}), \code{status}, the
integer status, \code{status_text}, the status's fixed text, and \code{call}, the package
function called. The package sizes every output itself and never passes a null pointer, so the
statuses a user meets are 2 and, for a fault inside the library, 255.

Arguments R itself can tell are wrong (a string where a number goes, a vector where one number
goes, a closed handle) raise ordinary R errors before the library is called.
}
\value{\code{status_text} returns a character string.}
\examples{
e <- tryCatch(tier(3, 1), stavelin_error = function(e) e)
e$status
conditionMessage(e)
status_text(2)
}
