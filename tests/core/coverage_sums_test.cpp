// SPDX-License-Identifier: Apache-2.0
// The coverage index's sums over many stored states: every instruction-set path the processor
// runs gives the scalar path's values, and a sum below its bound is the ordered sum of squares.
#include "coverage_sums.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using stavelin::supported_vector_paths;
using stavelin::vector_path_name;
using stavelin::VectorPath;

// Adds the squared differences strictly in index order. Floating-point addition is not
// associative, and results are compared with this sum bit for bit, so another order here would
// fail the test.
double ordered_sum(const double* row, const double* x, std::size_t dimension) {
  // Negative zero is the true additive identity: it leaves any first term unchanged. It is also
  // what an empty range returns, so start holds -0.0 when begin is 0.
  double sum = -0.0;
  for (std::size_t i = 0; i < dimension; ++i)
    sum += (row[i] - x[i]) * (row[i] - x[i]);
  return sum;
}

TEST(CoverageSums, EveryPathGivesTheOrderedSums) {
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (const std::size_t dimension : {1u, 3u, 4u, 5u, 8u, 9u, 16u, 31u, 64u, 67u}) {
    const std::size_t stored = 50;
    std::vector<double> values(stored * dimension);
    // About one value in five is scaled by 1e6. Mixed magnitudes make rounding depend on the order
    // of additions, so a reordered sum is likely to show.
    for (double& v : values)
      v = uniform(random) * (random() % 5 == 0 ? 1e6 : 1.0);
    std::vector<double> x(dimension);
    for (double& v : x)
      v = uniform(random);
    for (const std::size_t count : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 17u, 32u}) {
      // A begin of 4 resumes from a partial sum. For dimensions 1, 3 and 4 it equals the
      // dimension, so no component is left to add.
      for (const std::size_t begin : {std::size_t{0}, std::min<std::size_t>(4, dimension)}) {
        std::vector<std::size_t> rows(count);
        std::vector<double> bounds(count);
        std::vector<double> start(count);
        for (std::size_t n = 0; n < count; ++n) {
          // Rows are drawn with replacement, so one batch may hold the same row twice with
          // different bounds.
          rows[n] = random() % stored;
          const double full = ordered_sum(&values[rows[n] * dimension], x.data(), dimension);
          // Bounds below, at and above the full sum, and unbounded.
          const double choices[] = {full,
                                    full * 0.5,
                                    std::nextafter(full, 1e300),
                                    full * 2.0,
                                    std::numeric_limits<double>::infinity(),
                                    0.0};
          // The comparison is strict: a sum equal to its bound is not below it, while nextafter
          // puts the bound one step higher and the exact value is then required. No sum of squares
          // is below 0.0.
          bounds[n] = choices[random() % 6];
          start[n] = ordered_sum(&values[rows[n] * dimension], x.data(), begin);
        }
        std::vector<double> reference = start;
        stavelin::coverage_sums::continue_sums(VectorPath::Scalar, values.data(), dimension,
                                               rows.data(), count, x.data(), begin, bounds.data(),
                                               reference.data());
        for (const VectorPath path : supported_vector_paths()) {
          SCOPED_TRACE(vector_path_name(path));
          // continue_sums updates the sums in place, so every path needs a fresh copy of the
          // starting values.
          std::vector<double> sums = start;
          stavelin::coverage_sums::continue_sums(path, values.data(), dimension, rows.data(), count,
                                                 x.data(), begin, bounds.data(), sums.data());
          for (std::size_t n = 0; n < count; ++n) {
            const double full = ordered_sum(&values[rows[n] * dimension], x.data(), dimension);
            // One sum below the bound is enough to require both to equal the full sum, so a path
            // cannot disagree with the scalar one about which rows stay below.
            if (sums[n] < bounds[n] || reference[n] < bounds[n]) {
              // Comparing bits rather than doubles also tells 0.0 from -0.0.
              ASSERT_EQ(std::bit_cast<std::uint64_t>(sums[n]), std::bit_cast<std::uint64_t>(full))
                  << "dimension " << dimension << " count " << count << " row " << n;
              ASSERT_EQ(std::bit_cast<std::uint64_t>(reference[n]),
                        std::bit_cast<std::uint64_t>(full));
            } else {
              ASSERT_GE(sums[n], bounds[n]);
              ASSERT_LE(sums[n], full) << "a partial sum is never above the full one";
            }
          }
        }
      }
    }
  }
}

}  // namespace
