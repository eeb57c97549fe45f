// The pairwise ladder distances over many rows at once: pairs of rows and steps of a series.
#include "stavelin/metrics.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "tick_kernels.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace stavelin {
namespace {

constexpr std::string_view kDistanceReason = "distance must be finite and >= 0";
constexpr std::string_view kDistanceSubject = "distance";

// Rows measured per pass: their distances wait in a small array on the stack for the kernel.
constexpr std::size_t kRowsPerBlock = 256;

// Components no larger than this in magnitude cannot make a Euclidean distance overflow when a
// row has at most kModerateDimension of them: each squared difference stays below 2^1002 and the
// whole sum below 2^1022.
constexpr double kModerate = 0x1p500;
constexpr std::size_t kModerateDimension = std::size_t{1} << 20;

// True when every value is finite with magnitude at most kModerate (NaN fails the comparison).
// Judged two values per SSE2 instruction, in blocks, so the check costs little beside the sums.
bool all_moderate(std::span<const double> values) noexcept {
  constexpr std::size_t kBlock = 512;
  const double* v = values.data();
  for (std::size_t start = 0; start < values.size(); start += kBlock) {
    const std::size_t end = std::min(values.size(), start + kBlock);
    std::size_t i = start;
#if defined(__SSE2__)
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m128d limit = _mm_set1_pd(kModerate);
    __m128d moderate_lanes = _mm_castsi128_pd(_mm_set1_epi64x(-1));
    for (; i + 2 <= end; i += 2) {
      const __m128d x = _mm_and_pd(_mm_loadu_pd(v + i), magnitude);
      moderate_lanes = _mm_and_pd(moderate_lanes, _mm_cmple_pd(x, limit));
    }
    if (_mm_movemask_pd(moderate_lanes) != 3) return false;
#endif
    for (; i < end; ++i)
      if (!(std::fabs(v[i]) <= kModerate)) return false;
  }
  return true;
}

// Fills a block row by row with `distance(i)`.
template <class Distance>
auto row_by_row(const Distance& distance) {
  return [&distance](std::size_t start, std::size_t n, double* block, VectorPath) {
    for (std::size_t i = 0; i < n; ++i)
      block[i] = distance(start + i);
  };
}

VectorPath usable(VectorPath path) noexcept {
  return vector_path_supported(path) ? path : best_vector_path();
}

// Runs the checks shared by every pairwise batch, then fills `out` block by block. `distance(i)`
// is row i's metric distance, exactly as the single call computes it; `moderate` says whether the
// inputs alone already guarantee that every distance is finite.
// `fill(start, n, block, path)` writes the distances of rows start .. start + n - 1 into block.
template <class Distance, class Fill>
Result<void> pair_rows(std::size_t rows, bool moderate, const Distance& distance, const Fill& fill,
                       const Ladder& ladder, std::span<double> out, VectorPath path) {
  if (ladder.size() == 0) return fail(StavelinError::empty_ladder());
  if (!moderate) {
    for (std::size_t i = 0; i < rows; ++i)
      if (!is_finite_non_negative(distance(i)))
        return fail(StavelinError::invalid_argument_at(kDistanceReason, kDistanceSubject, i));
  }
  const std::size_t need = saturating_product(rows, ladder.size());
  if (out.size() < need) return fail(StavelinError::buffer_too_small(need, out.size()));
  const kernels::TierColumns columns{ladder.epsilons().data(), ladder.deltas().data(),
                                     ladder.weights().data(), ladder.size()};
  const VectorPath chosen = usable(path);
  std::array<double, kRowsPerBlock> block;
  for (std::size_t start = 0; start < rows; start += kRowsPerBlock) {
    const std::size_t n = std::min(kRowsPerBlock, rows - start);
    fill(start, n, block.data(), chosen);
    kernels::ticks_over_ladder(chosen, block.data(), n, columns,
                               out.data() + start * ladder.size());
  }
  return ok();
}

Result<void> check_rows(std::span<const double> values, std::size_t count, std::size_t dimension,
                        std::string_view what) {
  const std::size_t expected = saturating_product(count, dimension);
  if (values.size() != expected)
    return fail(StavelinError::shape_mismatch(what, expected, values.size()));
  return ok();
}

}  // namespace

Result<void> ladder_pair_batch(const Euclidean& metric, std::span<const double> first,
                               std::span<const double> second, std::size_t count,
                               std::size_t dimension, const Ladder& ladder, std::span<double> out,
                               VectorPath path) {
  if (auto shape = check_rows(first, count, dimension, "first states"); !shape) return shape;
  if (auto shape = check_rows(second, count, dimension, "second states"); !shape) return shape;
  const bool moderate =
      dimension <= kModerateDimension && all_moderate(first) && all_moderate(second);
  const auto distance = [&](std::size_t i) {
    return metric.distance(first.subspan(i * dimension, dimension),
                           second.subspan(i * dimension, dimension));
  };
  const auto fill = [&](std::size_t start, std::size_t n, double* block, VectorPath chosen) {
    kernels::euclidean_rows(chosen, first.data() + start * dimension,
                            second.data() + start * dimension, n, dimension, block);
  };
  return pair_rows(count, moderate, distance, fill, ladder, out, path);
}

Result<void> ladder_pair_batch(const Absolute& metric, std::span<const double> first,
                               std::span<const double> second, const Ladder& ladder,
                               std::span<double> out, VectorPath path) {
  if (auto shape = check_rows(second, first.size(), 1, "second states"); !shape) return shape;
  const bool moderate = all_moderate(first) && all_moderate(second);
  const auto distance = [&](std::size_t i) { return metric.distance(first[i], second[i]); };
  return pair_rows(first.size(), moderate, distance, row_by_row(distance), ladder, out, path);
}

Result<void> ladder_steps(const Euclidean& metric, std::span<const double> states,
                          std::size_t count, std::size_t dimension, const Ladder& ladder,
                          std::span<double> out, VectorPath path) {
  if (auto shape = check_rows(states, count, dimension, "states"); !shape) return shape;
  const bool moderate = dimension <= kModerateDimension && all_moderate(states);
  const auto distance = [&](std::size_t i) {
    return metric.distance(states.subspan(i * dimension, dimension),
                           states.subspan((i + 1) * dimension, dimension));
  };
  const auto fill = [&](std::size_t start, std::size_t n, double* block, VectorPath chosen) {
    kernels::euclidean_rows(chosen, states.data() + start * dimension,
                            states.data() + (start + 1) * dimension, n, dimension, block);
  };
  return pair_rows(count < 2 ? 0 : count - 1, moderate, distance, fill, ladder, out, path);
}

Result<void> ladder_steps(const Absolute& metric, std::span<const double> states,
                          const Ladder& ladder, std::span<double> out, VectorPath path) {
  const bool moderate = all_moderate(states);
  const auto distance = [&](std::size_t i) { return metric.distance(states[i], states[i + 1]); };
  return pair_rows(states.size() < 2 ? 0 : states.size() - 1, moderate, distance,
                   row_by_row(distance), ladder, out, path);
}

}  // namespace stavelin
