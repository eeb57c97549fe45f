/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The promotion counter, coverage meter and event log, their snapshots and clones. Flags cross as
 * R logical matrices (one row per step or state, one column per tier), event and tier indices
 * count from 1 as R does, and payloads and counts are R doubles (exact below 2^53).
 */
#include <string.h>

#include "glue.h"

/* A logical R matrix rows x cols (by column) as row-major one-byte flags. */
static uint8_t* flags_of(SEXP value, size_t rows, size_t cols) {
  /* At least one byte is requested, so a matrix without cells still gets a real allocation. The
     memory lasts until the .Call ends, which is long enough for the library call that reads it. */
  uint8_t* out = (uint8_t*)R_alloc(rows * cols > 0 ? rows * cols : 1, 1);
  /* The caller must have checked that the value is a logical matrix of exactly this shape, because
     nothing here does. */
  const int* values = LOGICAL(value);
  for (size_t j = 0; j < cols; ++j)
    for (size_t i = 0; i < rows; ++i) {
      /* R stores a logical as an int and a matrix column by column. With 3 rows and 2 columns, the
         cell at i = 1, j = 1 is read from position 1 * 3 + 1 = 4 and written to 1 * 2 + 1 = 3. */
      int flag = values[j * rows + i];
      /* NA_LOGICAL is a non-zero int, so without this test a missing value would count as an
         event. */
      if (flag == NA_LOGICAL) Rf_error("events must not be NA");
      out[i * cols + j] = flag != 0;
    }
  return out;
}

/* Row-major flags as a new logical R matrix. */
static SEXP flag_matrix(const uint8_t* flags, size_t rows, size_t cols) {
  SEXP out = PROTECT(Rf_allocMatrix(LGLSXP, (int)rows, (int)cols));
  int* target = LOGICAL(out);
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j)
      target[j * rows + i] = flags[i * cols + j] != 0;
  /* Nothing allocates between here and the return, so the vector cannot be collected on the way; a
     caller that allocates afterwards has to protect it. */
  UNPROTECT(1);
  return out;
}

/* Counts as R doubles, as R has no unsigned 64-bit type. Above 2^53 neighbouring values merge:
   2^53 + 1 arrives as 2^53. */
static SEXP uint64_vector(const uint64_t* values, size_t count) {
  SEXP out = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)count));
  for (size_t i = 0; i < count; ++i)
    REAL(out)[i] = (double)values[i];
  UNPROTECT(1);
  return out;
}

/* ---- promotion counter ---- */

SEXP sv_r_counter_new(SEXP quotas) {
  /* The quotas are converted before the handle exists, so a bad value raises its error with
     nothing to undo. */
  uint64_t* values = sv_r_uint64s(quotas, "quotas");
  size_t n = (size_t)XLENGTH(quotas);
  SEXP out = PROTECT(sv_r_new_handle(SV_R_PROMOTION_COUNTER, R_NilValue));
  SVPromotionCounter* counter = NULL;
  /* A failure leaves through an R error and abandons `out` with a NULL address; its finalizer
     later finds no handle and does nothing. */
  sv_r_check(sv_promotion_counter_new(values, n, &counter));
  R_SetExternalPtrAddr(out, counter);
  UNPROTECT(1);
  return out;
}

SEXP sv_r_counter_from_epsilons(SEXP epsilons) {
  /* The result may be a fresh vector that nothing else refers to, so it is protected while the
     handle is allocated and until the library has read it. */
  SEXP values = PROTECT(sv_r_doubles(epsilons, "epsilons"));
  SEXP out = PROTECT(sv_r_new_handle(SV_R_PROMOTION_COUNTER, R_NilValue));
  SVPromotionCounter* counter = NULL;
  sv_r_check(sv_promotion_counter_from_epsilons(REAL(values), (size_t)XLENGTH(values), &counter));
  R_SetExternalPtrAddr(out, counter);
  UNPROTECT(2);
  return out;
}

/* The shape shared by the library's quota and counter getters: handle, buffer, capacity, and the
   count written back. It lets counter_values serve both. */
typedef SVStatus (*CounterValues)(const SVPromotionCounter*, uint64_t*, size_t, size_t*);

/* Reads a per-tier array in two calls, one for its length and one for its values, and returns it
   as R doubles. */
static SEXP counter_values(SEXP counter, CounterValues read) {
  const SVPromotionCounter* handle = sv_r_handle(counter, SV_R_PROMOTION_COUNTER);
  size_t count = 0;
  /* The first call learns the tier count (status "buffer too small" by design). */
  read(handle, NULL, 0, &count);
  uint64_t* values = (uint64_t*)R_alloc(count > 0 ? count : 1, sizeof(uint64_t));
  /* The status of the first call was dropped, so this check is the one that reports a failed read. */
  sv_r_check(read(handle, values, count, &count));
  return uint64_vector(values, count);
}

SEXP sv_r_counter_quotas(SEXP counter) {
  return counter_values(counter, sv_promotion_counter_quotas);
}

SEXP sv_r_counter_counters(SEXP counter) {
  return counter_values(counter, sv_promotion_counter_counters);
}

/* Works in place and returns R's NULL. R does not copy an external pointer on assignment, so every
   variable that holds this handle sees the reset. */
SEXP sv_r_counter_reset(SEXP counter) {
  sv_r_check(sv_promotion_counter_reset(sv_r_handle(counter, SV_R_PROMOTION_COUNTER)));
  return R_NilValue;
}

/* `steps` steps; `events` is NULL (no events) or a logical matrix with one row per step. */
SEXP sv_r_counter_steps(SEXP counter, SEXP events, SEXP steps) {
  SVPromotionCounter* handle = sv_r_handle(counter, SV_R_PROMOTION_COUNTER);
  size_t tiers = 0;
  /* Asks for the quotas without a buffer just to learn the tier count, which sets the width of the
     result. */
  sv_promotion_counter_quotas(handle, NULL, 0, &tiers);
  /* Without events the library gets a NULL array of width 0, and `steps` alone says how many steps
     to take. With events it must agree with the number of rows. */
  size_t rows = sv_r_size(steps, "steps"), width = 0;
  const uint8_t* flags = NULL;
  if (!Rf_isNull(events)) {
    if (!Rf_isMatrix(events) || !Rf_isLogical(events)) Rf_error("events must be a logical matrix");
    if ((size_t)Rf_nrows(events) != rows) Rf_error("events must have one row per step");
    /* The number of event columns is passed on as it is and not compared with the tier count here. */
    width = (size_t)Rf_ncols(events);
    flags = flags_of(events, rows, width);
  }
  /* One byte per step and tier: 5 steps over 3 tiers take 15 bytes. For 0 steps one byte is still
     allocated, while the capacity passed below stays 0. */
  uint8_t* promoted = (uint8_t*)R_alloc(rows * tiers > 0 ? rows * tiers : 1, 1);
  sv_r_check(sv_promotion_counter_step_batch(handle, flags, rows, width, promoted, rows * tiers));
  return flag_matrix(promoted, rows, tiers);
}

/* ---- coverage meter ---- */

static size_t meter_tiers(const SVCoverageMeter* meter) {
  size_t tiers = 0;
  sv_r_check(sv_coverage_meter_tier_count(meter, &tiers));
  return tiers;
}

SEXP sv_r_meter_new(SEXP epsilons, SEXP dimension, SEXP metric) {
  SEXP values = PROTECT(sv_r_doubles(epsilons, "epsilons"));
  /* The dimension and metric are read before the handle is made, so that a bad argument raises its
     error first. */
  size_t dim = sv_r_size(dimension, "dimension");
  uint32_t id = sv_r_metric(metric);
  /* The dimension travels as the handle's extra value, from which sv_r_meter_state sizes its
     result. The fresh value needs no PROTECT here, because sv_r_new_handle protects it before
     allocating anything. */
  SEXP out = PROTECT(sv_r_new_handle(SV_R_COVERAGE_METER, sv_r_size_value(dim)));
  SVCoverageMeter* meter = NULL;
  sv_r_check(sv_coverage_meter_new(REAL(values), (size_t)XLENGTH(values), dim, id, &meter));
  R_SetExternalPtrAddr(out, meter);
  UNPROTECT(2);
  return out;
}

/* Observes the rows of the numeric matrix `states`; one row of flags per state. */
SEXP sv_r_meter_observe(SEXP meter, SEXP states) {
  SVCoverageMeter* handle = sv_r_handle(meter, SV_R_COVERAGE_METER);
  /* An integer matrix is refused, not converted, because the values are read through REAL below. */
  if (!Rf_isMatrix(states) || !Rf_isReal(states)) Rf_error("states must be a numeric matrix");
  size_t rows = (size_t)Rf_nrows(states), cols = (size_t)Rf_ncols(states);
  size_t tiers = meter_tiers(handle);
  /* Slot 1 holds row-major input here, in sv_r_meter_query and in sv_r_log_append. Each fills it
     and hands it to the library within the same call, so none depends on what an earlier call left
     there. */
  double* values = (double*)sv_r_scratch(1, rows * cols * sizeof(double));
  const double* source = REAL(states);
  /* Turns R's columns into consecutive rows. For 2 states of dimension 3, value j = 2 of state i =
     0 moves from position 2 * 2 + 0 = 4 to 0 * 3 + 2 = 2. */
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j)
      values[i * cols + j] = source[j * rows + i];
  uint8_t* admitted = (uint8_t*)R_alloc(rows * tiers > 0 ? rows * tiers : 1, 1);
  sv_r_check(sv_coverage_meter_observe_batch(handle, values, rows, cols, admitted, rows * tiers));
  return flag_matrix(admitted, rows, tiers);
}

/* What observing each row alone would admit, without changing the meter. */
SEXP sv_r_meter_query(SEXP meter, SEXP states) {
  const SVCoverageMeter* handle = sv_r_handle(meter, SV_R_COVERAGE_METER);
  if (!Rf_isMatrix(states) || !Rf_isReal(states)) Rf_error("states must be a numeric matrix");
  size_t rows = (size_t)Rf_nrows(states), cols = (size_t)Rf_ncols(states);
  size_t tiers = meter_tiers(handle);
  /* The same slot and layout as in sv_r_meter_observe, so a query overwrites the copy left by the
     last observation. */
  double* values = (double*)sv_r_scratch(1, rows * cols * sizeof(double));
  const double* source = REAL(states);
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j)
      values[i * cols + j] = source[j * rows + i];
  uint8_t* fresh = (uint8_t*)R_alloc(rows * tiers > 0 ? rows * tiers : 1, 1);
  sv_r_check(sv_coverage_meter_query_batch(handle, values, rows, cols, fresh, rows * tiers));
  return flag_matrix(fresh, rows, tiers);
}

/* The store indices (from 1) of one tier's representatives (tier from 1), oldest first. */
SEXP sv_r_meter_representatives(SEXP meter, SEXP tier) {
  const SVCoverageMeter* handle = sv_r_handle(meter, SV_R_COVERAGE_METER);
  size_t index = sv_r_size(tier, "tier"), count = 0;
  /* Tiers count from 1 in R and from 0 in the library. A 0 must stop here, since index - 1 is
     unsigned and would wrap to the largest size_t. */
  if (index < 1) Rf_error("tier must be >= 1");
  /* The first call only asks for the length. "Buffer too small" is the usual answer and OK fits an
     empty list; another status is raised before anything is allocated. */
  SVStatus status = sv_coverage_meter_representatives(handle, index - 1, &count, NULL, 0);
  if (status != SV_STATUS_OK && status != SV_STATUS_BUFFER_TOO_SMALL) sv_r_fail(status);
  size_t* indices = (size_t*)R_alloc(count > 0 ? count : 1, sizeof(size_t));
  sv_r_check(sv_coverage_meter_representatives(handle, index - 1, &count, indices, count));
  SEXP out = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)count));
  /* Shifts the library's indices to R's count from 1, so that store index 0 becomes 1 and can be
     passed straight to sv_r_meter_state. */
  for (size_t i = 0; i < count; ++i)
    REAL(out)[i] = (double)indices[i] + 1;
  UNPROTECT(1);
  return out;
}

/* One stored state by its store index (from 1). */
SEXP sv_r_meter_state(SEXP meter, SEXP index) {
  const SVCoverageMeter* handle = sv_r_handle(meter, SV_R_COVERAGE_METER);
  size_t position = sv_r_size(index, "index");
  if (position < 1) Rf_error("index must be >= 1");
  /* The dimension comes from the handle's extra value, which sv_r_meter_new, sv_r_restore and
     sv_r_clone set. A new way of making a meter has to set it too, or this length is wrong. */
  size_t dimension = (size_t)Rf_asReal(R_ExternalPtrProtected(meter));
  SEXP out = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)dimension));
  /* The library writes straight into the R vector; if it fails, the error unwinds and the vector
     is left to the collector. */
  sv_r_check(sv_coverage_meter_state(handle, position - 1, REAL(out), dimension));
  UNPROTECT(1);
  return out;
}

/* One count per tier. The buffer is sized by the tier count, and the result takes the length that
   the library reports back. */
SEXP sv_r_meter_counts(SEXP meter) {
  const SVCoverageMeter* handle = sv_r_handle(meter, SV_R_COVERAGE_METER);
  size_t tiers = meter_tiers(handle), count = 0;
  size_t* counts = (size_t*)R_alloc(tiers, sizeof(size_t));
  sv_r_check(sv_coverage_meter_counts(handle, counts, tiers, &count));
  SEXP out = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)count));
  for (size_t i = 0; i < count; ++i)
    REAL(out)[i] = (double)counts[i];
  UNPROTECT(1);
  return out;
}

SEXP sv_r_meter_unique(SEXP meter) {
  size_t count = 0;
  sv_r_check(
      sv_coverage_meter_unique_representatives(sv_r_handle(meter, SV_R_COVERAGE_METER), &count));
  return sv_r_size_value(count);
}

SEXP sv_r_meter_tier_count(SEXP meter) {
  return sv_r_size_value(meter_tiers(sv_r_handle(meter, SV_R_COVERAGE_METER)));
}

/* ---- event log ---- */

static size_t log_tiers(const SVEventLog* log) {
  size_t tiers = 0;
  sv_r_check(sv_event_log_tier_count(log, &tiers));
  return tiers;
}

SEXP sv_r_log_new(SEXP tier_count) {
  size_t tiers = sv_r_size(tier_count, "tier_count");
  SEXP out = PROTECT(sv_r_new_handle(SV_R_EVENT_LOG, R_NilValue));
  SVEventLog* log = sv_event_log_new(tiers);
  /* The constructor returns no status; a refused tier count is an argument the library rejects. */
  if (log == NULL) sv_r_fail(SV_STATUS_INVALID_ARGUMENT);
  R_SetExternalPtrAddr(out, log);
  UNPROTECT(1);
  return out;
}

/* Appends one event per payload, row r of the numeric matrix `ticks` for payload r; returns the
 * index of the first new event, counted from 1. */
SEXP sv_r_log_append(SEXP log, SEXP payloads, SEXP ticks) {
  SVEventLog* handle = sv_r_handle(log, SV_R_EVENT_LOG);
  if (!Rf_isMatrix(ticks) || !Rf_isReal(ticks)) Rf_error("ticks must be a numeric matrix");
  size_t rows = (size_t)Rf_nrows(ticks), cols = (size_t)Rf_ncols(ticks);
  /* Checked first because the library call below gets a single row count for both arrays. */
  if ((size_t)XLENGTH(payloads) != rows) Rf_error("ticks must have one row per payload");
  /* The payloads lie in R_alloc memory and the ticks in a scratch slot, so filling one does not
     disturb the other. */
  uint64_t* values = sv_r_uint64s(payloads, "payloads");
  double* row_major = (double*)sv_r_scratch(1, rows * cols * sizeof(double));
  const double* source = REAL(ticks);
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j)
      row_major[i * cols + j] = source[j * rows + i];
  size_t first = 0;
  sv_r_check(sv_event_log_append_batch(handle, values, row_major, rows, cols, &first));
  return sv_r_size_value(first + 1);
}

/* Returns `count` events from `first` (counted from 1) as a list of payloads and a tick matrix
   with one row per event. */
SEXP sv_r_log_records(SEXP log, SEXP first, SEXP count) {
  const SVEventLog* handle = sv_r_handle(log, SV_R_EVENT_LOG);
  size_t start = sv_r_size(first, "first"), n = sv_r_size(count, "count");
  if (start < 1) Rf_error("first must be >= 1");
  size_t tiers = log_tiers(handle);
  uint64_t* payloads = (uint64_t*)R_alloc(n > 0 ? n : 1, sizeof(uint64_t));
  /* Slot 0 receives library output here, while slot 1 is used for input copies. */
  double* ticks = (double*)sv_r_scratch(0, n * tiers * sizeof(double));
  /* The range is not cut to the log's length here. The code below copies all n records, so it
     relies on an OK status meaning that all n were written. */
  sv_r_check(sv_event_log_records(handle, start - 1, n, payloads, ticks, n * tiers));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  /* The new vector goes straight into the protected list with no allocation in between, so it
     needs no PROTECT of its own. */
  SET_VECTOR_ELT(out, 0, uint64_vector(payloads, n));
  SEXP matrix = PROTECT(Rf_allocMatrix(REALSXP, (int)n, (int)tiers));
  /* Back from rows to R's columns: with n = 3 and 2 tiers, the tick at i = 2, j = 0 moves from
     position 4 to 2. */
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < tiers; ++j)
      REAL(matrix)[j * n + i] = ticks[i * tiers + j];
  SET_VECTOR_ELT(out, 1, matrix);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("payloads"));
  SET_STRING_ELT(names, 1, Rf_mkChar("ticks"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(3);
  return out;
}

/* One tier's chain (tier counted from 1): event indices (from 1), payloads and ticks. */
SEXP sv_r_log_summary(SEXP log, SEXP tier) {
  const SVEventLog* handle = sv_r_handle(log, SV_R_EVENT_LOG);
  size_t index = sv_r_size(tier, "tier");
  if (index < 1) Rf_error("tier must be >= 1");
  size_t count = 0;
  /* Asks for the chain's length with NULL buffers, then the same function fills them below. A bad
     tier is reported here, before the buffers are allocated. */
  SVStatus status = sv_event_log_compact_summary(handle, index - 1, NULL, NULL, NULL, 0, &count);
  if (status != SV_STATUS_OK && status != SV_STATUS_BUFFER_TOO_SMALL) sv_r_fail(status);
  size_t* indices = (size_t*)R_alloc(count > 0 ? count : 1, sizeof(size_t));
  uint64_t* payloads = (uint64_t*)R_alloc(count > 0 ? count : 1, sizeof(uint64_t));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  /* Ticks are already doubles, so the library fills this vector directly. Indices and payloads
     need temporary arrays, as they must be converted to doubles and the indices shifted by 1. */
  SEXP ticks = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)count));
  sv_r_check(sv_event_log_compact_summary(handle, index - 1, indices, payloads, REAL(ticks), count,
                                          &count));
  SEXP events = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)count));
  for (size_t i = 0; i < count; ++i)
    REAL(events)[i] = (double)indices[i] + 1;
  SET_VECTOR_ELT(out, 0, events);
  SET_VECTOR_ELT(out, 1, uint64_vector(payloads, count));
  SET_VECTOR_ELT(out, 2, ticks);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("index"));
  SET_STRING_ELT(names, 1, Rf_mkChar("payload"));
  SET_STRING_ELT(names, 2, Rf_mkChar("tick"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  /* Matches the four PROTECT calls for the list, ticks, events and names; a change to one needs a
     change to the other. */
  UNPROTECT(4);
  return out;
}

SEXP sv_r_log_len(SEXP log) {
  size_t count = 0;
  sv_r_check(sv_event_log_len(sv_r_handle(log, SV_R_EVENT_LOG), &count));
  return sv_r_size_value(count);
}

SEXP sv_r_log_tier_count(SEXP log) {
  return sv_r_size_value(log_tiers(sv_r_handle(log, SV_R_EVENT_LOG)));
}

/* ---- snapshots and clones ---- */

/* The kind of a stateful handle (counter, meter or log); an R error for anything else. */
static SVRKind stateful_kind(SEXP value) {
  /* The class attribute only picks the kind, and R code can change it. Callers pass the result to
     sv_r_handle, which checks the pointer's tag before the address is used. */
  if (Rf_inherits(value, "stavelin_promotion_counter")) return SV_R_PROMOTION_COUNTER;
  if (Rf_inherits(value, "stavelin_coverage_meter")) return SV_R_COVERAGE_METER;
  if (Rf_inherits(value, "stavelin_event_log")) return SV_R_EVENT_LOG;
  /* Rf_error does not return; the return after it only gives the function a value on every path. */
  Rf_error("expected a stavelin promotion counter, coverage meter or event log");
  return SV_R_LADDER;
}

SEXP sv_r_snapshot(SEXP value) {
  SVRKind kind = stateful_kind(value);
  void* handle = sv_r_handle(value, kind);
  size_t size = 0;
  SVStatus status;
  /* The first pass offers an empty raw vector and learns the size, the second allocates that size
     and is filled. If the library reports 120 bytes, the vectors have lengths 0 and 120. */
  for (int attempt = 0; attempt < 2; ++attempt) {
    /* First the size (status "buffer too small" by design), then the bytes. */
    SEXP bytes = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t)size));
    switch (kind) {
      case SV_R_PROMOTION_COUNTER:
        status = sv_promotion_counter_snapshot(handle, RAW(bytes), size, &size);
        break;
      case SV_R_COVERAGE_METER:
        status = sv_coverage_meter_snapshot(handle, RAW(bytes), size, &size);
        break;
      /* stateful_kind returns one of three kinds, so the event log is what remains here. */
      default:
        status = sv_event_log_snapshot(handle, RAW(bytes), size, &size);
        break;
    }
    if (status == SV_STATUS_OK) {
      UNPROTECT(1);
      return bytes;
    }
    /* Each pass removes its own protection, which keeps the stack balanced and lets the empty
       first vector be collected. */
    UNPROTECT(1);
    /* Only the first pass may find the buffer too small; any other failure, or a second one, is
       raised. */
    if (status != SV_STATUS_BUFFER_TOO_SMALL || attempt == 1) sv_r_fail(status);
  }
  return R_NilValue;
}

/* Reads eight bytes, least significant first, whatever the machine's own byte order or the
   alignment of the data. The bytes 01 02 followed by six zeros give (2 << 8) | 1 = 513. */
static uint64_t read_u64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | bytes[i];
  return value;
}

/* Restores a handle of `kind` (1 counter, 2 meter, 3 log, as in the snapshot's frame). */
SEXP sv_r_restore(SEXP kind, SEXP bytes) {
  if (TYPEOF(bytes) != RAWSXP) Rf_error("a snapshot must be a raw vector");
  const uint8_t* data = RAW(bytes);
  size_t size = (size_t)XLENGTH(bytes);
  SEXP out;
  /* The number chooses which library function gets the bytes. A value that is not a number becomes
     NA and ends in the default branch. */
  switch (Rf_asInteger(kind)) {
    case 1: {
      out = PROTECT(sv_r_new_handle(SV_R_PROMOTION_COUNTER, R_NilValue));
      SVPromotionCounter* counter = NULL;
      sv_r_check(sv_promotion_counter_restore(data, size, &counter));
      R_SetExternalPtrAddr(out, counter);
      break;
    }
    case 2: {
      /* A restored snapshot passed every check, so its frame (24 bytes) and the tier count before
       * the dimension are there to read. */
      out = PROTECT(sv_r_new_handle(SV_R_COVERAGE_METER, R_NilValue));
      SVCoverageMeter* meter = NULL;
      sv_r_check(sv_coverage_meter_restore(data, size, &meter));
      R_SetExternalPtrAddr(out, meter);
      /* The dimension follows the 24-byte frame and the 8-byte tier count, hence offset 32. It is
         set after the address, so if allocating the value fails, the finalizer already owns the
         meter. */
      R_SetExternalPtrProtected(out, sv_r_size_value((size_t)read_u64(data + 32)));
      break;
    }
    case 3: {
      out = PROTECT(sv_r_new_handle(SV_R_EVENT_LOG, R_NilValue));
      SVEventLog* log = NULL;
      sv_r_check(sv_event_log_restore(data, size, &log));
      R_SetExternalPtrAddr(out, log);
      break;
    }
    default:
      Rf_error("unknown kind of snapshot");
      return R_NilValue;
  }
  UNPROTECT(1);
  return out;
}

/* The copy gets its own external pointer and finalizer, so closing one leaves the other open. The
   extra value is carried over, as sv_r_meter_state needs the dimension on a cloned meter too. */
SEXP sv_r_clone(SEXP value) {
  SVRKind kind = stateful_kind(value);
  void* handle = sv_r_handle(value, kind);
  SEXP out = PROTECT(sv_r_new_handle(kind, R_ExternalPtrProtected(value)));
  void* copy = NULL;
  switch (kind) {
    case SV_R_PROMOTION_COUNTER:
      sv_r_check(sv_promotion_counter_clone(handle, (SVPromotionCounter**)&copy));
      break;
    case SV_R_COVERAGE_METER:
      sv_r_check(sv_coverage_meter_clone(handle, (SVCoverageMeter**)&copy));
      break;
    default:
      sv_r_check(sv_event_log_clone(handle, (SVEventLog**)&copy));
      break;
  }
  R_SetExternalPtrAddr(out, copy);
  UNPROTECT(1);
  return out;
}

/* Raw bytes as a lower-case hexadecimal string, and back: the text that stavelin_refhook stores
 * in place of a handle. */
SEXP sv_r_hex(SEXP bytes) {
  static const char digits[] = "0123456789abcdef";
  size_t n = (size_t)XLENGTH(bytes);
  /* Two characters per byte and one for the terminator that Rf_mkString needs. */
  char* text = R_alloc(2 * n + 1, 1);
  for (size_t i = 0; i < n; ++i) {
    /* The high half comes first: byte 167 gives 167 >> 4 = 10, "a", then 167 & 15 = 7, so the text
       is "a7". */
    text[2 * i] = digits[RAW(bytes)[i] >> 4];
    text[2 * i + 1] = digits[RAW(bytes)[i] & 15];
  }
  text[2 * n] = '\0';
  return Rf_mkString(text);
}

/* The value of one digit, or -1 for anything else. Upper-case letters are refused too, since
   sv_r_hex writes only lower case. */
static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

SEXP sv_r_unhex(SEXP text) {
  /* A missing string passes this test, but its characters read as "NA" and fail at the digit check
     below. */
  if (!Rf_isString(text) || Rf_length(text) != 1) Rf_error("expected one hexadecimal string");
  const char* chars = CHAR(STRING_ELT(text, 0));
  size_t n = strlen(chars);
  if (n % 2 != 0) Rf_error("a hexadecimal string has an even length");
  /* An empty string gives a raw vector of length 0, the inverse of sv_r_hex for no bytes. */
  SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t)(n / 2)));
  for (size_t i = 0; i < n / 2; ++i) {
    int high = hex_digit(chars[2 * i]), low = hex_digit(chars[2 * i + 1]);
    if (high < 0 || low < 0) Rf_error("not a hexadecimal string");
    /* Undoes the split in sv_r_hex: "a7" gives 10 * 16 + 7 = 167. */
    RAW(out)[i] = (Rbyte)(high * 16 + low);
  }
  UNPROTECT(1);
  return out;
}
