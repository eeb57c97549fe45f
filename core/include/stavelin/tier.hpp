// SPDX-License-Identifier: Apache-2.0
// One tier of a ladder: resolution, horizon, weight exponent and reference resolution.
#pragma once

#include <cmath>
#include <cstddef>

#include "stavelin/numeric.hpp"
#include "stavelin/result.hpp"

namespace stavelin {

/// One scale of measurement. The same four doubles, in the same order and with nothing between
/// them, as the C record SVTier, so arrays of either can be copied into each other unchanged.
struct Tier {
  double epsilon;      ///< resolution: distances below it count no ticks
  double delta;        ///< horizon: the step in which larger distances are counted
  double p;            ///< exponent of the tier weight
  double epsilon_ref;  ///< reference resolution of the tier weight

  /// Checks the four values and returns the tier, or InvalidTier at index 0 naming the first
  /// failing rule (epsilon, delta, epsilon < delta, p, epsilon_ref).
  static Result<Tier> create(double epsilon, double delta, double p, double epsilon_ref);

  /// The tier weight pow(epsilon / epsilon_ref, p); may be 0 or infinite.
  double weight() const noexcept;

  friend constexpr bool operator==(const Tier&, const Tier&) = default;
};

static_assert(sizeof(Tier) == 4 * sizeof(double), "Tier must be four packed doubles");

/// True when the tier passes every check of check_tier; builds no error, so it can guard a fast
/// path whose failures are then reported by check_tier.
inline bool tier_is_valid(const Tier& tier) noexcept {
  return is_finite_positive(tier.epsilon) && is_finite_positive(tier.delta) &&
         tier.epsilon < tier.delta && std::isfinite(tier.p) && is_finite_positive(tier.epsilon_ref);
}

/// Checks one tier's own rules, reporting a failure as InvalidTier at `index`.
Result<void> check_tier(const Tier& tier, std::size_t index);

}  // namespace stavelin
