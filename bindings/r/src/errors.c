/* SPDX-License-Identifier: Apache-2.0 */
/* Failures of library calls as R conditions, and the checked conversions of R arguments. */
#include <math.h>
#include <string.h>

#include "glue.h"

/* Turns failed library calls into R conditions and R arguments into checked C values. The
   converters raise an R error that jumps out of the calling C function, so their callers go on
   only with accepted values. The failure path copies the library's last error text and evaluates
   the package's stavelin_stop with the status and that text. */
void sv_r_fail(SVStatus status) {
  /* Read the text first: nothing below calls the library, so it stays this call's reason. */
  size_t required = 0;
  /* Stays empty when the library has no text or the copy fails. */
  const char* text = "";
  if (sv_last_error_message(NULL, 0, &required) == SV_STATUS_BUFFER_TOO_SMALL) {
    /* R_alloc memory is reclaimed by R even though this function leaves by a jump; malloc memory
       would leak. */
    char* buffer = R_alloc(required, 1);
    if (sv_last_error_message(buffer, required, &required) == SV_STATUS_OK) text = buffer;
  }
  /* The condition is built and signalled by the package's R function, which names the caller. */
  SEXP ns = PROTECT(R_FindNamespace(Rf_mkString("stavelin")));
  SEXP call = PROTECT(
      Rf_lang3(Rf_install("stavelin_stop"), Rf_ScalarInteger((int)status), Rf_mkString(text)));
  Rf_eval(call, ns);
  UNPROTECT(2);
  Rf_error("%s", text); /* not reached: stavelin_stop always signals */
}

size_t sv_r_size(SEXP value, const char* what) {
  if (Rf_length(value) != 1 || !(Rf_isReal(value) || Rf_isInteger(value)))
    Rf_error("%s must be a single number", what);
  double number = Rf_asReal(value);
  /* Written as !(number >= 0) so that NaN and NA fail too. The upper bound keeps the cast within
     64 bits. */
  if (!(number >= 0) || number != floor(number) || number >= 18446744073709551616.0)
    Rf_error("%s must be a whole number >= 0", what);
  return (size_t)number;
}

/* A double vector is returned as it is, so callers must not write to it; a converted one is new
   and needs protecting. */
SEXP sv_r_doubles(SEXP value, const char* what) {
  if (Rf_isReal(value)) return value;
  if (Rf_isInteger(value) || Rf_isLogical(value)) return Rf_coerceVector(value, REALSXP);
  Rf_error("%s must be numeric", what);
  return R_NilValue;
}

uint64_t* sv_r_uint64s(SEXP value, const char* what) {
  if (!(Rf_isReal(value) || Rf_isInteger(value))) Rf_error("%s must be numeric", what);
  R_xlen_t n = XLENGTH(value);
  uint64_t* out = (uint64_t*)R_alloc(n > 0 ? (size_t)n : 1, sizeof(uint64_t));
  for (R_xlen_t i = 0; i < n; ++i) {
    /* An integer NA becomes NaN, which the test below rejects. */
    double number = Rf_isReal(value)                  ? REAL(value)[i]
                    : INTEGER(value)[i] == NA_INTEGER ? NAN
                                                      : (double)INTEGER(value)[i];
    if (!(number >= 0) || number != floor(number) || number >= 18446744073709551616.0)
      Rf_error("%s must be whole numbers >= 0 and < 2^64", what);
    out[i] = (uint64_t)number;
  }
  return out;
}

SVTier sv_r_tier(SEXP value) {
  if (!(Rf_isReal(value) || Rf_isInteger(value)) || Rf_length(value) != 4)
    Rf_error("a tier must be a numeric vector (epsilon, delta, p, epsilon_ref)");
  /* Integer tiers are converted, so REAL is valid for either type. */
  SEXP numbers = PROTECT(Rf_coerceVector(value, REALSXP));
  SVTier tier = {REAL(numbers)[0], REAL(numbers)[1], REAL(numbers)[2], REAL(numbers)[3]};
  UNPROTECT(1);
  return tier;
}

uint32_t sv_r_metric(SEXP value) {
  if (!Rf_isString(value) || Rf_length(value) != 1)
    Rf_error("metric must be \"euclidean\" or \"absolute\"");
  const char* name = CHAR(STRING_ELT(value, 0));
  if (strcmp(name, "euclidean") == 0) return SV_METRIC_EUCLIDEAN;
  if (strcmp(name, "absolute") == 0) return SV_METRIC_ABSOLUTE;
  Rf_error("metric must be \"euclidean\" or \"absolute\"");
  return 0;
}

/* Sizes reach R as doubles, since R integers end at 2147483647. */
SEXP sv_r_size_value(size_t value) {
  return Rf_ScalarReal((double)value);
}
