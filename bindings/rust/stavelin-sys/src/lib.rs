// SPDX-License-Identifier: Apache-2.0
//! Raw declarations of the stavelin C interface, written by hand from `stavelin.h`.
//!
//! Every function is declared once, in the list given to `declare_functions!` below. The same
//! list expands to the `extern "C"` block and to [`FUNCTION_SIGNATURES`], from which the test
//! `tests/header_check.rs` writes a C file that asserts each function's type against the header
//! and compiles it with `-Werror`; so a declaration that drifts from the header fails the tests.
//!
//! Everything here is `unsafe` and follows the header's rules (status codes, the per-thread last
//! error, the output-array protocol). The safe interface is the `stavelin` crate.
#![allow(non_camel_case_types)]

use std::os::raw::{c_char, c_void};

/// The version of the header these declarations follow (compare with `sv_version()`).
pub const STAVELIN_VERSION_MAJOR: u32 = 0;
/// See [`STAVELIN_VERSION_MAJOR`].
pub const STAVELIN_VERSION_MINOR: u32 = 3;
/// See [`STAVELIN_VERSION_MAJOR`].
pub const STAVELIN_VERSION_PATCH: u32 = 0;

/// Status of every call that can fail (`SVStatus`, a 32-bit C enum).
pub type SVStatus = i32;
/// "ok"
pub const SV_STATUS_OK: SVStatus = 0;
/// "null pointer": a required pointer was null
pub const SV_STATUS_NULL_POINTER: SVStatus = 1;
/// "invalid argument": an argument broke a rule
pub const SV_STATUS_INVALID_ARGUMENT: SVStatus = 2;
/// "buffer too small": an output array is too short
pub const SV_STATUS_BUFFER_TOO_SMALL: SVStatus = 3;
/// "panic": an internal fault was contained
pub const SV_STATUS_PANIC: SVStatus = 255;

/// Euclidean distance over vectors of any length.
pub const SV_METRIC_EUCLIDEAN: u32 = 0;
/// Absolute difference of single values (length 1).
pub const SV_METRIC_ABSOLUTE: u32 = 1;

/// Copy unchanged.
pub const SV_NORMALIZATION_IDENTITY: u32 = 0;
/// Divide by the largest finite magnitude.
pub const SV_NORMALIZATION_MAX_ABS: u32 = 1;
/// Hyperbolic tangent of each value.
pub const SV_NORMALIZATION_TANH: u32 = 2;

/// One tier (`SVTier`): resolution, horizon, exponent and reference resolution.
#[repr(C)]
#[derive(Clone, Copy, Debug, PartialEq)]
pub struct SVTier {
    pub epsilon: f64,
    pub delta: f64,
    pub p: f64,
    pub epsilon_ref: f64,
}

/// Where `sv_adaptive_ladder_distance` stopped its walk (`SVZoomReport`).
#[repr(C)]
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq)]
pub struct SVZoomReport {
    pub tiers_examined: usize,
    pub stop_tier: usize,
    pub has_stop_tier: u8,
    pub stopped_early: u8,
}

/// Opaque ladder handle.
#[repr(C)]
pub struct SVLadder {
    _private: [u8; 0],
}
/// Opaque promotion counter handle.
#[repr(C)]
pub struct SVPromotionCounter {
    _private: [u8; 0],
}
/// Opaque coverage meter handle.
#[repr(C)]
pub struct SVCoverageMeter {
    _private: [u8; 0],
}
/// Opaque event log handle.
#[repr(C)]
pub struct SVEventLog {
    _private: [u8; 0],
}

/// A caller-defined distance for the coverage meter (`SVDistanceCallback`, never null when
/// passed to the library).
pub type SVDistanceCallback = Option<
    unsafe extern "C" fn(
        representative: *const f64,
        state: *const f64,
        len: usize,
        user_data: *mut c_void,
    ) -> f64,
>;

/// One declared function: its name, its parameter types and its return type, each as the Rust
/// source text of the declaration (`"* const f64"`, `"usize"`, `""` for no return value).
#[derive(Clone, Copy, Debug)]
pub struct FunctionSignature {
    pub name: &'static str,
    pub parameters: &'static [&'static str],
    pub returns: &'static str,
}

macro_rules! return_text {
    () => {
        ""
    };
    ($ret:ty) => {
        stringify!($ret)
    };
}

macro_rules! declare_functions {
    ($( fn $name:ident ( $( $arg:ident : $ty:ty ),* $(,)? ) $( -> $ret:ty )? ; )*) => {
        extern "C" {
            $( pub fn $name( $( $arg : $ty ),* ) $( -> $ret )?; )*
        }
        /// The declarations above as text, in the order of the list.
        pub const FUNCTION_SIGNATURES: &[FunctionSignature] = &[
            $( FunctionSignature {
                name: stringify!($name),
                parameters: &[ $( stringify!($ty) ),* ],
                returns: return_text!($( $ret )?),
            }, )*
        ];
    };
}

declare_functions! {
    fn sv_error_message(status: i32) -> *const c_char;
    fn sv_last_error_message(buffer: *mut c_char, capacity: usize, out_required: *mut usize) -> SVStatus;

    fn sv_tier_new(epsilon: f64, delta: f64, p: f64, epsilon_ref: f64, out_tier: *mut SVTier) -> SVStatus;
    fn sv_ladder_new(tiers: *const SVTier, count: usize, out_ladder: *mut *mut SVLadder) -> SVStatus;
    fn sv_custom_ladder(tiers: *const SVTier, count: usize, out_ladder: *mut *mut SVLadder) -> SVStatus;
    fn sv_validate_ladder(ladder: *const SVLadder) -> SVStatus;
    fn sv_ladder_len(ladder: *const SVLadder, out_tier_count: *mut usize) -> SVStatus;
    fn sv_ladder_free(ladder: *mut SVLadder);
    fn sv_geometric_ladder(count: usize, epsilon: f64, delta: f64, ratio: f64, p: f64, epsilon_ref: f64, out_tiers: *mut SVTier, out_len: usize) -> SVStatus;

    fn sv_tick_distance(tier: SVTier, distance: f64, out: *mut f64) -> SVStatus;
    fn sv_tick_distance_raw(distance: f64, epsilon: f64, delta: f64, p: f64, epsilon_ref: f64) -> f64;
    fn sv_ladder_distance(tiers: *const SVTier, count: usize, distance: f64, out: *mut f64, out_len: usize) -> SVStatus;
    fn sv_ladder_distance_owned(ladder: *const SVLadder, distance: f64, out: *mut f64, out_len: usize) -> SVStatus;
    fn sv_carry_rules(epsilons: *const f64, epsilons_len: usize, out: *mut u64, out_len: usize, out_count: *mut usize) -> SVStatus;
    fn sv_normalize_ticks(ticks: *const f64, len: usize, normalization: u32, out: *mut f64) -> SVStatus;
    fn sv_euclidean_distance(a: *const f64, b: *const f64, len: usize, out: *mut f64) -> SVStatus;
    fn sv_absolute_distance(a: *const f64, b: *const f64, len: usize, out: *mut f64) -> SVStatus;
    fn sv_ladder_pair(metric: u32, a: *const f64, b: *const f64, len: usize, ladder: *const SVLadder, out: *mut f64, out_len: usize, out_count: *mut usize) -> SVStatus;
    fn sv_tick_pair(metric: u32, a: *const f64, b: *const f64, len: usize, tier: SVTier, out: *mut f64) -> SVStatus;
    fn sv_smooth_tick_distance(tier: SVTier, distance: f64, sharpness: f64, out: *mut f64) -> SVStatus;
    fn sv_adaptive_ladder_distance(tiers: *const SVTier, count: usize, distance: f64, out: *mut f64, out_len: usize, out_report: *mut SVZoomReport) -> SVStatus;

    fn sv_promotion_counter_new(quotas: *const u64, quotas_len: usize, out_counter: *mut *mut SVPromotionCounter) -> SVStatus;
    fn sv_promotion_counter_from_epsilons(epsilons: *const f64, epsilons_len: usize, out_counter: *mut *mut SVPromotionCounter) -> SVStatus;
    fn sv_promotion_counter_step(counter: *mut SVPromotionCounter, event_flags: *const u8, event_flags_len: usize, promoted: *mut u8, promoted_len: usize, out_tier_count: *mut usize) -> SVStatus;
    fn sv_promotion_counter_reset(counter: *mut SVPromotionCounter) -> SVStatus;
    fn sv_promotion_counter_quotas(counter: *const SVPromotionCounter, out: *mut u64, out_len: usize, out_count: *mut usize) -> SVStatus;
    fn sv_promotion_counter_counters(counter: *const SVPromotionCounter, out: *mut u64, out_len: usize, out_count: *mut usize) -> SVStatus;
    fn sv_promotion_counter_free(counter: *mut SVPromotionCounter);

    fn sv_weighted_consensus(ticks: *const f64, rows: usize, cols: usize, weights: *const f64, out: *mut f64, out_len: usize) -> SVStatus;
    fn sv_simple_weight_update(weights: *mut f64, residuals: *const f64, count: usize, learning_rate: f64, floor: f64) -> SVStatus;

    fn sv_coverage_meter_new(epsilons: *const f64, epsilons_len: usize, dimension: usize, metric: u32, out_meter: *mut *mut SVCoverageMeter) -> SVStatus;
    fn sv_coverage_meter_new_with_callback(epsilons: *const f64, epsilons_len: usize, dimension: usize, callback: SVDistanceCallback, user_data: *mut c_void, out_meter: *mut *mut SVCoverageMeter) -> SVStatus;
    fn sv_coverage_meter_observe(meter: *mut SVCoverageMeter, state: *const f64, state_len: usize, admitted: *mut u8, admitted_len: usize, out_tier_count: *mut usize) -> SVStatus;
    fn sv_coverage_meter_counts(meter: *const SVCoverageMeter, out: *mut usize, out_len: usize, out_count: *mut usize) -> SVStatus;
    fn sv_coverage_meter_tier_count(meter: *const SVCoverageMeter, out_tier_count: *mut usize) -> SVStatus;
    fn sv_coverage_meter_unique_representatives(meter: *const SVCoverageMeter, out_count: *mut usize) -> SVStatus;
    fn sv_coverage_meter_free(meter: *mut SVCoverageMeter);
    fn sv_progress_efficiency(count: usize, spacing: f64, path_length: f64, out: *mut f64) -> SVStatus;
    fn sv_classify_regime(count: usize, value: f64) -> u32;

    fn sv_event_log_new(tier_count: usize) -> *mut SVEventLog;
    fn sv_event_log_append(log: *mut SVEventLog, payload: u64, ticks: *const f64, ticks_len: usize, out_index: *mut usize) -> SVStatus;
    fn sv_event_log_record(log: *const SVEventLog, event_index: usize, out_payload: *mut u64, out_ticks: *mut f64, out_len: usize, out_count: *mut usize) -> SVStatus;
    fn sv_event_log_first_event(log: *const SVEventLog, tier_index: usize, out_index: *mut usize, out_found: *mut u8) -> SVStatus;
    fn sv_event_log_next_event(log: *const SVEventLog, event_index: usize, tier_index: usize, out_index: *mut usize, out_found: *mut u8) -> SVStatus;
    fn sv_event_log_is_empty(log: *const SVEventLog, out_empty: *mut u8) -> SVStatus;
    fn sv_event_log_len(log: *const SVEventLog, out_count: *mut usize) -> SVStatus;
    fn sv_event_log_tier_count(log: *const SVEventLog, out_tier_count: *mut usize) -> SVStatus;
    fn sv_event_log_free(log: *mut SVEventLog);
    fn sv_event_log_compact_summary(log: *const SVEventLog, tier_index: usize, out_indices: *mut usize, out_payloads: *mut u64, out_ticks: *mut f64, out_len: usize, out_count: *mut usize) -> SVStatus;

    fn sv_tick_distance_batch(tier: SVTier, distances: *const f64, count: usize, out: *mut f64, out_len: usize) -> SVStatus;
    fn sv_ladder_distance_batch(ladder: *const SVLadder, distances: *const f64, count: usize, out: *mut f64, out_len: usize) -> SVStatus;
    fn sv_ladder_pair_batch(metric: u32, a: *const f64, b: *const f64, count: usize, dimension: usize, ladder: *const SVLadder, out: *mut f64, out_len: usize) -> SVStatus;
    fn sv_ladder_steps(metric: u32, states: *const f64, count: usize, dimension: usize, ladder: *const SVLadder, out: *mut f64, out_len: usize) -> SVStatus;
    fn sv_coverage_meter_observe_batch(meter: *mut SVCoverageMeter, states: *const f64, count: usize, dimension: usize, admitted: *mut u8, admitted_len: usize) -> SVStatus;
    fn sv_promotion_counter_step_batch(counter: *mut SVPromotionCounter, event_flags: *const u8, count: usize, tier_count: usize, promoted: *mut u8, promoted_len: usize) -> SVStatus;
    fn sv_event_log_append_batch(log: *mut SVEventLog, payloads: *const u64, ticks: *const f64, count: usize, tier_count: usize, out_first_index: *mut usize) -> SVStatus;
    fn sv_event_log_records(log: *const SVEventLog, first: usize, count: usize, out_payloads: *mut u64, out_ticks: *mut f64, out_ticks_len: usize) -> SVStatus;

    fn sv_promotion_counter_clone(counter: *const SVPromotionCounter, out: *mut *mut SVPromotionCounter) -> SVStatus;
    fn sv_coverage_meter_clone(meter: *const SVCoverageMeter, out: *mut *mut SVCoverageMeter) -> SVStatus;
    fn sv_event_log_clone(log: *const SVEventLog, out: *mut *mut SVEventLog) -> SVStatus;
    fn sv_promotion_counter_snapshot(counter: *const SVPromotionCounter, out: *mut u8, out_len: usize, out_size: *mut usize) -> SVStatus;
    fn sv_coverage_meter_snapshot(meter: *const SVCoverageMeter, out: *mut u8, out_len: usize, out_size: *mut usize) -> SVStatus;
    fn sv_event_log_snapshot(log: *const SVEventLog, out: *mut u8, out_len: usize, out_size: *mut usize) -> SVStatus;
    fn sv_promotion_counter_restore(data: *const u8, size: usize, out: *mut *mut SVPromotionCounter) -> SVStatus;
    fn sv_coverage_meter_restore(data: *const u8, size: usize, out: *mut *mut SVCoverageMeter) -> SVStatus;
    fn sv_coverage_meter_restore_with_callback(data: *const u8, size: usize, callback: SVDistanceCallback, user_data: *mut c_void, out: *mut *mut SVCoverageMeter) -> SVStatus;
    fn sv_event_log_restore(data: *const u8, size: usize, out: *mut *mut SVEventLog) -> SVStatus;

    fn sv_version() -> *const c_char;

    fn sv_coverage_meter_query_batch(meter: *const SVCoverageMeter, states: *const f64, count: usize, dimension: usize, out_new: *mut u8, out_new_len: usize) -> SVStatus;
    fn sv_coverage_meter_representatives(meter: *const SVCoverageMeter, tier: usize, out_count: *mut usize, out_indices: *mut usize, out_len: usize) -> SVStatus;
    fn sv_coverage_meter_state(meter: *const SVCoverageMeter, index: usize, out: *mut f64, out_len: usize) -> SVStatus;
}
