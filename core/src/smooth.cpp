// SPDX-License-Identifier: Apache-2.0
// The smooth tick distance and its parameters.
#include "stavelin/smooth.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "stavelin/numeric.hpp"

namespace stavelin {

Result<SmoothParams> SmoothParams::sharpness(double sharpness) {
  if (!is_finite_positive(sharpness))
    return fail(StavelinError::invalid_argument("gate_sharpness must be finite and > 0"));
  return SmoothParams{sharpness, sharpness, kDefaultMaxStairs};
}

double clamped_logistic(double z) noexcept {
  const double clamped = std::max(z, -60.0);
  if (clamped > 60.0) return 1.0;
  return 1.0 / (std::exp(-clamped) + 1.0);
}

namespace {

// The smooth stair count at stair position u = d / delta (u >= 0, never NaN).
double smooth_stairs(double u, double sharpness, std::size_t max_stairs) noexcept {
  if (!(u > 0.0)) return clamped_logistic(sharpness * u);
  const double c = std::ceil(u);
  if (std::isinf(c) || c > static_cast<double>(max_stairs)) return c;
  // c is a whole number from 1 to max_stairs; only a max_stairs near the top of size_t lets it
  // reach 2^64, which no longer converts.
  constexpr double kTwoToThe64 = 18446744073709551616.0;
  const std::size_t k = c >= kTwoToThe64 ? SIZE_MAX : static_cast<std::size_t>(c);
  // k + 1 terms, for steps 1 to k + 1, added in ascending order onto 0, then 1 added last. The
  // step is counted in double so that k + 1 cannot wrap.
  double sum = 0.0;
  double step = 1.0;
  for (std::size_t j = 0;; ++j) {
    sum += clamped_logistic(sharpness * (u - step));
    if (j == k) break;
    step += 1.0;
  }
  return sum + 1.0;
}

}  // namespace

Result<double> smooth_tick_distance(const Tier& tier, const SmoothParams& params, double distance) {
  if (auto checked = check_tier(tier, 0); !checked) return fail(checked.error());
  if (!is_finite_positive(params.gate_sharpness))
    return fail(StavelinError::invalid_argument("gate_sharpness must be finite and > 0"));
  if (!is_finite_positive(params.stair_sharpness))
    return fail(StavelinError::invalid_argument("stair_sharpness must be finite and > 0"));
  if (params.max_stairs == 0)
    return fail(StavelinError::invalid_argument("max_stairs must be > 0"));
  if (!is_finite_non_negative(distance))
    return fail(StavelinError::invalid_argument("distance must be finite and >= 0"));

  const double d = distance + 0.0;  // a negative zero becomes positive zero
  const double gate = clamped_logistic(params.gate_sharpness * (d - tier.epsilon));
  const double stairs = smooth_stairs(d / tier.delta, params.stair_sharpness, params.max_stairs);
  const double weight = tier.weight();
  return fold_tick((weight * gate) * stairs);
}

}  // namespace stavelin
