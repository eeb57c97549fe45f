% SPDX-License-Identifier: Apache-2.0
\name{snapshot}
\alias{snapshot}
\alias{restore_snapshot}
\alias{stavelin_refhook}
\alias{stavelin_unrefhook}
\title{Snapshots, serialize and saveRDS}
\description{
A snapshot is the whole state of a promotion counter, coverage meter or event log as a raw
vector, in the library's snapshot format, which every later version reads and which is the same
in every language the library serves: a snapshot written by C, Python, Rust or Go restores in R
and the other way round. The refhooks let \code{serialize} and \code{saveRDS} carry handles.
}
\usage{
snapshot(handle)
restore_snapshot(bytes)
stavelin_refhook(x)
stavelin_unrefhook(name)
}
\arguments{
  \item{handle}{a promotion counter, coverage meter or event log.}
  \item{bytes}{a raw vector holding a snapshot.}
  \item{x}{an object \code{serialize} offers the hook.}
  \item{name}{the character vector \code{stavelin_refhook} stored.}
}
\details{
An external pointer cannot be serialized: R writes it as a null pointer, so a handle saved
plainly reads back closed, and every call on it says so. Pass \code{refhook =
stavelin_refhook} to \code{serialize} or \code{saveRDS} and \code{refhook =
stavelin_unrefhook} to \code{unserialize} or \code{readRDS}: the first stores each open handle
as its snapshot (a ladder as its tiers) in hexadecimal text, the second restores a new handle
from it. Other objects pass through the hooks unchanged. A snapshot itself is a raw vector and
serializes without hooks.

\code{restore_snapshot} reads the kind of object from the snapshot's frame and trusts nothing
else: truncated or corrupted bytes fail with the library's reason, as in
\code{"invalid argument: invalid snapshot: checksum mismatch"}.
}
\value{
\code{snapshot} returns a raw vector and \code{restore_snapshot} a new handle of the kind the
snapshot holds. \code{stavelin_refhook} returns a character vector for a stavelin handle and
\code{NULL} otherwise; \code{stavelin_unrefhook} returns the restored handle.
}
\examples{
meter <- coverage_meter(c(1, 3), 2)
meter_observe(meter, rbind(c(0, 0), c(2, 0)))
again <- restore_snapshot(snapshot(meter))
meter_counts(again)

file <- tempfile(fileext = ".rds")
saveRDS(list(meter = meter), file, refhook = stavelin_refhook)
restored <- readRDS(file, refhook = stavelin_unrefhook)
meter_counts(restored$meter)
unlink(file)
}
