// SPDX-License-Identifier: Apache-2.0
// ZoomReport as the core returns it.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "stavelin/zoom.hpp"

namespace stavelin {
namespace {

// Checks adaptive_ladder_distance, which walks the tiers from fine to coarse and stops at the
// first one that yields 0. The report gives the tier it stopped at, if any, the number of tiers
// evaluated and whether it stopped early.
constexpr double kSentinel = -12345.6789;
const std::vector<Tier> kFlat = {{1, 10, 0, 1}, {10, 100, 0, 1}, {100, 1000, 0, 1}};

TEST(AdaptiveLadderDistance, Reports) {
  const struct {
    double distance;
    ZoomReport report;
    // At 0.5 only one tier is evaluated, yet all three values are 0: tiers after the stop are
    // filled in, not left unwritten.
    std::vector<double> values;
  } cases[] = {
      {50, {2, 3, true}, {5, 1, 0}},  // stopping at the last tier counts as stopping early
      {5000, {std::nullopt, 3, false}, {500, 50, 5}},
      {0.5, {0, 1, true}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<double> values(4, kSentinel);
    const auto report = adaptive_ladder_distance(kFlat, values, c.distance);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, c.report) << c.distance;
    std::vector<double> expected = c.values;
    expected.push_back(kSentinel);
    EXPECT_EQ(values, expected) << c.distance;
  }
}

TEST(AdaptiveLadderDistance, ErrorValues) {
  std::vector<double> values(2, kSentinel);
  const auto short_room = adaptive_ladder_distance(kFlat, values, 50);
  ASSERT_FALSE(short_room.has_value());
  EXPECT_EQ(short_room.error(), StavelinError::buffer_too_small(3, 2));
  const auto empty = adaptive_ladder_distance({}, values, 50);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), StavelinError::empty_ladder());
  // Both refused calls shared this buffer, so one check covers them.
  EXPECT_EQ(values, std::vector<double>(2, kSentinel));
}

}  // namespace
}  // namespace stavelin
