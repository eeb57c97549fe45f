// The weighted consensus (a plain route over tick vectors and a column-blocked route over a
// row-major matrix, bit-identical to each other) and the source weight update.
#include "stavelin/consensus.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "stavelin/numeric.hpp"

namespace stavelin {

namespace {

// The weight checks of a consensus, made before anything is written so that a failed call leaves
// the output as it was: the first bad weight in source order, then a weight set with nothing above
// zero. Returns the total, summed in the order the accumulation meets the sources.
Result<double> consensus_total(std::span<const double> weights) {
  double total = 0.0;
  for (const double w : weights) {
    if (!is_finite_non_negative(w))
      return fail(StavelinError::invalid_argument("weights must be finite and >= 0"));
    if (w != 0.0) total += w;
  }
  if (!(total > 0.0))
    return fail(StavelinError::invalid_argument("total consensus weight must be > 0"));
  return total;
}

// finite_form spelt as value selects, which the vectoriser turns into compare-and-blend; it gives
// the same double for every input, negative zero included.
inline double finite_lane(double v) noexcept {
  double c = v > kLargestFinite ? kLargestFinite : v;
  c = c < -kLargestFinite ? -kLargestFinite : c;
  return v == v ? c : 0.0;
}

// Columns per fixed-length block of the matrix route. A compile-time length lets the compiler
// vectorise the block whole, without a scalar remainder loop; and since the block reads all its
// inputs before it stores anything, no run-time alias check between row and output is needed.
constexpr std::size_t kLanes = 8;

}  // namespace

Result<ConsensusSummary> weighted_consensus(std::span<const std::span<const double>> sources,
                                            std::span<const double> weights,
                                            std::span<double> out) {
  const std::size_t n = sources.size();
  if (n == 0) return fail(StavelinError::invalid_argument("at least one source is required"));
  if (weights.size() != n)
    return fail(StavelinError::shape_mismatch("source weights", n, weights.size()));
  const std::size_t d = sources[0].size();
  if (d == 0) return fail(StavelinError::empty_ladder());
  if (out.size() < d) return fail(StavelinError::buffer_too_small(d, out.size()));
  for (const auto& source : sources)
    if (source.size() != d)
      return fail(StavelinError::shape_mismatch("tick vector", d, source.size()));
  const auto total = consensus_total(weights);
  if (!total) return fail(total.error());

  std::fill_n(out.begin(), d, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    const double w = weights[j];
    if (w == 0.0) continue;
    const std::span<const double> source = sources[j];
    for (std::size_t k = 0; k < d; ++k)
      out[k] = out[k] + finite_form(source[k]) * w;
  }
  for (std::size_t k = 0; k < d; ++k)
    out[k] = out[k] / *total;
  return ConsensusSummary{n, d, *total};
}

Result<ConsensusSummary> weighted_consensus_matrix(std::span<const double> ticks, std::size_t rows,
                                                   std::size_t cols,
                                                   std::span<const double> weights,
                                                   std::span<double> out) {
  if (rows == 0) return fail(StavelinError::invalid_argument("at least one source is required"));
  if (weights.size() != rows)
    return fail(StavelinError::shape_mismatch("source weights", rows, weights.size()));
  if (cols == 0) return fail(StavelinError::empty_ladder());
  if (out.size() < cols) return fail(StavelinError::buffer_too_small(cols, out.size()));
  const bool overflows = rows > SIZE_MAX / cols;
  const std::size_t cells = overflows ? SIZE_MAX : rows * cols;
  if (overflows || ticks.size() != cells)
    return fail(StavelinError::shape_mismatch("tick matrix", cells, ticks.size()));
  const auto total = consensus_total(weights);
  if (!total) return fail(total.error());

  // Each column still receives its products one source at a time, in source order, exactly as in
  // weighted_consensus; only the interleaving between columns changes. Rows are streamed in
  // memory order while the running sums live in `out`.
  std::fill_n(out.begin(), cols, 0.0);
  const std::size_t blocked = cols - cols % kLanes;
  double* const sums = out.data();
  for (std::size_t i = 0; i < rows; ++i) {
    const double w = weights[i];
    if (w == 0.0) continue;
    const double* const row = ticks.data() + i * cols;
    for (std::size_t b = 0; b < blocked; b += kLanes) {
      double lanes[kLanes];
      for (std::size_t lane = 0; lane < kLanes; ++lane)
        lanes[lane] = sums[b + lane] + finite_lane(row[b + lane]) * w;
      for (std::size_t lane = 0; lane < kLanes; ++lane)
        sums[b + lane] = lanes[lane];
    }
    for (std::size_t k = blocked; k < cols; ++k)
      sums[k] = sums[k] + finite_lane(row[k]) * w;
  }
  for (std::size_t k = 0; k < cols; ++k)
    sums[k] = sums[k] / *total;
  return ConsensusSummary{rows, cols, *total};
}

Result<void> simple_weight_update(std::span<double> weights, std::span<const double> residuals,
                                  double learning_rate, double floor) {
  const std::size_t n = weights.size();
  if (residuals.size() != n)
    return fail(StavelinError::shape_mismatch("weight residuals", n, residuals.size()));
  if (n == 0) return fail(StavelinError::invalid_argument("at least one weight is required"));
  if (!is_finite_non_negative(learning_rate))
    return fail(StavelinError::invalid_argument("learning_rate must be finite and >= 0"));
  if (!is_finite_non_negative(floor))
    return fail(StavelinError::invalid_argument("floor must be finite and >= 0"));
  // Every entry is checked before the first is replaced, so a failure leaves the weights intact.
  for (std::size_t i = 0; i < n; ++i)
    if (!is_finite_non_negative(weights[i]) || !is_finite_non_negative(residuals[i]))
      return fail(StavelinError::invalid_argument("weights and residuals must be finite and >= 0"));

  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double decayed = weights[i] * std::exp(residuals[i] * -learning_rate);
    weights[i] = std::max(decayed, floor);
    total += weights[i];
  }
  if (total > 0.0) {
    for (double& w : weights)
      w = w / total;
  } else {
    std::fill(weights.begin(), weights.end(), 1.0 / static_cast<double>(n));
  }
  return ok();
}

}  // namespace stavelin
