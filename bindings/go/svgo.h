/* SPDX-License-Identifier: Apache-2.0 */
/*
 * C helpers for the Go package: each makes one library call and, in the same C call, copies the
 * calling thread's last error when it fails. A goroutine may move to another OS thread between
 * two cgo calls, so the text must never be fetched by a second call from Go.
 *
 * On failure *err receives a malloc'd copy of the text (freed by the Go side); on success null.
 */
#ifndef STAVELIN_SVGO_H
#define STAVELIN_SVGO_H

#include <stdlib.h>
#include <string.h>

#include "stavelin.h"

/* Generates static inline wrappers by macro: an SVGO_n line pastes an export's name into a svgo_
   function whose body, SVGO_CHECKED, runs the sv_ call, hands its status to svgo_error and returns
   that status. The event log constructor, which returns a handle, and the two meter helpers that
   take a Go distance function are written out by hand. They keep the same order, with no library
   call between the one that failed and svgo_error. When a callback meter measures, control also
   runs back from the library through svgo_distance into the exported Go function. */
static inline char* svgo_error(SVStatus status) {
  size_t required = 0;
  char* text;
  /* Success leaves before the last error is read, so it costs no allocation and cannot pick up the
     text of an earlier failure. */
  if (status == SV_STATUS_OK) return NULL;
  /* A null buffer of size 0 only asks for the size: the library answers BUFFER_TOO_SMALL and sets
     required to the length with the terminating null, so the text "bad" gives 4. After any other
     answer there is no text to fetch, and one byte is enough for an empty string. */
  if (sv_last_error_message(NULL, 0, &required) != SV_STATUS_BUFFER_TOO_SMALL) required = 1;
  text = (char*)malloc(required);
  /* Out of memory gives a null text for a failed call, so a caller has to judge failure by the
     status and not by *err. */
  if (text == NULL) return NULL;
  /* One byte holds only the terminating null, so the second library call is skipped then; if that
     call fails, the text also becomes empty instead of uninitialised memory. */
  if (required == 1 || sv_last_error_message(text, required, &required) != SV_STATUS_OK)
    text[0] = '\0';
  return text;
}

/* Evaluates the call once, then fills *err and returns from the enclosing function, so nothing
   placed after it runs. It uses a variable named err that the enclosing function must declare, and
   it writes through it on success too, so err itself may not be null. */
#define SVGO_CHECKED(call)               \
  do {                                   \
    const SVStatus svgo_status = (call); \
    *err = svgo_error(svgo_status);      \
    return svgo_status;                  \
  } while (0)

/* One helper per exported call shape, named after the export without its sv_ prefix. */
#define SVGO_1(name, t1, a1)                              \
  static inline SVStatus svgo_##name(t1 a1, char** err) { \
    SVGO_CHECKED(sv_##name(a1));                          \
  }
/* The digit counts the arguments of the sv_ call. The helper takes one more, err, at the end. */
#define SVGO_2(name, t1, a1, t2, a2)                             \
  static inline SVStatus svgo_##name(t1 a1, t2 a2, char** err) { \
    SVGO_CHECKED(sv_##name(a1, a2));                             \
  }
#define SVGO_3(name, t1, a1, t2, a2, t3, a3)                            \
  static inline SVStatus svgo_##name(t1 a1, t2 a2, t3 a3, char** err) { \
    SVGO_CHECKED(sv_##name(a1, a2, a3));                                \
  }
#define SVGO_4(name, t1, a1, t2, a2, t3, a3, t4, a4)                           \
  static inline SVStatus svgo_##name(t1 a1, t2 a2, t3 a3, t4 a4, char** err) { \
    SVGO_CHECKED(sv_##name(a1, a2, a3, a4));                                   \
  }
/* Argument names must not be err, which would repeat a parameter, or svgo_status, which the local
   of that name in SVGO_CHECKED would hide from the call. */
#define SVGO_5(name, t1, a1, t2, a2, t3, a3, t4, a4, t5, a5)                          \
  static inline SVStatus svgo_##name(t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, char** err) { \
    SVGO_CHECKED(sv_##name(a1, a2, a3, a4, a5));                                      \
  }
#define SVGO_6(name, t1, a1, t2, a2, t3, a3, t4, a4, t5, a5, t6, a6)                         \
  static inline SVStatus svgo_##name(t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, char** err) { \
    SVGO_CHECKED(sv_##name(a1, a2, a3, a4, a5, a6));                                         \
  }
#define SVGO_7(name, t1, a1, t2, a2, t3, a3, t4, a4, t5, a5, t6, a6, t7, a7)          \
  static inline SVStatus svgo_##name(t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, \
                                     char** err) {                                    \
    SVGO_CHECKED(sv_##name(a1, a2, a3, a4, a5, a6, a7));                              \
  }
#define SVGO_8(name, t1, a1, t2, a2, t3, a3, t4, a4, t5, a5, t6, a6, t7, a7, t8, a8)         \
  static inline SVStatus svgo_##name(t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7, t8 a8, \
                                     char** err) {                                           \
    SVGO_CHECKED(sv_##name(a1, a2, a3, a4, a5, a6, a7, a8));                                 \
  }

/* The const sits on the pointed-to data, so a helper cannot write through these. Typedefs and
   generated helpers share the svgo_ prefix and one C namespace: a helper for an export called
   sv_ladder would clash with svgo_ladder. */
typedef const double* svgo_doubles;
typedef const uint64_t* svgo_u64s;
typedef const uint8_t* svgo_bytes;
typedef const SVTier* svgo_tiers;
typedef const SVLadder* svgo_ladder;
typedef const SVPromotionCounter* svgo_counter;
typedef const SVCoverageMeter* svgo_meter;
typedef const SVEventLog* svgo_log;

/* Arguments go to the library by position and their names are only labels. C converts between
   integer types silently, so each type has to match stavelin.h: a size_t length of 4294967296
   declared here as uint32_t would arrive as 0. */
SVGO_5(tier_new, double, e, double, d, double, p, double, r, SVTier*, out)
SVGO_3(ladder_new, svgo_tiers, tiers, size_t, n, SVLadder**, out)
SVGO_8(geometric_ladder, size_t, n, double, e, double, d, double, ratio, double, p, double, r,
       SVTier*, out, size_t, len)
SVGO_3(tick_distance, SVTier, tier, double, d, double*, out)
SVGO_5(ladder_distance, svgo_tiers, tiers, size_t, n, double, d, double*, out, size_t, len)
SVGO_4(ladder_distance_owned, svgo_ladder, l, double, d, double*, out, size_t, len)
SVGO_5(carry_rules, svgo_doubles, e, size_t, n, uint64_t*, out, size_t, len, size_t*, count)
SVGO_4(normalize_ticks, svgo_doubles, t, size_t, n, uint32_t, rule, double*, out)
SVGO_4(euclidean_distance, svgo_doubles, a, svgo_doubles, b, size_t, n, double*, out)
SVGO_4(absolute_distance, svgo_doubles, a, svgo_doubles, b, size_t, n, double*, out)
SVGO_8(ladder_pair, uint32_t, m, svgo_doubles, a, svgo_doubles, b, size_t, n, svgo_ladder, l,
       double*, out, size_t, len, size_t*, count)
SVGO_6(tick_pair, uint32_t, m, svgo_doubles, a, svgo_doubles, b, size_t, n, SVTier, tier, double*,
       out)
SVGO_4(smooth_tick_distance, SVTier, tier, double, d, double, s, double*, out)
SVGO_6(adaptive_ladder_distance, svgo_tiers, tiers, size_t, n, double, d, double*, out, size_t, len,
       SVZoomReport*, report)
SVGO_5(tick_distance_batch, SVTier, tier, svgo_doubles, d, size_t, n, double*, out, size_t, len)
SVGO_5(ladder_distance_batch, svgo_ladder, l, svgo_doubles, d, size_t, n, double*, out, size_t, len)
SVGO_8(ladder_pair_batch, uint32_t, m, svgo_doubles, a, svgo_doubles, b, size_t, n, size_t, dim,
       svgo_ladder, l, double*, out, size_t, len)
SVGO_7(ladder_steps, uint32_t, m, svgo_doubles, s, size_t, n, size_t, dim, svgo_ladder, l, double*,
       out, size_t, len)
SVGO_6(weighted_consensus, svgo_doubles, t, size_t, rows, size_t, cols, svgo_doubles, w, double*,
       out, size_t, len)
SVGO_5(simple_weight_update, double*, w, svgo_doubles, r, size_t, n, double, rate, double, floor)
SVGO_4(progress_efficiency, size_t, n, double, s, double, path, double*, out)

SVGO_3(promotion_counter_new, svgo_u64s, q, size_t, n, SVPromotionCounter**, out)
SVGO_3(promotion_counter_from_epsilons, svgo_doubles, e, size_t, n, SVPromotionCounter**, out)
SVGO_6(promotion_counter_step, SVPromotionCounter*, c, svgo_bytes, f, size_t, n, uint8_t*, out,
       size_t, len, size_t*, count)
SVGO_6(promotion_counter_step_batch, SVPromotionCounter*, c, svgo_bytes, f, size_t, n, size_t,
       width, uint8_t*, out, size_t, len)
SVGO_1(promotion_counter_reset, SVPromotionCounter*, c)
SVGO_4(promotion_counter_quotas, svgo_counter, c, uint64_t*, out, size_t, len, size_t*, count)
SVGO_4(promotion_counter_counters, svgo_counter, c, uint64_t*, out, size_t, len, size_t*, count)
SVGO_2(promotion_counter_clone, svgo_counter, c, SVPromotionCounter**, out)
SVGO_4(promotion_counter_snapshot, svgo_counter, c, uint8_t*, out, size_t, len, size_t*, size)
SVGO_3(promotion_counter_restore, svgo_bytes, data, size_t, n, SVPromotionCounter**, out)

SVGO_5(coverage_meter_new, svgo_doubles, e, size_t, n, size_t, dim, uint32_t, m, SVCoverageMeter**,
       out)
SVGO_6(coverage_meter_observe, SVCoverageMeter*, m, svgo_doubles, s, size_t, n, uint8_t*, out,
       size_t, len, size_t*, count)
SVGO_6(coverage_meter_observe_batch, SVCoverageMeter*, m, svgo_doubles, s, size_t, n, size_t, dim,
       uint8_t*, out, size_t, len)
SVGO_6(coverage_meter_query_batch, svgo_meter, m, svgo_doubles, s, size_t, n, size_t, dim, uint8_t*,
       out, size_t, len)
SVGO_5(coverage_meter_representatives, svgo_meter, m, size_t, tier, size_t*, count, size_t*, out,
       size_t, len)
SVGO_4(coverage_meter_state, svgo_meter, m, size_t, index, double*, out, size_t, len)
/* The distance of a meter measured by a Go function: the Go side (callback.go) finds the function
 * through the cgo.Handle passed as user data. */
extern double svgoDistance(double* representative, double* state, size_t len, void* user_data);
/* Has the const signature the library expects of a distance callback and passes the call on to Go,
   returning its result unchanged. */
static inline double svgo_distance(const double* representative, const double* state, size_t len,
                                   void* user_data) {
  /* The casts are needed because cgo declares exported Go functions without const. The Go side
     must still treat both arrays as read-only. */
  return svgoDistance((double*)representative, (double*)state, len, user_data);
}
/* The handle arrives as an integer and becomes a void* only here, so Go never has to make a
   pointer out of a number. It is not an address and must not be dereferenced. It has to stay
   undeleted for as long as the meter can call the function, since looking up a deleted cgo.Handle
   panics. */
static inline SVStatus svgo_coverage_meter_new_with_callback(svgo_doubles e, size_t n, size_t dim,
                                                             uintptr_t handle,
                                                             SVCoverageMeter** out, char** err) {
  SVGO_CHECKED(sv_coverage_meter_new_with_callback(e, n, dim, svgo_distance, (void*)handle, out));
}
/* A function pointer and a handle mean nothing outside the process that made them, so both are
   supplied again along with the snapshot bytes. */
static inline SVStatus svgo_coverage_meter_restore_with_callback(svgo_bytes data, size_t n,
                                                                 uintptr_t handle,
                                                                 SVCoverageMeter** out,
                                                                 char** err) {
  /* The adapter and the handle belong together: svgoDistance reads its user data as a handle, so
     another callback could not be paired with it. */
  SVGO_CHECKED(
      sv_coverage_meter_restore_with_callback(data, n, svgo_distance, (void*)handle, out));
}
/* The restore helper in this group passes neither a function nor a handle; a Go distance function
   enters only through the two helpers above. */
SVGO_4(coverage_meter_counts, svgo_meter, m, size_t*, out, size_t, len, size_t*, count)
SVGO_2(coverage_meter_tier_count, svgo_meter, m, size_t*, out)
SVGO_2(coverage_meter_unique_representatives, svgo_meter, m, size_t*, out)
SVGO_2(coverage_meter_clone, svgo_meter, m, SVCoverageMeter**, out)
SVGO_4(coverage_meter_snapshot, svgo_meter, m, uint8_t*, out, size_t, len, size_t*, size)
SVGO_3(coverage_meter_restore, svgo_bytes, data, size_t, n, SVCoverageMeter**, out)

static inline SVEventLog* svgo_event_log_new(size_t tiers, char** err) {
  /* This constructor returns a pointer where SVGO_CHECKED needs a status. The status given to
     svgo_error below only gets it past its test for success; it does not reach the caller. */
  SVEventLog* log = sv_event_log_new(tiers);
  /* A null handle is the only sign of failure; the reason is the last error. */
  *err = log == NULL ? svgo_error(SV_STATUS_INVALID_ARGUMENT) : NULL;
  /* Test the returned log, not *err, which is also null when the copy of the text could not be
     allocated. */
  return log;
}
/* The append helpers take a plain SVEventLog* because they change the log; the helpers that only
   read or copy it take svgo_log. */
SVGO_5(event_log_append, SVEventLog*, l, uint64_t, payload, svgo_doubles, t, size_t, n, size_t*,
       index)
SVGO_6(event_log_append_batch, SVEventLog*, l, svgo_u64s, p, svgo_doubles, t, size_t, n, size_t,
       width, size_t*, first)
SVGO_6(event_log_record, svgo_log, l, size_t, i, uint64_t*, payload, double*, out, size_t, len,
       size_t*, count)
SVGO_6(event_log_records, svgo_log, l, size_t, first, size_t, n, uint64_t*, payloads, double*,
       ticks, size_t, len)
SVGO_4(event_log_first_event, svgo_log, l, size_t, tier, size_t*, index, uint8_t*, found)
SVGO_5(event_log_next_event, svgo_log, l, size_t, event, size_t, tier, size_t*, index, uint8_t*,
       found)
SVGO_2(event_log_len, svgo_log, l, size_t*, out)
SVGO_2(event_log_tier_count, svgo_log, l, size_t*, out)
SVGO_7(event_log_compact_summary, svgo_log, l, size_t, tier, size_t*, indices, uint64_t*, payloads,
       double*, ticks, size_t, len, size_t*, count)
SVGO_2(event_log_clone, svgo_log, l, SVEventLog**, out)
SVGO_4(event_log_snapshot, svgo_log, l, uint8_t*, out, size_t, len, size_t*, size)
SVGO_3(event_log_restore, svgo_bytes, data, size_t, n, SVEventLog**, out)

#endif /* STAVELIN_SVGO_H */
