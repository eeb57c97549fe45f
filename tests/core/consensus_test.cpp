// SPDX-License-Identifier: Apache-2.0
// The consensus core API: both routes agree bit for bit with a plain loop on random matrices, the
// errors the C interface cannot reach, and the summary of a consensus.
#include "stavelin/consensus.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using stavelin::ConsensusSummary;
using stavelin::StavelinError;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
// Fills output buffers before a call, so a cell that still holds it was not written. It is
// negative and fractional, unlike the expected results in the tables below.
constexpr double kSentinel = -12345.6789;

// Copies out the representation so that doubles compare as integers. Unlike ==, this tells +0 from
// -0 and lets a NaN match a NaN with the same sign and payload.
std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Cuts a row-major matrix into one view per source without copying: with cols = 3, row 1 starts at
// index 3. The views borrow from ticks, so it must outlive them and must not be resized while they
// are in use.
std::vector<std::span<const double>> rows_of(const std::vector<double>& ticks, std::size_t rows,
                                             std::size_t cols) {
  std::vector<std::span<const double>> views;
  for (std::size_t i = 0; i < rows; ++i)
    views.emplace_back(ticks.data() + i * cols, cols);
  return views;
}

// How wild a random matrix is. Ordinary values test the order of additions through rounding;
// special values add NaN, infinities, signed zeros and subnormals; huge weights make sums overflow
// so that infinities of both signs meet. Each mix gets its own round, so that the rare specials do
// not turn every column of a tall matrix into NaN.
enum class Mix { Ordinary, Specials, Overflowing };

double random_tick(std::mt19937_64& rng, Mix mix) {
  static const double specials[] = {kNaN,  -kNaN, kInf,  -kInf,  0.0,    -0.0, 4.9e-324,
                                    -kMax, kMax,  1e300, -1e300, 1e-300, 1.0,  -1.0};
  std::uniform_int_distribution<int> pick(0, 9);
  // The mix is tested first, so an ordinary tick takes no draw from pick. In the other mixes about
  // one tick in ten is special.
  if (mix != Mix::Ordinary && pick(rng) == 0) {
    // Both ends of the distribution are inclusive, hence the minus one; without it the draw could
    // index past the array.
    std::uniform_int_distribution<std::size_t> which(0, std::size(specials) - 1);
    return specials[which(rng)];
  }
  return std::uniform_real_distribution<double>(-1000.0, 1000.0)(rng);
}

double random_weight(std::mt19937_64& rng, Mix mix) {
  // One weight in eight is +0 and one in eight is -0. A third eighth becomes 1e300 in the
  // overflowing mix, where a tick of 1e300 or kMax then gives an infinite product; in other mixes
  // that draw falls through to the ordinary range.
  std::uniform_int_distribution<int> pick(0, 7);
  switch (pick(rng)) {
    case 0:
      return 0.0;
    case 1:
      return -0.0;
    case 2:
      if (mix == Mix::Overflowing) return 1e300;
      [[fallthrough]];
    default:
      return std::uniform_real_distribution<double>(0.0, 10.0)(rng);
  }
}

// The value a tick contributes to the sum. A NaN adds 0 but its source's weight still counts in
// the total, so ticks 4 and NaN with weights 1 and 1 average to 2, not 4.
double finite_form(double x) {
  if (std::isnan(x)) return 0.0;
  if (std::isinf(x)) return x > 0.0 ? kMax : -kMax;
  return x;
}

// The consensus as the straightforward loop computes it, one row after another.
std::vector<double> loop_consensus(const std::vector<double>& ticks, std::size_t rows,
                                   std::size_t cols, const std::vector<double>& weights) {
  std::vector<double> sums(cols, 0.0);
  double total = 0.0;
  for (std::size_t i = 0; i < rows; ++i) {
    // -0.0 compares equal to 0.0, so either zero leaves the row out.
    if (weights[i] == 0.0) continue;
    total += weights[i];
    for (std::size_t k = 0; k < cols; ++k)
      sums[k] = sums[k] + finite_form(ticks[i * cols + k]) * weights[i];
  }
  // Divides once, after all additions, so rounding happens in the same places as in the results it
  // is compared with. At least one weight must be nonzero, or this would be 0 / 0.
  for (double& s : sums)
    s = s / total;
  return sums;
}

TEST(ConsensusRoutes, BothRoutesMatchTheStraightforwardLoopBitForBit) {
  // The widths include 255, 256 and 257, and 513, one past twice 256, along with single rows,
  // single columns and very tall matrices.
  const struct {
    std::size_t rows, cols;
  } shapes[] = {{1, 1},   {1, 7},   {1, 1000}, {1000, 1}, {10000, 16}, {64, 2000}, {3, 255},
                {3, 256}, {3, 257}, {5, 263},  {2, 513},  {17, 8},     {9, 9},     {4, 1031}};
  // The fixed seed makes failures repeatable. One generator runs through all shapes and mixes, so
  // adding or moving a shape changes the data of those after it.
  std::mt19937_64 rng(20240611);
  for (const auto& shape : shapes) {
    for (const Mix mix : {Mix::Ordinary, Mix::Specials, Mix::Overflowing}) {
      SCOPED_TRACE(testing::Message()
                   << shape.rows << " x " << shape.cols << " mix " << static_cast<int>(mix));
      std::vector<double> ticks(shape.rows * shape.cols);
      for (double& v : ticks)
        v = random_tick(rng, mix);
      std::vector<double> weights(shape.rows);
      for (double& w : weights)
        w = random_weight(rng, mix);
      // Without this a small matrix could draw only zero weights, which the call rejects with an
      // error instead of a consensus. For a single row the index is 1 / 2 = 0, still in range.
      weights[shape.rows / 2] = 0.5;  // at least one source takes part

      // Two cells more than the consensus needs: a longer buffer is accepted, and the spare cells
      // show any write past the last column.
      std::vector<double> plain(shape.cols + 2, kSentinel);
      std::vector<double> blocked(shape.cols + 2, kSentinel);
      const auto views = rows_of(ticks, shape.rows, shape.cols);
      const auto a = stavelin::weighted_consensus(views, weights, plain);
      const auto b =
          stavelin::weighted_consensus_matrix(ticks, shape.rows, shape.cols, weights, blocked);
      ASSERT_TRUE(a.has_value()) << a.error().message();
      ASSERT_TRUE(b.has_value()) << b.error().message();
      EXPECT_EQ(bits(a->total_weight), bits(b->total_weight));
      EXPECT_EQ(a->sources, b->sources);
      EXPECT_EQ(a->dimension, b->dimension);
      const std::vector<double> expected = loop_consensus(ticks, shape.rows, shape.cols, weights);
      // Mismatches are counted rather than asserted one by one, so a wide matrix that goes wrong
      // reports one failure instead of thousands.
      std::size_t differing = 0;
      for (std::size_t k = 0; k < shape.cols; ++k)
        if (bits(plain[k]) != bits(expected[k]) || bits(blocked[k]) != bits(expected[k]))
          ++differing;
      EXPECT_EQ(differing, 0u);
      EXPECT_EQ(bits(blocked[shape.cols]), bits(kSentinel));
      EXPECT_EQ(bits(plain[shape.cols]), bits(kSentinel));
      EXPECT_EQ(bits(plain[shape.cols + 1]), bits(kSentinel));
    }
  }
}

TEST(ConsensusRoutes, SameResultsOnSmallExactCases) {
  // Expected values are worked by hand. In the first case column 0 is (1 * 1 + 3 * 3) / 4 = 2.5;
  // in the second the NaN row has weight -0.0, so it is left out and the total stays 1.
  const struct {
    std::vector<double> ticks;
    std::size_t rows, cols;
    std::vector<double> weights;
    std::vector<double> expected;
    double total;
  } cases[] = {
      {{1, 2, 3, 3, 4, 5}, 2, 3, {1, 3}, {2.5, 3.5, 4.5}, 4},
      {{1, 2, 3, kNaN, kNaN, kNaN}, 2, 3, {1, -0.0}, {1, 2, 3}, 1},
      // Sums start at +0: a column of negative zeros ends at +0.
      {{-0.0, -0.0}, 2, 1, {1, 1}, {0.0}, 2},
      // Additions follow source order: ((0 + 1) + 1e16) + -1e16 is 0; the reverse order gives 1/3.
      {{1, 1e16, -1e16}, 3, 1, {1, 1, 1}, {0.0}, 3},
      // Infinities count as the largest finite double; the weighted sum may still overflow.
      {{kInf, -kInf, kInf}, 1, 3, {1}, {kMax, -kMax, kMax}, 1},
      {{kInf}, 1, 1, {2}, {kInf}, 2},
  };
  for (const auto& c : cases) {
    const auto views = rows_of(c.ticks, c.rows, c.cols);
    // Route 0 passes row views and route 1 the flat matrix; both must meet the same expectations.
    for (int route = 0; route < 2; ++route) {
      SCOPED_TRACE(route);
      std::vector<double> out(c.cols + 1, kSentinel);
      const auto summary =
          route == 0 ? stavelin::weighted_consensus(views, c.weights, out)
                     : stavelin::weighted_consensus_matrix(c.ticks, c.rows, c.cols, c.weights, out);
      ASSERT_TRUE(summary.has_value()) << summary.error().message();
      // The source count is the number of rows given, not of rows that took part: the case with a
      // -0.0 weight still expects 2 sources.
      EXPECT_EQ(*summary, (ConsensusSummary{c.rows, c.cols, c.total}));
      for (std::size_t k = 0; k < c.cols; ++k)
        EXPECT_EQ(bits(out[k]), bits(c.expected[k])) << k;
      EXPECT_EQ(bits(out[c.cols]), bits(kSentinel));
    }
  }
}

TEST(WeightedConsensus, ErrorsInCheckOrderLeaveOutUntouched) {
  // The lengths differ so that an error shows which vector was reported: with {a, a, b, c} the
  // message must give 2, from b, and not 1, from c.
  const std::vector<double> a = {1, 2, 3}, b = {4, 5}, c = {6}, empty;
  using Views = std::vector<std::span<const double>>;
  // Several cases break two rules at once to pin which check comes first. With {a, b} and room for
  // 2, the short buffer is reported before b's length; with a weight of -1, b's length is reported
  // before the weight.
  const struct {
    const char* name;
    Views sources;
    std::vector<double> weights;
    std::size_t out_len;
    StavelinError error;
  } cases[] = {
      {"no sources", {}, {}, 3, StavelinError::invalid_argument("at least one source is required")},
      {"weight count", {a, a}, {1}, 3, StavelinError::shape_mismatch("source weights", 2, 1)},
      {"empty first source", {empty, a}, {1, 1}, 3, StavelinError::empty_ladder()},
      {"short out before shapes", {a, b}, {1, 1}, 2, StavelinError::buffer_too_small(3, 2)},
      {"first odd vector",
       {a, a, b, c},
       {1, 1, 1, 1},
       3,
       StavelinError::shape_mismatch("tick vector", 3, 2)},
      {"shape before weights",
       {a, b},
       {-1, 1},
       3,
       StavelinError::shape_mismatch("tick vector", 3, 2)},
      {"bad weight",
       {a, a, a},
       {1, kNaN, -1},
       3,
       StavelinError::invalid_argument("weights must be finite and >= 0")},
      {"bad weight after zeros",
       {a, a, a},
       {0, 0, kInf},
       3,
       StavelinError::invalid_argument("weights must be finite and >= 0")},
      {"all zero",
       {a, a},
       {0, -0.0},
       3,
       StavelinError::invalid_argument("total consensus weight must be > 0")},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // The array has four cells while the call sees only out_len of them, so the loop below also
    // catches writes outside the view.
    std::vector<double> out(4, kSentinel);
    const auto result =
        stavelin::weighted_consensus(t.sources, t.weights, std::span(out.data(), t.out_len));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), t.error);
    for (double v : out)
      EXPECT_EQ(bits(v), bits(kSentinel));
  }
}

TEST(WeightedConsensusMatrix, ShapeErrors) {
  const std::vector<double> six = {1, 2, 3, 4, 5, 6};
  const std::vector<double> two_weights = {1, 1};
  // The table gives lengths only; the contents come from the two shared arrays. In the last case 2
  // * SIZE_MAX would wrap around, and the error must report SIZE_MAX as the expected cell count.
  // Its out_len is SIZE_MAX too, so that the buffer check passes and the cell count is reached.
  const struct {
    const char* name;
    std::size_t ticks_len, rows, cols;
    std::size_t weights_len;
    std::size_t out_len;
    StavelinError error;
  } cases[] = {
      {"no rows", 6, 0, 3, 0, 3,
       StavelinError::invalid_argument("at least one source is required")},
      {"weight count", 6, 2, 3, 1, 3, StavelinError::shape_mismatch("source weights", 2, 1)},
      {"no cols", 6, 2, 0, 2, 3, StavelinError::empty_ladder()},
      {"short out", 6, 2, 3, 2, 2, StavelinError::buffer_too_small(3, 2)},
      {"short matrix", 5, 2, 3, 2, 3, StavelinError::shape_mismatch("tick matrix", 6, 5)},
      {"long matrix", 6, 2, 2, 2, 3, StavelinError::shape_mismatch("tick matrix", 4, 6)},
      {"cells overflow", 6, 2, SIZE_MAX, 2, SIZE_MAX,
       StavelinError::shape_mismatch("tick matrix", SIZE_MAX, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> out(3, kSentinel);
    // Views longer than their arrays are never read: every case fails on its shape first.
    const auto result = stavelin::weighted_consensus_matrix(
        std::span(six.data(), c.ticks_len), c.rows, c.cols,
        std::span(two_weights.data(), c.weights_len), std::span(out.data(), c.out_len));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    for (double v : out)
      EXPECT_EQ(bits(v), bits(kSentinel));
  }
}

// The weights contain a NaN and both trailing arguments are -1, yet the error must be the mismatch
// between 2 weights and 1 residual.
TEST(SimpleWeightUpdate, ResidualCountIsCheckedFirst) {
  std::vector<double> weights = {1, kNaN};
  const std::vector<double> residuals = {0};
  const auto result = stavelin::simple_weight_update(weights, residuals, -1, -1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), StavelinError::shape_mismatch("weight residuals", 2, 1));
  // The weights are passed as the mutable argument, so a failed call must leave the first one as
  // it was.
  EXPECT_EQ(bits(weights[0]), bits(1.0));
}

}  // namespace
