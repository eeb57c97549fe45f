/* SPDX-License-Identifier: Apache-2.0 */
/*
 * Tiers, ladders, distances and consensus. Matrices: R stores them by column and the library by
 * row, so a matrix argument is transposed into a row-major copy before the call and a row-major
 * result is transposed into the R matrix it returns. Vectors go to the library as they are.
 */
#include <stdio.h>
#include <string.h>

#include "glue.h"

/* The rows x cols R matrix `values` (by column) as a row-major array in scratch `slot`. */
static double* to_row_major(const double* values, size_t rows, size_t cols, int slot) {
  /* Arrays in use at the same time need different slots: the batch functions use 0 for results and
     1 and 2 for inputs. For example, a 2 x 3 matrix stored as 1, 4, 2, 5, 3, 6 comes out as 1, 2,
     3, 4, 5, 6: for i = 1, j = 0 the 4 at values[1] goes to out[3]. */
  double* out = (double*)sv_r_scratch(slot, rows * cols * sizeof(double));
  /* Row by row: the output is written once, in order, from `cols` streams read in order. */
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j)
      out[i * cols + j] = values[j * rows + i];
  return out;
}

/* A new rows x cols R matrix holding the row-major array `values`. */
static SEXP from_row_major(const double* values, size_t rows, size_t cols) {
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, (int)rows, (int)cols));
  double* target = REAL(out);
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j)
      target[j * rows + i] = values[i * cols + j];
  /* The matrix is returned unprotected, so a caller must protect it before anything else
     allocates. */
  UNPROTECT(1);
  return out;
}

/* A numeric matrix argument's rows and columns; an R error for anything else. */
static void matrix_shape(SEXP value, const char* what, size_t* rows, size_t* cols) {
  /* Integer matrices are refused, not converted, because callers read the data with REAL. Vector
     arguments are more lenient, as they go through sv_r_doubles. */
  if (!Rf_isMatrix(value) || !Rf_isReal(value)) Rf_error("%s must be a numeric matrix", what);
  *rows = (size_t)Rf_nrows(value);
  *cols = (size_t)Rf_ncols(value);
}

/* The number of values the library writes for one distance; callers size their result buffers with
   it. */
static size_t ladder_tiers(const SVLadder* ladder) {
  size_t tiers = 0;
  sv_r_check(sv_ladder_len(ladder, &tiers));
  return tiers;
}

/* The order here is the order of the columns in tiers_of and tier_matrix and of the positions in
   sv_r_tier; change them together. */
static SEXP tier_names(void) {
  /* Protected because every Rf_mkChar below may allocate and trigger a collection. */
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 4));
  SET_STRING_ELT(names, 0, Rf_mkChar("epsilon"));
  SET_STRING_ELT(names, 1, Rf_mkChar("delta"));
  SET_STRING_ELT(names, 2, Rf_mkChar("p"));
  SET_STRING_ELT(names, 3, Rf_mkChar("epsilon_ref"));
  UNPROTECT(1);
  return names;
}

/* No status to check here: the library returns the text directly and Rf_mkString copies it into R
   memory. */
SEXP sv_r_error_message(SEXP status) {
  return Rf_mkString(sv_error_message(Rf_asInteger(status)));
}

/* A tier lives in R as a plain named vector, not as a handle; sv_r_tier later reads it back by
   position and ignores the names. */
SEXP sv_r_tier_new(SEXP epsilon, SEXP delta, SEXP p, SEXP epsilon_ref) {
  SVTier tier;
  sv_r_check(sv_tier_new(Rf_asReal(epsilon), Rf_asReal(delta), Rf_asReal(p), Rf_asReal(epsilon_ref),
                         &tier));
  SEXP out = PROTECT(Rf_allocVector(REALSXP, 4));
  REAL(out)[0] = tier.epsilon;
  REAL(out)[1] = tier.delta;
  REAL(out)[2] = tier.p;
  REAL(out)[3] = tier.epsilon_ref;
  Rf_setAttrib(out, R_NamesSymbol, tier_names());
  UNPROTECT(1);
  return out;
}

/* The tiers of an n x 4 matrix (columns epsilon, delta, p, epsilon_ref). */
static SVTier* tiers_of(SEXP tiers, size_t* count) {
  size_t rows, cols;
  matrix_shape(tiers, "tiers", &rows, &cols);
  if (cols != 4) Rf_error("tiers must have 4 columns: epsilon, delta, p, epsilon_ref");
  /* An empty matrix still gets room for one tier, so the pointer is usable while count is 0. R
     reclaims R_alloc memory when the .Call ends, also after an error, so nobody frees it. */
  SVTier* out = (SVTier*)R_alloc(rows > 0 ? rows : 1, sizeof(SVTier));
  const double* values = REAL(tiers);
  /* Column c of row i is at c * rows + i: with 3 tiers, p of the second one is values[2 * 3 + 1],
     or values[7]. */
  for (size_t i = 0; i < rows; ++i) {
    out[i].epsilon = values[i];
    out[i].delta = values[rows + i];
    out[i].p = values[2 * rows + i];
    out[i].epsilon_ref = values[3 * rows + i];
  }
  *count = rows;
  return out;
}

/* The reverse of tiers_of: one row per tier, with named columns. */
static SEXP tier_matrix(const SVTier* tiers, size_t count) {
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, (int)count, 4));
  double* values = REAL(out);
  for (size_t i = 0; i < count; ++i) {
    values[i] = tiers[i].epsilon;
    values[count + i] = tiers[i].delta;
    values[2 * count + i] = tiers[i].p;
    values[3 * count + i] = tiers[i].epsilon_ref;
  }
  /* Element 0, the row names, stays NULL as allocated; only the columns are named. */
  SEXP dimnames = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(dimnames, 1, tier_names());
  Rf_setAttrib(out, R_DimNamesSymbol, dimnames);
  UNPROTECT(2);
  return out;
}

/* The library fills a temporary array of structs, which tier_matrix then spreads over the columns
   of an R matrix. */
SEXP sv_r_geometric_ladder(SEXP count, SEXP epsilon, SEXP delta, SEXP ratio, SEXP p,
                           SEXP epsilon_ref) {
  size_t n = sv_r_size(count, "count");
  SVTier* tiers = (SVTier*)R_alloc(n > 0 ? n : 1, sizeof(SVTier));
  sv_r_check(sv_geometric_ladder(n, Rf_asReal(epsilon), Rf_asReal(delta), Rf_asReal(ratio),
                                 Rf_asReal(p), Rf_asReal(epsilon_ref), tiers, n));
  return tier_matrix(tiers, n);
}

SEXP sv_r_ladder_new(SEXP tiers) {
  size_t count;
  SVTier* values = tiers_of(tiers, &count);
  /* The handle is made before the ladder because an R allocation can end in an error that jumps
     out of this function, and a ladder created earlier would then be lost. */
  SEXP out = PROTECT(sv_r_new_handle(SV_R_LADDER, tier_matrix(values, count)));
  SVLadder* ladder = NULL;
  sv_r_check(sv_ladder_new(values, count, &ladder));
  /* From here on the ladder is reachable through the handle; a failed sv_ladder_new has already
     left through sv_r_check. */
  R_SetExternalPtrAddr(out, ladder);
  UNPROTECT(1);
  return out;
}

SEXP sv_r_ladder_len(SEXP ladder) {
  return sv_r_size_value(ladder_tiers(sv_r_handle(ladder, SV_R_LADDER)));
}

SEXP sv_r_tick_distance(SEXP tier, SEXP distance) {
  double out = 0;
  sv_r_check(sv_tick_distance(sv_r_tier(tier), Rf_asReal(distance), &out));
  return Rf_ScalarReal(out);
}

SEXP sv_r_tick_distances(SEXP tier, SEXP distances) {
  SVTier checked = sv_r_tier(tier);
  /* Protected because an integer or logical argument yields a newly converted vector that nothing
     else refers to. */
  SEXP values = PROTECT(sv_r_doubles(distances, "distances"));
  size_t n = (size_t)XLENGTH(values);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)n));
  sv_r_check(sv_tick_distance_batch(checked, REAL(values), n, REAL(out), n));
  UNPROTECT(2);
  return out;
}

SEXP sv_r_ladder_distance(SEXP ladder, SEXP distance) {
  const SVLadder* handle = sv_r_handle(ladder, SV_R_LADDER);
  size_t tiers = ladder_tiers(handle);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)tiers));
  sv_r_check(sv_ladder_distance_owned(handle, Rf_asReal(distance), REAL(out), tiers));
  UNPROTECT(1);
  return out;
}

/* Where a batch writes its `rows` x `tiers` row-major result: with `by_tier` TRUE straight into
 * the new tiers x rows R matrix `*out` (the same bytes read by column), else into scratch, which
 * finish_batch then transposes into a rows x tiers matrix. Leaves one value protected. */
static double* batch_target(SEXP by_tier, size_t rows, size_t tiers, SEXP* out) {
  /* With 2 rows and 3 tiers the library writes all three values of row 0, then those of row 1,
     which is exactly a 3 x 2 matrix stored by column, so no transpose is needed. An NA flag is not
     TRUE and takes the scratch path. */
  if (Rf_asLogical(by_tier) == TRUE) {
    *out = PROTECT(Rf_allocMatrix(REALSXP, (int)tiers, (int)rows));
    return REAL(*out);
  }
  *out = PROTECT(R_NilValue);
  /* Slot 0, because sv_r_ladder_pairs keeps its inputs in slots 1 and 2 during the same call. */
  return (double*)sv_r_scratch(0, rows * tiers * sizeof(double));
}

/* Ends what batch_target began: a NULL out means the result is still in scratch. The UNPROTECT
   pairs with the single PROTECT that both branches there leave behind. */
static SEXP finish_batch(SEXP out, const double* target, size_t rows, size_t tiers) {
  if (Rf_isNull(out)) out = from_row_major(target, rows, tiers);
  UNPROTECT(1);
  return out;
}

SEXP sv_r_ladder_distances(SEXP ladder, SEXP distances, SEXP by_tier) {
  const SVLadder* handle = sv_r_handle(ladder, SV_R_LADDER);
  size_t tiers = ladder_tiers(handle);
  SEXP values = PROTECT(sv_r_doubles(distances, "distances"));
  size_t n = (size_t)XLENGTH(values);
  SEXP out;
  double* target = batch_target(by_tier, n, tiers, &out);
  sv_r_check(sv_ladder_distance_batch(handle, REAL(values), n, target, n * tiers));
  out = finish_batch(out, target, n, tiers);
  /* Releases values only; finish_batch has already released the result, in reverse order of
     protection. */
  UNPROTECT(1);
  return out;
}

/* Two states of one length, as numeric vectors. */
static size_t state_pair(SEXP* a, SEXP* b) {
  *a = sv_r_doubles(*a, "a");
  /* Converting b may allocate, which could collect a freshly converted a. */
  PROTECT(*a);
  *b = sv_r_doubles(*b, "b");
  /* Both vectors go back unprotected, so callers protect them before their next allocation. */
  UNPROTECT(1);
  /* The library gets one length for both arrays, so a shorter b would be read past its end. */
  if (XLENGTH(*a) != XLENGTH(*b)) Rf_error("a and b must have the same length");
  return (size_t)XLENGTH(*a);
}

SEXP sv_r_ladder_pair(SEXP ladder, SEXP metric, SEXP a, SEXP b) {
  const SVLadder* handle = sv_r_handle(ladder, SV_R_LADDER);
  uint32_t id = sv_r_metric(metric);
  size_t len = state_pair(&a, &b);
  PROTECT(a);
  PROTECT(b);
  /* The call requires count, but the result is already sized by the ladder's tiers, so it is not
     used afterwards. */
  size_t tiers = ladder_tiers(handle), count = 0;
  SEXP out = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)tiers));
  sv_r_check(sv_ladder_pair(id, REAL(a), REAL(b), len, handle, REAL(out), tiers, &count));
  UNPROTECT(3);
  return out;
}

SEXP sv_r_tick_pair(SEXP tier, SEXP metric, SEXP a, SEXP b) {
  /* The tier is a struct copied by value, so it needs no protection from the collector. */
  SVTier checked = sv_r_tier(tier);
  uint32_t id = sv_r_metric(metric);
  size_t len = state_pair(&a, &b);
  PROTECT(a);
  PROTECT(b);
  double out = 0;
  sv_r_check(sv_tick_pair(id, REAL(a), REAL(b), len, checked, &out));
  UNPROTECT(2);
  return Rf_ScalarReal(out);
}

SEXP sv_r_pair_distance(SEXP metric, SEXP a, SEXP b) {
  uint32_t id = sv_r_metric(metric);
  size_t len = state_pair(&a, &b);
  PROTECT(a);
  PROTECT(b);
  double out = 0;
  /* sv_r_metric returns only these two ids or raises an error, so the else branch is the absolute
     metric. */
  if (id == SV_METRIC_EUCLIDEAN)
    sv_r_check(sv_euclidean_distance(REAL(a), REAL(b), len, &out));
  else
    sv_r_check(sv_absolute_distance(REAL(a), REAL(b), len, &out));
  UNPROTECT(2);
  return Rf_ScalarReal(out);
}

SEXP sv_r_ladder_pairs(SEXP ladder, SEXP metric, SEXP a, SEXP b, SEXP by_tier) {
  const SVLadder* handle = sv_r_handle(ladder, SV_R_LADDER);
  uint32_t id = sv_r_metric(metric);
  size_t rows, cols, b_rows, b_cols;
  matrix_shape(a, "a", &rows, &cols);
  matrix_shape(b, "b", &b_rows, &b_cols);
  /* Both matrices are passed with the single shape of a, so b has to match it. */
  if (rows != b_rows || cols != b_cols) Rf_error("a and b must have the same dimensions");
  size_t tiers = ladder_tiers(handle);
  SEXP out;
  double* target = batch_target(by_tier, rows, tiers, &out);
  /* Up to three scratch arrays are live during this call: the result in slot 0 and the two inputs
     in slots 1 and 2. */
  sv_r_check(sv_ladder_pair_batch(id, to_row_major(REAL(a), rows, cols, 1),
                                  to_row_major(REAL(b), rows, cols, 2), rows, cols, handle, target,
                                  rows * tiers));
  return finish_batch(out, target, rows, tiers);
}

SEXP sv_r_ladder_steps(SEXP ladder, SEXP metric, SEXP states, SEXP by_tier) {
  const SVLadder* handle = sv_r_handle(ladder, SV_R_LADDER);
  uint32_t id = sv_r_metric(metric);
  size_t rows, cols;
  matrix_shape(states, "states", &rows, &cols);
  /* A step joins two neighbouring states, so 4 rows give 3 steps and 1 row gives none. The test
     for 0 rows stops the unsigned subtraction from wrapping round to a huge count. */
  size_t tiers = ladder_tiers(handle), steps = rows > 0 ? rows - 1 : 0;
  SEXP out;
  double* target = batch_target(by_tier, steps, tiers, &out);
  sv_r_check(sv_ladder_steps(id, to_row_major(REAL(states), rows, cols, 1), rows, cols, handle,
                             target, steps * tiers));
  return finish_batch(out, target, steps, tiers);
}

SEXP sv_r_smooth_tick_distance(SEXP tier, SEXP distance, SEXP sharpness) {
  double out = 0;
  sv_r_check(
      sv_smooth_tick_distance(sv_r_tier(tier), Rf_asReal(distance), Rf_asReal(sharpness), &out));
  return Rf_ScalarReal(out);
}

SEXP sv_r_adaptive_ladder_distance(SEXP tiers, SEXP distance) {
  size_t count;
  SVTier* values = tiers_of(tiers, &count);
  SVZoomReport report;
  SEXP ticks = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)count));
  sv_r_check(
      sv_adaptive_ladder_distance(values, count, Rf_asReal(distance), REAL(ticks), count, &report));
  /* The list order has to agree with the names set below. */
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(out, 0, ticks);
  SET_VECTOR_ELT(out, 1, sv_r_size_value(report.tiers_examined));
  /* R counts tiers from 1; NA when every tier was examined without a stop. */
  SET_VECTOR_ELT(
      out, 2,
      report.has_stop_tier ? sv_r_size_value(report.stop_tier + 1) : Rf_ScalarReal(NA_REAL));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("ticks"));
  SET_STRING_ELT(names, 1, Rf_mkChar("tiers_examined"));
  SET_STRING_ELT(names, 2, Rf_mkChar("stop_tier"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(3);
  return out;
}

SEXP sv_r_carry_rules(SEXP epsilons) {
  SEXP values = PROTECT(sv_r_doubles(epsilons, "epsilons"));
  size_t n = (size_t)XLENGTH(values), count = 0;
  /* R has no 64-bit integer type, so the rules are collected here and returned as doubles, which
     are exact up to 2^53. */
  uint64_t* rules = (uint64_t*)R_alloc(n > 0 ? n : 1, sizeof(uint64_t));
  sv_r_check(sv_carry_rules(REAL(values), n, rules, n, &count));
  /* Sized by the count the library reported, not by the number of epsilons. */
  SEXP out = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)count));
  for (size_t i = 0; i < count; ++i)
    REAL(out)[i] = (double)rules[i];
  UNPROTECT(2);
  return out;
}

SEXP sv_r_normalize_ticks(SEXP ticks, SEXP normalization) {
  SEXP values = PROTECT(sv_r_doubles(ticks, "ticks"));
  size_t n = (size_t)XLENGTH(values);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)n));
  sv_r_check(sv_normalize_ticks(REAL(values), n, (uint32_t)Rf_asInteger(normalization), REAL(out)));
  UNPROTECT(2);
  return out;
}

SEXP sv_r_weighted_consensus(SEXP ticks, SEXP weights) {
  size_t rows, cols;
  matrix_shape(ticks, "ticks", &rows, &cols);
  SEXP w = PROTECT(sv_r_doubles(weights, "weights"));
  /* Only rows is passed as the length of the weights, so a shorter vector would be read past its
     end. */
  if ((size_t)XLENGTH(w) != rows) Rf_error("weights must have one value per row of ticks");
  /* One consensus value for each column of ticks. */
  SEXP out = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)cols));
  sv_r_check(sv_weighted_consensus(to_row_major(REAL(ticks), rows, cols, 1), rows, cols, REAL(w),
                                   REAL(out), cols));
  UNPROTECT(2);
  return out;
}

SEXP sv_r_weight_update(SEXP weights, SEXP residuals, SEXP learning_rate, SEXP floor) {
  /* The library updates the weights in place, and sv_r_doubles may return the caller's own vector;
     without the copy, the R variable passed in would change. */
  SEXP w = PROTECT(Rf_duplicate(sv_r_doubles(weights, "weights")));
  SEXP r = PROTECT(sv_r_doubles(residuals, "residuals"));
  if (XLENGTH(r) != XLENGTH(w)) Rf_error("weights and residuals must have the same length");
  sv_r_check(sv_simple_weight_update(REAL(w), REAL(r), (size_t)XLENGTH(w), Rf_asReal(learning_rate),
                                     Rf_asReal(floor)));
  UNPROTECT(2);
  return w;
}

SEXP sv_r_progress_efficiency(SEXP count, SEXP spacing, SEXP path_length) {
  double out = 0;
  sv_r_check(sv_progress_efficiency(sv_r_size(count, "count"), Rf_asReal(spacing),
                                    Rf_asReal(path_length), &out));
  return Rf_ScalarReal(out);
}

/* The regime comes back as the return value itself, so there is no status to check. */
SEXP sv_r_classify_regime(SEXP count, SEXP value) {
  return Rf_ScalarInteger((int)sv_classify_regime(sv_r_size(count, "count"), Rf_asReal(value)));
}

/* The loaded library's version, or with `header` TRUE the version of the header the package was
 * built with. */
SEXP sv_r_version(SEXP header) {
  if (Rf_asLogical(header) == TRUE) {
    char text[64];
    /* Three 32-bit numbers take at most 11 characters each, so with two dots and the null 36 bytes
       are enough. */
    snprintf(text, sizeof text, "%d.%d.%d", STAVELIN_VERSION_MAJOR, STAVELIN_VERSION_MINOR,
             STAVELIN_VERSION_PATCH);
    return Rf_mkString(text);
  }
  return Rf_mkString(sv_version());
}
