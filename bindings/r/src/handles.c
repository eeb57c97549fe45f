/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The library's handles as R external pointers: a finalizer and close() both free through one
 * function that clears the pointer first, so a handle is freed exactly once whichever comes first,
 * and every call checks the pointer so that a closed handle gives an R error instead of a crash.
 */
#include "glue.h"

static const char* const kind_names[] = {"stavelin_ladder", "stavelin_promotion_counter",
                                         "stavelin_coverage_meter", "stavelin_event_log"};
static const char* const kind_texts[] = {"ladder", "promotion counter", "coverage meter",
                                         "event log"};

static int kind_of(SEXP value) {
  if (TYPEOF(value) != EXTPTRSXP) return -1;
  SEXP tag = R_ExternalPtrTag(value);
  for (int kind = 0; kind < 4; ++kind)
    if (tag == Rf_install(kind_names[kind])) return kind;
  return -1;
}

static void release(SEXP value) {
  int kind = kind_of(value);
  void* handle = R_ExternalPtrAddr(value);
  if (kind < 0 || handle == NULL) return;
  R_ClearExternalPtr(value);
  switch ((SVRKind)kind) {
    case SV_R_LADDER:
      sv_ladder_free(handle);
      break;
    case SV_R_PROMOTION_COUNTER:
      sv_promotion_counter_free(handle);
      break;
    case SV_R_COVERAGE_METER:
      sv_coverage_meter_free(handle);
      break;
    case SV_R_EVENT_LOG:
      sv_event_log_free(handle);
      break;
  }
}

SEXP sv_r_new_handle(SVRKind kind, SEXP extra) {
  PROTECT(extra);
  SEXP pointer = PROTECT(R_MakeExternalPtr(NULL, Rf_install(kind_names[kind]), extra));
  R_RegisterCFinalizerEx(pointer, release, TRUE);
  Rf_setAttrib(pointer, R_ClassSymbol, Rf_mkString(kind_names[kind]));
  UNPROTECT(2);
  return pointer;
}

void* sv_r_handle(SEXP value, SVRKind kind) {
  if (kind_of(value) != (int)kind) Rf_error("expected a stavelin %s", kind_texts[kind]);
  void* handle = R_ExternalPtrAddr(value);
  if (handle == NULL)
    Rf_error("this stavelin %s is closed (or was unserialized without stavelin_unrefhook)",
             kind_texts[kind]);
  return handle;
}

/* close(): frees the handle now; TRUE when it was open, FALSE when it was closed already. */
SEXP sv_r_close(SEXP value) {
  int was_open = kind_of(value) >= 0 && R_ExternalPtrAddr(value) != NULL;
  release(value);
  return Rf_ScalarLogical(was_open);
}

/* TRUE while the handle is open. */
SEXP sv_r_is_open(SEXP value) {
  return Rf_ScalarLogical(kind_of(value) >= 0 && R_ExternalPtrAddr(value) != NULL);
}

/* What the handle keeps alongside the library's object (tiers, dimension). */
SEXP sv_r_extra(SEXP value) {
  if (kind_of(value) < 0) Rf_error("expected a stavelin handle");
  return R_ExternalPtrProtected(value);
}
