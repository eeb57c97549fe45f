// One tier of a ladder: resolution, horizon, weight exponent and reference resolution.
#pragma once

#include <cstddef>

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

/// Checks one tier's own rules, reporting a failure as InvalidTier at `index`.
Result<void> check_tier(const Tier& tier, std::size_t index);

}  // namespace stavelin
