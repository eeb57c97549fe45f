// SPDX-License-Identifier: Apache-2.0
// Shared numeric checks and the folding of non-finite values.
#pragma once

#include <cmath>
#include <limits>

namespace stavelin {

/// The largest finite double, 1.7976931348623157e308: what an infinite tick folds to.
inline constexpr double kLargestFinite = std::numeric_limits<double>::max();

/// "finite and > 0": rejects NaN, both infinities, both zeros and negatives; accepts subnormals.
inline bool is_finite_positive(double x) noexcept {
  return std::isfinite(x) && x > 0.0;
}

/// "finite and >= 0": rejects NaN, both infinities and negatives; accepts negative zero.
inline bool is_finite_non_negative(double x) noexcept {
  return std::isfinite(x) && x >= 0.0;
}

/// Folds the result of a tick computation: NaN becomes 0, an infinity of either sign becomes the
/// largest finite double.
inline double fold_tick(double x) noexcept {
  if (std::isnan(x)) return 0.0;
  if (std::isinf(x)) return kLargestFinite;
  return x;
}

/// The finite form of a value: NaN becomes 0, +infinity the largest finite double, -infinity its
/// negation; finite values are unchanged.
inline double finite_form(double x) noexcept {
  if (std::isnan(x)) return 0.0;
  if (std::isinf(x)) return x > 0.0 ? kLargestFinite : -kLargestFinite;
  return x;
}

}  // namespace stavelin
