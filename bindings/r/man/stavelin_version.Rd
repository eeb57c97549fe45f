% SPDX-License-Identifier: Apache-2.0
\name{stavelin_version}
\alias{stavelin_version}
\title{Version of the Library}
\description{The version of the loaded stavelin library, or of the header the package was built with.}
\usage{
stavelin_version(header = FALSE)
}
\arguments{
  \item{header}{\code{TRUE} for the version of the header the package was compiled against.}
}
\value{A character string \code{"MAJOR.MINOR.PATCH"}.}
\examples{
stavelin_version()
}
