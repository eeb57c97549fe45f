/* SPDX-License-Identifier: Apache-2.0 */
/*
 * stavelin: numerical routines that measure change in ticks over a ladder of scales.
 *
 * This is the whole C interface of the library. It compiles as C99 and as C++.
 *
 * Conventions shared by every function below:
 * - A function that returns SVStatus returns SV_STATUS_OK (0) on success. On failure it returns
 *   another status and the calling thread's last error holds a short text saying why; fetch it
 *   with sv_last_error_message on the same thread. The text survives later successful calls.
 * - Arrays cross as a pointer followed by an element count. A count or capacity of 0 accepts a
 *   null pointer; a count or capacity above 0 with a null pointer fails with
 *   SV_STATUS_NULL_POINTER.
 * - Outputs are written only on success, with two exceptions: the required element count of a
 *   variable-length result (written before the capacity is compared, so a call that returns
 *   SV_STATUS_BUFFER_TOO_SMALL tells the caller how much room to give), and the null handle that
 *   a failed constructor stores through its out-pointer.
 * - A variable-length result is copied into exactly its first `count` elements; elements past
 *   them are never touched.
 * - Booleans are one byte: written as 1 or 0, read as set when non-zero.
 * - Handles are owned by the caller and released with the matching _free function, which accepts
 *   null. Ladders are read-only and may be shared between threads; calls that change a promotion
 *   counter, coverage meter or event log must not overlap other calls on the same handle.
 * - No call ever lets an internal fault reach the caller: it returns SV_STATUS_PANIC with the last
 *   error "panic" instead.
 */
#ifndef STAVELIN_H
#define STAVELIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define SV_API
#elif defined(__GNUC__)
#define SV_API __attribute__((visibility("default")))
#else
#define SV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------ */
/* Status codes and types                                                                      */
/* ------------------------------------------------------------------------------------------ */

/** Status of every call that can fail. Values 4 to 254 are never produced. */
typedef enum SVStatus {
  SV_STATUS_OK = 0,               /**< "ok" */
  SV_STATUS_NULL_POINTER = 1,     /**< "null pointer": a required pointer was null */
  SV_STATUS_INVALID_ARGUMENT = 2, /**< "invalid argument": an argument broke a rule */
  SV_STATUS_BUFFER_TOO_SMALL = 3, /**< "buffer too small": an output array is too short */
  SV_STATUS_PANIC = 255           /**< "panic": an internal fault was contained */
} SVStatus;

/** Metric identifiers for the pairwise distances and the coverage meter. */
#define SV_METRIC_EUCLIDEAN 0u /**< Euclidean distance over vectors of any length */
#define SV_METRIC_ABSOLUTE 1u  /**< absolute difference of single values (length 1) */

/** Tick normalisation identifiers for sv_normalize_ticks. */
#define SV_NORMALIZATION_IDENTITY 0u /**< copy unchanged */
#define SV_NORMALIZATION_MAX_ABS 1u  /**< divide by the largest finite magnitude */
#define SV_NORMALIZATION_TANH 2u     /**< hyperbolic tangent of each value */

/**
 * One tier: distances below `epsilon` count no ticks; larger ones count ceil(distance / delta)
 * steps, each weighted by pow(epsilon / epsilon_ref, p). Valid when epsilon, delta and epsilon_ref
 * are finite and > 0, epsilon < delta, and p is finite.
 */
typedef struct SVTier {
  double epsilon;
  double delta;
  double p;
  double epsilon_ref;
} SVTier;

/** Where sv_adaptive_ladder_distance stopped its walk. */
typedef struct SVZoomReport {
  size_t tiers_examined; /**< tiers whose epsilon was compared with the distance */
  size_t stop_tier;      /**< first tier with epsilon > distance; 0 when there is none */
  uint8_t has_stop_tier; /**< 1 when stop_tier holds an index */
  uint8_t stopped_early; /**< 1 when the walk stopped before the end; equals has_stop_tier */
} SVZoomReport;

/** A read-only ladder: a validated copy of a tier array. */
typedef struct SVLadder SVLadder;
/** Per-tier counters with quotas that carry into the next tier. */
typedef struct SVPromotionCounter SVPromotionCounter;
/** Records which observed states are new at which scale. */
typedef struct SVCoverageMeter SVCoverageMeter;
/** Append-only events with per-tier ticks, chained per tier. */
typedef struct SVEventLog SVEventLog;

/**
 * A caller-defined distance for the coverage meter. Called with the stored representative first
 * and the new state second, both `len` components long and valid only during the call, and the
 * `user_data` given at creation. A NaN result counts as covering. The callback must not call any
 * function on the same meter.
 */
typedef double (*SVDistanceCallback)(const double* representative, const double* state, size_t len,
                                     void* user_data);

/* ------------------------------------------------------------------------------------------ */
/* Errors                                                                                      */
/* ------------------------------------------------------------------------------------------ */

/**
 * Returns the fixed text of a status ("ok", "null pointer", "invalid argument", "buffer too
 * small", "panic"), or "unknown status" for any other value. The string is static; never free it.
 * Cannot fail and does not touch the last error.
 */
SV_API const char* sv_error_message(int32_t status);

/**
 * Copies the calling thread's last error text into `buffer`, NUL-terminated.
 * Writes the size the text needs (length + 1) to `*out_required`; fails with
 * SV_STATUS_BUFFER_TOO_SMALL, copying nothing, when `capacity` is smaller, so a first call with
 * capacity 0 and a null buffer learns the size. A null `out_required`, or a null `buffer` with
 * enough capacity, returns SV_STATUS_NULL_POINTER and replaces the text with "null pointer".
 * With no failure yet on this thread the text is empty.
 */
SV_API SVStatus sv_last_error_message(char* buffer, size_t capacity, size_t* out_required);

/* ------------------------------------------------------------------------------------------ */
/* Tiers and ladders                                                                           */
/* ------------------------------------------------------------------------------------------ */

/**
 * Checks one tier and writes it to `*out_tier`. Fails with SV_STATUS_NULL_POINTER for a null
 * `out_tier`, or SV_STATUS_INVALID_ARGUMENT naming the first bad field ("invalid tier at index 0:
 * epsilon must be < delta"); nothing is written on failure.
 */
SV_API SVStatus sv_tier_new(double epsilon, double delta, double p, double epsilon_ref,
                            SVTier* out_tier);

/**
 * Validates `count` tiers (epsilon and delta strictly increasing) and stores a new ladder handle
 * holding a copy of them in `*out_ladder`; free it with sv_ladder_free. A null `out_ladder`, or a
 * null `tiers` with `count` > 0, returns SV_STATUS_NULL_POINTER and writes nothing. An empty or
 * invalid ladder stores a null handle and returns SV_STATUS_INVALID_ARGUMENT; so does an internal
 * fault (SV_STATUS_PANIC), as the null is stored before the tiers are copied.
 */
SV_API SVStatus sv_ladder_new(const SVTier* tiers, size_t count, SVLadder** out_ladder);

/** The same function as sv_ladder_new, under a second name. */
SV_API SVStatus sv_custom_ladder(const SVTier* tiers, size_t count, SVLadder** out_ladder);

/**
 * Validates a ladder handle's tiers again. SV_STATUS_NULL_POINTER for a null handle; a handle
 * made by sv_ladder_new always passes.
 */
SV_API SVStatus sv_validate_ladder(const SVLadder* ladder);

/** Writes the ladder's tier count (at least 1). SV_STATUS_NULL_POINTER if either is null. */
SV_API SVStatus sv_ladder_len(const SVLadder* ladder, size_t* out_tier_count);

/** Releases a ladder handle and its tiers. Null does nothing. */
SV_API void sv_ladder_free(SVLadder* ladder);

/**
 * Writes `count` tiers of a geometric ladder into `out_tiers` (capacity `out_len` tiers): tier i
 * is (epsilon * ratio^i, ratio^i * delta, p, epsilon_ref), each power by square-and-multiply.
 * Fails with SV_STATUS_BUFFER_TOO_SMALL when `out_len` < `count` (checked first), then
 * SV_STATUS_NULL_POINTER for a null `out_tiers` with `out_len` > 0, then
 * SV_STATUS_INVALID_ARGUMENT for count 0, a ratio not finite and > 1, or a generated tier that is
 * invalid (the text names the first such tier's index, e.g. the first whose delta overflows).
 * Records past `count` and, on failure, all records are left untouched.
 */
SV_API SVStatus sv_geometric_ladder(size_t count, double epsilon, double delta, double ratio,
                                    double p, double epsilon_ref, SVTier* out_tiers,
                                    size_t out_len);

/* ------------------------------------------------------------------------------------------ */
/* Distances                                                                                   */
/* ------------------------------------------------------------------------------------------ */

/**
 * Writes the tick distance of `distance` at `tier` to `*out`: 0 when epsilon > distance, else
 * ceil(distance / delta) * pow(epsilon / epsilon_ref, p), NaN folded to 0 and infinity to
 * 1.7976931348623157e308. Fails with SV_STATUS_NULL_POINTER for a null `out` (checked first) or
 * SV_STATUS_INVALID_ARGUMENT for an invalid tier or a distance not finite and >= 0.
 */
SV_API SVStatus sv_tick_distance(SVTier tier, double distance, double* out);

/**
 * The tick formula without any validation, status or last error: a negative (or sign-bit NaN)
 * distance counts as 0, NaN as 0 and +infinity as 1.7976931348623157e308.
 */
SV_API double sv_tick_distance_raw(double distance, double epsilon, double delta, double p,
                                   double epsilon_ref);

/**
 * Writes the tick distance of `distance` at each of the `count` tiers into out[0..count).
 * SV_STATUS_NULL_POINTER for null `tiers` (count > 0) or null `out` (out_len > 0), checked first;
 * then SV_STATUS_INVALID_ARGUMENT for an empty or invalid ladder or a bad distance; then
 * SV_STATUS_BUFFER_TOO_SMALL when `out_len` < `count`. `out` is untouched on failure.
 */
SV_API SVStatus sv_ladder_distance(const SVTier* tiers, size_t count, double distance, double* out,
                                   size_t out_len);

/** As sv_ladder_distance, over the tiers of a ladder handle. */
SV_API SVStatus sv_ladder_distance_owned(const SVLadder* ladder, double distance, double* out,
                                         size_t out_len);

/**
 * Writes the carry rule of each epsilon (ceil(epsilon), at least 1, saturating at UINT64_MAX)
 * into `out` and their number into `*out_count`. SV_STATUS_INVALID_ARGUMENT for no epsilons or one
 * not finite and > 0 (`*out_count` not written); SV_STATUS_BUFFER_TOO_SMALL when `out_len` is
 * short (`*out_count` written).
 */
SV_API SVStatus sv_carry_rules(const double* epsilons, size_t epsilons_len, uint64_t* out,
                               size_t out_len, size_t* out_count);

/**
 * Writes `len` normalised ticks to `out` by the rule `normalization` (SV_NORMALIZATION_*).
 * `out` may be the same array as `ticks`. SV_STATUS_INVALID_ARGUMENT for an unknown rule (checked
 * before any pointer); with `len` > 0, SV_STATUS_NULL_POINTER for a null array.
 */
SV_API SVStatus sv_normalize_ticks(const double* ticks, size_t len, uint32_t normalization,
                                   double* out);

/**
 * Writes the Euclidean distance of two `len`-component vectors to `*out` (negative zero when
 * `len` is 0). Fails only with SV_STATUS_NULL_POINTER.
 */
SV_API SVStatus sv_euclidean_distance(const double* a, const double* b, size_t len, double* out);

/**
 * Writes |a[0] - b[0]| to `*out`. SV_STATUS_INVALID_ARGUMENT when `len` is not 1 (checked before
 * any pointer), else SV_STATUS_NULL_POINTER for a null pointer.
 */
SV_API SVStatus sv_absolute_distance(const double* a, const double* b, size_t len, double* out);

/**
 * Writes the ladder distance of the metric distance between states `a` and `b` (one tick value
 * per tier of `ladder`) into `out`, and the tier count into `*out_count`. The metric (and `len` 1
 * for SV_METRIC_ABSOLUTE) is checked first; `*out_count` is written before the capacity check.
 * A NaN or infinite metric distance fails with SV_STATUS_INVALID_ARGUMENT.
 */
SV_API SVStatus sv_ladder_pair(uint32_t metric, const double* a, const double* b, size_t len,
                               const SVLadder* ladder, double* out, size_t out_len,
                               size_t* out_count);

/**
 * Writes the tick distance at `tier` of the metric distance between states `a` and `b` to `*out`.
 * SV_STATUS_NULL_POINTER for a null `out` (checked first), then the metric checks, then the tier
 * and distance checks of sv_tick_distance.
 */
SV_API SVStatus sv_tick_pair(uint32_t metric, const double* a, const double* b, size_t len,
                             SVTier tier, double* out);

/**
 * Writes the smooth tick distance to `*out`: a logistic gate at epsilon times a sum of logistic
 * stairs (hard count beyond 4096 stairs) times the tier weight, with `sharpness` as the steepness
 * of both. Fails with SV_STATUS_NULL_POINTER for a null `out`, then SV_STATUS_INVALID_ARGUMENT for
 * a sharpness not finite and > 0, an invalid tier or a bad distance.
 */
SV_API SVStatus sv_smooth_tick_distance(SVTier tier, double distance, double sharpness,
                                        double* out);

/**
 * Like sv_ladder_distance, but walks from tier 0 and stops at the first tier whose epsilon exceeds
 * the distance, filling the rest with zeros; `*out_report` says where it stopped. Checks: null
 * pointers, then the ladder, then the distance, then the capacity. Nothing is written on failure.
 */
SV_API SVStatus sv_adaptive_ladder_distance(const SVTier* tiers, size_t count, double distance,
                                            double* out, size_t out_len, SVZoomReport* out_report);

/* ------------------------------------------------------------------------------------------ */
/* Promotion counter                                                                           */
/* ------------------------------------------------------------------------------------------ */

/**
 * Creates a promotion counter with the given quotas (each > 0), all counters 0. A null
 * `out_counter`, or null `quotas` with `quotas_len` > 0, returns SV_STATUS_NULL_POINTER and writes
 * nothing; no quotas or a zero quota stores a null handle and returns SV_STATUS_INVALID_ARGUMENT.
 */
SV_API SVStatus sv_promotion_counter_new(const uint64_t* quotas, size_t quotas_len,
                                         SVPromotionCounter** out_counter);

/** As sv_promotion_counter_new, with the carry rules of `epsilons` as quotas. */
SV_API SVStatus sv_promotion_counter_from_epsilons(const double* epsilons, size_t epsilons_len,
                                                   SVPromotionCounter** out_counter);

/**
 * Counts one step: every tier without an event flag adds one; a tier at its quota resets to 0,
 * is flagged in `promoted` and carries one into the next tier, cascading within the step; flagged
 * tiers end the step at 0. `event_flags` may be null with length 0 (no flags); otherwise it must
 * hold one flag per tier. Writes the tier count to `*out_tier_count` before checking that
 * `promoted_len` is large enough. A failed call leaves the counters unchanged.
 */
SV_API SVStatus sv_promotion_counter_step(SVPromotionCounter* counter, const uint8_t* event_flags,
                                          size_t event_flags_len, uint8_t* promoted,
                                          size_t promoted_len, size_t* out_tier_count);

/** Sets every counter to 0; the quotas stay. SV_STATUS_NULL_POINTER for a null handle. */
SV_API SVStatus sv_promotion_counter_reset(SVPromotionCounter* counter);

/** Copies the quotas into `out` and their number into `*out_count` (output-array rules). */
SV_API SVStatus sv_promotion_counter_quotas(const SVPromotionCounter* counter, uint64_t* out,
                                            size_t out_len, size_t* out_count);

/** Copies the counters into `out` and their number into `*out_count` (output-array rules). */
SV_API SVStatus sv_promotion_counter_counters(const SVPromotionCounter* counter, uint64_t* out,
                                              size_t out_len, size_t* out_count);

/** Releases a promotion counter. Null does nothing. */
SV_API void sv_promotion_counter_free(SVPromotionCounter* counter);

/* ------------------------------------------------------------------------------------------ */
/* Consensus                                                                                   */
/* ------------------------------------------------------------------------------------------ */

/**
 * Writes the weighted mean of the `rows` tick vectors of the row-major `rows` x `cols` matrix
 * `ticks` into out[0..cols): NaN values count as 0 and infinities as +/-1.7976931348623157e308;
 * zero-weighted rows are never read. Fails with SV_STATUS_INVALID_ARGUMENT for a zero or
 * oversized shape, a weight not finite and >= 0, or all weights 0; SV_STATUS_NULL_POINTER for a
 * null array; SV_STATUS_BUFFER_TOO_SMALL when `out_len` < `cols`. `out` is untouched on failure.
 */
SV_API SVStatus sv_weighted_consensus(const double* ticks, size_t rows, size_t cols,
                                      const double* weights, double* out, size_t out_len);

/**
 * Updates `count` weights in place: w * exp(-learning_rate * r), at least `floor`, renormalised to
 * sum to 1 (or 1/count each when all are 0). Fails with SV_STATUS_INVALID_ARGUMENT for count 0, a
 * bad learning rate or floor, or any weight or residual not finite and >= 0; on failure the
 * weights are left exactly as they were.
 */
SV_API SVStatus sv_simple_weight_update(double* weights, const double* residuals, size_t count,
                                        double learning_rate, double floor);

/* ------------------------------------------------------------------------------------------ */
/* Coverage meter                                                                              */
/* ------------------------------------------------------------------------------------------ */

/**
 * Creates a coverage meter with one tier per epsilon (finite and > 0, any order) over states of
 * `dimension` components, measured by `metric` (SV_METRIC_*; absolute needs dimension 1). A null
 * handle is stored in `*out_meter` first, so every failure leaves null there.
 */
SV_API SVStatus sv_coverage_meter_new(const double* epsilons, size_t epsilons_len, size_t dimension,
                                      uint32_t metric, SVCoverageMeter** out_meter);

/**
 * As sv_coverage_meter_new, measuring with `callback` (not null), which receives `user_data` on
 * every call.
 */
SV_API SVStatus sv_coverage_meter_new_with_callback(const double* epsilons, size_t epsilons_len,
                                                    size_t dimension, SVDistanceCallback callback,
                                                    void* user_data, SVCoverageMeter** out_meter);

/**
 * Observes one state of `state_len` components (the meter's dimension): `admitted[i]` becomes 1
 * when the state is farther than epsilon_i (distance >= epsilon_i; NaN covers) from every
 * representative of tier i, which it then joins. Writes the tier count to `*out_tier_count` before
 * checking `admitted_len`. A call refused by its checks changes neither the meter nor `admitted`.
 */
SV_API SVStatus sv_coverage_meter_observe(SVCoverageMeter* meter, const double* state,
                                          size_t state_len, uint8_t* admitted, size_t admitted_len,
                                          size_t* out_tier_count);

/** Copies each tier's representative count into `out`, the tier count into `*out_count`. */
SV_API SVStatus sv_coverage_meter_counts(const SVCoverageMeter* meter, size_t* out, size_t out_len,
                                         size_t* out_count);

/** Writes the meter's tier count. SV_STATUS_NULL_POINTER if either is null. */
SV_API SVStatus sv_coverage_meter_tier_count(const SVCoverageMeter* meter, size_t* out_tier_count);

/** Writes the number of distinct stored states. SV_STATUS_NULL_POINTER if either is null. */
SV_API SVStatus sv_coverage_meter_unique_representatives(const SVCoverageMeter* meter,
                                                         size_t* out_count);

/** Releases a coverage meter and every state it stored. Null does nothing. */
SV_API void sv_coverage_meter_free(SVCoverageMeter* meter);

/**
 * Writes min(1, max(0, (count - 1) * spacing / path_length)) to `*out` (count 0 counts as 1; a NaN
 * passes through). SV_STATUS_INVALID_ARGUMENT with "path_length must be finite and positive".
 */
SV_API SVStatus sv_progress_efficiency(size_t count, double spacing, double path_length,
                                       double* out);

/**
 * Returns the regime code: 1 when value > 0 and count != 0, 2 when value > 0 and count == 0,
 * 3 when value is not > 0 and count != 0, else 0. Cannot fail.
 */
SV_API uint32_t sv_classify_regime(size_t count, double value);

/* ------------------------------------------------------------------------------------------ */
/* Event log                                                                                   */
/* ------------------------------------------------------------------------------------------ */

/**
 * Creates an empty event log over `tier_count` tiers. Returns null on failure (tier_count 0, or
 * memory that cannot be had), with the reason as the last error.
 */
SV_API SVEventLog* sv_event_log_new(size_t tier_count);

/**
 * Appends an event with `payload` and one tick per tier; it joins the chain of every tier where
 * its tick is > 0. Writes the new event's index. A tick count other than the tier count fails
 * with SV_STATUS_INVALID_ARGUMENT and leaves the log unchanged.
 */
SV_API SVStatus sv_event_log_append(SVEventLog* log, uint64_t payload, const double* ticks,
                                    size_t ticks_len, size_t* out_index);

/**
 * Reads event `event_index`: its payload into `*out_payload` and its ticks into `out_ticks`
 * (capacity `out_len`), their number into `*out_count` (written before the capacity check).
 */
SV_API SVStatus sv_event_log_record(const SVEventLog* log, size_t event_index,
                                    uint64_t* out_payload, double* out_ticks, size_t out_len,
                                    size_t* out_count);

/**
 * Finds the first event whose tick at `tier_index` is > 0: `*out_found` 1 and its index, or 0 and
 * index 0 when there is none.
 */
SV_API SVStatus sv_event_log_first_event(const SVEventLog* log, size_t tier_index,
                                         size_t* out_index, uint8_t* out_found);

/**
 * Finds the event after `event_index` in the chain of `tier_index`: `*out_found` 1 and its index,
 * or 0 and 0 when there is none (also when event `event_index` itself is not in that chain).
 */
SV_API SVStatus sv_event_log_next_event(const SVEventLog* log, size_t event_index,
                                        size_t tier_index, size_t* out_index, uint8_t* out_found);

/** Writes 1 when the log holds no event, else 0. SV_STATUS_NULL_POINTER if either is null. */
SV_API SVStatus sv_event_log_is_empty(const SVEventLog* log, uint8_t* out_empty);

/** Writes the number of events. SV_STATUS_NULL_POINTER if either is null. */
SV_API SVStatus sv_event_log_len(const SVEventLog* log, size_t* out_count);

/** Writes the tier count. SV_STATUS_NULL_POINTER if either is null. */
SV_API SVStatus sv_event_log_tier_count(const SVEventLog* log, size_t* out_tier_count);

/** Releases an event log and all its events. Null does nothing. */
SV_API void sv_event_log_free(SVEventLog* log);

/**
 * Writes one tier's chain in a single call: entry k (in ascending event order) goes to
 * out_indices[k], out_payloads[k] and out_ticks[k]; the entry count goes to `*out_count` before
 * the capacity `out_len` (shared by the three arrays) is compared.
 */
SV_API SVStatus sv_event_log_compact_summary(const SVEventLog* log, size_t tier_index,
                                             size_t* out_indices, uint64_t* out_payloads,
                                             double* out_ticks, size_t out_len, size_t* out_count);

/* ------------------------------------------------------------------------------------------
 * Batch calls: whole arrays through one call, each the same as the single call repeated in row
 * order.
 * ------------------------------------------------------------------------------------------ */

/* (batch distances) */

/*
 * The batch distances share these rules. Each equals the single call repeated over its rows in
 * order, bit for bit. Checks run in this order: null pointers (SV_STATUS_NULL_POINTER; an array
 * with no values and an output with capacity 0 may be null), then arguments
 * (SV_STATUS_INVALID_ARGUMENT; a bad row is named by its index, the first in index order, as in
 * "invalid argument: distance at index 17 must be finite and >= 0"), then the output capacity
 * (SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need {}, got {}" with need = the whole
 * output). A failed call writes no output. Outputs must not overlap the inputs (except as noted).
 * Elements of `out` past the result are never touched.
 */

/**
 * Writes the tick distance of distances[i] at `tier` to out[i], for i < count: `count` calls of
 * sv_tick_distance. An invalid tier fails as in sv_tick_distance ("invalid tier at index 0: ..."),
 * also when `count` is 0. `out` may be the very array `distances` (computed in place).
 */
SV_API SVStatus sv_tick_distance_batch(SVTier tier, const double* distances, size_t count,
                                       double* out, size_t out_len);

/**
 * Writes the ladder distance of distances[i] to row i of `out` (row-major, count x tiers
 * values): `count` calls of sv_ladder_distance_owned.
 */
SV_API SVStatus sv_ladder_distance_batch(const SVLadder* ladder, const double* distances,
                                         size_t count, double* out, size_t out_len);

/**
 * Writes the ladder distance of the metric distance between row i of `a` and row i of `b` (each
 * `dimension` values, row-major) to row i of `out` (count x tiers values): `count` calls of
 * sv_ladder_pair. An unknown metric, or SV_METRIC_ABSOLUTE with `dimension` other than 1, fails
 * with SV_STATUS_INVALID_ARGUMENT (after the null checks, also when `count` is 0); a row whose
 * metric distance is NaN or infinite fails as "distance at index {row} must be finite and >= 0".
 */
SV_API SVStatus sv_ladder_pair_batch(uint32_t metric, const double* a, const double* b,
                                     size_t count, size_t dimension, const SVLadder* ladder,
                                     double* out, size_t out_len);

/**
 * Writes the ladder distance of each step of a series of `count` states (row-major, `dimension`
 * values each): row i - 1 of `out` is sv_ladder_pair of state i - 1 with state i, for i from 1, so
 * `out` receives (count - 1) x tiers values (none for fewer than two states). A bad step is named
 * by its output row, "distance at index {i - 1} ...". Metric checks as in sv_ladder_pair_batch.
 */
SV_API SVStatus sv_ladder_steps(uint32_t metric, const double* states, size_t count,
                                size_t dimension, const SVLadder* ladder, double* out,
                                size_t out_len);

/* (batch calls on handles) */

/**
 * Observes the `count` rows of the row-major matrix `states` (count x `dimension`, the meter's
 * dimension) in order, exactly as `count` calls of sv_coverage_meter_observe (a callback gets the
 * same calls in the same order); row r of `admitted` (count x tier count) receives row r's flags.
 * Checks null pointers, then `dimension` (shape mismatch), then `admitted_len` (need count x
 * tiers). All or nothing: a failed call writes no flag and leaves the meter as it was.
 */
SV_API SVStatus sv_coverage_meter_observe_batch(SVCoverageMeter* meter, const double* states,
                                                size_t count, size_t dimension, uint8_t* admitted,
                                                size_t admitted_len);

/**
 * Counts `count` steps, exactly as `count` calls of sv_promotion_counter_step: step r takes row r
 * of `event_flags` (count x `tier_count`, the counter's tier count; null with `tier_count` 0
 * means no events in any step) and writes its promoted flags to row r of `promoted` (count x
 * tiers). Checks null pointers, then `tier_count`, then `promoted_len`. A failed call writes
 * nothing and leaves the counters as they were.
 */
SV_API SVStatus sv_promotion_counter_step_batch(SVPromotionCounter* counter,
                                                const uint8_t* event_flags, size_t count,
                                                size_t tier_count, uint8_t* promoted,
                                                size_t promoted_len);

/**
 * Appends `count` events, exactly as `count` calls of sv_event_log_append: event r gets
 * payloads[r] and row r of `ticks` (count x `tier_count`, the log's tier count). Writes the index
 * of the first new event (the log's length on entry) to `*out_first_index`. A failed call leaves
 * the log and `*out_first_index` as they were.
 */
SV_API SVStatus sv_event_log_append_batch(SVEventLog* log, const uint64_t* payloads,
                                          const double* ticks, size_t count, size_t tier_count,
                                          size_t* out_first_index);

/**
 * Reads events first .. first + count - 1, exactly as sv_event_log_record does one by one: payload
 * r into out_payloads[r] (room for `count`), the ticks of event first + r into row r of
 * `out_ticks` (count x tier count, capacity `out_ticks_len`). An event past the end fails with
 * "invalid argument: event log index at index {r} is out of bounds" (r the first such row);
 * then a short `out_ticks_len` with SV_STATUS_BUFFER_TOO_SMALL. Nothing is written on failure.
 */
SV_API SVStatus sv_event_log_records(const SVEventLog* log, size_t first, size_t count,
                                     uint64_t* out_payloads, double* out_ticks,
                                     size_t out_ticks_len);

/* ------------------------------------------------------------------------------------------
 * Copies and snapshots of the stateful handles.
 * ------------------------------------------------------------------------------------------ */

/* (clones, snapshots and restores) */

/*
 * A clone is an independent handle that continues exactly as the original would. A snapshot is a
 * self-contained byte string (format in docs/snapshot-format.md, read by every later version)
 * from which a restore makes such a handle, in this or another process. Snapshots use the
 * output-array protocol in bytes: the required size goes to `*out_size` first, then a capacity
 * `out_len` below it fails with SV_STATUS_BUFFER_TOO_SMALL; call once with capacity 0 to learn the
 * size. Clones and restores store a null handle through `out` (when it is not null) before
 * anything else, and a new handle on success. A restore trusts nothing in the data: truncated or
 * corrupted bytes, another kind of object or format version, and any field the object cannot
 * hold fail with SV_STATUS_INVALID_ARGUMENT and a last error "invalid argument: invalid snapshot:
 * {what}".
 */

/** Stores an independent copy of `counter` (quotas and counters) through `out`. */
SV_API SVStatus sv_promotion_counter_clone(const SVPromotionCounter* counter,
                                           SVPromotionCounter** out);

/**
 * Stores an independent copy of `meter` through `out`: same epsilons, dimension, metric and
 * representatives; a meter measured by a callback keeps the same callback and user data.
 */
SV_API SVStatus sv_coverage_meter_clone(const SVCoverageMeter* meter, SVCoverageMeter** out);

/** Stores an independent copy of `log` (every event and chain) through `out`. */
SV_API SVStatus sv_event_log_clone(const SVEventLog* log, SVEventLog** out);

/** Writes the snapshot of `counter` into `out` (capacity `out_len` bytes); size in `*out_size`. */
SV_API SVStatus sv_promotion_counter_snapshot(const SVPromotionCounter* counter, uint8_t* out,
                                              size_t out_len, size_t* out_size);

/**
 * Writes the snapshot of `meter` into `out` (capacity `out_len` bytes); size in `*out_size`. The
 * snapshot of a meter measured by a callback says so; only
 * sv_coverage_meter_restore_with_callback restores it.
 */
SV_API SVStatus sv_coverage_meter_snapshot(const SVCoverageMeter* meter, uint8_t* out,
                                           size_t out_len, size_t* out_size);

/** Writes the snapshot of `log` into `out` (capacity `out_len` bytes); size in `*out_size`. */
SV_API SVStatus sv_event_log_snapshot(const SVEventLog* log, uint8_t* out, size_t out_len,
                                      size_t* out_size);

/** Restores a promotion counter from the `size` bytes at `data` into a new handle at `*out`. */
SV_API SVStatus sv_promotion_counter_restore(const uint8_t* data, size_t size,
                                             SVPromotionCounter** out);

/**
 * Restores a coverage meter with a built-in metric from the `size` bytes at `data` into a new
 * handle at `*out`. The snapshot of a meter measured by a callback fails here ("invalid snapshot:
 * the meter measures with a callback").
 */
SV_API SVStatus sv_coverage_meter_restore(const uint8_t* data, size_t size, SVCoverageMeter** out);

/**
 * Restores a coverage meter that measured with a callback, which from now on measures with
 * `callback` (not null) and `user_data`. The snapshot of a meter with a built-in metric fails
 * here ("invalid snapshot: the meter uses a built-in metric").
 */
SV_API SVStatus sv_coverage_meter_restore_with_callback(const uint8_t* data, size_t size,
                                                        SVDistanceCallback callback,
                                                        void* user_data, SVCoverageMeter** out);

/** Restores an event log from the `size` bytes at `data` into a new handle at `*out`. */
SV_API SVStatus sv_event_log_restore(const uint8_t* data, size_t size, SVEventLog** out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* STAVELIN_H */
