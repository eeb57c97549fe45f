/* SPDX-License-Identifier: Apache-2.0 */
/**
 * @file stavelin.h
 * @brief stavelin: numerical routines that measure change in ticks over a ladder of scales.
 *
 * This is the whole C interface of the library. It compiles as C99 and as C++.
 *
 * Conventions shared by every function below (each has a page of its own: @ref c_statuses,
 * @ref c_output_arrays, @ref c_batch_rules, @ref c_threads, @ref c_snapshots):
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

/* The version of this header. The build reads the project's version from these three lines, so
 * they are the one place it is set; sv_version() gives the version of the library a program
 * actually loaded, which may be newer than the header it was compiled with. */
#define STAVELIN_VERSION_MAJOR 0 /**< major version: changes break the interface */
#define STAVELIN_VERSION_MINOR 3 /**< minor version: changes only add to the interface */
#define STAVELIN_VERSION_PATCH 0 /**< patch version: fixes that change no interface */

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

/**
 * @defgroup types Status codes and types
 * @brief The status of every call, the identifier constants, the tier record and the handles.
 * @{
 */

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
  double epsilon;     /**< resolution: distances below it count no ticks */
  double delta;       /**< horizon: larger distances count its steps, rounded up */
  double p;           /**< exponent of the tier weight */
  double epsilon_ref; /**< reference resolution of the tier weight */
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
 *
 * @param representative the stored representative, `len` components
 * @param state the state being observed, `len` components
 * @param len the meter's dimension
 * @param user_data the pointer given when the meter was created or restored
 * @return the distance between the two states
 */
typedef double (*SVDistanceCallback)(const double* representative, const double* state, size_t len,
                                     void* user_data);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/* Errors                                                                                      */
/* ------------------------------------------------------------------------------------------ */

/**
 * @defgroup errors Errors
 * @brief The text of a status and the calling thread's last error (see @ref c_statuses).
 * @{
 */

/**
 * Returns the fixed text of a status ("ok", "null pointer", "invalid argument", "buffer too
 * small", "panic"), or "unknown status" for any other value. The string is static; never free it.
 * Cannot fail and does not touch the last error.
 *
 * @param status any value; the five SVStatus values have texts of their own
 * @return a static NUL-terminated text, never null
 */
SV_API const char* sv_error_message(int32_t status);

/**
 * Copies the calling thread's last error text into `buffer`, NUL-terminated.
 * Writes the size the text needs (length + 1) to `*out_required`; fails with
 * SV_STATUS_BUFFER_TOO_SMALL, copying nothing, when `capacity` is smaller, so a first call with
 * capacity 0 and a null buffer learns the size. A null `out_required`, or a null `buffer` with
 * enough capacity, returns SV_STATUS_NULL_POINTER and replaces the text with "null pointer".
 * With no failure yet on this thread the text is empty.
 *
 * @param buffer receives the text and its NUL; may be null when `capacity` is too small for it
 * @param capacity room in `buffer`, in bytes
 * @param out_required receives the text's length + 1; must not be null
 * @return SV_STATUS_OK, SV_STATUS_BUFFER_TOO_SMALL or SV_STATUS_NULL_POINTER as above
 */
SV_API SVStatus sv_last_error_message(char* buffer, size_t capacity, size_t* out_required);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/* Tiers and ladders                                                                           */
/* ------------------------------------------------------------------------------------------ */

/**
 * @defgroup ladders Tiers and ladders
 * @brief Checking tiers and ladders, ladder handles and geometric ladders.
 * @{
 */

/**
 * Checks one tier and writes it to `*out_tier`. Fails with SV_STATUS_NULL_POINTER for a null
 * `out_tier`, or SV_STATUS_INVALID_ARGUMENT naming the first bad field ("invalid tier at index 0:
 * epsilon must be < delta"); nothing is written on failure.
 *
 * @param epsilon the tier's resolution
 * @param delta the tier's horizon
 * @param p the exponent of the tier weight
 * @param epsilon_ref the reference resolution of the tier weight
 * @param out_tier receives the tier
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_tier_new(double epsilon, double delta, double p, double epsilon_ref,
                            SVTier* out_tier);

/**
 * Validates `count` tiers (epsilon and delta strictly increasing) and stores a new ladder handle
 * holding a copy of them in `*out_ladder`; free it with sv_ladder_free. A null `out_ladder`, or a
 * null `tiers` with `count` > 0, returns SV_STATUS_NULL_POINTER and writes nothing. An empty or
 * invalid ladder stores a null handle and returns SV_STATUS_INVALID_ARGUMENT; so does an internal
 * fault (SV_STATUS_PANIC), as the null is stored before the tiers are copied.
 *
 * @param tiers the tiers, finest first; copied, not retained
 * @param count the number of tiers
 * @param out_ladder receives the new handle, or null when the ladder is refused
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT or SV_STATUS_PANIC
 */
SV_API SVStatus sv_ladder_new(const SVTier* tiers, size_t count, SVLadder** out_ladder);

/**
 * The same function as sv_ladder_new, under a second name.
 *
 * @param tiers the tiers, finest first; copied, not retained
 * @param count the number of tiers
 * @param out_ladder receives the new handle, or null when the ladder is refused
 * @return as sv_ladder_new
 */
SV_API SVStatus sv_custom_ladder(const SVTier* tiers, size_t count, SVLadder** out_ladder);

/**
 * Validates a ladder handle's tiers again. SV_STATUS_NULL_POINTER for a null handle; a handle
 * made by sv_ladder_new always passes.
 *
 * @param ladder the ladder handle
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_validate_ladder(const SVLadder* ladder);

/**
 * Writes the ladder's tier count (at least 1). SV_STATUS_NULL_POINTER if either is null.
 *
 * @param ladder the ladder handle
 * @param out_tier_count receives the tier count
 * @return SV_STATUS_OK or SV_STATUS_NULL_POINTER
 */
SV_API SVStatus sv_ladder_len(const SVLadder* ladder, size_t* out_tier_count);

/**
 * Releases a ladder handle and its tiers. Null does nothing.
 *
 * @param ladder the handle to release, or null
 */
SV_API void sv_ladder_free(SVLadder* ladder);

/**
 * Writes `count` tiers of a geometric ladder into `out_tiers` (capacity `out_len` tiers): tier i
 * is (epsilon * ratio^i, ratio^i * delta, p, epsilon_ref), each power by square-and-multiply.
 * Fails with SV_STATUS_BUFFER_TOO_SMALL when `out_len` < `count` (checked first), then
 * SV_STATUS_NULL_POINTER for a null `out_tiers` with `out_len` > 0, then
 * SV_STATUS_INVALID_ARGUMENT for count 0, a ratio not finite and > 1, or a generated tier that is
 * invalid (the text names the first such tier's index, e.g. the first whose delta overflows).
 * Records past `count` and, on failure, all records are left untouched.
 *
 * @param count the number of tiers to generate
 * @param epsilon the resolution of tier 0
 * @param delta the horizon of tier 0
 * @param ratio the factor from one tier's epsilon and delta to the next
 * @param p the exponent of every tier's weight
 * @param epsilon_ref the reference resolution of every tier's weight
 * @param out_tiers receives the tiers
 * @param out_len room in `out_tiers`, in tiers
 * @return SV_STATUS_OK, SV_STATUS_BUFFER_TOO_SMALL, SV_STATUS_NULL_POINTER or
 *         SV_STATUS_INVALID_ARGUMENT, in that order of checking
 */
SV_API SVStatus sv_geometric_ladder(size_t count, double epsilon, double delta, double ratio,
                                    double p, double epsilon_ref, SVTier* out_tiers,
                                    size_t out_len);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/* Distances                                                                                   */
/* ------------------------------------------------------------------------------------------ */

/**
 * @defgroup distances Distances
 * @brief The tick formula at one tier and over a ladder, pairwise, smoothed and adaptive
 *        distances, carry rules and tick normalisation.
 * @{
 */

/**
 * Writes the tick distance of `distance` at `tier` to `*out`: 0 when epsilon > distance, else
 * ceil(distance / delta) * pow(epsilon / epsilon_ref, p), NaN folded to 0 and infinity to
 * 1.7976931348623157e308. Fails with SV_STATUS_NULL_POINTER for a null `out` (checked first) or
 * SV_STATUS_INVALID_ARGUMENT for an invalid tier or a distance not finite and >= 0.
 *
 * @param tier the tier
 * @param distance the distance to measure
 * @param out receives the tick distance
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_tick_distance(SVTier tier, double distance, double* out);

/**
 * The tick formula without any validation, status or last error: a negative (or sign-bit NaN)
 * distance counts as 0, NaN as 0 and +infinity as 1.7976931348623157e308.
 *
 * @param distance the distance to measure
 * @param epsilon the tier's resolution
 * @param delta the tier's horizon
 * @param p the exponent of the tier weight
 * @param epsilon_ref the reference resolution of the tier weight
 * @return the tick distance
 */
SV_API double sv_tick_distance_raw(double distance, double epsilon, double delta, double p,
                                   double epsilon_ref);

/**
 * Writes the tick distance of `distance` at each of the `count` tiers into out[0..count).
 * SV_STATUS_NULL_POINTER for null `tiers` (count > 0) or null `out` (out_len > 0), checked first;
 * then SV_STATUS_INVALID_ARGUMENT for an empty or invalid ladder or a bad distance; then
 * SV_STATUS_BUFFER_TOO_SMALL when `out_len` < `count`. `out` is untouched on failure.
 *
 * @param tiers the ladder's tiers, finest first
 * @param count the number of tiers
 * @param distance the distance to measure
 * @param out receives one tick value per tier
 * @param out_len room in `out`, in values
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT or
 *         SV_STATUS_BUFFER_TOO_SMALL, in that order of checking
 */
SV_API SVStatus sv_ladder_distance(const SVTier* tiers, size_t count, double distance, double* out,
                                   size_t out_len);

/**
 * As sv_ladder_distance, over the tiers of a ladder handle.
 *
 * @param ladder the ladder handle
 * @param distance the distance to measure
 * @param out receives one tick value per tier
 * @param out_len room in `out`, in values
 * @return as sv_ladder_distance
 */
SV_API SVStatus sv_ladder_distance_owned(const SVLadder* ladder, double distance, double* out,
                                         size_t out_len);

/**
 * Writes the carry rule of each epsilon (ceil(epsilon), at least 1, saturating at UINT64_MAX)
 * into `out` and their number into `*out_count`. SV_STATUS_INVALID_ARGUMENT for no epsilons or one
 * not finite and > 0 (`*out_count` not written); SV_STATUS_BUFFER_TOO_SMALL when `out_len` is
 * short (`*out_count` written).
 *
 * @param epsilons the epsilons
 * @param epsilons_len the number of epsilons
 * @param out receives one carry rule per epsilon
 * @param out_len room in `out`, in values
 * @param out_count receives the number of carry rules
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT or
 *         SV_STATUS_BUFFER_TOO_SMALL
 */
SV_API SVStatus sv_carry_rules(const double* epsilons, size_t epsilons_len, uint64_t* out,
                               size_t out_len, size_t* out_count);

/**
 * Writes `len` normalised ticks to `out` by the rule `normalization` (SV_NORMALIZATION_*).
 * `out` may be the same array as `ticks`. SV_STATUS_INVALID_ARGUMENT for an unknown rule (checked
 * before any pointer); with `len` > 0, SV_STATUS_NULL_POINTER for a null array.
 *
 * @param ticks the tick values
 * @param len the number of values in `ticks` and `out`
 * @param normalization the rule, one of SV_NORMALIZATION_*
 * @param out receives the normalised values; may be `ticks`
 * @return SV_STATUS_OK, SV_STATUS_INVALID_ARGUMENT or SV_STATUS_NULL_POINTER
 */
SV_API SVStatus sv_normalize_ticks(const double* ticks, size_t len, uint32_t normalization,
                                   double* out);

/**
 * Writes the Euclidean distance of two `len`-component vectors to `*out` (negative zero when
 * `len` is 0). Fails only with SV_STATUS_NULL_POINTER.
 *
 * @param a the first vector
 * @param b the second vector
 * @param len the number of components of each
 * @param out receives the distance
 * @return SV_STATUS_OK or SV_STATUS_NULL_POINTER
 */
SV_API SVStatus sv_euclidean_distance(const double* a, const double* b, size_t len, double* out);

/**
 * Writes |a[0] - b[0]| to `*out`. SV_STATUS_INVALID_ARGUMENT when `len` is not 1 (checked before
 * any pointer), else SV_STATUS_NULL_POINTER for a null pointer.
 *
 * @param a the first value
 * @param b the second value
 * @param len the number of components of each; must be 1
 * @param out receives the distance
 * @return SV_STATUS_OK, SV_STATUS_INVALID_ARGUMENT or SV_STATUS_NULL_POINTER
 */
SV_API SVStatus sv_absolute_distance(const double* a, const double* b, size_t len, double* out);

/**
 * Writes the ladder distance of the metric distance between states `a` and `b` (one tick value
 * per tier of `ladder`) into `out`, and the tier count into `*out_count`. The metric (and `len` 1
 * for SV_METRIC_ABSOLUTE) is checked first; `*out_count` is written before the capacity check.
 * A NaN or infinite metric distance fails with SV_STATUS_INVALID_ARGUMENT.
 *
 * @param metric the metric, one of SV_METRIC_*
 * @param a the first state
 * @param b the second state
 * @param len the number of components of each state
 * @param ladder the ladder handle
 * @param out receives one tick value per tier
 * @param out_len room in `out`, in values
 * @param out_count receives the tier count
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT or
 *         SV_STATUS_BUFFER_TOO_SMALL
 */
SV_API SVStatus sv_ladder_pair(uint32_t metric, const double* a, const double* b, size_t len,
                               const SVLadder* ladder, double* out, size_t out_len,
                               size_t* out_count);

/**
 * Writes the tick distance at `tier` of the metric distance between states `a` and `b` to `*out`.
 * SV_STATUS_NULL_POINTER for a null `out` (checked first), then the metric checks, then the tier
 * and distance checks of sv_tick_distance.
 *
 * @param metric the metric, one of SV_METRIC_*
 * @param a the first state
 * @param b the second state
 * @param len the number of components of each state
 * @param tier the tier
 * @param out receives the tick distance
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_tick_pair(uint32_t metric, const double* a, const double* b, size_t len,
                             SVTier tier, double* out);

/**
 * Writes the smooth tick distance to `*out`: a logistic gate at epsilon times a sum of logistic
 * stairs (hard count beyond 4096 stairs) times the tier weight, with `sharpness` as the steepness
 * of both. Fails with SV_STATUS_NULL_POINTER for a null `out`, then SV_STATUS_INVALID_ARGUMENT for
 * a sharpness not finite and > 0, an invalid tier or a bad distance.
 *
 * @param tier the tier
 * @param distance the distance to measure
 * @param sharpness the steepness of the gate and the stairs
 * @param out receives the smooth tick distance
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_smooth_tick_distance(SVTier tier, double distance, double sharpness,
                                        double* out);

/**
 * Like sv_ladder_distance, but walks from tier 0 and stops at the first tier whose epsilon exceeds
 * the distance, filling the rest with zeros; `*out_report` says where it stopped. Checks: null
 * pointers, then the ladder, then the distance, then the capacity. Nothing is written on failure.
 *
 * @param tiers the ladder's tiers, finest first
 * @param count the number of tiers
 * @param distance the distance to measure
 * @param out receives one tick value per tier
 * @param out_len room in `out`, in values
 * @param out_report receives where the walk stopped
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT or
 *         SV_STATUS_BUFFER_TOO_SMALL, in that order of checking
 */
SV_API SVStatus sv_adaptive_ladder_distance(const SVTier* tiers, size_t count, double distance,
                                            double* out, size_t out_len, SVZoomReport* out_report);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/* Promotion counter                                                                           */
/* ------------------------------------------------------------------------------------------ */

/**
 * @defgroup promotion Promotion counter
 * @brief Per-tier counters with quotas that carry into the next tier.
 * @{
 */

/**
 * Creates a promotion counter with the given quotas (each > 0), all counters 0. A null
 * `out_counter`, or null `quotas` with `quotas_len` > 0, returns SV_STATUS_NULL_POINTER and writes
 * nothing; no quotas or a zero quota stores a null handle and returns SV_STATUS_INVALID_ARGUMENT.
 *
 * @param quotas one quota per tier, finest first
 * @param quotas_len the number of quotas (the tier count)
 * @param out_counter receives the new handle, or null when the quotas are refused
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_promotion_counter_new(const uint64_t* quotas, size_t quotas_len,
                                         SVPromotionCounter** out_counter);

/**
 * As sv_promotion_counter_new, with the carry rules of `epsilons` as quotas.
 *
 * @param epsilons one epsilon per tier; each gives its tier's quota as sv_carry_rules does
 * @param epsilons_len the number of epsilons (the tier count)
 * @param out_counter receives the new handle, or null when the epsilons are refused
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_promotion_counter_from_epsilons(const double* epsilons, size_t epsilons_len,
                                                   SVPromotionCounter** out_counter);

/**
 * Counts one step: every tier without an event flag adds one; a tier at its quota resets to 0,
 * is flagged in `promoted` and carries one into the next tier, cascading within the step; flagged
 * tiers end the step at 0. `event_flags` may be null with length 0 (no flags); otherwise it must
 * hold one flag per tier. Writes the tier count to `*out_tier_count` before checking that
 * `promoted_len` is large enough. A failed call leaves the counters unchanged.
 *
 * @param counter the promotion counter
 * @param event_flags one event flag per tier, or null with length 0
 * @param event_flags_len the number of flags: 0 or the tier count
 * @param promoted receives one promoted flag per tier
 * @param promoted_len room in `promoted`, in flags
 * @param out_tier_count receives the tier count
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT or
 *         SV_STATUS_BUFFER_TOO_SMALL
 */
SV_API SVStatus sv_promotion_counter_step(SVPromotionCounter* counter, const uint8_t* event_flags,
                                          size_t event_flags_len, uint8_t* promoted,
                                          size_t promoted_len, size_t* out_tier_count);

/**
 * Sets every counter to 0; the quotas stay. SV_STATUS_NULL_POINTER for a null handle.
 *
 * @param counter the promotion counter
 * @return SV_STATUS_OK or SV_STATUS_NULL_POINTER
 */
SV_API SVStatus sv_promotion_counter_reset(SVPromotionCounter* counter);

/**
 * Copies the quotas into `out` and their number into `*out_count` (output-array rules).
 *
 * @param counter the promotion counter
 * @param out receives one quota per tier
 * @param out_len room in `out`, in values
 * @param out_count receives the tier count
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_BUFFER_TOO_SMALL
 */
SV_API SVStatus sv_promotion_counter_quotas(const SVPromotionCounter* counter, uint64_t* out,
                                            size_t out_len, size_t* out_count);

/**
 * Copies the counters into `out` and their number into `*out_count` (output-array rules).
 *
 * @param counter the promotion counter
 * @param out receives one counter per tier
 * @param out_len room in `out`, in values
 * @param out_count receives the tier count
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_BUFFER_TOO_SMALL
 */
SV_API SVStatus sv_promotion_counter_counters(const SVPromotionCounter* counter, uint64_t* out,
                                              size_t out_len, size_t* out_count);

/**
 * Releases a promotion counter. Null does nothing.
 *
 * @param counter the handle to release, or null
 */
SV_API void sv_promotion_counter_free(SVPromotionCounter* counter);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/* Consensus                                                                                   */
/* ------------------------------------------------------------------------------------------ */

/**
 * @defgroup consensus Consensus
 * @brief The weighted mean of several sources' tick vectors, and the update of their weights.
 * @{
 */

/**
 * Writes the weighted mean of the `rows` tick vectors of the row-major `rows` x `cols` matrix
 * `ticks` into out[0..cols): NaN values count as 0 and infinities as +/-1.7976931348623157e308;
 * zero-weighted rows are never read. Fails with SV_STATUS_INVALID_ARGUMENT for a zero or
 * oversized shape, a weight not finite and >= 0, or all weights 0; SV_STATUS_NULL_POINTER for a
 * null array; SV_STATUS_BUFFER_TOO_SMALL when `out_len` < `cols`. `out` is untouched on failure.
 *
 * @param ticks the tick vectors, row-major, `rows` x `cols` values
 * @param rows the number of tick vectors (sources)
 * @param cols the number of values in each tick vector
 * @param weights one weight per row
 * @param out receives the `cols` values of the weighted mean
 * @param out_len room in `out`, in values
 * @return SV_STATUS_OK, SV_STATUS_INVALID_ARGUMENT, SV_STATUS_NULL_POINTER or
 *         SV_STATUS_BUFFER_TOO_SMALL
 */
SV_API SVStatus sv_weighted_consensus(const double* ticks, size_t rows, size_t cols,
                                      const double* weights, double* out, size_t out_len);

/**
 * Updates `count` weights in place: w * exp(-learning_rate * r), at least `floor`, renormalised to
 * sum to 1 (or 1/count each when all are 0). Fails with SV_STATUS_INVALID_ARGUMENT for count 0, a
 * bad learning rate or floor, or any weight or residual not finite and >= 0; on failure the
 * weights are left exactly as they were.
 *
 * @param weights the weights, updated in place
 * @param residuals one residual per weight
 * @param count the number of weights and residuals
 * @param learning_rate the rate r is multiplied by in the exponent
 * @param floor the least value a weight takes before the renormalisation
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_simple_weight_update(double* weights, const double* residuals, size_t count,
                                        double learning_rate, double floor);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/* Coverage meter                                                                              */
/* ------------------------------------------------------------------------------------------ */

/**
 * @defgroup coverage Coverage meter
 * @brief Which observed states are new at which scale, with the progress efficiency and the
 *        regime classification.
 * @{
 */

/**
 * Creates a coverage meter with one tier per epsilon (finite and > 0, any order) over states of
 * `dimension` components, measured by `metric` (SV_METRIC_*; absolute needs dimension 1). A null
 * handle is stored in `*out_meter` first, so every failure leaves null there.
 *
 * @param epsilons one epsilon per tier
 * @param epsilons_len the number of epsilons (the tier count)
 * @param dimension the number of components of every state
 * @param metric the metric, one of SV_METRIC_*
 * @param out_meter receives the new handle, or null on failure
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_coverage_meter_new(const double* epsilons, size_t epsilons_len, size_t dimension,
                                      uint32_t metric, SVCoverageMeter** out_meter);

/**
 * As sv_coverage_meter_new, measuring with `callback` (not null), which receives `user_data` on
 * every call.
 *
 * @param epsilons one epsilon per tier
 * @param epsilons_len the number of epsilons (the tier count)
 * @param dimension the number of components of every state
 * @param callback the distance; must not be null
 * @param user_data passed to every call of `callback`; may be null
 * @param out_meter receives the new handle, or null on failure
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_coverage_meter_new_with_callback(const double* epsilons, size_t epsilons_len,
                                                    size_t dimension, SVDistanceCallback callback,
                                                    void* user_data, SVCoverageMeter** out_meter);

/**
 * Observes one state of `state_len` components (the meter's dimension): `admitted[i]` becomes 1
 * when the state is farther than epsilon_i (distance >= epsilon_i; NaN covers) from every
 * representative of tier i, which it then joins. Writes the tier count to `*out_tier_count` before
 * checking `admitted_len`. A failed call (refused by its checks, or out of memory) changes neither
 * the meter, its observation count included, nor `admitted`.
 *
 * @param meter the coverage meter
 * @param state the state; copied when it joins a tier
 * @param state_len the number of components of `state`; must be the meter's dimension
 * @param admitted receives one admitted flag per tier
 * @param admitted_len room in `admitted`, in flags
 * @param out_tier_count receives the tier count
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT,
 *         SV_STATUS_BUFFER_TOO_SMALL or SV_STATUS_PANIC
 */
SV_API SVStatus sv_coverage_meter_observe(SVCoverageMeter* meter, const double* state,
                                          size_t state_len, uint8_t* admitted, size_t admitted_len,
                                          size_t* out_tier_count);

/**
 * Copies each tier's representative count into `out`, the tier count into `*out_count`.
 *
 * @param meter the coverage meter
 * @param out receives one representative count per tier
 * @param out_len room in `out`, in values
 * @param out_count receives the tier count
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_BUFFER_TOO_SMALL
 */
SV_API SVStatus sv_coverage_meter_counts(const SVCoverageMeter* meter, size_t* out, size_t out_len,
                                         size_t* out_count);

/**
 * Writes the meter's tier count. SV_STATUS_NULL_POINTER if either is null.
 *
 * @param meter the coverage meter
 * @param out_tier_count receives the tier count
 * @return SV_STATUS_OK or SV_STATUS_NULL_POINTER
 */
SV_API SVStatus sv_coverage_meter_tier_count(const SVCoverageMeter* meter, size_t* out_tier_count);

/**
 * Writes the number of distinct stored states. SV_STATUS_NULL_POINTER if either is null.
 *
 * @param meter the coverage meter
 * @param out_count receives the number of distinct stored states
 * @return SV_STATUS_OK or SV_STATUS_NULL_POINTER
 */
SV_API SVStatus sv_coverage_meter_unique_representatives(const SVCoverageMeter* meter,
                                                         size_t* out_count);

/**
 * Releases a coverage meter and every state it stored. Null does nothing.
 *
 * @param meter the handle to release, or null
 */
SV_API void sv_coverage_meter_free(SVCoverageMeter* meter);

/**
 * Writes min(1, max(0, (count - 1) * spacing / path_length)) to `*out` (count 0 counts as 1; a NaN
 * passes through). SV_STATUS_INVALID_ARGUMENT with "path_length must be finite and positive".
 *
 * @param count the number of representatives
 * @param spacing the spacing between them
 * @param path_length the length of the path observed
 * @param out receives the efficiency
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_progress_efficiency(size_t count, double spacing, double path_length,
                                       double* out);

/**
 * Returns the regime code: 1 when value > 0 and count != 0, 2 when value > 0 and count == 0,
 * 3 when value is not > 0 and count != 0, else 0. Cannot fail.
 *
 * @param count the count to classify
 * @param value the value to classify
 * @return the regime code, 0 to 3
 */
SV_API uint32_t sv_classify_regime(size_t count, double value);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/* Event log                                                                                   */
/* ------------------------------------------------------------------------------------------ */

/**
 * @defgroup event_log Event log
 * @brief Append-only events with per-tier ticks, chained per tier.
 * @{
 */

/**
 * Creates an empty event log over `tier_count` tiers. Returns null on failure (tier_count 0, or
 * memory that cannot be had), with the reason as the last error.
 *
 * @param tier_count the number of tiers of every event
 * @return the new handle, or null on failure
 */
SV_API SVEventLog* sv_event_log_new(size_t tier_count);

/**
 * Appends an event with `payload` and one tick per tier; it joins the chain of every tier where
 * its tick is > 0. Writes the new event's index. A tick count other than the tier count fails
 * with SV_STATUS_INVALID_ARGUMENT and leaves the log unchanged.
 *
 * @param log the event log
 * @param payload the event's payload
 * @param ticks one tick value per tier
 * @param ticks_len the number of ticks; must be the tier count
 * @param out_index receives the new event's index
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_event_log_append(SVEventLog* log, uint64_t payload, const double* ticks,
                                    size_t ticks_len, size_t* out_index);

/**
 * Reads event `event_index`: its payload into `*out_payload` and its ticks into `out_ticks`
 * (capacity `out_len`), their number into `*out_count` (written before the capacity check).
 *
 * @param log the event log
 * @param event_index the index of the event to read
 * @param out_payload receives the event's payload
 * @param out_ticks receives the event's ticks, one per tier
 * @param out_len room in `out_ticks`, in values
 * @param out_count receives the tier count
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT or
 *         SV_STATUS_BUFFER_TOO_SMALL
 */
SV_API SVStatus sv_event_log_record(const SVEventLog* log, size_t event_index,
                                    uint64_t* out_payload, double* out_ticks, size_t out_len,
                                    size_t* out_count);

/**
 * Finds the first event whose tick at `tier_index` is > 0: `*out_found` 1 and its index, or 0 and
 * index 0 when there is none.
 *
 * @param log the event log
 * @param tier_index the tier whose chain to start
 * @param out_index receives the event's index, or 0
 * @param out_found receives 1 when there is such an event, else 0
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_event_log_first_event(const SVEventLog* log, size_t tier_index,
                                         size_t* out_index, uint8_t* out_found);

/**
 * Finds the event after `event_index` in the chain of `tier_index`: `*out_found` 1 and its index,
 * or 0 and 0 when there is none (also when event `event_index` itself is not in that chain).
 *
 * @param log the event log
 * @param event_index the event to continue from
 * @param tier_index the tier whose chain to follow
 * @param out_index receives the next event's index, or 0
 * @param out_found receives 1 when there is a next event, else 0
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_event_log_next_event(const SVEventLog* log, size_t event_index,
                                        size_t tier_index, size_t* out_index, uint8_t* out_found);

/**
 * Writes 1 when the log holds no event, else 0. SV_STATUS_NULL_POINTER if either is null.
 *
 * @param log the event log
 * @param out_empty receives 1 or 0
 * @return SV_STATUS_OK or SV_STATUS_NULL_POINTER
 */
SV_API SVStatus sv_event_log_is_empty(const SVEventLog* log, uint8_t* out_empty);

/**
 * Writes the number of events. SV_STATUS_NULL_POINTER if either is null.
 *
 * @param log the event log
 * @param out_count receives the number of events
 * @return SV_STATUS_OK or SV_STATUS_NULL_POINTER
 */
SV_API SVStatus sv_event_log_len(const SVEventLog* log, size_t* out_count);

/**
 * Writes the tier count. SV_STATUS_NULL_POINTER if either is null.
 *
 * @param log the event log
 * @param out_tier_count receives the tier count
 * @return SV_STATUS_OK or SV_STATUS_NULL_POINTER
 */
SV_API SVStatus sv_event_log_tier_count(const SVEventLog* log, size_t* out_tier_count);

/**
 * Releases an event log and all its events. Null does nothing.
 *
 * @param log the handle to release, or null
 */
SV_API void sv_event_log_free(SVEventLog* log);

/**
 * Writes one tier's chain in a single call: entry k (in ascending event order) goes to
 * out_indices[k], out_payloads[k] and out_ticks[k]; the entry count goes to `*out_count` before
 * the capacity `out_len` (shared by the three arrays) is compared.
 *
 * @param log the event log
 * @param tier_index the tier whose chain to write
 * @param out_indices receives the index of each event in the chain
 * @param out_payloads receives the payload of each event in the chain
 * @param out_ticks receives each event's tick at `tier_index`
 * @param out_len room in each of the three arrays, in values
 * @param out_count receives the number of events in the chain
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT or
 *         SV_STATUS_BUFFER_TOO_SMALL
 */
SV_API SVStatus sv_event_log_compact_summary(const SVEventLog* log, size_t tier_index,
                                             size_t* out_indices, uint64_t* out_payloads,
                                             double* out_ticks, size_t out_len, size_t* out_count);

/** @} */

/* ------------------------------------------------------------------------------------------
 * Batch calls: whole arrays through one call, each the same as the single call repeated in row
 * order.
 * ------------------------------------------------------------------------------------------ */

/* (batch distances) */

/**
 * @defgroup batch Batch calls
 * @brief Whole arrays through one call, each the same as the single call repeated in row order
 *        (see @ref c_batch_rules).
 *
 * The batch distances share these rules. Each equals the single call repeated over its rows in
 * order, bit for bit. Checks run in this order: null pointers (SV_STATUS_NULL_POINTER; an array
 * with no values and an output with capacity 0 may be null), then arguments
 * (SV_STATUS_INVALID_ARGUMENT; a bad row is named by its index, the first in index order, as in
 * "invalid argument: distance at index 17 must be finite and >= 0"), then the output capacity
 * (SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need {}, got {}" with need = the whole
 * output). A failed call writes no output. Outputs must not overlap the inputs (except as noted).
 * Elements of `out` past the result are never touched.
 * @{
 */

/**
 * Writes the tick distance of distances[i] at `tier` to out[i], for i < count: `count` calls of
 * sv_tick_distance. An invalid tier fails as in sv_tick_distance ("invalid tier at index 0: ..."),
 * also when `count` is 0. `out` may be the very array `distances` (computed in place).
 *
 * @param tier the tier
 * @param distances the distances to measure
 * @param count the number of distances
 * @param out receives `count` tick values; may be `distances`
 * @param out_len room in `out`, in values
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT or
 *         SV_STATUS_BUFFER_TOO_SMALL, in that order of checking
 */
SV_API SVStatus sv_tick_distance_batch(SVTier tier, const double* distances, size_t count,
                                       double* out, size_t out_len);

/**
 * Writes the ladder distance of distances[i] to row i of `out` (row-major, count x tiers
 * values): `count` calls of sv_ladder_distance_owned.
 *
 * @param ladder the ladder handle
 * @param distances the distances to measure
 * @param count the number of distances
 * @param out receives count x tiers tick values, row-major
 * @param out_len room in `out`, in values
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT or
 *         SV_STATUS_BUFFER_TOO_SMALL, in that order of checking
 */
SV_API SVStatus sv_ladder_distance_batch(const SVLadder* ladder, const double* distances,
                                         size_t count, double* out, size_t out_len);

/**
 * Writes the ladder distance of the metric distance between row i of `a` and row i of `b` (each
 * `dimension` values, row-major) to row i of `out` (count x tiers values): `count` calls of
 * sv_ladder_pair. An unknown metric, or SV_METRIC_ABSOLUTE with `dimension` other than 1, fails
 * with SV_STATUS_INVALID_ARGUMENT (after the null checks, also when `count` is 0); a row whose
 * metric distance is NaN or infinite fails as "distance at index {row} must be finite and >= 0".
 *
 * @param metric the metric, one of SV_METRIC_*
 * @param a the first states, row-major, count x `dimension` values
 * @param b the second states, row-major, count x `dimension` values
 * @param count the number of pairs
 * @param dimension the number of components of every state
 * @param ladder the ladder handle
 * @param out receives count x tiers tick values, row-major
 * @param out_len room in `out`, in values
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT or
 *         SV_STATUS_BUFFER_TOO_SMALL, in that order of checking
 */
SV_API SVStatus sv_ladder_pair_batch(uint32_t metric, const double* a, const double* b,
                                     size_t count, size_t dimension, const SVLadder* ladder,
                                     double* out, size_t out_len);

/**
 * Writes the ladder distance of each step of a series of `count` states (row-major, `dimension`
 * values each): row i - 1 of `out` is sv_ladder_pair of state i - 1 with state i, for i from 1, so
 * `out` receives (count - 1) x tiers values (none for fewer than two states). A bad step is named
 * by its output row, "distance at index {i - 1} ...". Metric checks as in sv_ladder_pair_batch.
 *
 * @param metric the metric, one of SV_METRIC_*
 * @param states the series, row-major, count x `dimension` values
 * @param count the number of states
 * @param dimension the number of components of every state
 * @param ladder the ladder handle
 * @param out receives (count - 1) x tiers tick values, row-major
 * @param out_len room in `out`, in values
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT or
 *         SV_STATUS_BUFFER_TOO_SMALL, in that order of checking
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
 *
 * @param meter the coverage meter
 * @param states the states, row-major, count x `dimension` values
 * @param count the number of states
 * @param dimension the number of components of every state; must be the meter's dimension
 * @param admitted receives count x tiers admitted flags, row-major
 * @param admitted_len room in `admitted`, in flags
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT or
 *         SV_STATUS_BUFFER_TOO_SMALL, in that order of checking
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
 *
 * @param counter the promotion counter
 * @param event_flags the event flags, row-major, count x `tier_count`; or null with
 *        `tier_count` 0
 * @param count the number of steps
 * @param tier_count the width of `event_flags`: 0 or the counter's tier count
 * @param promoted receives count x tiers promoted flags, row-major
 * @param promoted_len room in `promoted`, in flags
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT or
 *         SV_STATUS_BUFFER_TOO_SMALL, in that order of checking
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
 *
 * @param log the event log
 * @param payloads one payload per event
 * @param ticks the events' ticks, row-major, count x `tier_count` values
 * @param count the number of events
 * @param tier_count the width of `ticks`; must be the log's tier count
 * @param out_first_index receives the index of the first new event
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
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
 *
 * @param log the event log
 * @param first the index of the first event to read
 * @param count the number of events to read
 * @param out_payloads receives `count` payloads
 * @param out_ticks receives count x tiers tick values, row-major
 * @param out_ticks_len room in `out_ticks`, in values
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT or
 *         SV_STATUS_BUFFER_TOO_SMALL, in that order of checking
 */
SV_API SVStatus sv_event_log_records(const SVEventLog* log, size_t first, size_t count,
                                     uint64_t* out_payloads, double* out_ticks,
                                     size_t out_ticks_len);

/** @} */

/* ------------------------------------------------------------------------------------------
 * Copies and snapshots of the stateful handles.
 * ------------------------------------------------------------------------------------------ */

/* (clones, snapshots and restores) */

/**
 * @defgroup snapshots Copies and snapshots
 * @brief Clones, snapshots and restores of the stateful handles (see @ref c_snapshots).
 *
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
 * @{
 */

/**
 * Stores an independent copy of `counter` (quotas and counters) through `out`.
 *
 * @param counter the promotion counter to copy
 * @param out receives the new handle, or null on failure
 * @return SV_STATUS_OK or SV_STATUS_NULL_POINTER
 */
SV_API SVStatus sv_promotion_counter_clone(const SVPromotionCounter* counter,
                                           SVPromotionCounter** out);

/**
 * Stores an independent copy of `meter` through `out`: same epsilons, dimension, metric and
 * representatives; a meter measured by a callback keeps the same callback and user data.
 *
 * @param meter the coverage meter to copy
 * @param out receives the new handle, or null on failure
 * @return SV_STATUS_OK or SV_STATUS_NULL_POINTER
 */
SV_API SVStatus sv_coverage_meter_clone(const SVCoverageMeter* meter, SVCoverageMeter** out);

/**
 * Stores an independent copy of `log` (every event and chain) through `out`.
 *
 * @param log the event log to copy
 * @param out receives the new handle, or null on failure
 * @return SV_STATUS_OK or SV_STATUS_NULL_POINTER
 */
SV_API SVStatus sv_event_log_clone(const SVEventLog* log, SVEventLog** out);

/**
 * Writes the snapshot of `counter` into `out` (capacity `out_len` bytes); size in `*out_size`.
 *
 * @param counter the promotion counter
 * @param out receives the snapshot's bytes
 * @param out_len room in `out`, in bytes
 * @param out_size receives the snapshot's size in bytes
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_BUFFER_TOO_SMALL
 */
SV_API SVStatus sv_promotion_counter_snapshot(const SVPromotionCounter* counter, uint8_t* out,
                                              size_t out_len, size_t* out_size);

/**
 * Writes the snapshot of `meter` into `out` (capacity `out_len` bytes); size in `*out_size`. The
 * snapshot of a meter measured by a callback says so; only
 * sv_coverage_meter_restore_with_callback restores it.
 *
 * @param meter the coverage meter
 * @param out receives the snapshot's bytes
 * @param out_len room in `out`, in bytes
 * @param out_size receives the snapshot's size in bytes
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_BUFFER_TOO_SMALL
 */
SV_API SVStatus sv_coverage_meter_snapshot(const SVCoverageMeter* meter, uint8_t* out,
                                           size_t out_len, size_t* out_size);

/**
 * Writes the snapshot of `log` into `out` (capacity `out_len` bytes); size in `*out_size`.
 *
 * @param log the event log
 * @param out receives the snapshot's bytes
 * @param out_len room in `out`, in bytes
 * @param out_size receives the snapshot's size in bytes
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_BUFFER_TOO_SMALL
 */
SV_API SVStatus sv_event_log_snapshot(const SVEventLog* log, uint8_t* out, size_t out_len,
                                      size_t* out_size);

/**
 * Restores a promotion counter from the `size` bytes at `data` into a new handle at `*out`.
 *
 * @param data the snapshot's bytes
 * @param size the number of bytes at `data`
 * @param out receives the new handle, or null on failure
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_promotion_counter_restore(const uint8_t* data, size_t size,
                                             SVPromotionCounter** out);

/**
 * Restores a coverage meter with a built-in metric from the `size` bytes at `data` into a new
 * handle at `*out`. The snapshot of a meter measured by a callback fails here ("invalid snapshot:
 * the meter measures with a callback").
 *
 * @param data the snapshot's bytes
 * @param size the number of bytes at `data`
 * @param out receives the new handle, or null on failure
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_coverage_meter_restore(const uint8_t* data, size_t size, SVCoverageMeter** out);

/**
 * Restores a coverage meter that measured with a callback, which from now on measures with
 * `callback` (not null) and `user_data`. The snapshot of a meter with a built-in metric fails
 * here ("invalid snapshot: the meter uses a built-in metric").
 *
 * @param data the snapshot's bytes
 * @param size the number of bytes at `data`
 * @param callback the distance the restored meter measures with; must not be null
 * @param user_data passed to every call of `callback`; may be null
 * @param out receives the new handle, or null on failure
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_coverage_meter_restore_with_callback(const uint8_t* data, size_t size,
                                                        SVDistanceCallback callback,
                                                        void* user_data, SVCoverageMeter** out);

/**
 * Restores an event log from the `size` bytes at `data` into a new handle at `*out`.
 *
 * @param data the snapshot's bytes
 * @param size the number of bytes at `data`
 * @param out receives the new handle, or null on failure
 * @return SV_STATUS_OK, SV_STATUS_NULL_POINTER or SV_STATUS_INVALID_ARGUMENT
 */
SV_API SVStatus sv_event_log_restore(const uint8_t* data, size_t size, SVEventLog** out);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/* Queries and reads of a coverage meter                                                       */
/* ------------------------------------------------------------------------------------------ */

/**
 * @addtogroup coverage
 * @{
 */

/**
 * Asks, for each row of `states` alone, what sv_coverage_meter_observe would write for it on the
 * meter as it is, without changing the meter: nothing is admitted, and the counts, the stored
 * states and the observation count stay as they were (rows do not see each other). A callback
 * meter calls its callback exactly as that observation would. Checks as
 * sv_coverage_meter_observe_batch; a failed call writes no flag.
 *
 * @param meter the meter (not null)
 * @param states row-major matrix of `count` states of `dimension` components (null when `count`
 *        is 0)
 * @param count number of rows
 * @param dimension components per row: the meter's dimension (shape mismatch otherwise)
 * @param out_new receives count x tier count flags, row by row: 1 where the row would be new at
 *        that tier, 0 where it is covered; elements beyond are not touched
 * @param out_new_len capacity of `out_new` in elements (need count x tier count)
 * @return SV_STATUS_OK; SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT (shape mismatch,
 *         "batch too large"), SV_STATUS_BUFFER_TOO_SMALL or SV_STATUS_PANIC
 */
SV_API SVStatus sv_coverage_meter_query_batch(const SVCoverageMeter* meter, const double* states,
                                              size_t count, size_t dimension, uint8_t* out_new,
                                              size_t out_new_len);

/**
 * Copies the store indices of the representatives of one tier, in admission order (oldest
 * first), by the output-array protocol: the count is written to `*out_count` first.
 *
 * @param meter the meter (not null)
 * @param tier the tier, below the tier count ("coverage tier is out of bounds" otherwise)
 * @param out_count receives the number of representatives of the tier (not null)
 * @param out_indices receives the indices, each below sv_coverage_meter_unique_representatives
 * @param out_len capacity of `out_indices` in elements
 * @return SV_STATUS_OK; SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT,
 *         SV_STATUS_BUFFER_TOO_SMALL or SV_STATUS_PANIC
 */
SV_API SVStatus sv_coverage_meter_representatives(const SVCoverageMeter* meter, size_t tier,
                                                  size_t* out_count, size_t* out_indices,
                                                  size_t out_len);

/**
 * Copies one stored state (a representative of at least one tier) as it was observed.
 *
 * @param meter the meter (not null)
 * @param index the state's store index, below sv_coverage_meter_unique_representatives
 *        ("coverage state index is out of bounds" otherwise)
 * @param out receives the meter's dimension components
 * @param out_len capacity of `out` in elements (need the meter's dimension)
 * @return SV_STATUS_OK; SV_STATUS_NULL_POINTER, SV_STATUS_INVALID_ARGUMENT,
 *         SV_STATUS_BUFFER_TOO_SMALL or SV_STATUS_PANIC
 */
SV_API SVStatus sv_coverage_meter_state(const SVCoverageMeter* meter, size_t index, double* out,
                                        size_t out_len);

/** @} */

/* ------------------------------------------------------------------------------------------ */
/* Version                                                                                     */
/* ------------------------------------------------------------------------------------------ */

/**
 * @defgroup version Version
 * @brief The version of the loaded library, beside the STAVELIN_VERSION_* macros of the header.
 * @{
 */

/**
 * The version of the loaded library as text, "MAJOR.MINOR.PATCH" (for example "0.3.0").
 *
 * Never fails and needs no frame: the text is static, lives as long as the library is loaded and
 * must not be freed. Compare it with the STAVELIN_VERSION_* macros to tell whether a program runs
 * against the library it was built with.
 *
 * @return a null-terminated static text, never null
 */
SV_API const char* sv_version(void);

/** @} */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* STAVELIN_H */
