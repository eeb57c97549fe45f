// SPDX-License-Identifier: Apache-2.0
// The weighted consensus (over tick vectors or over a row-major matrix, both summing a few rows per
// pass over the output) and the source weight update.
#include "stavelin/consensus.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "stavelin/numeric.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Rows summed per pass over the output. Each pass reads and writes every column sum once for
// kRowGroup rows instead of once per row, which is where a straightforward loop spends its time.
constexpr std::size_t kRowGroup = 4;

#if defined(__SSE2__)
// finite_form on two lanes: NaN lanes are masked to +0, then infinities are clamped to the
// largest finite double of their sign. Finite values, negative zero included, pass unchanged.
inline __m128d finite_form_pair(__m128d x) noexcept {
  x = _mm_and_pd(x, _mm_cmpord_pd(x, x));
  return _mm_min_pd(_mm_max_pd(x, _mm_set1_pd(-kLargestFinite)), _mm_set1_pd(kLargestFinite));
}
#endif

// Adds Count weighted rows into sums[0, width). Every column receives its products one row at a
// time, in the order of `rows`, each rounded as sum + finite_form(v) * w: the same additions in
// the same order as a loop over the rows, so the sums are bit-identical to it.
template <std::size_t Count>
void add_weighted_rows(double* sums, std::size_t width, const double* const* rows,
                       const double* weights) noexcept {
  std::size_t k = 0;
#if defined(__SSE2__)
  __m128d w[Count];
  for (std::size_t r = 0; r < Count; ++r)
    w[r] = _mm_set1_pd(weights[r]);
  for (; k + 2 <= width; k += 2) {
    __m128d sum = _mm_loadu_pd(sums + k);
    for (std::size_t r = 0; r < Count; ++r)
      sum = _mm_add_pd(sum, _mm_mul_pd(finite_form_pair(_mm_loadu_pd(rows[r] + k)), w[r]));
    _mm_storeu_pd(sums + k, sum);
  }
#endif
  for (; k < width; ++k) {
    double sum = sums[k];
    for (std::size_t r = 0; r < Count; ++r)
      sum = sum + finite_form(rows[r][k]) * weights[r];
    sums[k] = sum;
  }
}

// The weighted sum of every source of non-zero weight, divided by the total, into out[0, d).
// Sources of weight zero are skipped: they are never read. row_at(i) gives source i's values.
template <class RowAt>
void accumulate_consensus(std::size_t n, const double* weights, RowAt row_at, std::size_t d,
                          double total, double* out) noexcept {
  std::fill_n(out, d, 0.0);
  const double* rows[kRowGroup];
  double row_weights[kRowGroup];
  std::size_t grouped = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (weights[i] == 0.0) continue;
    rows[grouped] = row_at(i);
    row_weights[grouped] = weights[i];
    if (++grouped == kRowGroup) {
      add_weighted_rows<kRowGroup>(out, d, rows, row_weights);
      grouped = 0;
    }
  }
  static_assert(kRowGroup == 4, "the remainder below handles up to three rows");
  switch (grouped) {
    case 3:
      add_weighted_rows<3>(out, d, rows, row_weights);
      break;
    case 2:
      add_weighted_rows<2>(out, d, rows, row_weights);
      break;
    case 1:
      add_weighted_rows<1>(out, d, rows, row_weights);
      break;
    default:
      break;
  }
  for (std::size_t k = 0; k < d; ++k)
    out[k] = out[k] / total;
}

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

  accumulate_consensus(
      n, weights.data(), [&](std::size_t i) { return sources[i].data(); }, d, *total, out.data());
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

  const double* const matrix = ticks.data();
  accumulate_consensus(
      rows, weights.data(), [&](std::size_t i) { return matrix + i * cols; }, cols, *total,
      out.data());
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
