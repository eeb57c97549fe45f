// SPDX-License-Identifier: Apache-2.0
// SmoothParams and what only the core's smooth tick distance can be asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "stavelin/smooth.hpp"

namespace stavelin {
namespace {

// Checks the smooth tick distance, its parameters and the clamped logistic function it is built
// around. A smooth tick is a gate multiplied by a sum of logistic stairs, and max_stairs decides
// when the exact stair count replaces that sum. Invalid input is reported in a fixed order: tier,
// gate sharpness, stair sharpness, max_stairs, distance.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const Tier kFlat = {1, 2, 0, 1};

TEST(SmoothParams, Sharpness) {
  const auto params = SmoothParams::sharpness(2.5);
  ASSERT_TRUE(params.has_value());
  // One number sets both the gate and the stair sharpness; max_stairs takes its default of 4096.
  EXPECT_EQ(*params, (SmoothParams{2.5, 2.5, 4096}));
  for (const double bad : {0.0, -0.0, -1.0, kNaN, kInf}) {
    const auto rejected = SmoothParams::sharpness(bad);
    ASSERT_FALSE(rejected.has_value()) << bad;
    EXPECT_EQ(rejected.error(),
              StavelinError::invalid_argument("gate_sharpness must be finite and > 0"));
  }
}

TEST(SmoothTickDistance, ChecksEveryParameterInOrder) {
  // Several cases hold more than one bad input, and the expected error names the one checked
  // first. Reordering the checks would change the answer: the first case is wrong in every
  // argument, yet only the tier is reported.
  const struct {
    Tier tier;
    SmoothParams params;
    double distance;
    StavelinError error;
  } cases[] = {
      {{1, 1, 0, 1}, {0, 0, 0}, kNaN, StavelinError::invalid_tier(0, "epsilon must be < delta")},
      {kFlat,
       {kInf, 0, 0},
       kNaN,
       StavelinError::invalid_argument("gate_sharpness must be finite and > 0")},
      {kFlat,
       {1, 0, 0},
       kNaN,
       StavelinError::invalid_argument("stair_sharpness must be finite and > 0")},
      {kFlat,
       {1, -kInf, 1},
       1,
       StavelinError::invalid_argument("stair_sharpness must be finite and > 0")},
      {kFlat, {1, 1, 0}, kNaN, StavelinError::invalid_argument("max_stairs must be > 0")},
      {kFlat, {1, 1, 1}, -1, StavelinError::invalid_argument("distance must be finite and >= 0")},
  };
  for (const auto& c : cases) {
    const auto value = smooth_tick_distance(c.tier, c.params, c.distance);
    ASSERT_FALSE(value.has_value()) << c.error.message();
    EXPECT_EQ(value.error(), c.error) << c.error.message();
  }
}

TEST(SmoothTickDistance, MaxStairsSetsWhereTheHardCountTakesOver) {
  // u = 1.5: two stairs. With room for one stair the hard count 2 is used, times a gate of 1.
  const auto hard = smooth_tick_distance(kFlat, {100, 10, 1}, 3);
  ASSERT_TRUE(hard.has_value());
  EXPECT_EQ(*hard, 2);
  // With stair sharpness 10 the terms are sigma(5) + sigma(-5) = 1, sigma(-15), about 3.06e-7, and
  // 1. The sum lies just above 2, which tells it apart from the hard count.
  const auto smooth = smooth_tick_distance(kFlat, {100, 10, 2}, 3);
  ASSERT_TRUE(smooth.has_value());
  EXPECT_NE(*smooth, 2);
  EXPECT_NEAR(*smooth, 2.00000030, 1e-8);
  // Gate and stairs take their own sharpness: soft stairs sum sigma(0.5) + sigma(-0.5) +
  // sigma(-1.5) + 1 while the sharp gate is exactly 1.
  const auto soft_stairs = smooth_tick_distance(kFlat, {100, 1, 4096}, 3);
  ASSERT_TRUE(soft_stairs.has_value());
  // sigma(0.5) and sigma(-0.5) add up to 1, and sigma(-1.5) is about 0.18242552.
  EXPECT_NEAR(*soft_stairs, 2.18242552, 1e-8);
  // The largest max_stairs still sums smoothly.
  const auto widest = smooth_tick_distance(kFlat, {10, 10, SIZE_MAX}, 3);
  ASSERT_TRUE(widest.has_value());
  // Exact equality holds because max_stairs selects the route here and does not add terms to the
  // sum.
  EXPECT_EQ(*widest, *smooth_tick_distance(kFlat, {10, 10, 2}, 3));
}

TEST(ClampedLogistic, ClampsAtSixty) {
  EXPECT_EQ(clamped_logistic(0), 0.5);
  // Without the clamp, exp(1e308) would overflow and the result would be 0; with it, the smallest
  // result stays positive, near 8.76e-27.
  EXPECT_EQ(clamped_logistic(-1e308), clamped_logistic(-60));
  EXPECT_EQ(clamped_logistic(-kInf), clamped_logistic(-60));
  EXPECT_NEAR(clamped_logistic(-60), 8.75651076269652e-27, 1e-40);
  // e^-60 is far below the precision of a double near 1, so the upper end rounds to exactly 1.
  EXPECT_EQ(clamped_logistic(60.5), 1);
  EXPECT_EQ(clamped_logistic(kInf), 1);
  EXPECT_LT(clamped_logistic(-59), clamped_logistic(-58));
}

}  // namespace
}  // namespace stavelin
