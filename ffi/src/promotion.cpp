// SPDX-License-Identifier: Apache-2.0
// Exports of the promotion counter family: construction, stepping, reset, copies and release.
#include <optional>
#include <utility>
#include <vector>

#include "frame.hpp"
#include "stavelin/promotion_counter.hpp"

/// A promotion counter handle: owns one core counter (its quotas and counters).
struct SVPromotionCounter {
  // The core counter is held by value, so one allocation makes a handle and one delete destroys
  // the counter with it.
  stavelin::PromotionCounter counter;
};

using stavelin::PromotionCounter;
using stavelin::Result;
using stavelin::ffi::deliver_output;
using stavelin::ffi::framed;
using stavelin::ffi::input_span;
using stavelin::ffi::status_from_error;

namespace {

// Stores the new handle, or a null handle and the error's status when the core refused.
SVStatus store_counter(Result<PromotionCounter>&& counter, SVPromotionCounter** out_counter) {
  // A refusal is handled first, because only a successful result holds a counter to move out. The
  // handle made below comes from new, so it has to go back through sv_promotion_counter_free,
  // which uses delete.
  if (!counter) {
    *out_counter = nullptr;
    return status_from_error(counter.error());
  }
  *out_counter = new SVPromotionCounter{std::move(*counter)};
  return SV_STATUS_OK;
}

}  // namespace

extern "C" {

// Builds a counter from explicit quotas. The list may be null only when its length is 0; whether
// an empty list or a given quota is acceptable is left to PromotionCounter::create, and
// store_counter turns the answer into a handle or a status.
SV_API SVStatus sv_promotion_counter_new(const uint64_t* quotas, size_t quotas_len,
                                         SVPromotionCounter** out_counter) {
  return framed([&] {
    if (out_counter == nullptr) return SV_STATUS_NULL_POINTER;
    if (quotas_len > 0 && quotas == nullptr) return SV_STATUS_NULL_POINTER;
    const auto given = input_span(quotas, quotas_len);
    // The quotas are copied into a vector that is handed to the core, so the caller may free its
    // array once the call returns.
    return store_counter(
        PromotionCounter::create(std::vector<uint64_t>(given.begin(), given.end())), out_counter);
  });
}

// Takes epsilons in place of quotas, under the same pointer rules as sv_promotion_counter_new. The
// array reaches the core as a view, so it must stay valid and unchanged while the call runs.
SV_API SVStatus sv_promotion_counter_from_epsilons(const double* epsilons, size_t epsilons_len,
                                                   SVPromotionCounter** out_counter) {
  return framed([&] {
    if (out_counter == nullptr) return SV_STATUS_NULL_POINTER;
    if (epsilons_len > 0 && epsilons == nullptr) return SV_STATUS_NULL_POINTER;
    return store_counter(PromotionCounter::from_epsilons(input_span(epsilons, epsilons_len)),
                         out_counter);
  });
}

// Advances the counter by one step. Null event_flags with length 0 means a step without events;
// null with any other length is refused. The tier count is stored before the capacity and array
// checks, so the caller has it even when one of those fails.
SV_API SVStatus sv_promotion_counter_step(SVPromotionCounter* counter, const uint8_t* event_flags,
                                          size_t event_flags_len, uint8_t* promoted,
                                          size_t promoted_len, size_t* out_tier_count) {
  return framed([&] {
    if (counter == nullptr || out_tier_count == nullptr) return SV_STATUS_NULL_POINTER;
    const size_t n = counter->counter.size();
    *out_tier_count = n;
    // The capacity is judged before either array pointer, so a caller probing with a null
    // buffer learns the tier count and gets BufferTooSmall.
    if (promoted_len < n)
      return status_from_error(stavelin::StavelinError::buffer_too_small(n, promoted_len));
    if (event_flags == nullptr && event_flags_len != 0) return SV_STATUS_NULL_POINTER;
    // Reached only when the stated room is large enough. With 3 tiers, (null, 0) has already ended
    // as BufferTooSmall, while (null, 3) is refused here instead of being written through.
    if (promoted == nullptr) return SV_STATUS_NULL_POINTER;
    // A non-null pointer is a flag list even when empty: the core then reports the mismatch.
    std::optional<std::span<const uint8_t>> flags;
    if (event_flags != nullptr) flags.emplace(event_flags, event_flags_len);
    return stavelin::ffi::status_of(
        counter->counter.step(flags, std::span<uint8_t>(promoted, promoted_len)));
  });
}

// Runs count steps in one call. Null pointers, flag width, overflow and capacity are checked in
// that order, all before step_batch, so these refusals leave the counter and the output as they
// were. The fuzz target's promotion_batch predicts the status in the same order, so a change here
// needs one there.
SV_API SVStatus sv_promotion_counter_step_batch(SVPromotionCounter* counter,
                                                const uint8_t* event_flags, size_t count,
                                                size_t tier_count, uint8_t* promoted,
                                                size_t promoted_len) {
  return framed([&] {
    if (counter == nullptr) return SV_STATUS_NULL_POINTER;
    // Row r is the single step over (event_flags + r * tier_count, tier_count): a null flags
    // matrix with a tier count of 0 means no events in any step, as a null list of length 0 does.
    if (count > 0 && event_flags == nullptr && tier_count != 0) return SV_STATUS_NULL_POINTER;
    // A null output of length 0 passes this test so that the capacity check can answer it: 2 rows
    // of 3 tiers with (null, 0) end in buffer_too_small(6, 0).
    if (count > 0 && promoted == nullptr && promoted_len > 0) return SV_STATUS_NULL_POINTER;
    const size_t n = counter->counter.size();
    // A flags matrix must have one column per tier even when count is 0. Null flags skip this
    // test.
    if (event_flags != nullptr && tier_count != n)
      return status_from_error(
          stavelin::StavelinError::shape_mismatch("event flags", n, tier_count));
    // The test divides because count * n itself could wrap, and count != 0 guards the division.
    // With a 64-bit size_t, count = 2^62 and n = 4 give SIZE_MAX / count = 3; 4 > 3 refuses a
    // product that would wrap to 0.
    if (count != 0 && n > SIZE_MAX / count)
      return status_from_error(stavelin::StavelinError::invalid_argument("batch too large"));
    const size_t cells = count * n;
    if (promoted_len < cells)
      return status_from_error(stavelin::StavelinError::buffer_too_small(cells, promoted_len));
    if (count == 0) return SV_STATUS_OK;
    std::optional<std::span<const uint8_t>> flags;
    // Both spans cover exactly cells elements. Row r starts at r * n in each, which holds for the
    // flags because tier_count was found equal to n.
    if (event_flags != nullptr) flags.emplace(event_flags, cells);
    return stavelin::ffi::status_of(
        counter->counter.step_batch(flags, count, std::span<uint8_t>(promoted, cells)));
  });
}

SV_API SVStatus sv_promotion_counter_reset(SVPromotionCounter* counter) {
  return framed([&] {
    if (counter == nullptr) return SV_STATUS_NULL_POINTER;
    counter->counter.reset();
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_promotion_counter_quotas(const SVPromotionCounter* counter, uint64_t* out,
                                            size_t out_len, size_t* out_count) {
  return framed([&] {
    if (counter == nullptr) return SV_STATUS_NULL_POINTER;
    return deliver_output(counter->counter.quotas(), out_count, out, out_len);
  });
}

SV_API SVStatus sv_promotion_counter_counters(const SVPromotionCounter* counter, uint64_t* out,
                                              size_t out_len, size_t* out_count) {
  return framed([&] {
    if (counter == nullptr) return SV_STATUS_NULL_POINTER;
    return deliver_output(counter->counter.counters(), out_count, out, out_len);
  });
}

// Null is accepted, since delete ignores it. Any other pointer must be a live handle from this
// family and must not be used or freed again.
SV_API void sv_promotion_counter_free(SVPromotionCounter* counter) {
  delete counter;
}

}  // extern "C"

// ---- clones, snapshots and restores ------------------------------------------------------------

extern "C" {

// Copies the core counter into a new handle that has to be freed separately. The output is cleared
// before the source is checked, so it ends up null both for a null counter and when the allocation
// throws.
SV_API SVStatus sv_promotion_counter_clone(const SVPromotionCounter* counter,
                                           SVPromotionCounter** out) {
  return framed([&] {
    if (out == nullptr) return SV_STATUS_NULL_POINTER;
    *out = nullptr;
    if (counter == nullptr) return SV_STATUS_NULL_POINTER;
    *out = new SVPromotionCounter{counter->counter};
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_promotion_counter_snapshot(const SVPromotionCounter* counter, uint8_t* out,
                                              size_t out_len, size_t* out_size) {
  return framed([&] {
    if (counter == nullptr || out_size == nullptr) return SV_STATUS_NULL_POINTER;
    const std::size_t size = counter->counter.snapshot_size();
    // Any status other than OK ends the call here, so write_snapshot runs only after the buffer
    // has been accepted. One size value serves both the check and the span written, which keeps
    // the two in agreement.
    if (const SVStatus status = stavelin::ffi::prepare_output(size, out_size, out, out_len);
        status != SV_STATUS_OK)
      return status;
    counter->counter.write_snapshot(stavelin::ffi::snapshot_output(out, size));
    return SV_STATUS_OK;
  });
}

// Rebuilds a counter from snapshot bytes. A null pointer with size 0 is passed on as empty input
// for the core to judge, and a refusal leaves the output null because it was cleared first.
SV_API SVStatus sv_promotion_counter_restore(const uint8_t* data, size_t size,
                                             SVPromotionCounter** out) {
  return framed([&] {
    if (out == nullptr) return SV_STATUS_NULL_POINTER;
    *out = nullptr;
    if (size > 0 && data == nullptr) return SV_STATUS_NULL_POINTER;
    auto restored = PromotionCounter::restore(stavelin::ffi::snapshot_input(data, size));
    if (!restored) return status_from_error(restored.error());
    *out = new SVPromotionCounter{std::move(*restored)};
    return SV_STATUS_OK;
  });
}

}  // extern "C"
