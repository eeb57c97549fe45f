// Ladder validation and the tick computations over ladders.
#include "stavelin/ladder.hpp"

#include <algorithm>
#include <cmath>

namespace stavelin {

Result<void> validate_ladder(std::span<const Tier> tiers) {
  if (tiers.empty()) return fail(StavelinError::empty_ladder());
  for (std::size_t i = 0; i < tiers.size(); ++i) {
    if (auto checked = check_tier(tiers[i], i); !checked) return checked;
    if (i == 0) continue;
    if (tiers[i - 1].epsilon >= tiers[i].epsilon)
      return fail(StavelinError::invalid_tier(i, "epsilon values must be strictly increasing"));
    if (tiers[i - 1].delta >= tiers[i].delta)
      return fail(StavelinError::invalid_tier(i, "delta values must be strictly increasing"));
  }
  return ok();
}

Result<Ladder> Ladder::create(std::span<const Tier> tiers) {
  if (auto valid = validate_ladder(tiers); !valid) return fail(valid.error());
  Ladder ladder;
  ladder.tiers_.assign(tiers.begin(), tiers.end());
  ladder.weights_.reserve(tiers.size());
  for (const Tier& tier : tiers)
    ladder.weights_.push_back(tier.weight());
  return ladder;
}

Result<double> try_tick_distance(const Tier& tier, double distance) {
  if (auto checked = check_tier(tier, 0); !checked) return fail(checked.error());
  if (!is_finite_non_negative(distance))
    return fail(StavelinError::invalid_argument("distance must be finite and >= 0"));
  // Adding +0.0 turns a negative zero into positive zero and leaves every other value unchanged.
  return tick_formula(distance + 0.0, tier.epsilon, tier.delta, tier.p, tier.epsilon_ref);
}

Result<std::vector<std::uint64_t>> carry_rules(std::span<const double> epsilons) {
  if (epsilons.empty()) return fail(StavelinError::empty_ladder());
  // 2^64 as a double: the first value that no longer converts to uint64_t.
  constexpr double kTwoToThe64 = 18446744073709551616.0;
  std::vector<std::uint64_t> rules;
  rules.reserve(epsilons.size());
  for (std::size_t i = 0; i < epsilons.size(); ++i) {
    const double epsilon = epsilons[i];
    if (!is_finite_positive(epsilon))
      return fail(StavelinError::invalid_tier(i, "epsilon must be finite and > 0"));
    const double rounded = std::max(std::ceil(epsilon), 1.0);
    rules.push_back(rounded >= kTwoToThe64 ? UINT64_MAX : static_cast<std::uint64_t>(rounded));
  }
  return rules;
}

}  // namespace stavelin
