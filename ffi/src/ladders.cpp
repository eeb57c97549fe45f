// SPDX-License-Identifier: Apache-2.0
// Exports of the ladder family: single tiers, ladder handles and geometric ladders.
#include <algorithm>

#include "handles.hpp"

using stavelin::Ladder;
using stavelin::Tier;
using stavelin::ffi::framed;
using stavelin::ffi::framed_accessor;
using stavelin::ffi::input_span;
using stavelin::ffi::status_from_error;
using stavelin::ffi::tiers_of;

extern "C" {

SV_API SVStatus sv_tier_new(double epsilon, double delta, double p, double epsilon_ref,
                            SVTier* out_tier) {
  return framed([&] {
    if (out_tier == nullptr) return SV_STATUS_NULL_POINTER;
    const auto tier = Tier::create(epsilon, delta, p, epsilon_ref);
    if (!tier) return status_from_error(tier.error());
    *out_tier = SVTier{tier->epsilon, tier->delta, tier->p, tier->epsilon_ref};
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_ladder_new(const SVTier* tiers, size_t count, SVLadder** out_ladder) {
  return framed([&] {
    if (out_ladder == nullptr) return SV_STATUS_NULL_POINTER;
    if (count > 0 && tiers == nullptr) return SV_STATUS_NULL_POINTER;
    // Null first, as every other constructor does: copying the tiers and making the handle both
    // allocate, and a failure there (status 255) must not leave the caller's old pointer looking
    // like a new handle.
    *out_ladder = nullptr;
    auto ladder = Ladder::create(input_span(tiers_of(tiers), count));
    if (!ladder) return status_from_error(ladder.error());
    *out_ladder = new SVLadder{std::move(*ladder)};
    return SV_STATUS_OK;
  });
}

// The same function under its second exported name.
SV_API SVStatus sv_custom_ladder(const SVTier* tiers, size_t count, SVLadder** out_ladder)
    __attribute__((alias("sv_ladder_new")));

SV_API SVStatus sv_validate_ladder(const SVLadder* ladder) {
  return framed([&] {
    if (ladder == nullptr) return SV_STATUS_NULL_POINTER;
    return stavelin::ffi::status_of(stavelin::validate_ladder(ladder->ladder.tiers()));
  });
}

SV_API SVStatus sv_ladder_len(const SVLadder* ladder, size_t* out_tier_count) {
  return framed_accessor(ladder, out_tier_count,
                         [](const SVLadder& handle) { return handle.ladder.size(); });
}

SV_API void sv_ladder_free(SVLadder* ladder) {
  delete ladder;
}

SV_API SVStatus sv_geometric_ladder(size_t count, double epsilon, double delta, double ratio,
                                    double p, double epsilon_ref, SVTier* out_tiers,
                                    size_t out_len) {
  return framed([&] {
    // The room is judged before anything else, even before the other arguments.
    if (out_len < count)
      return status_from_error(stavelin::StavelinError::buffer_too_small(count, out_len));
    if (out_len > 0 && out_tiers == nullptr) return SV_STATUS_NULL_POINTER;
    const auto tiers = stavelin::geometric_ladder(count, epsilon, delta, ratio, p, epsilon_ref);
    if (!tiers) return status_from_error(tiers.error());
    std::transform(tiers->begin(), tiers->end(), out_tiers, stavelin::ffi::record_of);
    return SV_STATUS_OK;
  });
}

}  // extern "C"
