// SPDX-License-Identifier: Apache-2.0
// The smooth tick distance: the tick formula with its hard threshold replaced by a logistic gate
// and its rounding up by a sum of logistic stairs.
#pragma once

#include <cstddef>

#include "stavelin/result.hpp"
#include "stavelin/tier.hpp"

namespace stavelin {

/// How sharp the smoothing is. The record enforces nothing; smooth_tick_distance checks it.
struct SmoothParams {
  double gate_sharpness;   ///< steepness of the gate at epsilon; finite and > 0
  double stair_sharpness;  ///< steepness of each stair; finite and > 0
  std::size_t max_stairs;  ///< largest rounded-up stair count summed smoothly; > 0

  /// Both sharpness fields set to `sharpness` and max_stairs 4096. Fails with InvalidArgument
  /// "gate_sharpness must be finite and > 0" when `sharpness` is not finite and > 0.
  static Result<SmoothParams> sharpness(double sharpness);

  friend constexpr bool operator==(const SmoothParams&, const SmoothParams&) = default;
};

/// The stair count above which the boundary falls back to the hard count.
inline constexpr std::size_t kDefaultMaxStairs = 4096;

/// The logistic function 1 / (exp(-z) + 1), held at its value for -60 below -60 and equal to 1
/// above 60.
double clamped_logistic(double z) noexcept;

/// The smooth tick value (weight * gate) * stairs of `distance` at `tier`, NaN folded to 0 and
/// infinity to the largest finite double. Checks, in order: the tier (InvalidTier at index 0),
/// gate_sharpness, stair_sharpness, max_stairs, then the distance ("distance must be finite and
/// >= 0"; negative zero counts as 0).
Result<double> smooth_tick_distance(const Tier& tier, const SmoothParams& params, double distance);

}  // namespace stavelin
