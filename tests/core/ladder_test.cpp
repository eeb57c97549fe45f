// SPDX-License-Identifier: Apache-2.0
// What only the C++ API of the ladder module shows: error values, owned ladders, core-only
// failures of the tick normalisation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "stavelin/ladder.hpp"

namespace stavelin {
namespace {

// Exercises ladder construction, tick distances, geometric tiers, integer powers, tick
// normalisation and carry rules, mostly through the value or StavelinError that a call returns.
// Failure cases compare the whole error, so a tier index or message text matters as much as the
// kind. Output buffers start out filled with kSentinel, a negative number far from the expected
// ticks, which shows both how far a call wrote and that a refused call wrote nothing.
constexpr double kSentinel = -12345.6789;
// The first two numbers of a tier are its epsilon and delta. The epsilons 1, 10, 100 rise
// strictly, as Ladder::create demands.
const std::vector<Tier> kDecade = {{1, 10, 1, 1}, {10, 100, 1, 1}, {100, 1000, 1, 1}};

TEST(Ladder, CreateReportsErrorValues) {
  // Tier indices in errors count from zero: the repeated epsilon 1 blames tier 1, the second
  // entry, and the zero epsilon_ref blames tier 2.
  const struct {
    std::vector<Tier> tiers;
    StavelinError error;
  } cases[] = {
      {{}, StavelinError::empty_ladder()},
      {{{1, 2, 0, 1}, {1, 3, 0, 1}},
       StavelinError::invalid_tier(1, "epsilon values must be strictly increasing")},
      {{{1, 2, 0, 1}, {2, 3, 0, 1}, {3, 4, 0, 0}},
       StavelinError::invalid_tier(2, "epsilon_ref must be finite and > 0")},
  };
  for (const auto& c : cases) {
    const auto ladder = Ladder::create(c.tiers);
    ASSERT_FALSE(ladder.has_value());
    EXPECT_EQ(ladder.error(), c.error) << c.error.message();
  }
}

TEST(Ladder, OwnedAndSpanRoutesAgree) {
  const auto ladder = Ladder::create(kDecade);
  ASSERT_TRUE(ladder.has_value());
  EXPECT_EQ(ladder->size(), 3u);
  // The distances include zero, the first epsilon exactly, a point just past the last delta of
  // 1000, and a huge finite value.
  for (const double distance : {0.0, 1.0, 9.99, 250.0, 1000.5, 1e300}) {
    std::vector<double> owned(3, kSentinel), viewed(3, kSentinel);
    ASSERT_TRUE(ladder_distance(*ladder, distance, owned).has_value());
    ASSERT_TRUE(ladder_distance(std::span<const Tier>(kDecade), distance, viewed).has_value());
    EXPECT_EQ(owned, viewed) << distance;
  }
}

TEST(Ladder, MovedFromLadderIsEmpty) {
  auto ladder = Ladder::create(kDecade);
  ASSERT_TRUE(ladder.has_value());
  // The result object still holds a Ladder after this move, only one without tiers, so
  // dereferencing it below is valid and the failure comes from ladder_distance.
  const Ladder taken = std::move(*ladder);
  std::vector<double> out(3, kSentinel);
  const auto result = ladder_distance(*ladder, 5, out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), StavelinError::empty_ladder());
  EXPECT_EQ(out, std::vector<double>(3, kSentinel));
  // This must follow the sentinel check, because the successful call overwrites out.
  EXPECT_TRUE(ladder_distance(taken, 5, out).has_value());
}

TEST(GeometricLadder, ReturnsExactlyCountTiers) {
  const auto tiers = geometric_ladder(3, 1, 2, 10, 0.5, 1);
  ASSERT_TRUE(tiers.has_value());
  // Each step multiplies both epsilon and delta by the ratio 10, while the last two fields are
  // repeated unchanged.
  EXPECT_EQ(*tiers, (std::vector<Tier>{{1, 2, 0.5, 1}, {10, 20, 0.5, 1}, {100, 200, 0.5, 1}}));
  const auto bad = geometric_ladder(2, 1, 2, 1, 0.5, 1);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), StavelinError::invalid_argument("ratio must be finite and > 1"));
}

TEST(IntegerPower, SmallExponents) {
  EXPECT_EQ(integer_power(3, 0), 1);
  EXPECT_EQ(integer_power(3, 1), 3);
  EXPECT_EQ(integer_power(3, 5), 243);
  // 2^1023 is the largest power of two a double can hold; one step further overflows to infinity.
  EXPECT_EQ(integer_power(2, 1023), std::ldexp(1.0, 1023));
  EXPECT_TRUE(std::isinf(integer_power(2, 1024)));
}

TEST(NormalizeTicks, CoreOnlyFailures) {
  const std::vector<double> ticks = {1, 2, 3};
  std::vector<double> out(2, kSentinel);
  auto result = normalize_ticks(ticks, Normalization::Tanh, out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), StavelinError::buffer_too_small(3, 2));
  EXPECT_EQ(out, std::vector<double>(2, kSentinel));

  std::vector<double> room(4, kSentinel);
  // The cast produces an id outside the enumeration, which must come back as an error with the
  // buffer untouched.
  result = normalize_ticks(ticks, static_cast<Normalization>(7), room);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), StavelinError::invalid_argument("unknown normalization id"));
  EXPECT_EQ(room, std::vector<double>(4, kSentinel));

  // A longer output keeps its tail.
  ASSERT_TRUE(normalize_ticks(ticks, Normalization::MaxAbs, room).has_value());
  // The largest magnitude is 3, so the ticks become 1/3, 2/3 and 1. The fourth element is still
  // the sentinel from the refused call above.
  EXPECT_EQ(room, (std::vector<double>{1.0 / 3, 2.0 / 3, 1, kSentinel}));
}

TEST(CarryRules, ErrorValues) {
  const auto empty = carry_rules({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), StavelinError::empty_ladder());
  const std::vector<double> epsilons = {1, std::numeric_limits<double>::infinity()};
  const auto bad = carry_rules(epsilons);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), StavelinError::invalid_tier(1, "epsilon must be finite and > 0"));
}

}  // namespace
}  // namespace stavelin
