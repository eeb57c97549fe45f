// SPDX-License-Identifier: Apache-2.0
// Single tiers, ladder handles and geometric ladders, through the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

// Checks the C calls that build single tiers, opaque ladder handles and geometric ladders, mostly
// by driving tables of inputs through them and comparing status, last error text and output
// memory. Outputs start with recognisable sentinel values, so a test can tell a written result
// from an untouched one after both success and failure. A tier is judged by its own rules first,
// then by growth against the tier before it, and the geometric generator reports generated tiers
// under the same messages. Many rows break several rules at once, because the order in which
// faults are reported is part of what is fixed here. The last error is read straight after the
// call it belongs to, before another failure can replace it.
const SVTier kSentinelTier = {kSentinel, kSentinel, kSentinel, kSentinel};

// Compares bytes, not values: 0.0 and -0.0 count as different, and a NaN matches a NaN with the
// same bits, which == on the fields would never allow.
bool same_tier(const SVTier& a, const SVTier& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A non-null pointer value that no constructor returns, to see whether an out-pointer was written.
SVLadder* const kUntouchedHandle = reinterpret_cast<SVLadder*>(alignof(SVTier));

// The ladder-handle constructor under both of its exported names.
using LadderConstructor = SVStatus (*)(const SVTier*, size_t, SVLadder**);
// The LadderNew tests that loop over this array run every row through both exports, so a change of
// status, text or handle behaviour in one name alone makes them fail.
const LadderConstructor kConstructors[] = {sv_ladder_new, sv_custom_ladder};

// Holds the accepted edges of each rule: epsilon may be the smallest subnormal, delta may be the
// largest finite double, and p may be negative or zero although the other three fields must be
// positive.
TEST(TierNew, AcceptsValidTiersUnchanged) {
  const SVTier cases[] = {
      {1, 2, 1, 1},
      {kMinSub, 1, 1, 1},          // a subnormal epsilon below delta
      {0.5, 2, -3, 0.25},          // negative p
      {0.5, 2, 0, 0.25},           // zero p
      {0.5, 2, kMinSub, kMinSub},  // subnormal p and epsilon_ref
      {1e-300, kMax, 1e300, 1e300},
  };
  for (const SVTier& c : cases) {
    // Starting from the sentinel makes a call that returns OK without writing show up as a
    // mismatch.
    SVTier out = kSentinelTier;
    ASSERT_EQ(sv_tier_new(c.epsilon, c.delta, c.p, c.epsilon_ref, &out), SV_STATUS_OK)
        << c.epsilon << " " << c.delta << " " << c.p << " " << c.epsilon_ref;
    // The tier must come back bit for bit, with no rounding, scaling or flushing of subnormals to
    // zero.
    EXPECT_TRUE(same_tier(out, c));
  }
}

// Fixes the order of the checks: epsilon, delta, epsilon < delta, p, epsilon_ref. The row {3, 2,
// NaN, 0} breaks the last three of these, and the text must name epsilon < delta. The row {1, 2,
// NaN, 0} passes the first three and so reports p, not epsilon_ref. A single tier is reported as
// index 0.
TEST(TierNew, ReportsOnlyTheFirstFailingRule) {
  const struct {
    SVTier tier;
    // The whole message is compared, so a change of wording or of the index in the library needs
    // the same change here.
    const char* text;
  } cases[] = {
      {{0, 2, 1, 1}, "invalid tier at index 0: epsilon must be finite and > 0"},
      {{-0.0, 2, 1, 1}, "invalid tier at index 0: epsilon must be finite and > 0"},
      {{-1, 2, 1, 1}, "invalid tier at index 0: epsilon must be finite and > 0"},
      {{kInf, kInf, 1, 1}, "invalid tier at index 0: epsilon must be finite and > 0"},
      {{kNaN, 2, kNaN, 1}, "invalid tier at index 0: epsilon must be finite and > 0"},
      {{1, 0, 1, 1}, "invalid tier at index 0: delta must be finite and > 0"},
      {{1, kInf, 1, 1}, "invalid tier at index 0: delta must be finite and > 0"},
      {{1, kNaN, kNaN, kNaN}, "invalid tier at index 0: delta must be finite and > 0"},
      {{2, 2, 1, 1}, "invalid tier at index 0: epsilon must be < delta"},
      {{3, 2, kNaN, 0}, "invalid tier at index 0: epsilon must be < delta"},
      {{1, 2, kInf, 1}, "invalid tier at index 0: p must be finite"},
      {{1, 2, -kInf, 1}, "invalid tier at index 0: p must be finite"},
      {{1, 2, kNaN, 0}, "invalid tier at index 0: p must be finite"},
      {{1, 2, 1, 0}, "invalid tier at index 0: epsilon_ref must be finite and > 0"},
      {{1, 2, 1, -0.0}, "invalid tier at index 0: epsilon_ref must be finite and > 0"},
      {{1, 2, 1, kInf}, "invalid tier at index 0: epsilon_ref must be finite and > 0"},
      {{1, 2, 1, kNaN}, "invalid tier at index 0: epsilon_ref must be finite and > 0"},
  };
  for (const auto& c : cases) {
    SVTier out = kSentinelTier;
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the expected text
    // identifies the row in the output.
    EXPECT_EQ(sv_tier_new(c.tier.epsilon, c.tier.delta, c.tier.p, c.tier.epsilon_ref, &out),
              SV_STATUS_INVALID_ARGUMENT)
        << c.text;
    EXPECT_EQ(last_error(), c.text);
    // A rejected tier must leave the output as it was. The ladder constructors differ: they store
    // a null handle when the tiers are invalid.
    EXPECT_TRUE(same_tier(out, kSentinelTier)) << c.text;
  }
}

TEST(TierNew, NullOutputComesFirst) {
  // The NaN epsilon is invalid as well, so this status shows that the output pointer is checked
  // before the values.
  EXPECT_EQ(sv_tier_new(kNaN, 2, 1, 1, nullptr), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(last_error(), "null pointer");
}

// Tiers are scanned by ascending index, and the first faulty one ends the scan. In the first row
// tier 2 has a NaN p and tier 3 has epsilon 2 after 3; index 2 is reported. Within one tier the
// order is its own rules, then epsilon growth, then delta growth. Equal neighbours fail too:
// epsilons 1, 1 and deltas 4, 4 are not strictly increasing.
TEST(LadderNew, RejectsBadLaddersWithTheFirstFault) {
  const struct {
    // A vector lets each row have its own number of tiers; its data and size go straight to the
    // constructor.
    std::vector<SVTier> tiers;
    const char* text;
  } cases[] = {
      {{{1, 2, 0, 1}, {2, 4, 0, 1}, {3, 6, kNaN, 1}, {2, 8, 0, 1}},
       "invalid tier at index 2: p must be finite"},
      {{{1, 2, 0, 1}, {1, 4, 0, 1}},
       "invalid tier at index 1: epsilon values must be strictly increasing"},
      {{{1, 4, 0, 1}, {2, 4, 0, 1}},
       "invalid tier at index 1: delta values must be strictly increasing"},
      // Neither grows: the epsilon rule is reported.
      {{{2, 4, 0, 1}, {1, 3, 0, 1}},
       "invalid tier at index 1: epsilon values must be strictly increasing"},
      // A tier's own rules come before its growth rules.
      {{{2, 4, 0, 1}, {1, 3, kInf, 1}}, "invalid tier at index 1: p must be finite"},
      {{{1, 2, 0, 1}, {3, 2.5, 0, 1}}, "invalid tier at index 1: epsilon must be < delta"},
      {{{1, 2, 0, 0}, {0, 0, 0, 0}}, "invalid tier at index 0: epsilon_ref must be finite and > 0"},
      {{{1, 2, 0, 1}, {2, 3, 0, 1}, {4, 5, 0, 1}, {8, 9, 0, 1}, {9, 8, 0, 1}},
       "invalid tier at index 4: epsilon must be < delta"},
  };
  for (const LadderConstructor construct : kConstructors) {
    for (const auto& c : cases) {
      // A copy taken before the call, to be compared afterwards, so that any write through the
      // input pointer is noticed.
      const std::vector<SVTier> before = c.tiers;
      // Starts non-null so that the null expected below can only come from the constructor.
      SVLadder* ladder = kUntouchedHandle;
      EXPECT_EQ(construct(c.tiers.data(), c.tiers.size(), &ladder), SV_STATUS_INVALID_ARGUMENT)
          << c.text;
      EXPECT_EQ(last_error(), c.text);
      // Invalid tiers overwrite the handle with null, whereas a null pointer argument leaves it
      // unwritten (see NullPointersWriteNothing). A caller can therefore pass the handle to
      // sv_ladder_free after this kind of failure.
      EXPECT_EQ(ladder, nullptr) << c.text;
      // Compared as bytes because some rows hold a NaN, which would not equal itself as a double.
      EXPECT_EQ(std::memcmp(before.data(), c.tiers.data(), before.size() * sizeof(SVTier)), 0);
    }
  }
}

// With length 0 the tiers pointer makes no difference: null and a valid address give the same "at
// least one tier" error, not a null pointer error.
TEST(LadderNew, EmptyLadderStoresANullHandle) {
  const SVTier tier = {1, 2, 0, 1};
  for (const LadderConstructor construct : kConstructors) {
    // The cast gives both list elements the type const SVTier*. A bare nullptr beside &tier would
    // leave the element type of the list impossible to deduce.
    for (const SVTier* tiers : {static_cast<const SVTier*>(nullptr), &tier}) {
      SVLadder* ladder = kUntouchedHandle;
      EXPECT_EQ(construct(tiers, 0, &ladder), SV_STATUS_INVALID_ARGUMENT);
      EXPECT_EQ(last_error(), "ladder must contain at least one tier");
      // An empty ladder counts as an invalid ladder, so null is stored, as for a faulty tier.
      EXPECT_EQ(ladder, nullptr);
    }
  }
}

TEST(LadderNew, NullPointersWriteNothing) {
  // Epsilon 2 is above delta 1, so this tier would be rejected on its own merits if the pointer
  // checks let it through.
  const SVTier bad[] = {{2, 1, 0, 1}};
  for (const LadderConstructor construct : kConstructors) {
    // A null out-pointer is reported even though the tiers are invalid.
    EXPECT_EQ(construct(bad, 1, nullptr), SV_STATUS_NULL_POINTER);
    EXPECT_EQ(last_error(), "null pointer");
    SVLadder* ladder = kUntouchedHandle;
    // The length must be non-zero here, since null tiers of length 0 are an empty ladder and get a
    // different status.
    EXPECT_EQ(construct(nullptr, 2, &ladder), SV_STATUS_NULL_POINTER);
    EXPECT_EQ(last_error(), "null pointer");
    // The constructor stops before touching the out-pointer, so the caller's earlier value
    // survives. This is what separates a pointer fault from a tier fault.
    EXPECT_EQ(ladder, kUntouchedHandle);
  }
}

TEST(LadderNew, AcceptsOverlappingTiersAndCountsThem) {
  // Tier 0's delta is above tier 1's epsilon: only the growth of each sequence matters.
  const std::vector<std::vector<SVTier>> cases = {
      {{1, 2, 0, 1}},
      {{1, 100, 0, 1}, {2, 200, 5, 7}, {3, 300, -5, 0.5}},
  };
  // Each accepted ladder makes a full round trip: build, ask for its length, validate again, free.
  for (const LadderConstructor construct : kConstructors) {
    for (const auto& tiers : cases) {
      SVLadder* ladder = nullptr;
      // ASSERT, because the calls below need a real handle.
      ASSERT_EQ(construct(tiers.data(), tiers.size(), &ladder), SV_STATUS_OK);
      ASSERT_NE(ladder, nullptr);
      size_t count = 0;
      EXPECT_EQ(sv_ladder_len(ladder, &count), SV_STATUS_OK);
      EXPECT_EQ(count, tiers.size());
      // A handle that the constructor accepted must also pass the separate validation call.
      EXPECT_EQ(sv_validate_ladder(ladder), SV_STATUS_OK);
      // Each pass creates its own handle, so it is released inside the loop.
      sv_ladder_free(ladder);
    }
  }
}

// Overwrites the caller's array after construction and then uses the handle. The numbers expected
// below belong to the original tiers.
TEST(LadderNew, KeepsItsOwnCopyOfTheTiers) {
  std::vector<SVTier> tiers = {{1, 10, 1, 1}, {10, 100, 1, 1}};
  SVLadder* ladder = nullptr;
  ASSERT_EQ(sv_ladder_new(tiers.data(), tiers.size(), &ladder), SV_STATUS_OK);
  // The new tier 0 is valid but has other numbers, so reading it would change the distances; the
  // new tier 1 is all NaN, so reading it would make validation fail.
  tiers[0] = {5, 6, 3, 1};
  tiers[1] = {kNaN, kNaN, kNaN, kNaN};
  // One entry for each of the two tiers given, preset so that an entry left unwritten cannot pass
  // for a result.
  double out[2] = {kSentinel, kSentinel};
  ASSERT_EQ(sv_ladder_distance_owned(ladder, 50, out, 2), SV_STATUS_OK);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 10);
  // Would report the NaN tier if the handle still looked at the caller's array.
  EXPECT_EQ(sv_validate_ladder(ladder), SV_STATUS_OK);
  sv_ladder_free(ladder);
}

// Covers null in each argument position of the handle calls, then the free function. The last part
// depends on its order: a failure sets a known error text, null is freed, and the text is read
// again.
TEST(LadderHandle, NullHandlesAndFree) {
  SVLadder* ladder = nullptr;
  const SVTier tier = {1, 2, 0, 1};
  ASSERT_EQ(sv_ladder_new(&tier, 1, &ladder), SV_STATUS_OK);
  // 99 cannot be the length of this one-tier ladder, so it shows whether a failed call wrote the
  // count.
  size_t count = 99;
  EXPECT_EQ(sv_ladder_len(nullptr, &count), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(last_error(), "null pointer");
  EXPECT_EQ(count, 99u);
  EXPECT_EQ(sv_ladder_len(ladder, nullptr), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(last_error(), "null pointer");
  EXPECT_EQ(sv_validate_ladder(nullptr), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(last_error(), "null pointer");
  sv_ladder_free(ladder);

  // Freeing null does nothing and leaves the last error alone.
  SVTier out;
  // Epsilon equals delta, which is rejected; the point is to leave a known message for the check
  // after the free.
  ASSERT_EQ(sv_tier_new(1, 1, 1, 1, &out), SV_STATUS_INVALID_ARGUMENT);
  sv_ladder_free(nullptr);
  EXPECT_EQ(last_error(), "invalid tier at index 0: epsilon must be < delta");
}

// ---- geometric ladders -------------------------------------------------------------------------

struct GeometricArgs {
  size_t count;
  // The tables below fill this struct by position, and these five fields share one type, so
  // reordering them would still compile while silently changing what each row means.
  double epsilon, delta, ratio, p, epsilon_ref;
};

// Unpacks a row into the export's argument order. The output pointer and its length stay separate
// parameters so that Failures can pass null with a non-zero length or a length below the count.
SVStatus geometric(const GeometricArgs& a, SVTier* out, size_t out_len) {
  return sv_geometric_ladder(a.count, a.epsilon, a.delta, a.ratio, a.p, a.epsilon_ref, out,
                             out_len);
}

// Tier i is the base with epsilon and delta both multiplied by ratio to the power i; p and
// epsilon_ref are carried over unchanged. For count 3, epsilon 1, delta 2 and ratio 10 the
// epsilons are 1, 10, 100 and the deltas 2, 20, 200. The powers used here are exact in a double,
// so whole records can be compared by their bytes.
TEST(GeometricLadder, GeneratesTiersAndLeavesTheRestAlone) {
  const struct {
    GeometricArgs args;
    std::vector<SVTier> tiers;
  } cases[] = {
      {{3, 1, 2, 10, 0.5, 1}, {{1, 2, 0.5, 1}, {10, 20, 0.5, 1}, {100, 200, 0.5, 1}}},
      {{4, 0.25, 1, 2, -1, 3}, {{0.25, 1, -1, 3}, {0.5, 2, -1, 3}, {1, 4, -1, 3}, {2, 8, -1, 3}}},
      // One tier is the base exactly, whatever the ratio.
      {{1, 0.3, 0.7, 1e300, 2, 0.1}, {{0.3, 0.7, 2, 0.1}}},
      {{1, 0.3, 0.7, 1.0000000000000002, 2, 0.1}, {{0.3, 0.7, 2, 0.1}}},
  };
  for (const auto& c : cases) {
    // Ten records are more than any row generates. The true buffer length is passed, so a
    // generator that filled the room instead of the count would overwrite the tail.
    std::vector<SVTier> out(10, kSentinelTier);
    ASSERT_EQ(geometric(c.args, out.data(), out.size()), SV_STATUS_OK) << c.args.count;
    // Walks the whole buffer: records below the count must match the expected tiers, and those
    // from the count onwards must still be the sentinel.
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_TRUE(same_tier(out[i], i < c.tiers.size() ? c.tiers[i] : kSentinelTier))
          << "case " << c.args.count << " record " << i;
  }
}

// Pins the exact rounding of the generated powers. The exponent is taken apart into bits and the
// matching squares are multiplied together, so the order of the multiplications decides the last
// bit of the result.
TEST(GeometricLadder, PowersComeFromSquareAndMultiply) {
  // 1.1 has no exact double, so each product rounds; a ratio such as 2 would give the same bits
  // for any order of multiplication.
  const double r = 1.1;
  const double r2 = r * r;
  const double r4 = r2 * r2;
  // Entry i multiplies the squares for the set bits of i, lowest bit first. For i = 5 (binary 101)
  // that is r * r4; for i = 7 (binary 111) it is (r * r2) * r4.
  const double g[] = {1, r, r2, r * r2, r4, r * r4, r2 * r4, (r * r2) * r4};
  // Repeated multiplication rounds differently from the fourth power on; the test would not see a
  // naive generator otherwise.
  ASSERT_NE(bits(((r * r) * r) * r), bits(g[4]));

  SVTier out[8];
  ASSERT_EQ(sv_geometric_ladder(8, 3, 7, r, 1, 1, out, 8), SV_STATUS_OK);
  for (size_t i = 0; i < 8; ++i) {
    // Each epsilon is the base times the finished power, not the previous tier's epsilon times the
    // ratio, which would round at every tier. The bits are compared to catch a difference in the
    // last place.
    EXPECT_EQ(bits(out[i].epsilon), bits(3 * g[i])) << i;
    EXPECT_EQ(bits(out[i].delta), bits(g[i] * 7)) << i;
  }
}

// Shows the order of the checks: room, null output, empty count, ratio, base tier, then the
// generated tiers by index. A count of 0 needs no room, so even a null output of length 0 gets as
// far as the empty-ladder error. With 1e-300, 1e300 and ratio 1e10, tier 1 has a delta of 1e310,
// which overflows, while its epsilon of 1e-290 is fine, so delta is named.
TEST(GeometricLadder, Failures) {
  const struct {
    GeometricArgs args;
    // The length told to the call, which may be smaller than the count.
    size_t out_len;
    // Passes a null pointer in place of the buffer while the length above stays as given, so the
    // room check and the pointer check can be tried separately.
    bool null_out;
    SVStatus status;
    const char* text;
  } cases[] = {
      // The room is judged before anything else.
      {{4, 1, 2, kNaN, 1, 1},
       3,
       false,
       SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 4, got 3"},
      {{4, 1, 2, 10, 1, 1},
       0,
       true,
       SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 4, got 0"},
      {{4, 1, 2, kNaN, 1, 1}, 4, true, SV_STATUS_NULL_POINTER, "null pointer"},
      {{0, 1, 2, 10, 1, 1},
       0,
       true,
       SV_STATUS_INVALID_ARGUMENT,
       "ladder must contain at least one tier"},
      {{0, 1, 2, 0.5, 1, 1},
       2,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "ladder must contain at least one tier"},
      {{2, 1, 2, 1, 1, 1},
       2,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: ratio must be finite and > 1"},
      {{2, 1, 2, 0.5, 1, 1},
       2,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: ratio must be finite and > 1"},
      {{2, 1, 2, -2, 1, 1},
       2,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: ratio must be finite and > 1"},
      {{2, 1, 2, kNaN, 1, 1},
       2,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: ratio must be finite and > 1"},
      {{2, 1, 2, kInf, 1, 1},
       2,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: ratio must be finite and > 1"},
      // The ratio is judged before the base tier.
      {{2, kNaN, 2, kInf, 1, 1},
       2,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: ratio must be finite and > 1"},
      {{3, 2, 2, 10, 1, 1},
       3,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 0: epsilon must be < delta"},
      {{3, 1, 2, 10, 1, 0},
       3,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 0: epsilon_ref must be finite and > 0"},
      {{3, 1, -2, 10, kNaN, 1},
       3,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 0: delta must be finite and > 0"},
      // The error names the first generated tier that overflows: tier 308's horizon while its
      // resolution is still finite, tier 2's resolution (and horizon) with a ratio of 1e200.
      {{309, 1, 2, 10, 1, 1},
       309,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 308: delta must be finite and > 0"},
      {{400, 1, 2, 10, 1, 1},
       400,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 308: delta must be finite and > 0"},
      {{3, 1, 2, 1e200, 1, 1},
       3,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 2: epsilon must be finite and > 0"},
      {{3, 1e-300, 1e300, 1e10, 1, 1},
       3,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 1: delta must be finite and > 0"},
      // Growth failures carry the true index: the smallest subnormal does not grow by 1 + 2^-52.
      {{3, kMinSub, 1, 1.0000000000000002, 1, 1},
       3,
       false,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 1: epsilon values must be strictly increasing"},
  };
  for (const auto& c : cases) {
    // One record more than the length passed, so a write just past the end would be seen.
    std::vector<SVTier> out(c.out_len + 1, kSentinelTier);
    EXPECT_EQ(geometric(c.args, c.null_out ? nullptr : out.data(), c.out_len), c.status) << c.text;
    EXPECT_EQ(last_error(), c.text);
    // Nothing may be written even when the fault lies deep in the ladder: with the fault at index
    // 308, the 308 good tiers before it must not appear in the output.
    for (const SVTier& record : out)
      EXPECT_TRUE(same_tier(record, kSentinelTier)) << c.text;
  }
}

// The last index is 307, where delta is about 2e307 and still finite; one more tier would reach
// 2e308, past the largest double, which is the 309-tier row in Failures.
TEST(GeometricLadder, LargestCountBeforeOverflowBecomesALadder) {
  std::vector<SVTier> out(308, kSentinelTier);
  ASSERT_EQ(sv_geometric_ladder(308, 1, 2, 10, 1, 1, out.data(), out.size()), SV_STATUS_OK);
  EXPECT_TRUE(std::isfinite(out[307].delta));
  EXPECT_GT(out[307].delta, 1e307);
  SVLadder* ladder = nullptr;
  // The constructor judges every tier again, so this shows that rounding in the generated powers
  // broke neither epsilon < delta nor the strict growth.
  ASSERT_EQ(sv_ladder_new(out.data(), out.size(), &ladder), SV_STATUS_OK);
  sv_ladder_free(ladder);
}

}  // namespace
