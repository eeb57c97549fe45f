// SPDX-License-Identifier: Apache-2.0
// Tier construction and the checks of a single tier.
#include "stavelin/tier.hpp"

#include <cmath>

#include "stavelin/numeric.hpp"

namespace stavelin {

// Stops at the first failed rule, so a tier with several bad fields reports one error; index only
// labels it.
Result<void> check_tier(const Tier& tier, std::size_t index) {
  if (!is_finite_positive(tier.epsilon))
    return fail(StavelinError::invalid_tier(index, "epsilon must be finite and > 0"));
  if (!is_finite_positive(tier.delta))
    return fail(StavelinError::invalid_tier(index, "delta must be finite and > 0"));
  // Must follow the two checks above, since a NaN would make this comparison false and pass. Equal
  // values are refused too.
  if (tier.epsilon >= tier.delta)
    return fail(StavelinError::invalid_tier(index, "epsilon must be < delta"));
  // Zero and negative exponents pass.
  if (!std::isfinite(tier.p)) return fail(StavelinError::invalid_tier(index, "p must be finite"));
  if (!is_finite_positive(tier.epsilon_ref))
    return fail(StavelinError::invalid_tier(index, "epsilon_ref must be finite and > 0"));
  return ok();
}

Result<Tier> Tier::create(double epsilon, double delta, double p, double epsilon_ref) {
  const Tier tier{epsilon, delta, p, epsilon_ref};
  // A lone tier has no ladder position, so errors carry index 0.
  if (auto checked = check_tier(tier, 0); !checked) return fail(checked.error());
  return tier;
}

double Tier::weight() const noexcept {
  // Epsilon 2, epsilon_ref 1 and p 3 give 8; p 0 gives 1 for every epsilon.
  return std::pow(epsilon / epsilon_ref, p);
}

}  // namespace stavelin
