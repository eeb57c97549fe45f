# SPDX-License-Identifier: Apache-2.0
"""The C records, the callback type and the table of every exported function's prototype.

This module only describes the C interface; it loads nothing, so the table can be checked against
the header without the shared library.
"""

import ctypes
from ctypes import (
    POINTER,
    c_char,
    c_char_p,
    c_double,
    c_int,
    c_int32,
    c_size_t,
    c_uint8,
    c_uint32,
    c_uint64,
    c_void_p,
)
from typing import Any, Optional, Sequence, Tuple

__all__ = ["SVTier", "SVZoomReport", "DistanceCallback", "PROTOTYPES"]


class SVTier(ctypes.Structure):
    """The C tier record: four doubles, in the library's field order."""

    _fields_ = [
        ("epsilon", c_double),
        ("delta", c_double),
        ("p", c_double),
        ("epsilon_ref", c_double),
    ]


class SVZoomReport(ctypes.Structure):
    """The C report of the adaptive ladder distance."""

    _fields_ = [
        ("tiers_examined", c_size_t),
        ("stop_tier", c_size_t),
        ("has_stop_tier", c_uint8),
        ("stopped_early", c_uint8),
    ]


#: The coverage meter's distance callback: (representative, state, len, user_data) -> double.
DistanceCallback = ctypes.CFUNCTYPE(c_double, POINTER(c_double), POINTER(c_double), c_size_t,
                                    c_void_p)

# Handles are opaque: they cross as void pointers, and out-pointers to them as void**.
_handle = c_void_p
_handle_out = POINTER(c_void_p)
_status = c_int  # SVStatus is a C enum, the size of an int
_doubles = POINTER(c_double)
_bytes = POINTER(c_uint8)
_sizes = POINTER(c_size_t)
_u64s = POINTER(c_uint64)

Prototype = Tuple[str, Sequence[Any], Optional[Any]]

#: (name, argument types, result type) of every exported function, in the header's order.
PROTOTYPES: Tuple[Prototype, ...] = (
    # errors
    ("sv_error_message", (c_int32,), c_char_p),
    ("sv_last_error_message", (POINTER(c_char), c_size_t, _sizes), _status),
    # tiers and ladders
    ("sv_tier_new", (c_double, c_double, c_double, c_double, POINTER(SVTier)), _status),
    ("sv_ladder_new", (POINTER(SVTier), c_size_t, _handle_out), _status),
    ("sv_custom_ladder", (POINTER(SVTier), c_size_t, _handle_out), _status),
    ("sv_validate_ladder", (_handle,), _status),
    ("sv_ladder_len", (_handle, _sizes), _status),
    ("sv_ladder_free", (_handle,), None),
    ("sv_geometric_ladder",
     (c_size_t, c_double, c_double, c_double, c_double, c_double, POINTER(SVTier), c_size_t),
     _status),
    # distances
    ("sv_tick_distance", (SVTier, c_double, _doubles), _status),
    ("sv_tick_distance_raw", (c_double, c_double, c_double, c_double, c_double), c_double),
    ("sv_ladder_distance", (POINTER(SVTier), c_size_t, c_double, _doubles, c_size_t), _status),
    ("sv_ladder_distance_owned", (_handle, c_double, _doubles, c_size_t), _status),
    ("sv_carry_rules", (_doubles, c_size_t, _u64s, c_size_t, _sizes), _status),
    ("sv_normalize_ticks", (_doubles, c_size_t, c_uint32, _doubles), _status),
    ("sv_euclidean_distance", (_doubles, _doubles, c_size_t, _doubles), _status),
    ("sv_absolute_distance", (_doubles, _doubles, c_size_t, _doubles), _status),
    ("sv_ladder_pair",
     (c_uint32, _doubles, _doubles, c_size_t, _handle, _doubles, c_size_t, _sizes), _status),
    ("sv_tick_pair", (c_uint32, _doubles, _doubles, c_size_t, SVTier, _doubles), _status),
    ("sv_smooth_tick_distance", (SVTier, c_double, c_double, _doubles), _status),
    ("sv_adaptive_ladder_distance",
     (POINTER(SVTier), c_size_t, c_double, _doubles, c_size_t, POINTER(SVZoomReport)), _status),
    # promotion counter
    ("sv_promotion_counter_new", (_u64s, c_size_t, _handle_out), _status),
    ("sv_promotion_counter_from_epsilons", (_doubles, c_size_t, _handle_out), _status),
    ("sv_promotion_counter_step", (_handle, _bytes, c_size_t, _bytes, c_size_t, _sizes), _status),
    ("sv_promotion_counter_reset", (_handle,), _status),
    ("sv_promotion_counter_quotas", (_handle, _u64s, c_size_t, _sizes), _status),
    ("sv_promotion_counter_counters", (_handle, _u64s, c_size_t, _sizes), _status),
    ("sv_promotion_counter_free", (_handle,), None),
    # consensus
    ("sv_weighted_consensus", (_doubles, c_size_t, c_size_t, _doubles, _doubles, c_size_t),
     _status),
    ("sv_simple_weight_update", (_doubles, _doubles, c_size_t, c_double, c_double), _status),
    # coverage meter
    ("sv_coverage_meter_new", (_doubles, c_size_t, c_size_t, c_uint32, _handle_out), _status),
    ("sv_coverage_meter_new_with_callback",
     (_doubles, c_size_t, c_size_t, DistanceCallback, c_void_p, _handle_out), _status),
    ("sv_coverage_meter_observe", (_handle, _doubles, c_size_t, _bytes, c_size_t, _sizes),
     _status),
    ("sv_coverage_meter_counts", (_handle, _sizes, c_size_t, _sizes), _status),
    ("sv_coverage_meter_tier_count", (_handle, _sizes), _status),
    ("sv_coverage_meter_unique_representatives", (_handle, _sizes), _status),
    ("sv_coverage_meter_free", (_handle,), None),
    ("sv_progress_efficiency", (c_size_t, c_double, c_double, _doubles), _status),
    ("sv_classify_regime", (c_size_t, c_double), c_uint32),
    # event log
    ("sv_event_log_new", (c_size_t,), _handle),
    ("sv_event_log_append", (_handle, c_uint64, _doubles, c_size_t, _sizes), _status),
    ("sv_event_log_record", (_handle, c_size_t, _u64s, _doubles, c_size_t, _sizes), _status),
    ("sv_event_log_first_event", (_handle, c_size_t, _sizes, _bytes), _status),
    ("sv_event_log_next_event", (_handle, c_size_t, c_size_t, _sizes, _bytes), _status),
    ("sv_event_log_is_empty", (_handle, _bytes), _status),
    ("sv_event_log_len", (_handle, _sizes), _status),
    ("sv_event_log_tier_count", (_handle, _sizes), _status),
    ("sv_event_log_free", (_handle,), None),
    ("sv_event_log_compact_summary",
     (_handle, c_size_t, _sizes, _u64s, _doubles, c_size_t, _sizes), _status),
    # batch distances
    ("sv_tick_distance_batch", (SVTier, _doubles, c_size_t, _doubles, c_size_t), _status),
    ("sv_ladder_distance_batch", (_handle, _doubles, c_size_t, _doubles, c_size_t), _status),
    ("sv_ladder_pair_batch",
     (c_uint32, _doubles, _doubles, c_size_t, c_size_t, _handle, _doubles, c_size_t), _status),
    ("sv_ladder_steps",
     (c_uint32, _doubles, c_size_t, c_size_t, _handle, _doubles, c_size_t), _status),
    # batch calls on handles
    ("sv_coverage_meter_observe_batch", (_handle, _doubles, c_size_t, c_size_t, _bytes, c_size_t),
     _status),
    ("sv_promotion_counter_step_batch", (_handle, _bytes, c_size_t, c_size_t, _bytes, c_size_t),
     _status),
    ("sv_event_log_append_batch", (_handle, _u64s, _doubles, c_size_t, c_size_t, _sizes), _status),
    ("sv_event_log_records", (_handle, c_size_t, c_size_t, _u64s, _doubles, c_size_t), _status),
    # clones, snapshots and restores
    ("sv_promotion_counter_clone", (_handle, _handle_out), _status),
    ("sv_coverage_meter_clone", (_handle, _handle_out), _status),
    ("sv_event_log_clone", (_handle, _handle_out), _status),
    ("sv_promotion_counter_snapshot", (_handle, _bytes, c_size_t, _sizes), _status),
    ("sv_coverage_meter_snapshot", (_handle, _bytes, c_size_t, _sizes), _status),
    ("sv_event_log_snapshot", (_handle, _bytes, c_size_t, _sizes), _status),
    ("sv_promotion_counter_restore", (_bytes, c_size_t, _handle_out), _status),
    ("sv_coverage_meter_restore", (_bytes, c_size_t, _handle_out), _status),
    ("sv_coverage_meter_restore_with_callback",
     (_bytes, c_size_t, DistanceCallback, c_void_p, _handle_out), _status),
    ("sv_event_log_restore", (_bytes, c_size_t, _handle_out), _status),
    # version
    ("sv_version", (), c_char_p),
    # queries and reads of a coverage meter
    ("sv_coverage_meter_query_batch", (_handle, _doubles, c_size_t, c_size_t, _bytes, c_size_t),
     _status),
    ("sv_coverage_meter_representatives", (_handle, c_size_t, _sizes, _sizes, c_size_t), _status),
    ("sv_coverage_meter_state", (_handle, c_size_t, _doubles, c_size_t), _status),
)
