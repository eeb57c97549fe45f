// SPDX-License-Identifier: Apache-2.0
// Tick, ladder, pairwise, smooth and adaptive distances, carry rules and tick normalisation,
// through the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sv_test.hpp"

using svtest::bits;
using svtest::kInf;
using svtest::kMax;
using svtest::kMinSub;
using svtest::kNaN;
using svtest::kSentinel;
using svtest::last_error;

namespace {

// Marks integer outputs, counts and carry rules alike, that a call must leave alone. It differs
// from the counts and rules that successful cases expect, so an unwritten place cannot pass for a
// written one.
constexpr uint64_t kCountSentinel = 0xC0FFEE;

// The three-tier ladder used throughout: (1, 10), (10, 100), (100, 1000), each with weight
// epsilon^1.
const std::vector<SVTier> kDecade = {{1, 10, 1, 1}, {10, 100, 1, 1}, {100, 1000, 1, 1}};
// The same scales with every weight 1.
const std::vector<SVTier> kDecadeFlat = {{1, 10, 0, 1}, {10, 100, 0, 1}, {100, 1000, 0, 1}};

// Owns a ladder handle for the length of a test.
class Handle {
 public:
  explicit Handle(const std::vector<SVTier>& tiers) {
    // A non-fatal check, because GoogleTest's fatal assertions need a function returning void and
    // a constructor is not one.
    EXPECT_EQ(sv_ladder_new(tiers.data(), tiers.size(), &ladder_), SV_STATUS_OK);
  }
  ~Handle() { sv_ladder_free(ladder_); }
  // One owner per handle: a copy would free the same ladder a second time. Case tables that need a
  // ladder therefore hold a pointer to a Handle.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  const SVLadder* get() const { return ladder_; }

 private:
  SVLadder* ladder_ = nullptr;
};

// Element-wise bit equality, with the index of the first difference in the failure message.
void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want,
                      const std::string& what) {
  // A wrong length ends the helper here, since the loop would otherwise index past the shorter
  // vector. Differing values do not end it; each one is reported.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(bits(got[i]), bits(want[i]))
        << what << " element " << i << ": " << got[i] << " vs " << want[i];
}

// `values` followed by `extra` sentinels.
std::vector<double> with_sentinels(std::vector<double> values, size_t extra) {
  // `values` is passed by value, so the caller's case table keeps its own length.
  values.insert(values.end(), extra, kSentinel);
  return values;
}

// ---- tick distance -----------------------------------------------------------------------------

struct TickCase {
  // Tiers are written in the order epsilon, delta, p, epsilon_ref.
  SVTier tier;
  double distance;
  double expected;
};

// A distance below epsilon gives 0; otherwise the result is ceil(distance / delta) * (epsilon /
// epsilon_ref)^p. For the first tier the weight is 0.5 / 0.25 = 2, and distance 4.5 makes
// ceil(2.25) = 3 steps, so 6. Distance 4 is exactly 2 steps and gives 4, and 0.5 already counts
// because the threshold is inclusive. The one-tier ladder test runs this table again.
const TickCase kTickCases[] = {
    // Weight 2.
    {{0.5, 2, 1, 0.25}, 0.4, 0},
    {{0.5, 2, 1, 0.25}, 0.5, 2},
    {{0.5, 2, 1, 0.25}, 2, 2},
    {{0.5, 2, 1, 0.25}, 4, 4},
    {{0.5, 2, 1, 0.25}, 4.5, 6},
    {{0.5, 2, 1, 0.25}, 5, 6},
    {{0.5, 2, 1, 0.25}, -0.0, 0},
    // Weight 0.25, four steps.
    {{1, 3, 2, 2}, 10, 1},
    // p 0 weighs 1 whatever the ratio; p -3 is allowed.
    {{1, 3, 0, 1e-5}, 7, 3},
    {{1, 3, -3, 2}, 7, 24},
    // The rounding applies to the computed quotient: 0.30000000000000004 / 0.1 rounds up to 4.
    {{0.05, 0.1, 0, 1}, 0.1 + 0.2, 4},
    // An infinite quotient is folded to the largest finite double, and so is an infinite weight.
    {{1e-11, 1e-10, 0, 1}, 1e308, kMax},
    {{1, 2, 400, 1e-300}, 4, kMax},
    // An underflowing quotient times an overflowing weight is NaN, folded to 0.
    {{1e-300, 1e100, 40, 1e-310}, 1e-300, 0},
    // A distance equal to a subnormal epsilon counts one step.
    {{kMinSub, 1, 1, 1}, kMinSub, kMinSub},
};

// Results are compared by bits, so a -0 where the table says 0 fails: distance -0 must come out as
// +0.
TEST(TickDistance, FormulaCases) {
  for (const TickCase& c : kTickCases) {
    double out = kSentinel;
    ASSERT_EQ(sv_tick_distance(c.tier, c.distance, &out), SV_STATUS_OK) << c.distance;
    EXPECT_EQ(bits(out), bits(c.expected)) << c.tier.epsilon << " " << c.distance << ": " << out;
    // The raw path gives the same value on valid input.
    EXPECT_EQ(bits(sv_tick_distance_raw(c.distance, c.tier.epsilon, c.tier.delta, c.tier.p,
                                        c.tier.epsilon_ref)),
              bits(c.expected))
        << c.distance;
  }
}

// The tier is judged before the distance, and its fields from epsilon on: the first case has a NaN
// epsilon, a negative delta and a NaN distance, and only epsilon is named. A -0 epsilon_ref fails
// as not greater than 0, while a distance of -0 is accepted by the formula cases above.
TEST(TickDistance, Failures) {
  const struct {
    SVTier tier;
    double distance;
    const char* text;
  } cases[] = {
      {{kNaN, -2, 1, 1}, kNaN, "invalid tier at index 0: epsilon must be finite and > 0"},
      {{1, 0, 1, 1}, 1, "invalid tier at index 0: delta must be finite and > 0"},
      {{2, 2, 1, 1}, 1, "invalid tier at index 0: epsilon must be < delta"},
      {{1, 2, kNaN, 1}, -1, "invalid tier at index 0: p must be finite"},
      {{1, 2, 1, -0.0}, 1, "invalid tier at index 0: epsilon_ref must be finite and > 0"},
      {{1, 2, 1, 1}, -1, "invalid argument: distance must be finite and >= 0"},
      {{1, 2, 1, 1}, -kMinSub, "invalid argument: distance must be finite and >= 0"},
      {{1, 2, 1, 1}, kNaN, "invalid argument: distance must be finite and >= 0"},
      {{1, 2, 1, 1}, kInf, "invalid argument: distance must be finite and >= 0"},
      {{1, 2, 1, 1}, -kInf, "invalid argument: distance must be finite and >= 0"},
  };
  for (const auto& c : cases) {
    double out = kSentinel;
    EXPECT_EQ(sv_tick_distance(c.tier, c.distance, &out), SV_STATUS_INVALID_ARGUMENT) << c.text;
    EXPECT_EQ(last_error(), c.text);
    EXPECT_EQ(out, kSentinel);
  }
  // With every argument bad, the null output is still what gets reported.
  EXPECT_EQ(sv_tick_distance({kNaN, kNaN, kNaN, kNaN}, kNaN, nullptr), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(last_error(), "null pointer");
}

// The raw call returns the value itself and has no status, so bad input has to end in some number.
// A negative or NaN distance becomes 0 before the threshold is applied, and a NaN product is
// folded to 0 at the end.
TEST(TickDistanceRaw, SanitisesTheDistanceAndValidatesNothing) {
  const struct {
    double distance, epsilon, delta, p, epsilon_ref;
    double expected;
  } cases[] = {
      {-5, 1, 2, 1, 1, 0},
      {-0.0, 1e-300, 2, 1, 1, 0},
      {-kInf, 0.5, 1, 0, 1, 0},
      {kNaN, 0.5, 1, 0, 1, 0},
      {-kNaN, 0.5, 1, 0, 1, 0},
      // +infinity counts as the largest finite double: that many steps of 1, weight 1.
      {kInf, 0.5, 1, 0, 1, kMax},
      // Out-of-rule tiers get plain IEEE arithmetic: -2.5 rounds up to -2.
      {5, 1, -2, 1, 1, -2},
      // A NaN epsilon is never above the distance; its NaN weight gives a NaN product, folded to 0.
      {5, kNaN, 2, 1, 1, 0},
      // A negative infinite product still becomes the positive largest finite double.
      {5, 1, -1e-308, 0, 1, kMax},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bits(sv_tick_distance_raw(c.distance, c.epsilon, c.delta, c.p, c.epsilon_ref)),
              bits(c.expected))
        << c.distance << " " << c.delta;
}

TEST(TickDistanceRaw, LeavesTheLastErrorAlone) {
  double out;
  // Plants a known message. The raw calls that follow, one on NaN throughout and one on valid
  // input (ceil(3 / 2) = 2), must neither replace nor clear it.
  ASSERT_EQ(sv_tick_distance({1, 2, 1, 1}, kNaN, &out), SV_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(sv_tick_distance_raw(kNaN, kNaN, kNaN, kNaN, kNaN), 0);
  EXPECT_EQ(sv_tick_distance_raw(3, 1, 2, 1, 1), 2);
  EXPECT_EQ(last_error(), "invalid argument: distance must be finite and >= 0");
}

// ---- ladder distance ---------------------------------------------------------------------------

TEST(LadderDistance, ValuesPerTierByArrayAndByHandle) {
  // Each tier works alone on the same distance. For 250 the steps are ceil(25) = 25, ceil(2.5) = 3
  // and ceil(0.25) = 1, times the weights 1, 10 and 100, so 25, 30 and 100. For 50 the last tier
  // gives 0 because 50 lies below its epsilon of 100. Just past a boundary, 1000.5 adds one step
  // in each tier: 101, 11 * 10 and 2 * 100.
  const struct {
    double distance;
    std::vector<double> ticks;
  } cases[] = {
      {250, {25, 30, 100}},    {50, {5, 10, 0}},          {0.5, {0, 0, 0}}, {-0.0, {0, 0, 0}},
      {1000, {100, 100, 100}}, {1000.5, {101, 110, 200}}, {1, {1, 0, 0}},   {0, {0, 0, 0}},
  };
  const Handle ladder(kDecade);
  for (const auto& c : cases) {
    // Two surplus elements show that nothing past the tier count is written.
    std::vector<double> by_array(5, kSentinel);
    ASSERT_EQ(sv_ladder_distance(kDecade.data(), kDecade.size(), c.distance, by_array.data(),
                                 by_array.size()),
              SV_STATUS_OK);
    expect_same_bits(by_array, with_sentinels(c.ticks, 2), "array");
    std::vector<double> by_handle(5, kSentinel);
    // The handle must give the same row as the array, and it accepts a capacity above the tier
    // count in the same way.
    ASSERT_EQ(
        sv_ladder_distance_owned(ladder.get(), c.distance, by_handle.data(), by_handle.size()),
        SV_STATUS_OK);
    expect_same_bits(by_handle, with_sentinels(c.ticks, 2), "handle");
  }
}

TEST(LadderDistance, FailuresLeaveTheOutputUntouched) {
  const std::vector<SVTier> repeated = {{1, 10, 1, 1}, {1, 100, 1, 1}, {100, 1000, 1, 1}};
  // Tier 1 breaks two rules: its p is NaN and its epsilon falls from 10 to 1. The expected text
  // names p, so a tier's own fields are judged before its place in the order.
  const std::vector<SVTier> bad_p = {{10, 20, 1, 1}, {1, 100, kNaN, 1}};
  const struct {
    const std::vector<SVTier>* tiers;
    // Kept apart from the vector's size so that a case can pass null with a count of 0. That is an
    // empty ladder and is reported as one, not as a null pointer.
    size_t count;
    bool null_tiers;
    double distance;
    size_t out_len;
    bool null_out;
    SVStatus status;
    const char* text;
  } cases[] = {
      {&kDecade, 0, true, 5, 3, false, SV_STATUS_INVALID_ARGUMENT,
       "ladder must contain at least one tier"},
      // Ladder before distance before room.
      {&repeated, 3, false, kNaN, 1, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 1: epsilon values must be strictly increasing"},
      {&bad_p, 2, false, 5, 2, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 1: p must be finite"},
      {&kDecade, 3, false, kNaN, 1, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance must be finite and >= 0"},
      {&kDecade, 3, false, -1, 3, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance must be finite and >= 0"},
      {&kDecade, 3, false, kInf, 3, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance must be finite and >= 0"},
      {&kDecade, 3, false, 5, 2, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 3, got 2"},
      // A zero capacity lets `out` be null; the room check then fails.
      {&kDecade, 3, false, 5, 0, true, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 3, got 0"},
      // Null pointers come before everything else.
      {&repeated, 3, true, kNaN, 3, false, SV_STATUS_NULL_POINTER, "null pointer"},
      {&repeated, 3, false, kNaN, 3, true, SV_STATUS_NULL_POINTER, "null pointer"},
  };
  for (const auto& c : cases) {
    // One element more than the three tiers, and compared as a whole, so neither a partial row nor
    // a write past it goes unnoticed.
    std::vector<double> out(4, kSentinel);
    EXPECT_EQ(sv_ladder_distance(c.null_tiers ? nullptr : c.tiers->data(), c.count, c.distance,
                                 c.null_out ? nullptr : out.data(), c.out_len),
              c.status)
        << c.text;
    EXPECT_EQ(last_error(), c.text);
    expect_same_bits(out, std::vector<double>(4, kSentinel), c.text);
  }
}

// The tiers were validated when the handle was made, so three checks remain, in this order:
// pointers, distance, room. As with the array form, a null output counts as a null pointer only
// when its capacity is not 0.
TEST(LadderDistance, HandleFailuresLeaveTheOutputUntouched) {
  const Handle ladder(kDecade);
  const struct {
    bool null_ladder;
    double distance;
    size_t out_len;
    bool null_out;
    SVStatus status;
    const char* text;
  } cases[] = {
      {true, kNaN, 0, true, SV_STATUS_NULL_POINTER, "null pointer"},
      {false, kNaN, 3, true, SV_STATUS_NULL_POINTER, "null pointer"},
      {false, kNaN, 1, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance must be finite and >= 0"},
      {false, -kMinSub, 3, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance must be finite and >= 0"},
      {false, 5, 2, false, SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 3, got 2"},
      {false, 5, 0, true, SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 3, got 0"},
  };
  for (const auto& c : cases) {
    std::vector<double> out(4, kSentinel);
    EXPECT_EQ(sv_ladder_distance_owned(c.null_ladder ? nullptr : ladder.get(), c.distance,
                                       c.null_out ? nullptr : out.data(), c.out_len),
              c.status)
        << c.text;
    EXPECT_EQ(last_error(), c.text);
    expect_same_bits(out, std::vector<double>(4, kSentinel), c.text);
  }
}

// Both calls must agree in status, message and bits, on failures as well as on values. The tick
// distance reports its tier as index 0, which is also the tier's index in a ladder of one, so the
// texts can match word for word.
TEST(LadderDistance, OneTierLadderMatchesTheTickDistance) {
  struct Case {
    SVTier tier;
    double distance;
  };
  std::vector<Case> cases;
  for (const TickCase& c : kTickCases)
    cases.push_back({c.tier, c.distance});
  // Three failing cases join the table: epsilon not below delta, an infinite epsilon_ref and a
  // negative distance. Both outputs then keep their sentinel, so the comparison of bits holds for
  // them too.
  cases.push_back({{2, 2, 1, 1}, 3});
  cases.push_back({{1, 2, 1, kInf}, 3});
  cases.push_back({{1, 2, 1, 1}, -3});
  for (const Case& c : cases) {
    double single = kSentinel;
    const SVStatus single_status = sv_tick_distance(c.tier, c.distance, &single);
    // Copied before the ladder call, which reports its failure through the same last error.
    const std::string single_text = last_error();
    double per_tier = kSentinel;
    EXPECT_EQ(sv_ladder_distance(&c.tier, 1, c.distance, &per_tier, 1), single_status);
    EXPECT_EQ(last_error(), single_text);
    EXPECT_EQ(bits(per_tier), bits(single)) << c.distance;
  }
}

// A random valid ladder of 1 to 6 tiers, and distances that hit its edges.
struct RandomLadder {
  // The tiers meet the ladder's rules by construction, so the tests can demand SV_STATUS_OK for
  // each of them.
  std::vector<SVTier> tiers;
  std::vector<double> distances;
};

// The generator is taken by reference so that successive rounds continue one random sequence and
// get different ladders.
RandomLadder random_ladder(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Draws the exponent evenly, so small and large scales are equally likely: log_uniform(-4, 1)
  // lies between 0.0001 and 10.
  const auto log_uniform = [&](double lo, double hi) {
    return std::pow(10.0, lo + (hi - lo) * unit(rng));
  };
  RandomLadder r;
  const size_t n = 1 + rng() % 6;
  double epsilon = log_uniform(-4, 1);
  // The factor is at least 1.01, which keeps delta strictly above epsilon.
  double delta = epsilon * (1 + log_uniform(-2, 1.5));
  for (size_t i = 0; i < n; ++i) {
    // p falls between -3 and 3 and epsilon_ref between 0.001 and 1000, so weights below and above
    // 1 both occur. Initialisers in braces are evaluated from left to right, which fixes the order
    // of the two draws.
    r.tiers.push_back({epsilon, delta, -3 + 6 * unit(rng), log_uniform(-3, 3)});
    // Grows by at least a thousandth, so the epsilons rise strictly and the ladder stays valid.
    epsilon *= 1 + log_uniform(-3, 1);
    // Taking the larger value keeps delta above the previous tier's delta and also above the new
    // epsilon, which may have outgrown it.
    delta = std::max(delta * (1 + log_uniform(-3, 1)), epsilon * (1 + log_uniform(-2, 1)));
  }
  r.distances = {0.0, -0.0};
  for (const SVTier& t : r.tiers) {
    // The edges of this tier: epsilon itself, the smallest distance that counts; a multiple of
    // delta from 1 to 5, where rounding up is most delicate; and, two lines on, the largest double
    // below epsilon, which must give 0.
    r.distances.push_back(t.epsilon);
    r.distances.push_back(t.delta * static_cast<double>(1 + rng() % 5));
    r.distances.push_back(std::nextafter(t.epsilon, 0.0));
  }
  for (int i = 0; i < 6; ++i)
    r.distances.push_back(log_uniform(-5, 5));
  return r;
}

// One ladder call must equal a separate tick distance per tier, whether the tiers come as an array
// or through a handle. Exact bits can be demanded because the expected values are computed in the
// same run and not stored.
TEST(LadderDistance, ArrayHandleAndSingleTierAgreeBitForBit) {
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    const RandomLadder r = random_ladder(rng);
    const Handle ladder(r.tiers);
    const size_t n = r.tiers.size();
    for (const double distance : r.distances) {
      std::vector<double> by_array(n, kSentinel), by_handle(n, kSentinel), single(n, kSentinel);
      ASSERT_EQ(sv_ladder_distance(r.tiers.data(), n, distance, by_array.data(), n), SV_STATUS_OK);
      ASSERT_EQ(sv_ladder_distance_owned(ladder.get(), distance, by_handle.data(), n),
                SV_STATUS_OK);
      for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(sv_tick_distance(r.tiers[i], distance, &single[i]), SV_STATUS_OK);
      expect_same_bits(by_array, single, "array");
      expect_same_bits(by_handle, single, "handle");
    }
  }
}

// Tiers whose record 1 doubles as the output array: element 0 lands on tier 1's epsilon before
// tier 1 is used, so only a result computed as if from a private copy of the tiers is right.
const std::vector<SVTier> kOverlapTiers = {
    {0.5, 1, 0, 1}, {1, 10, 1, 1}, {10, 100, 1, 1}, {100, 1000, 1, 1}};

TEST(LadderDistance, OutputOverlappingTheTiersGivesTheSameValues) {
  // The expected row, 250, 25, 30 and 100, is taken first, into separate memory and from the
  // constant tiers.
  std::vector<double> expected(4, kSentinel);
  ASSERT_EQ(sv_ladder_distance(kOverlapTiers.data(), 4, 250, expected.data(), 4), SV_STATUS_OK);
  // A copy, because the call overwrites part of it.
  std::vector<SVTier> storage = kOverlapTiers;
  double* out = &storage[1].epsilon;
  // If results were written while tiers were still being read, the first one, 250, would become
  // tier 1's epsilon. Its weight would then be 250 instead of 1, and its ticks 25 * 250 = 6250
  // instead of 25.
  ASSERT_EQ(sv_ladder_distance(storage.data(), 4, 250, out, 4), SV_STATUS_OK);
  expect_same_bits(std::vector<double>(out, out + 4), expected, "overlap");
}

// ---- carry rules -------------------------------------------------------------------------------

TEST(CarryRules, QuotasPerEpsilon) {
  // The rule is epsilon rounded up to a whole number, so 0.5 gives 1 and 2.5 gives 3, and it is
  // capped at UINT64_MAX. The last two cases stand on either side of the cap: 2^64 does not fit
  // and saturates, while 2^64 - 2048, the next double below it, converts exactly. The epsilons
  // need not rise here, as {10, 1} shows.
  const struct {
    std::vector<double> epsilons;
    std::vector<uint64_t> rules;
  } cases[] = {
      {{0.5, 2.5, 10}, {1, 3, 10}},
      {{1e-9}, {1}},
      {{kMinSub}, {1}},
      {{3.0000001}, {4}},
      {{10, 1}, {10, 1}},
      {{1e20}, {UINT64_MAX}},
      {{kMax}, {UINT64_MAX}},
      {{18446744073709551616.0}, {UINT64_MAX}},
      {{18446744073709549568.0}, {18446744073709549568u}},
  };
  for (const auto& c : cases) {
    // Two surplus elements must keep the sentinel, and the count must be the number of rules and
    // not the capacity.
    std::vector<uint64_t> out(c.rules.size() + 2, kCountSentinel);
    size_t count = kCountSentinel;
    ASSERT_EQ(sv_carry_rules(c.epsilons.data(), c.epsilons.size(), out.data(), out.size(), &count),
              SV_STATUS_OK);
    EXPECT_EQ(count, c.rules.size());
    std::vector<uint64_t> expected = c.rules;
    expected.insert(expected.end(), 2, kCountSentinel);
    EXPECT_EQ(out, expected) << c.epsilons[0];
  }
}

// The count is written once the epsilons have passed, before room and output pointer are checked.
// A caller whose buffer is too small, or who passes none with capacity 0, thus still learns the
// size needed. Bad epsilons, an empty list and a null input or count pointer leave the count
// alone.
TEST(CarryRules, Failures) {
  const std::vector<double> three = {1, 2, 3};
  const struct {
    std::vector<double> epsilons;
    bool null_epsilons;
    size_t out_len;
    bool null_out;
    bool null_count;
    SVStatus status;
    const char* text;
    uint64_t count_after;  // kCountSentinel when the count must not be written
  } cases[] = {
      {{1, 2, 0, kNaN},
       false,
       4,
       false,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 2: epsilon must be finite and > 0",
       kCountSentinel},
      {{kNaN},
       false,
       1,
       false,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 0: epsilon must be finite and > 0",
       kCountSentinel},
      {{1, -0.0},
       false,
       2,
       false,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 1: epsilon must be finite and > 0",
       kCountSentinel},
      {{1, kInf},
       false,
       2,
       false,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 1: epsilon must be finite and > 0",
       kCountSentinel},
      {{},
       true,
       0,
       true,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "ladder must contain at least one tier",
       kCountSentinel},
      {three, true, 3, false, false, SV_STATUS_NULL_POINTER, "null pointer", kCountSentinel},
      {three, false, 3, false, true, SV_STATUS_NULL_POINTER, "null pointer", kCountSentinel},
      {three, false, 0, true, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 3, got 0", 3},
      {three, false, 2, false, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 3, got 2", 3},
      {three, false, 3, true, false, SV_STATUS_NULL_POINTER, "null pointer", 3},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> out(4, kCountSentinel);
    size_t count = kCountSentinel;
    // A null array goes with length 3 when the case lists epsilons and with length 0 when its list
    // is empty. The first is a null pointer failure, the second an empty ladder.
    EXPECT_EQ(sv_carry_rules(c.null_epsilons ? nullptr : c.epsilons.data(),
                             c.null_epsilons ? 3 * !c.epsilons.empty() : c.epsilons.size(),
                             c.null_out ? nullptr : out.data(), c.out_len,
                             c.null_count ? nullptr : &count),
              c.status)
        << c.text;
    EXPECT_EQ(last_error(), c.text);
    EXPECT_EQ(count, c.count_after) << c.text;
    EXPECT_EQ(out, std::vector<uint64_t>(4, kCountSentinel)) << c.text;
  }
}

// ---- tick normalisation ------------------------------------------------------------------------

TEST(NormalizeTicks, RulesOutOfPlaceAndInPlace) {
  // A NaN with its sign flipped and a payload, so that the identity rule has to hand on the exact
  // bits and not just some NaN.
  const double kPayloadNaN = -std::nan("0x5");
  // Max-abs divides by the largest finite magnitude. NaN becomes 0 and an infinite tick counts as
  // the largest finite double: in {3, -4, NaN, infinity} the divisor is 4, which gives 0.75, -1, 0
  // and a quarter of that double. With a divisor of 0 the whole output is +0, even for an infinite
  // tick. Tanh keeps the sign of -0 and takes the infinities to 1 and -1.
  const struct {
    uint32_t id;
    std::vector<double> ticks;
    std::vector<double> expected;
  } cases[] = {
      {SV_NORMALIZATION_IDENTITY, {kPayloadNaN, -0.0, kInf, -3}, {kPayloadNaN, -0.0, kInf, -3}},
      {SV_NORMALIZATION_MAX_ABS, {3, -4, kNaN, kInf}, {0.75, -1, 0, 4.4942328371557893e307}},
      {SV_NORMALIZATION_MAX_ABS, {-kInf, 2, -0.5}, {-8.988465674311579e307, 1, -0.25}},
      {SV_NORMALIZATION_MAX_ABS, {0, -0.0, kNaN}, {0, 0, 0}},
      {SV_NORMALIZATION_MAX_ABS, {-0.0, kInf}, {0, 0}},
      // Below a largest magnitude of 1 an infinite tick overflows again.
      {SV_NORMALIZATION_MAX_ABS, {0.5, kInf}, {1, kInf}},
      {SV_NORMALIZATION_TANH,
       {0, 1, kNaN, kInf, -kInf, -0.0},
       {0, 0.7615941559557649, 0, 1, -1, -0.0}},
  };
  for (const auto& c : cases) {
    const size_t n = c.ticks.size();
    std::vector<double> out(n + 1, kSentinel);
    ASSERT_EQ(sv_normalize_ticks(c.ticks.data(), n, c.id, out.data()), SV_STATUS_OK);
    expect_same_bits(out, with_sentinels(c.expected, 1), "rule " + std::to_string(c.id));

    std::vector<double> in_place = with_sentinels(c.ticks, 1);
    // Input and output are the same array here. Max-abs therefore needs its divisor before it
    // overwrites the first tick, or later ticks would be scaled by the wrong value.
    ASSERT_EQ(sv_normalize_ticks(in_place.data(), n, c.id, in_place.data()), SV_STATUS_OK);
    expect_same_bits(in_place, with_sentinels(c.expected, 1),
                     "in place, rule " + std::to_string(c.id));
  }
}

// Identifiers 0 to 2 are the known ones, as the loop at the end uses them, so 3 is the first
// unknown.
TEST(NormalizeTicks, Failures) {
  const double ticks[2] = {1, 2};
  const struct {
    uint32_t id;
    const double* ticks;
    size_t len;
    bool null_out;
    SVStatus status;
    const char* text;
  } cases[] = {
      // The identifier is judged before any pointer, even with nothing to do.
      {3, nullptr, 0, true, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: unknown normalization id"},
      {UINT32_MAX, ticks, 2, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: unknown normalization id"},
      {SV_NORMALIZATION_TANH, nullptr, 2, false, SV_STATUS_NULL_POINTER, "null pointer"},
      {SV_NORMALIZATION_IDENTITY, ticks, 2, true, SV_STATUS_NULL_POINTER, "null pointer"},
  };
  for (const auto& c : cases) {
    std::vector<double> out(3, kSentinel);
    EXPECT_EQ(sv_normalize_ticks(c.ticks, c.len, c.id, c.null_out ? nullptr : out.data()), c.status)
        << c.text;
    EXPECT_EQ(last_error(), c.text);
    expect_same_bits(out, std::vector<double>(3, kSentinel), c.text);
  }
  // Nothing to normalise: no pointer is looked at.
  for (uint32_t id = 0; id < 3; ++id)
    EXPECT_EQ(sv_normalize_ticks(nullptr, 0, id, nullptr), SV_STATUS_OK);
}

// ---- metrics -----------------------------------------------------------------------------------

TEST(EuclideanDistance, SumsFromNegativeZeroWithoutScaling) {
  // The metric reports what the arithmetic gives and still succeeds: 2e200 squared overflows to
  // infinity, and infinity minus infinity is NaN. Rejecting such distances is left to the calls
  // that turn them into ticks, as the pair failures below show.
  const struct {
    std::vector<double> a, b;
    double expected;
  } cases[] = {
      {{0, 0}, {30, 40}, 50}, {{1, 2, 3}, {1, 2, 3}, 0}, {{1e200}, {-1e200}, kInf},
      {{kInf}, {kInf}, kNaN}, {{-0.0}, {0.0}, 0},
  };
  for (const auto& c : cases) {
    double out = kSentinel;
    ASSERT_EQ(sv_euclidean_distance(c.a.data(), c.b.data(), c.a.size(), &out), SV_STATUS_OK);
    // The sign of a NaN made by the hardware is not part of the result.
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(out)) << out;
    else
      EXPECT_EQ(bits(out), bits(c.expected)) << out;
  }
  // With no components nothing is added to the starting -0, and its square root is -0 again. A
  // single component, even a zero difference, adds +0 and makes the result +0, as the last case
  // above shows.
  double out = kSentinel;
  ASSERT_EQ(sv_euclidean_distance(nullptr, nullptr, 0, &out), SV_STATUS_OK);
  EXPECT_EQ(bits(out), bits(-0.0));
}

// The output pointer is needed even for length 0, whereas a and b may be null only then.
TEST(EuclideanDistance, NullPointers) {
  const double v[2] = {1, 2};
  const struct {
    const double *a, *b;
    size_t len;
    bool null_out;
  } cases[] = {
      {v, v, 2, true}, {nullptr, nullptr, 0, true}, {nullptr, v, 2, false}, {v, nullptr, 1, false}};
  for (const auto& c : cases) {
    double out = kSentinel;
    EXPECT_EQ(sv_euclidean_distance(c.a, c.b, c.len, c.null_out ? nullptr : &out),
              SV_STATUS_NULL_POINTER);
    EXPECT_EQ(last_error(), "null pointer");
    EXPECT_EQ(out, kSentinel);
  }
}

TEST(AbsoluteDistance, ValuesAndFailures) {
  // The order of the arguments does not matter: 7 and 3 give 4 either way. An infinite difference
  // is returned with success.
  const struct {
    double a, b, expected;
  } values[] = {{7, 3, 4}, {3, 7, 4}, {-0.0, 0.0, 0}, {kInf, 1, kInf}};
  for (const auto& c : values) {
    double out = kSentinel;
    ASSERT_EQ(sv_absolute_distance(&c.a, &c.b, 1, &out), SV_STATUS_OK);
    EXPECT_EQ(bits(out), bits(c.expected)) << c.a << " " << c.b;
  }

  const double v[2] = {1, 2};
  // The length is judged before the pointers: the first case passes null throughout with length 2
  // and gets the length message.
  const struct {
    const double *a, *b;
    size_t len;
    bool null_out;
    SVStatus status;
    const char* text;
  } failures[] = {
      {nullptr, nullptr, 2, true, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: absolute metric requires len == 1"},
      {v, v, 0, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: absolute metric requires len == 1"},
      {nullptr, v, 1, false, SV_STATUS_NULL_POINTER, "null pointer"},
      {v, nullptr, 1, false, SV_STATUS_NULL_POINTER, "null pointer"},
      {v, v, 1, true, SV_STATUS_NULL_POINTER, "null pointer"},
  };
  for (const auto& c : failures) {
    double out = kSentinel;
    EXPECT_EQ(sv_absolute_distance(c.a, c.b, c.len, c.null_out ? nullptr : &out), c.status)
        << c.text;
    EXPECT_EQ(last_error(), c.text);
    EXPECT_EQ(out, kSentinel);
  }
}

// ---- pairwise distances ------------------------------------------------------------------------

TEST(LadderPair, TicksOfTheMetricDistance) {
  const Handle decade(kDecade);
  // A shorter ladder, so that the count is seen to follow the handle's tiers and not a fixed 3.
  const Handle first_two({kDecade[0], kDecade[1]});
  const double origin[2] = {0, 0}, point[2] = {30, 40}, seven = 7, three = 3;
  // The points lie 50 apart, which on the decade ladder gives 5 steps of weight 1, one step of
  // weight 10 and nothing at epsilon 100. The absolute case has distance 4: one step at the first
  // tier, and below the second tier's epsilon of 10.
  const struct {
    uint32_t metric;
    const double *a, *b;
    size_t len;
    const Handle* ladder;
    std::vector<double> ticks;
  } cases[] = {
      {SV_METRIC_EUCLIDEAN, origin, point, 2, &decade, {5, 10, 0}},
      {SV_METRIC_ABSOLUTE, &seven, &three, 1, &first_two, {1, 0}},
      // Two empty states are negative zero apart, which counts as 0.
      {SV_METRIC_EUCLIDEAN, nullptr, nullptr, 0, &decade, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<double> out(5, kSentinel);
    size_t count = kCountSentinel;
    // The capacity is 5 for ladders of two and three tiers. The count tells how many elements were
    // written, and the rest keep their sentinel.
    ASSERT_EQ(
        sv_ladder_pair(c.metric, c.a, c.b, c.len, c.ladder->get(), out.data(), out.size(), &count),
        SV_STATUS_OK);
    EXPECT_EQ(count, c.ticks.size());
    expect_same_bits(out, with_sentinels(c.ticks, 5 - c.ticks.size()), "metric");
  }
}

TEST(LadderPair, Failures) {
  const Handle decade(kDecade);
  // `far` and `near` are finite, but their squared difference overflows, so the metric distance is
  // infinite and must be refused.
  const double v[2] = {0, 0}, nan_state[2] = {kNaN, 0}, far[1] = {1e200}, near[1] = {-1e200};
  // The checks run in this order: identifier, length rule, handle and count pointer, room, output
  // and state pointers, and last the distance. The count is written between the handle check and
  // the room check. Room outranks a null state: with capacity 2 and a null `a` the short buffer is
  // reported.
  const struct {
    uint32_t metric;
    const double *a, *b;
    size_t len;
    bool null_ladder;
    size_t out_len;
    bool null_out;
    bool null_count;
    SVStatus status;
    const char* text;
    uint64_t count_after;
  } cases[] = {
      // Identifier and length come before every pointer.
      {5, v, v, 2, false, 3, false, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: unknown metric id", kCountSentinel},
      {9, nullptr, nullptr, 2, true, 0, true, true, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: unknown metric id", kCountSentinel},
      {SV_METRIC_ABSOLUTE, v, v, 2, true, 3, false, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: absolute metric requires len == 1", kCountSentinel},
      {SV_METRIC_ABSOLUTE, v, v, 0, false, 3, false, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: absolute metric requires len == 1", kCountSentinel},
      {SV_METRIC_EUCLIDEAN, v, v, 2, true, 3, false, false, SV_STATUS_NULL_POINTER, "null pointer",
       kCountSentinel},
      {SV_METRIC_EUCLIDEAN, v, v, 2, false, 3, false, true, SV_STATUS_NULL_POINTER, "null pointer",
       kCountSentinel},
      // From here on the tier count has been written.
      {SV_METRIC_EUCLIDEAN, nullptr, v, 2, false, 2, false, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 3, got 2", 3},
      {SV_METRIC_EUCLIDEAN, v, v, 2, false, 0, true, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 3, got 0", 3},
      {SV_METRIC_EUCLIDEAN, v, v, 2, false, 3, true, false, SV_STATUS_NULL_POINTER, "null pointer",
       3},
      {SV_METRIC_EUCLIDEAN, nullptr, v, 2, false, 3, false, false, SV_STATUS_NULL_POINTER,
       "null pointer", 3},
      {SV_METRIC_ABSOLUTE, v, nullptr, 1, false, 3, false, false, SV_STATUS_NULL_POINTER,
       "null pointer", 3},
      {SV_METRIC_EUCLIDEAN, nan_state, v, 2, false, 3, false, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance must be finite and >= 0", 3},
      {SV_METRIC_EUCLIDEAN, far, near, 1, false, 3, false, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance must be finite and >= 0", 3},
      {SV_METRIC_ABSOLUTE, far, nan_state, 1, false, 3, false, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance must be finite and >= 0", 3},
  };
  for (const auto& c : cases) {
    std::vector<double> out(4, kSentinel);
    size_t count = kCountSentinel;
    EXPECT_EQ(sv_ladder_pair(c.metric, c.a, c.b, c.len, c.null_ladder ? nullptr : decade.get(),
                             c.null_out ? nullptr : out.data(), c.out_len,
                             c.null_count ? nullptr : &count),
              c.status)
        << c.text;
    EXPECT_EQ(last_error(), c.text);
    // Tells the early failures, which leave the count alone, from the later ones, which have
    // already stored 3.
    EXPECT_EQ(count, c.count_after) << c.text;
    expect_same_bits(out, std::vector<double>(4, kSentinel), c.text);
  }
}

// The pair call must equal two separate steps, the metric distance followed by the ladder
// distance, in the last bit. It is tried on random ladders with states of 0 to 3 components.
TEST(LadderPair, AgreesWithTheLadderDistanceOfTheMetricDistance) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> component(0.0, 3.0);
  for (int round = 0; round < 200; ++round) {
    const RandomLadder r = random_ladder(rng);
    const Handle ladder(r.tiers);
    const size_t n = r.tiers.size();
    const size_t len = rng() % 4;
    std::vector<double> a(len), b(len);
    for (size_t i = 0; i < len; ++i) {
      a[i] = component(rng);
      b[i] = component(rng);
    }
    double distance = kSentinel;
    ASSERT_EQ(sv_euclidean_distance(a.data(), b.data(), len, &distance), SV_STATUS_OK);
    // `direct` comes from the tier array and `pair` from the handle, so this also compares the two
    // forms of the ladder.
    std::vector<double> pair(n, kSentinel), direct(n, kSentinel);
    size_t count = 0;
    ASSERT_EQ(sv_ladder_pair(SV_METRIC_EUCLIDEAN, a.data(), b.data(), len, ladder.get(),
                             pair.data(), n, &count),
              SV_STATUS_OK);
    ASSERT_EQ(sv_ladder_distance(r.tiers.data(), n, distance, direct.data(), n), SV_STATUS_OK);
    expect_same_bits(pair, direct, "pair");
    // Without components there is no a[0] to read, and the absolute metric takes no empty state.
    if (len == 0) continue;
    // Passes length 1 whatever the real length is, so only the first component of each state
    // counts, as in the fabs below.
    ASSERT_EQ(sv_ladder_pair(SV_METRIC_ABSOLUTE, a.data(), b.data(), 1, ladder.get(), pair.data(),
                             n, &count),
              SV_STATUS_OK);
    ASSERT_EQ(sv_ladder_distance(r.tiers.data(), n, std::fabs(a[0] - b[0]), direct.data(), n),
              SV_STATUS_OK);
    expect_same_bits(pair, direct, "absolute pair");
  }
}

TEST(TickPair, TicksOfTheMetricDistanceAtOneTier) {
  const double origin[2] = {0, 0}, point[2] = {3, 4}, a = 2.5, b = 0.5;
  // The first case has distance 2 and weight 2, so one step gives 2. In the second, distance 5 at
  // delta 2 makes ceil(2.5) = 3 steps of weight 1. The empty pair is -0 apart and must give +0.
  const struct {
    uint32_t metric;
    const double *a, *b;
    size_t len;
    SVTier tier;
    double expected;
  } cases[] = {
      {SV_METRIC_ABSOLUTE, &a, &b, 1, {0.5, 2, 1, 0.25}, 2},
      {SV_METRIC_EUCLIDEAN, origin, point, 2, {1, 2, 1, 1}, 3},
      {SV_METRIC_EUCLIDEAN, nullptr, nullptr, 0, {1, 2, 1, 1}, 0},
  };
  for (const auto& c : cases) {
    double out = kSentinel;
    ASSERT_EQ(sv_tick_pair(c.metric, c.a, c.b, c.len, c.tier, &out), SV_STATUS_OK);
    EXPECT_EQ(bits(out), bits(c.expected));
  }
}

TEST(TickPair, Failures) {
  const double v[2] = {0, 0}, far[1] = {1e200}, near[1] = {-1e200}, nan_state[1] = {kNaN};
  const SVTier good = {1, 2, 1, 1}, bad = {2, 2, 1, 1};
  // The order differs from the ladder pair: a null output is reported even before an unknown
  // identifier. Then follow the identifier, the length rule, the state pointers, the tier and the
  // distance. Several cases pass the bad tier to show that it is not reached while an earlier
  // argument is wrong.
  const struct {
    uint32_t metric;
    const double *a, *b;
    size_t len;
    SVTier tier;
    bool null_out;
    SVStatus status;
    const char* text;
  } cases[] = {
      // `out` comes before the identifier, the identifier's pointers before the tier.
      {9, v, v, 2, good, true, SV_STATUS_NULL_POINTER, "null pointer"},
      {9, v, v, 2, bad, false, SV_STATUS_INVALID_ARGUMENT, "invalid argument: unknown metric id"},
      {SV_METRIC_ABSOLUTE, nullptr, nullptr, 2, bad, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: absolute metric requires len == 1"},
      {SV_METRIC_ABSOLUTE, v, nullptr, 1, bad, false, SV_STATUS_NULL_POINTER, "null pointer"},
      {SV_METRIC_EUCLIDEAN, nullptr, v, 2, bad, false, SV_STATUS_NULL_POINTER, "null pointer"},
      {SV_METRIC_EUCLIDEAN, v, v, 2, bad, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 0: epsilon must be < delta"},
      {SV_METRIC_EUCLIDEAN, far, near, 1, good, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance must be finite and >= 0"},
      {SV_METRIC_ABSOLUTE, nan_state, v, 1, good, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance must be finite and >= 0"},
  };
  for (const auto& c : cases) {
    double out = kSentinel;
    EXPECT_EQ(sv_tick_pair(c.metric, c.a, c.b, c.len, c.tier, c.null_out ? nullptr : &out),
              c.status)
        << c.text;
    EXPECT_EQ(last_error(), c.text);
    EXPECT_EQ(out, kSentinel);
  }
}

// ---- smooth tick distance ----------------------------------------------------------------------

TEST(SmoothTickDistance, Values) {
  const SVTier flat = {1, 2, 0, 1};
  const struct {
    SVTier tier;
    double distance;
    double expected;
    // True compares bits, for results free of the smooth functions. False allows a relative error
    // of 1e-8, because the table gives about nine digits and exponentials may differ slightly
    // between math libraries.
    bool exact;
  } cases[] = {
      {flat, 0, 2.26989344e-05, false},  // gate sigma(-10), stairs 0.5
      {flat, 1, 0.503346578, false},     // gate 0.5 at epsilon
      {flat, 3, 2.00000030, false},
      {flat, 4, 2.5, false},        // a whole stair position sits half a stair up
      {flat, 8192, 4096.5, false},  // 4096 stairs: still smooth
      // Beyond 4096 stairs the hard count takes over and the gate is exactly 1.
      {flat, 8194, 4097, true},
      {flat, 10000, 5000, true},
      {{2, 4, 1, 1}, 4, 3.00009079, false},
      // A stair position that overflows gives an infinite value, folded.
      {{1e-11, 1e-10, 0, 1}, 1e300, kMax, true},
  };
  for (const auto& c : cases) {
    double out = kSentinel;
    ASSERT_EQ(sv_smooth_tick_distance(c.tier, c.distance, 10, &out), SV_STATUS_OK) << c.distance;
    if (c.exact)
      EXPECT_EQ(bits(out), bits(c.expected)) << c.distance << ": " << out;
    else
      EXPECT_NEAR(out, c.expected, 1e-8 * c.expected) << c.distance;
  }
  // Both zeros must give the same bits, so the sign of the distance has no influence.
  double zero = kSentinel, negative_zero = kSentinel;
  ASSERT_EQ(sv_smooth_tick_distance(flat, 0.0, 10, &zero), SV_STATUS_OK);
  ASSERT_EQ(sv_smooth_tick_distance(flat, -0.0, 10, &negative_zero), SV_STATUS_OK);
  EXPECT_EQ(bits(zero), bits(negative_zero));
}

TEST(SmoothTickDistance, SharperSmoothingApproachesTheHardCount) {
  // Far from epsilon and from whole stair positions, a large sharpness gives the tick distance.
  const SVTier tier = {0.5, 2, 1, 0.25};
  // In stairs of delta 2 these lie at 1.5, 2.25, 3.55 and 15.5, at least a quarter stair from a
  // whole position, and each is well above epsilon. At weight 2 the hard values are 4, 6, 8 and
  // 32.
  for (const double distance : {3.0, 4.5, 7.1, 31.0}) {
    double hard = kSentinel, smooth = kSentinel;
    ASSERT_EQ(sv_tick_distance(tier, distance, &hard), SV_STATUS_OK);
    ASSERT_EQ(sv_smooth_tick_distance(tier, distance, 200, &smooth), SV_STATUS_OK);
    EXPECT_NEAR(smooth, hard, 1e-9) << distance;
  }
}

// Sharpness comes first, then the tier, then the distance. The two cases with epsilon equal to
// delta and a NaN distance show it: with sharpness -0 the sharpness is named, and with 10 the
// tier.
TEST(SmoothTickDistance, Failures) {
  const SVTier good = {1, 2, 0, 1};
  const struct {
    SVTier tier;
    double distance;
    double sharpness;
    const char* text;
  } cases[] = {
      {good, 1, 0, "invalid argument: gate_sharpness must be finite and > 0"},
      {good, 1, -1, "invalid argument: gate_sharpness must be finite and > 0"},
      {good, 1, kNaN, "invalid argument: gate_sharpness must be finite and > 0"},
      {good, 1, kInf, "invalid argument: gate_sharpness must be finite and > 0"},
      // The sharpness is judged before the tier and the distance.
      {{2, 2, 0, 1}, kNaN, -0.0, "invalid argument: gate_sharpness must be finite and > 0"},
      {{2, 2, 0, 1}, kNaN, 10, "invalid tier at index 0: epsilon must be < delta"},
      {{1, 2, 0, kNaN}, 1, 10, "invalid tier at index 0: epsilon_ref must be finite and > 0"},
      {good, -1, 10, "invalid argument: distance must be finite and >= 0"},
      {good, kNaN, 10, "invalid argument: distance must be finite and >= 0"},
      {good, kInf, 10, "invalid argument: distance must be finite and >= 0"},
  };
  for (const auto& c : cases) {
    double out = kSentinel;
    EXPECT_EQ(sv_smooth_tick_distance(c.tier, c.distance, c.sharpness, &out),
              SV_STATUS_INVALID_ARGUMENT)
        << c.text;
    EXPECT_EQ(last_error(), c.text);
    EXPECT_EQ(out, kSentinel);
  }
  EXPECT_EQ(sv_smooth_tick_distance({kNaN, 0, 0, 0}, kNaN, kNaN, nullptr), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(last_error(), "null pointer");
}

// ---- adaptive ladder distance ------------------------------------------------------------------

SVZoomReport filled_report() {
  SVZoomReport report;
  // Fills the bytes of the whole struct with one pattern, so that untouched() can compare memory
  // without naming the fields. A report that was only zeroed would hide a write of 0.
  std::memset(&report, 0xAB, sizeof report);
  return report;
}

bool untouched(const SVZoomReport& report) {
  const SVZoomReport fresh = filled_report();
  return std::memcmp(&report, &fresh, sizeof report) == 0;
}

TEST(AdaptiveLadderDistance, StopsAtTheFirstTierTooCoarse) {
  // A tier is too coarse when its epsilon exceeds the distance. That tier counts as examined, and
  // it and the ones behind it are written as 0. For 50 the tiers 1 and 10 are used and tier 2,
  // with epsilon 100, stops the walk: 3 examined, stop 2. At exactly 100 it does not stop.
  const struct {
    double distance;
    std::vector<double> values;
    // stop_tier is 0 both for a stop at the first tier (distance 0.5) and for no stop at all
    // (distance 5000); has_stop_tier tells the two apart.
    size_t tiers_examined, stop_tier;
    uint8_t stopped;
  } cases[] = {
      {50, {5, 1, 0}, 3, 2, 1},   {5000, {500, 50, 5}, 3, 0, 0}, {0.5, {0, 0, 0}, 1, 0, 1},
      {1, {1, 0, 0}, 2, 1, 1},    {0, {0, 0, 0}, 1, 0, 1},       {-0.0, {0, 0, 0}, 1, 0, 1},
      {100, {10, 1, 1}, 3, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<double> out(4, kSentinel);
    SVZoomReport report = filled_report();
    ASSERT_EQ(
        sv_adaptive_ladder_distance(kDecadeFlat.data(), 3, c.distance, out.data(), 4, &report),
        SV_STATUS_OK);
    expect_same_bits(out, with_sentinels(c.values, 1), "adaptive");
    EXPECT_EQ(report.tiers_examined, c.tiers_examined) << c.distance;
    EXPECT_EQ(report.stop_tier, c.stop_tier) << c.distance;
    EXPECT_EQ(report.has_stop_tier, c.stopped) << c.distance;
    EXPECT_EQ(report.stopped_early, c.stopped) << c.distance;
  }
}

TEST(AdaptiveLadderDistance, Failures) {
  const std::vector<SVTier> repeated = {{1, 10, 0, 1}, {1, 100, 0, 1}};
  // Ladder, distance and room are judged in the same order as for the plain ladder distance, with
  // null pointers first and the report pointer among them.
  const struct {
    const std::vector<SVTier>* tiers;
    size_t count;
    bool null_tiers;
    double distance;
    size_t out_len;
    bool null_out;
    bool null_report;
    SVStatus status;
    const char* text;
  } cases[] = {
      {&kDecadeFlat, 3, false, 50, 2, false, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 3, got 2"},
      {&kDecadeFlat, 3, false, kNaN, 2, false, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance must be finite and >= 0"},
      {&kDecadeFlat, 3, false, -2, 3, false, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance must be finite and >= 0"},
      {&repeated, 2, false, kNaN, 0, true, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 1: epsilon values must be strictly increasing"},
      {&kDecadeFlat, 0, true, 50, 3, false, false, SV_STATUS_INVALID_ARGUMENT,
       "ladder must contain at least one tier"},
      {&kDecadeFlat, 3, false, 50, 3, false, true, SV_STATUS_NULL_POINTER, "null pointer"},
      {&repeated, 2, true, kNaN, 3, false, false, SV_STATUS_NULL_POINTER, "null pointer"},
      {&repeated, 2, false, kNaN, 3, true, false, SV_STATUS_NULL_POINTER, "null pointer"},
  };
  for (const auto& c : cases) {
    std::vector<double> out(4, kSentinel);
    SVZoomReport report = filled_report();
    EXPECT_EQ(sv_adaptive_ladder_distance(c.null_tiers ? nullptr : c.tiers->data(), c.count,
                                          c.distance, c.null_out ? nullptr : out.data(), c.out_len,
                                          c.null_report ? nullptr : &report),
              c.status)
        << c.text;
    EXPECT_EQ(last_error(), c.text);
    expect_same_bits(out, std::vector<double>(4, kSentinel), c.text);
    // On failure the report has to stay as it was, just like the output array.
    EXPECT_TRUE(untouched(report)) << c.text;
  }
}

// Stopping early loses nothing: the epsilons rise, so once one exceeds the distance the later ones
// do too, and the full ladder gives 0 for them as well. The bits must match, including the sign of
// those zeros.
TEST(AdaptiveLadderDistance, AgreesWithTheLadderDistance) {
  std::mt19937_64 rng(99);
  for (int round = 0; round < 300; ++round) {
    const RandomLadder r = random_ladder(rng);
    const size_t n = r.tiers.size();
    for (const double distance : r.distances) {
      std::vector<double> adaptive(n, kSentinel), full(n, kSentinel);
      SVZoomReport report = filled_report();
      ASSERT_EQ(
          sv_adaptive_ladder_distance(r.tiers.data(), n, distance, adaptive.data(), n, &report),
          SV_STATUS_OK);
      ASSERT_EQ(sv_ladder_distance(r.tiers.data(), n, distance, full.data(), n), SV_STATUS_OK);
      expect_same_bits(adaptive, full, "adaptive");
      // Finds the stopping tier on its own, straight from the tiers, so the report is checked
      // against the rule and not against another result of the library.
      size_t stop = 0;
      while (stop < n && !(r.tiers[stop].epsilon > distance))
        ++stop;
      const bool stopped = stop < n;
      EXPECT_EQ(report.has_stop_tier, stopped ? 1 : 0);
      EXPECT_EQ(report.stopped_early, stopped ? 1 : 0);
      // Without a stop the field must read 0, not the tier count that the search ends on.
      EXPECT_EQ(report.stop_tier, stopped ? stop : 0);
      EXPECT_EQ(report.tiers_examined, stopped ? stop + 1 : n);
    }
  }
}

TEST(AdaptiveLadderDistance, OutputOverlappingTheTiersGivesTheSameValues) {
  std::vector<double> expected(4, kSentinel);
  SVZoomReport want = filled_report(), got = filled_report();
  ASSERT_EQ(sv_adaptive_ladder_distance(kOverlapTiers.data(), 4, 250, expected.data(), 4, &want),
            SV_STATUS_OK);
  std::vector<SVTier> storage = kOverlapTiers;
  double* out = &storage[1].epsilon;
  // Distance 250 lies above the four epsilons, so the walk uses every tier and also reads those
  // that the output covers. Both the values and the report must match the run with separate
  // memory.
  ASSERT_EQ(sv_adaptive_ladder_distance(storage.data(), 4, 250, out, 4, &got), SV_STATUS_OK);
  expect_same_bits(std::vector<double>(out, out + 4), expected, "overlap");
  EXPECT_EQ(got.tiers_examined, want.tiers_examined);
  EXPECT_EQ(got.stop_tier, want.stop_tier);
  EXPECT_EQ(got.has_stop_tier, want.has_stop_tier);
  EXPECT_EQ(got.stopped_early, want.stopped_early);
}

}  // namespace
