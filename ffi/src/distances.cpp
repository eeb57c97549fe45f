// Exports of the distance family: tick, ladder, pairwise, smooth and adaptive distances, carry
// rules and tick normalisation.
#include <cmath>

#include "handles.hpp"

using stavelin::ffi::framed;
using stavelin::ffi::status_from_error;
using stavelin::ffi::tier_of;

extern "C" {

SV_API SVStatus sv_tick_distance(SVTier tier, double distance, double* out) {
  return framed([&] {
    if (out == nullptr) return SV_STATUS_NULL_POINTER;
    const auto ticks = stavelin::try_tick_distance(tier_of(tier), distance);
    if (!ticks) return status_from_error(ticks.error());
    *out = *ticks;
    return SV_STATUS_OK;
  });
}

SV_API double sv_tick_distance_raw(double distance, double epsilon, double delta, double p,
                                   double epsilon_ref) {
  // A set sign bit (negatives, negative zero, sign-bit NaN) counts as 0; then NaN counts as 0
  // and +infinity as the largest finite double.
  if (std::signbit(distance))
    distance = 0.0;
  else if (std::isnan(distance))
    distance = 0.0;
  else if (std::isinf(distance))
    distance = stavelin::kLargestFinite;
  return stavelin::tick_formula(distance, epsilon, delta, p, epsilon_ref);
}

}  // extern "C"
