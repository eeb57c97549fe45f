// SPDX-License-Identifier: Apache-2.0
// The adaptive ladder distance.
#include "stavelin/zoom.hpp"

#include <algorithm>

#include "stavelin/ladder.hpp"
#include "stavelin/numeric.hpp"

namespace stavelin {

Result<ZoomReport> adaptive_ladder_distance(std::span<const Tier> ladder, std::span<double> values,
                                            double distance) {
  if (auto valid = validate_ladder(ladder); !valid) return fail(valid.error());
  if (!is_finite_non_negative(distance))
    return fail(StavelinError::invalid_argument("distance must be finite and >= 0"));
  const std::size_t n = ladder.size();
  if (values.size() < n) return fail(StavelinError::buffer_too_small(n, values.size()));

  const double d = distance + 0.0;  // a negative zero becomes positive zero
  for (std::size_t i = 0; i < n; ++i) {
    const Tier& tier = ladder[i];
    // Epsilons grow strictly along a valid ladder, so every tier from this one on counts nothing.
    if (tier.epsilon > d) {
      std::fill(values.begin() + static_cast<std::ptrdiff_t>(i),
                values.begin() + static_cast<std::ptrdiff_t>(n), 0.0);
      return ZoomReport{i, i + 1, true};
    }
    values[i] = tick_formula(d, tier.epsilon, tier.delta, tier.p, tier.epsilon_ref);
  }
  return ZoomReport{std::nullopt, n, false};
}

}  // namespace stavelin
