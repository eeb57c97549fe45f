// SPDX-License-Identifier: Apache-2.0
// Ladder validation, geometric ladders and the tick computations over ladders.
#include "stavelin/ladder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tick_kernels.hpp"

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
  ladder.epsilons_.reserve(tiers.size());
  ladder.deltas_.reserve(tiers.size());
  for (const Tier& tier : tiers) {
    ladder.weights_.push_back(tier.weight());
    ladder.epsilons_.push_back(tier.epsilon);
    ladder.deltas_.push_back(tier.delta);
  }
  return ladder;
}

Result<double> tick_distance_failure(const Tier& tier, double distance) {
  if (auto checked = check_tier(tier, 0); !checked) return fail(checked.error());
  if (!is_finite_non_negative(distance))
    return fail(StavelinError::invalid_argument("distance must be finite and >= 0"));
  // Only reached with valid input when called directly: then it computes like the fast path.
  return tick_formula(distance + 0.0, tier.epsilon, tier.delta, tier.p, tier.epsilon_ref);
}

Result<void> ladder_distance(std::span<const Tier> tiers, double distance, std::span<double> out) {
  if (auto valid = validate_ladder(tiers); !valid) return valid;
  if (!is_finite_non_negative(distance))
    return fail(StavelinError::invalid_argument("distance must be finite and >= 0"));
  if (out.size() < tiers.size())
    return fail(StavelinError::buffer_too_small(tiers.size(), out.size()));
  const double d = distance + 0.0;  // a negative zero becomes positive zero
  for (std::size_t i = 0; i < tiers.size(); ++i) {
    const Tier& tier = tiers[i];
    out[i] = tick_formula(d, tier.epsilon, tier.delta, tier.p, tier.epsilon_ref);
  }
  return ok();
}

Result<void> ladder_distance(const Ladder& ladder, double distance, std::span<double> out) {
  // Re-validating the tiers could not change any outcome: they were validated when the Ladder
  // was made and nothing can change them. Only a moved-from Ladder has no tiers.
  const std::span<const Tier> tiers = ladder.tiers();
  if (tiers.empty()) return fail(StavelinError::empty_ladder());
  if (!is_finite_non_negative(distance))
    return fail(StavelinError::invalid_argument("distance must be finite and >= 0"));
  if (out.size() < tiers.size())
    return fail(StavelinError::buffer_too_small(tiers.size(), out.size()));
  const double d = distance + 0.0;
  const std::span<const double> weights = ladder.weights();
  for (std::size_t i = 0; i < tiers.size(); ++i)
    out[i] = tick_with_weight(d, tiers[i].epsilon, tiers[i].delta, weights[i]);
  return ok();
}

namespace {

constexpr std::string_view kDistanceReason = "distance must be finite and >= 0";
constexpr std::string_view kDistanceSubject = "distance";

// A path the processor cannot run would fault; such a request gets the best path instead.
VectorPath usable(VectorPath path) noexcept {
  return vector_path_supported(path) ? path : best_vector_path();
}

}  // namespace

std::size_t first_bad_distance(std::span<const double> distances) noexcept {
  return kernels::first_bad_distance(best_vector_path(), distances.data(), distances.size());
}

std::size_t saturating_product(std::size_t rows, std::size_t columns) noexcept {
  std::size_t product = 0;
  if (__builtin_mul_overflow(rows, columns, &product)) return SIZE_MAX;
  return product;
}

Result<void> tick_distance_batch(const Tier& tier, std::span<const double> distances,
                                 std::span<double> out, VectorPath path) {
  if (auto checked = check_tier(tier, 0); !checked) return checked;
  const VectorPath chosen = usable(path);
  // The whole input is judged before anything is written, so a failed call leaves `out` as it
  // was; the check is a read-only sweep on the same vector path, far cheaper than the formula.
  if (const std::size_t bad =
          kernels::first_bad_distance(chosen, distances.data(), distances.size());
      bad < distances.size())
    return fail(StavelinError::invalid_argument_at(kDistanceReason, kDistanceSubject, bad));
  if (out.size() < distances.size())
    return fail(StavelinError::buffer_too_small(distances.size(), out.size()));
  // The weight is the single call's pow on the same two values, so computing it once per batch
  // gives the same bits.
  kernels::ticks_at_tier(chosen, distances.data(), distances.size(), tier.epsilon, tier.delta,
                         tier.weight(), out.data());
  return ok();
}

Result<void> ladder_distance_batch(const Ladder& ladder, std::span<const double> distances,
                                   std::span<double> out, VectorPath path) {
  if (ladder.size() == 0) return fail(StavelinError::empty_ladder());
  const VectorPath chosen = usable(path);
  if (const std::size_t bad =
          kernels::first_bad_distance(chosen, distances.data(), distances.size());
      bad < distances.size())
    return fail(StavelinError::invalid_argument_at(kDistanceReason, kDistanceSubject, bad));
  const std::size_t need = saturating_product(distances.size(), ladder.size());
  if (out.size() < need) return fail(StavelinError::buffer_too_small(need, out.size()));
  const kernels::TierColumns columns{ladder.epsilons().data(), ladder.deltas().data(),
                                     ladder.weights().data(), ladder.size()};
  kernels::ticks_over_ladder(chosen, distances.data(), distances.size(), columns, out.data());
  return ok();
}

double integer_power(double ratio, std::size_t exponent) noexcept {
  double result = (exponent & 1u) != 0 ? ratio : 1.0;
  double base = ratio;
  for (std::size_t m = exponent >> 1; m != 0; m >>= 1) {
    base = base * base;
    if ((m & 1u) != 0) result = result * base;
  }
  return result;
}

Result<std::vector<Tier>> geometric_ladder(std::size_t count, double epsilon, double delta,
                                           double ratio, double p, double epsilon_ref) {
  if (count == 0) return fail(StavelinError::empty_ladder());
  if (!std::isfinite(ratio) || !(ratio > 1.0))
    return fail(StavelinError::invalid_argument("ratio must be finite and > 1"));
  std::vector<Tier> tiers;
  tiers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double g = integer_power(ratio, i);
    // A generated tier is judged by the single tier's checks in their order, but a failure names
    // the tier that broke them: with a valid base only a later tier can overflow, and index 0
    // would point the caller at the base values instead.
    const Tier tier{epsilon * g, g * delta, p, epsilon_ref};
    if (auto checked = check_tier(tier, i); !checked) return fail(checked.error());
    tiers.push_back(tier);
  }
  // Each tier passed on its own, so only the growth checks can still fail here, and only where
  // rounding keeps a product from growing.
  if (auto valid = validate_ladder(tiers); !valid) return fail(valid.error());
  return tiers;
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

Result<void> normalize_ticks(std::span<const double> ticks, Normalization normalization,
                             std::span<double> out) {
  if (out.size() < ticks.size())
    return fail(StavelinError::buffer_too_small(ticks.size(), out.size()));
  const std::size_t n = ticks.size();
  // Every rule reads tick i before it writes element i (and MaxAbs reads all ticks before writing
  // any), so `out` may be the very array of `ticks`.
  switch (normalization) {
    case Normalization::Identity:
      // memmove, not copy: the two arrays may be one and the same.
      if (n > 0) std::memmove(out.data(), ticks.data(), n * sizeof(double));
      break;
    case Normalization::MaxAbs: {
      double largest = 0.0;
      for (const double tick : ticks)
        if (std::isfinite(tick)) largest = std::max(largest, std::fabs(tick));
      if (largest == 0.0) {
        std::fill_n(out.data(), n, 0.0);
      } else {
        for (std::size_t i = 0; i < n; ++i)
          out[i] = finite_form(ticks[i]) / largest;
      }
      break;
    }
    case Normalization::Tanh:
      for (std::size_t i = 0; i < n; ++i)
        out[i] = std::tanh(finite_form(ticks[i]));
      break;
    default:
      // Only a value cast from outside the three rules gets here; the boundary rejects unknown
      // identifiers with this same reason before calling.
      return fail(StavelinError::invalid_argument("unknown normalization id"));
  }
  return ok();
}

}  // namespace stavelin
