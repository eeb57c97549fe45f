// SPDX-License-Identifier: Apache-2.0
// The pairwise routines are generic over the state type and the metric.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "stavelin/metrics.hpp"

namespace stavelin {
namespace {

// Runs the pairwise routines with several state types and metrics: text, spans of doubles, plain
// numbers and a metric with a preset answer. The metric turns two states into one distance, and
// the ladder or single tier turns that distance into ticks. Comparing the borrowed, owned and
// write-into-buffer forms shows that they give equal ticks, while the failure cases pin which
// input is judged first.
constexpr double kSentinel = -12345.6789;
const std::vector<Tier> kDecade = {{1, 10, 1, 1}, {10, 100, 1, 1}, {100, 1000, 1, 1}};

// A metric over text: the number of differing positions plus the difference in length.
struct Hamming {
  // Compares the common length position by position and starts the count at the length difference,
  // so "abcd" against "abzz" gives 2 and twelve characters against an empty string give 12.
  double distance(const std::string& a, const std::string& b) const {
    const std::size_t shorter = std::min(a.size(), b.size());
    double differing = static_cast<double>(std::max(a.size(), b.size()) - shorter);
    for (std::size_t i = 0; i < shorter; ++i)
      differing += a[i] != b[i] ? 1 : 0;
    return differing;
  }
};
// Fails the build, not the test run, if Hamming stops satisfying the concept.
static_assert(Metric<Hamming, std::string>);

// A metric that reports whatever distance it was given, to drive the distance checks.
struct Fixed {
  double value;
  // The states are ignored, so callers pass 0 and 0, and even NaN reaches the library unchanged.
  double distance(int, int) const { return value; }
};

TEST(LadderPair, GenericOverTheStateAndTheMetric) {
  const auto ticks = ladder_pair(std::string(12, 'a'), std::string(), Hamming{}, kDecade);
  ASSERT_TRUE(ticks.has_value());
  // Distance 12 takes ceil(12/10) = 2 steps in the first tier. The second tier takes one step,
  // weighted by its epsilon 10 over the reference 1, giving 10. The third gives 0 because 12 is
  // below its epsilon of 100.
  EXPECT_EQ(*ticks, (std::vector<double>{2, 10, 0}));

  const std::vector<double> a = {0, 0}, b = {30, 40};
  const auto euclidean =
      ladder_pair(std::span<const double>(a), std::span<const double>(b), Euclidean{}, kDecade);
  ASSERT_TRUE(euclidean.has_value());
  // The Euclidean distance is 50, hence ceil(50/10) = 5 in the first tier and again one step of
  // weight 10 in the second.
  EXPECT_EQ(*euclidean, (std::vector<double>{5, 10, 0}));
  const auto absolute = ladder_pair(7.0, 3.0, Absolute{}, kDecade);
  ASSERT_TRUE(absolute.has_value());
  EXPECT_EQ(*absolute, (std::vector<double>{1, 0, 0}));
}

TEST(LadderPair, FailuresOfTheLadderAndOfTheMetricDistance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Tier> invalid = {{1, 10, 1, 1}, {1, 100, 1, 1}};
  const struct {
    std::vector<Tier> tiers;
    double distance;
    StavelinError error;
  } cases[] = {
      {{}, 1, StavelinError::empty_ladder()},
      // The ladder is judged before the distance.
      {invalid, nan, StavelinError::invalid_tier(1, "epsilon values must be strictly increasing")},
      {kDecade, nan, StavelinError::invalid_argument("distance must be finite and >= 0")},
      {kDecade, -1, StavelinError::invalid_argument("distance must be finite and >= 0")},
      {kDecade, std::numeric_limits<double>::infinity(),
       StavelinError::invalid_argument("distance must be finite and >= 0")},
  };
  for (const auto& c : cases) {
    const auto ticks = ladder_pair(0, 0, Fixed{c.distance}, c.tiers);
    ASSERT_FALSE(ticks.has_value());
    EXPECT_EQ(ticks.error(), c.error) << c.error.message();
  }
}

TEST(LadderPair, OwnedLadderRoutesAgree) {
  const auto ladder = Ladder::create(kDecade);
  ASSERT_TRUE(ladder.has_value());
  // Negative zero compares equal to zero, so it passes the check for a distance >= 0.
  for (const double distance : {0.0, -0.0, 1.0, 55.5, 1000.5}) {
    const auto viewed = ladder_pair(0, 0, Fixed{distance}, kDecade);
    const auto owned = ladder_pair(0, 0, Fixed{distance}, *ladder);
    ASSERT_TRUE(viewed.has_value() && owned.has_value());
    EXPECT_EQ(*viewed, *owned) << distance;
    // One element more than the ladder has tiers, to show that the call leaves the tail alone.
    std::vector<double> into(4, kSentinel);
    ASSERT_TRUE(ladder_pair_into(0, 0, Fixed{distance}, *ladder, into).has_value());
    std::vector<double> expected = *viewed;
    expected.push_back(kSentinel);
    EXPECT_EQ(into, expected) << distance;
  }
  std::vector<double> short_out(2, kSentinel);
  const auto result = ladder_pair_into(0, 0, Fixed{5}, *ladder, short_out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), StavelinError::buffer_too_small(3, 2));
  EXPECT_EQ(short_out, std::vector<double>(2, kSentinel));
}

TEST(TickPair, GenericOverTheMetric) {
  const auto ticks =
      tick_pair(std::string("abcd"), std::string("abzz"), Hamming{}, Tier{0.5, 2, 1, 0.25});
  ASSERT_TRUE(ticks.has_value());
  // Two positions differ: ceil(2/2) = 1 step, weighted by 0.5/0.25 = 2.
  EXPECT_EQ(*ticks, 2);
  // Both the tier and the distance are invalid here; the tier error wins. A lone tier is reported
  // as index 0.
  const auto bad = tick_pair(0, 0, Fixed{-1}, Tier{2, 2, 1, 1});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), StavelinError::invalid_tier(0, "epsilon must be < delta"));
}

}  // namespace
}  // namespace stavelin
