// SPDX-License-Identifier: Apache-2.0
// The coverage index's lower-bound filter: on every kernel the processor runs, a float sum that
// reaches its far sum only ever comes from a stored state whose exact ordered double sum is at or
// above the bound, at the edges of its margin (huge common offsets, magnitudes at the conversion
// limit and past it, subnormal and tiny components, bounds exactly at a state's sum); and it does
// prove far the states that are clearly far.
#include "coverage_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

namespace filter = stavelin::coverage_filter;

double ordered_sum(const double* row, const double* x, std::size_t dimension) {
  double sum = -0.0;
  for (std::size_t i = 0; i < dimension; ++i)
    sum += (row[i] - x[i]) * (row[i] - x[i]);
  return sum;
}

// A way of drawing a stored state and a query component by component.
struct Regime {
  std::string name;
  // Component i of the stored state (first) or the query (second).
  std::function<std::pair<double, double>(std::mt19937_64&, std::size_t)> draw;
  bool clearly_far_is_proven;  // whether the filter must prove far a state twice the bound away
};

std::vector<Regime> regimes() {
  const auto unit = [](std::mt19937_64& random) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(random);
  };
  return {
      {"unit cube",
       [=](std::mt19937_64& r, std::size_t) {
         return std::pair{unit(r), unit(r)};
       },
       true},
      {"offset 1e8, differences about 1",
       [=](std::mt19937_64& r, std::size_t) {
         return std::pair{1e8 + unit(r), 1e8 + unit(r)};
       },
       false},
      {"offset 1e4, differences about 1e-3",
       [=](std::mt19937_64& r, std::size_t) {
         return std::pair{1e4 + 1e-3 * unit(r), 1e4 + 1e-3 * unit(r)};
       },
       false},
      {"just inside the conversion limit",
       [=](std::mt19937_64& r, std::size_t) {
         return std::pair{0x1p50 * unit(r), -0x1p50 * unit(r)};
       },
       true},
      {"one component past the limit",
       [=](std::mt19937_64& r, std::size_t i) {
         return std::pair{i == 3 ? std::nextafter(0x1p50, 1e300) : unit(r), unit(r)};
       },
       false},
      {"near float overflow",
       [=](std::mt19937_64& r, std::size_t) {
         return std::pair{3e38 * unit(r), 3e38 * unit(r)};
       },
       false},
      {"float subnormals (1e-40)",
       [=](std::mt19937_64& r, std::size_t) {
         return std::pair{1e-40 * unit(r), -1e-40 * unit(r)};
       },
       false},
      {"double subnormals",
       [=](std::mt19937_64& r, std::size_t) {
         return std::pair{4e-320 * unit(r),
                          std::numeric_limits<double>::denorm_min() * static_cast<double>(r() % 3)};
       },
       false},
      {"mixed scales",
       [=](std::mt19937_64& r, std::size_t i) {
         const double scale = i % 3 == 0 ? 1e-30 : (i % 3 == 1 ? 1.0 : 1e6);
         return std::pair{scale * unit(r), scale * unit(r)};
       },
       false},
      {"equal but one component",
       [=](std::mt19937_64& r, std::size_t i) {
         const double v = unit(r);
         return std::pair{v, i == 5 ? v + 1e-3 : v};
       },
       true},
  };
}

TEST(CoverageFilter, ProvesFarOnlyStatesAtOrAboveTheirBound) {
  std::mt19937_64 random(18);
  for (const std::size_t dimension : {24u, 25u, 32u, 40u, 64u, 67u, 128u}) {
    const std::size_t stride = filter::stride_for(dimension);
    ASSERT_EQ(stride % 8, 0u);
    ASSERT_GE(stride, dimension);
    const double factor = filter::float_sum_factor(dimension);
    for (const Regime& regime : regimes()) {
      SCOPED_TRACE(regime.name + ", dimension " + std::to_string(dimension));
      constexpr std::size_t kStored = 20;
      std::vector<double> stored(kStored * dimension);
      std::vector<double> x(dimension);
      for (std::size_t n = 0; n < kStored; ++n)
        for (std::size_t i = 0; i < dimension; ++i) {
          const auto [r, q] = regime.draw(random, i);
          stored[n * dimension + i] = r;
          if (n == 0) x[i] = q;
        }
      std::vector<float> floats(kStored * stride, -1.0f);
      std::vector<double> shares(kStored);
      for (std::size_t n = 0; n < kStored; ++n)
        shares[n] = filter::convert(&stored[n * dimension], dimension, &floats[n * stride]);
      std::vector<float> query(stride);
      const double query_share =
          filter::query_margin(filter::convert(x.data(), dimension, query.data()), dimension);
      // Bounds at and around each state's exact sum: exactly at it (the sum is then not below
      // the bound, so the state is far), a step below and above, a hair and a factor away.
      const std::vector<std::function<double(double)>> bounds = {
          [](double s) { return s; },
          [](double s) { return std::nextafter(s, 0.0); },
          [](double s) { return std::nextafter(s, 1e308); },
          [](double s) { return s * (1.0 - 1e-7); },
          [](double s) { return s * (1.0 + 1e-7); },
          [](double s) { return s * 0.25; },
          [](double s) { return s * 4.0; },
          [](double) { return std::numeric_limits<double>::denorm_min(); },
      };
      for (std::size_t c = 0; c < bounds.size(); ++c) {
        std::vector<std::size_t> rows(kStored);
        std::vector<double> exact(kStored);
        std::vector<double> bound(kStored);
        std::vector<double> far(kStored);
        for (std::size_t n = 0; n < kStored; ++n) {
          rows[n] = (n * 7) % kStored;
          exact[n] = ordered_sum(&stored[rows[n] * dimension], x.data(), dimension);
          bound[n] = bounds[c](exact[n]);
          far[n] = filter::far_sum(filter::root_of_bound(bound[n], dimension), shares[rows[n]],
                                   query_share, factor);
        }
        for (const filter::FloatKernel kernel : filter::supported_float_kernels()) {
          SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(kernel)) + ", bound choice " +
                       std::to_string(c));
          std::vector<float> sums(kStored);
          filter::float_sums(kernel, floats.data(), dimension, rows.data(), kStored, query.data(),
                             far.data(), sums.data());
          for (std::size_t n = 0; n < kStored; ++n) {
            const bool proven = static_cast<double>(sums[n]) >= far[n];
            if (proven) {
              ASSERT_GE(exact[n], bound[n]) << "stored state " << rows[n] << " proven far";
            }
            if (regime.clearly_far_is_proven && c == 5 && exact[n] > 0.0) {
              EXPECT_TRUE(proven) << "stored state " << rows[n] << " at four times its bound";
            }
          }
        }
      }
    }
  }
}

// The filter's sums on every kernel (each path's, and AVX2's with fused multiply-adds) agree with
// the scalar one within the float rounding, and a sum that stops early is still at or above its far
// sum.
TEST(CoverageFilter, EveryPathSumsTheSameSquares) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const std::size_t dimension : {24u, 31u, 48u, 64u, 100u}) {
    const std::size_t stride = filter::stride_for(dimension);
    constexpr std::size_t kStored = 9;
    std::vector<double> stored(kStored * dimension);
    for (double& v : stored)
      v = unit(random);
    std::vector<double> x(dimension);
    for (double& v : x)
      v = unit(random);
    std::vector<float> floats(kStored * stride);
    for (std::size_t n = 0; n < kStored; ++n)
      filter::convert(&stored[n * dimension], dimension, &floats[n * stride]);
    std::vector<float> query(stride);
    filter::convert(x.data(), dimension, query.data());
    std::vector<std::size_t> rows(kStored);
    for (std::size_t n = 0; n < kStored; ++n)
      rows[n] = kStored - 1 - n;
    for (const double limit : {std::numeric_limits<double>::infinity(), 1.0, 0.0}) {
      const std::vector<double> far(kStored, limit);
      for (const filter::FloatKernel kernel : filter::supported_float_kernels()) {
        SCOPED_TRACE("kernel " + std::to_string(static_cast<int>(kernel)) + " dimension " +
                     std::to_string(dimension));
        std::vector<float> sums(kStored);
        filter::float_sums(kernel, floats.data(), dimension, rows.data(), kStored, query.data(),
                           far.data(), sums.data());
        for (std::size_t n = 0; n < kStored; ++n) {
          double reference = 0.0;
          for (std::size_t i = 0; i < dimension; ++i) {
            const double d =
                static_cast<double>(floats[rows[n] * stride + i]) - static_cast<double>(query[i]);
            reference += d * d;
          }
          if (limit == std::numeric_limits<double>::infinity()) {
            EXPECT_NEAR(sums[n], reference, reference * 1e-5);
          } else if (reference >= limit * (1.0 + 1e-5)) {
            EXPECT_GE(sums[n], limit);
          } else if (reference < limit * (1.0 - 1e-5)) {
            EXPECT_NEAR(sums[n], reference, reference * 1e-5);
          }
        }
      }
    }
  }
}

}  // namespace
