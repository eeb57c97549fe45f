/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Shared pieces of the .Call glue between R and the stavelin C interface: raising a library
 * failure as an R condition, reading R arguments as C arrays and sizes, and the handles.
 *
 * Every temporary array is taken with R_alloc, so R reclaims it when the .Call returns or when a
 * failure unwinds the stack: nothing leaks when a call raises an error.
 */
#ifndef STAVELIN_R_GLUE_H
#define STAVELIN_R_GLUE_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <stdint.h>

#include "stavelin.h"

/* Raises the stavelin_error condition of a failed call: its status and the thread's last error. */
void sv_r_fail(SVStatus status);

/* Raises the condition when `status` is not SV_STATUS_OK. */
static inline void sv_r_check(SVStatus status) {
  if (status != SV_STATUS_OK) sv_r_fail(status);
}

/* A size given by R as a non-negative whole number (integer or double). */
size_t sv_r_size(SEXP value, const char* what);
/* A numeric vector's values; an integer or logical vector is converted (a copy). */
SEXP sv_r_doubles(SEXP value, const char* what);
/* Whole numbers in [0, 2^64) as unsigned 64-bit integers (a copy). */
uint64_t* sv_r_uint64s(SEXP value, const char* what);
/* A tier from a numeric vector (epsilon, delta, p, epsilon_ref). */
SVTier sv_r_tier(SEXP value);
/* A metric name ("euclidean" or "absolute") as its identifier. */
uint32_t sv_r_metric(SEXP value);
/* A size or count as an R double, exact below 2^53. */
SEXP sv_r_size_value(size_t value);

/* Scratch space for the row-major copies a call needs, in one of SV_R_SCRATCH_SLOTS slots that
 * live between calls. Fresh memory costs a page fault per page on first touch, which over large
 * arrays costs more than the library call itself; a slot is kept for the next call (requests
 * past a bound take fresh memory instead), and all are released when the package unloads. A
 * slot's contents are only valid until the next call that uses the slot. */
#define SV_R_SCRATCH_SLOTS 3
void* sv_r_scratch(int slot, size_t bytes);
void sv_r_scratch_release(void);

/* The kinds of handle, each an external pointer tagged with its kind's symbol. */
typedef enum SVRKind {
  SV_R_LADDER = 0,
  SV_R_PROMOTION_COUNTER = 1,
  SV_R_COVERAGE_METER = 2,
  SV_R_EVENT_LOG = 3
} SVRKind;

/* An empty (closed) external pointer of `kind` with its finalizer and class, for a constructor to
 * fill with R_SetExternalPtrAddr right after the library made the handle: everything that can
 * fail in R happens before, so a new handle is never lost. `extra` is kept alive with it (for a
 * ladder its tiers, for a meter its dimension). */
SEXP sv_r_new_handle(SVRKind kind, SEXP extra);
/* The library handle inside `value`; an R error for another object or a closed handle. */
void* sv_r_handle(SEXP value, SVRKind kind);

#endif /* STAVELIN_R_GLUE_H */
