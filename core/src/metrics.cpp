// SPDX-License-Identifier: Apache-2.0
// The pairwise ladder distances over many rows at once: pairs of rows and steps of a series.
#include "stavelin/metrics.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>

#include "tick_kernels.hpp"

namespace stavelin {
namespace {

constexpr std::string_view kDistanceReason = "distance must be finite and >= 0";
constexpr std::string_view kDistanceSubject = "distance";

// Rows measured per pass: their distances wait in a small array on the stack for the kernel.
constexpr std::size_t kRowsPerBlock = 256;

VectorPath usable(VectorPath path) noexcept {
  return vector_path_supported(path) ? path : best_vector_path();
}

// Fills a block row by row with `distance(i)`.
template <class Distance>
auto row_by_row(const Distance& distance) {
  return [&distance](std::size_t start, std::size_t n, double* block, VectorPath) {
    for (std::size_t i = 0; i < n; ++i)
      block[i] = distance(start + i);
  };
}

// Checks every row's distance, then fills `out` with their ticks. `fill(start, n, block, path)`
// writes the distances of rows start .. start + n - 1 into block, each exactly as the single call
// computes it. Nothing is written to `out` unless every distance is good and `out` large enough.
template <class Fill>
Result<void> pair_rows(std::size_t rows, const Fill& fill, const Ladder& ladder,
                       std::span<double> out, VectorPath path) {
  if (ladder.size() == 0) return fail(StavelinError::empty_ladder());
  const VectorPath chosen = usable(path);
  std::array<double, kRowsPerBlock> block;
  std::unique_ptr<double[]> kept;
  // The distances measured while checking are kept (8 bytes a row, a fraction of the output's 8
  // a tier) for the pass that writes the ticks, so the states are read and measured only once.
  // Without the buffer the rows are measured twice, which gives the same bits.
  if (rows > kRowsPerBlock) kept.reset(new (std::nothrow) double[rows]);
  for (std::size_t start = 0; start < rows; start += kRowsPerBlock) {
    const std::size_t n = std::min(kRowsPerBlock, rows - start);
    double* distances = kept ? kept.get() + start : block.data();
    fill(start, n, distances, chosen);
    if (const std::size_t bad = kernels::first_bad_distance(chosen, distances, n); bad < n)
      return fail(
          StavelinError::invalid_argument_at(kDistanceReason, kDistanceSubject, start + bad));
  }
  const std::size_t need = saturating_product(rows, ladder.size());
  if (out.size() < need) return fail(StavelinError::buffer_too_small(need, out.size()));
  const kernels::TierColumns columns{ladder.epsilons().data(), ladder.deltas().data(),
                                     ladder.weights().data(), ladder.size()};
  if (kept || rows <= kRowsPerBlock) {  // a single block still holds its distances
    kernels::ticks_over_ladder(chosen, kept ? kept.get() : block.data(), rows, columns, out.data());
    return ok();
  }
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

Result<void> ladder_pair_batch(const Euclidean&, std::span<const double> first,
                               std::span<const double> second, std::size_t count,
                               std::size_t dimension, const Ladder& ladder, std::span<double> out,
                               VectorPath path) {
  if (auto shape = check_rows(first, count, dimension, "first states"); !shape) return shape;
  if (auto shape = check_rows(second, count, dimension, "second states"); !shape) return shape;
  const auto fill = [&](std::size_t start, std::size_t n, double* block, VectorPath chosen) {
    kernels::euclidean_rows(chosen, first.data() + start * dimension,
                            second.data() + start * dimension, n, dimension, block);
  };
  return pair_rows(count, fill, ladder, out, path);
}

Result<void> ladder_pair_batch(const Absolute& metric, std::span<const double> first,
                               std::span<const double> second, const Ladder& ladder,
                               std::span<double> out, VectorPath path) {
  if (auto shape = check_rows(second, first.size(), 1, "second states"); !shape) return shape;
  const auto distance = [&](std::size_t i) { return metric.distance(first[i], second[i]); };
  return pair_rows(first.size(), row_by_row(distance), ladder, out, path);
}

Result<void> ladder_steps(const Euclidean&, std::span<const double> states, std::size_t count,
                          std::size_t dimension, const Ladder& ladder, std::span<double> out,
                          VectorPath path) {
  if (auto shape = check_rows(states, count, dimension, "states"); !shape) return shape;
  const auto fill = [&](std::size_t start, std::size_t n, double* block, VectorPath chosen) {
    kernels::euclidean_rows(chosen, states.data() + start * dimension,
                            states.data() + (start + 1) * dimension, n, dimension, block);
  };
  return pair_rows(count < 2 ? 0 : count - 1, fill, ladder, out, path);
}

Result<void> ladder_steps(const Absolute& metric, std::span<const double> states,
                          const Ladder& ladder, std::span<double> out, VectorPath path) {
  const auto distance = [&](std::size_t i) { return metric.distance(states[i], states[i + 1]); };
  return pair_rows(states.size() < 2 ? 0 : states.size() - 1, row_by_row(distance), ladder, out,
                   path);
}

}  // namespace stavelin
