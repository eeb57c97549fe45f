// SPDX-License-Identifier: Apache-2.0
// The promotion counter's core API: the step routine on hand-made states (saturation and the
// scan-depth safeguard, which valid counters never reach), construction errors and step failures.
#include "stavelin/promotion_counter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using stavelin::ErrorKind;
using stavelin::PromotionCounter;
using stavelin::StavelinError;
using Flags = std::optional<std::vector<std::uint8_t>>;

// Drives the promotion step at three levels: step_counters on bare arrays, step_counters_batch
// over rows of flags, and PromotionCounter, which holds its own quotas and counters. A step adds
// one to the unflagged tiers, then scans for tiers that have reached their quota; such a tier is
// marked promoted, returns to 0 and carries one into the next tier. Flagged tiers are cleared at
// the end. Hand-made states reach corners such as a quota of 0, which PromotionCounter::create
// refuses.
constexpr std::uint64_t kTop = UINT64_MAX;
// Differs from the 0 and 1 that a step writes, so an element still holding it was not written.
constexpr std::uint8_t kUntouched = 0xAB;

// The returned span borrows from flags, which must outlive it. No flags at all becomes nullopt,
// which is different from a present but empty span: PromotionCounter::step rejects the latter as a
// shape mismatch.
std::optional<std::span<const std::uint8_t>> view(const Flags& flags) {
  if (!flags) return std::nullopt;
  return std::span<const std::uint8_t>(*flags);
}

TEST(StepCounters, SaturatesInsteadOfWrappingAndGuardsTheScanDepth) {
  // The cases give the state after the step even when it fails, because the bare routine works in
  // place and keeps its partial counts. In the one-tier case the counter goes from 5 to 6 and is
  // then reset to 0, with no next tier to carry into.
  const struct {
    const char* name;
    std::vector<std::uint64_t> quotas;
    std::vector<std::uint64_t> counters;
    Flags flags;
    std::optional<StavelinError> error;
    std::vector<std::uint64_t> counters_after;
    std::vector<std::uint8_t> promoted;
  } cases[] = {
      // Counting tier 1 at the top keeps it at the top, so it reaches its quota; wrapping would
      // leave it at 1 after the carry and unpromoted.
      {"count saturates",
       {kTop, kTop},
       {kTop - 1, kTop},
       std::nullopt,
       std::nullopt,
       {0, 0},
       {1, 1}},
      // Tier 1 is flagged and not counted; the carry into it saturates, promotes it, and the flag
      // then clears it.
      {"carry saturates",
       {kTop, kTop},
       {kTop - 1, kTop},
       Flags{{0, 1}},
       std::nullopt,
       {0, 0},
       {1, 1}},
      // A quota of 0 promotes in every scan: the step stops after exactly 1001 promoting scans,
      // each of which carried one into tier 1 (1 from the count + 1001 carries).
      {"depth safeguard",
       {0, 1000000},
       {0, 0},
       std::nullopt,
       StavelinError::invalid_argument("promotion depth exceeded"),
       {0, 1002},
       {1, 0}},
      // The counts and scans made so far stay, and the flagged tier is not cleared.
      {"safeguard skips clearing",
       {0, 1000000},
       {0, 0},
       Flags{{0, 1}},
       StavelinError::invalid_argument("promotion depth exceeded"),
       {0, 1001},
       {1, 0}},
      {"safeguard, one tier",
       {0},
       {5},
       std::nullopt,
       StavelinError::invalid_argument("promotion depth exceeded"),
       {0},
       {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy is needed because the step changes the counters in place and the case table is const.
    std::vector<std::uint64_t> counters = c.counters;
    // The extra last element catches a write past the number of tiers.
    std::vector<std::uint8_t> promoted(c.quotas.size() + 1, kUntouched);
    const auto result = stavelin::step_counters(c.quotas, counters, view(c.flags), promoted);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a successful result.
      EXPECT_TRUE(result.has_value()) << result.error().message();
    }
    EXPECT_EQ(counters, c.counters_after);
    std::vector<std::uint8_t> expected_promoted = c.promoted;
    expected_promoted.push_back(kUntouched);
    EXPECT_EQ(promoted, expected_promoted);
  }
}

TEST(StepCounters, MismatchedStateIsAnInternalFault) {
  const std::vector<std::uint64_t> quotas = {1, 2};
  std::vector<std::uint64_t> counters = {0};
  std::vector<std::uint8_t> promoted(2);
  // Two quotas against one counter break a precondition of the caller, so this surfaces as an
  // exception and not as an error value in the result.
  EXPECT_THROW((void)stavelin::step_counters(quotas, counters, std::nullopt, promoted),
               stavelin::InternalFault);
}

TEST(PromotionCounter, ConstructionErrors) {
  EXPECT_EQ(PromotionCounter::create({}).error(), StavelinError::empty_ladder());
  EXPECT_EQ(PromotionCounter::create({3, 0, 5}).error(),
            StavelinError::invalid_argument("promotion quotas must be > 0"));
  EXPECT_EQ(PromotionCounter::from_epsilons({}).error(), StavelinError::empty_ladder());
  // Negative zero is not greater than zero, so index 2 is reported before the NaN at index 3 is.
  const double bad[] = {1.0, 2.0, -0.0, NAN};
  EXPECT_EQ(PromotionCounter::from_epsilons(bad).error(),
            StavelinError::invalid_tier(2, "epsilon must be finite and > 0"));
}

TEST(PromotionCounter, FromEpsilonsUsesCarryRules) {
  const double epsilons[] = {0.5, 2.5, 10.0, 1e30, 3.0000001};
  const auto counter = PromotionCounter::from_epsilons(epsilons);
  ASSERT_TRUE(counter.has_value());
  // Each quota is the epsilon rounded up: 0.5 gives 1, 2.5 gives 3 and 3.0000001 gives 4. 1e30
  // does not fit in 64 bits and saturates at kTop. The epsilons need not be sorted here, unlike
  // the tiers of a ladder.
  EXPECT_EQ(std::vector<std::uint64_t>(counter->quotas().begin(), counter->quotas().end()),
            (std::vector<std::uint64_t>{1, 3, 10, kTop, 4}));
  EXPECT_EQ(std::vector<std::uint64_t>(counter->counters().begin(), counter->counters().end()),
            (std::vector<std::uint64_t>(5, 0)));
}

TEST(PromotionCounter, FailedStepChangesNothing) {
  auto counter = PromotionCounter::create({2, 3});
  ASSERT_TRUE(counter.has_value());
  std::vector<std::uint8_t> promoted(2, kUntouched);
  // Neither tier reaches its quota of 2 or 3, so the counters stop at 1, 1. A non-zero state makes
  // an unwanted reset or count visible in the cases below.
  ASSERT_TRUE(counter->step(std::nullopt, promoted).has_value());  // counters 1, 1

  const std::vector<std::uint8_t> three_flags = {0, 0, 0};
  const struct {
    std::optional<std::span<const std::uint8_t>> flags;
    std::size_t promoted_len;
    StavelinError error;
  } cases[] = {
      {std::nullopt, 1, StavelinError::buffer_too_small(2, 1)},
      {std::span<const std::uint8_t>(three_flags), 2,
       StavelinError::shape_mismatch("event flags", 2, 3)},
      {std::span<const std::uint8_t>(), 2, StavelinError::shape_mismatch("event flags", 2, 0)},
      // The buffer check comes first.
      {std::span<const std::uint8_t>(three_flags), 0, StavelinError::buffer_too_small(2, 0)},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(2, kUntouched);
    // The span claims only promoted_len elements while the vector keeps two, so the whole buffer
    // can be inspected after the refusal.
    const auto result = counter->step(c.flags, std::span<std::uint8_t>(out.data(), c.promoted_len));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(out, (std::vector<std::uint8_t>(2, kUntouched)));
    // Unlike the bare step_counters stopped by its safeguard, a refused step here leaves the
    // counters as they were.
    EXPECT_EQ(std::vector<std::uint64_t>(counter->counters().begin(), counter->counters().end()),
              (std::vector<std::uint64_t>{1, 1}));
  }
}

TEST(PromotionCounter, CopiesAreIndependent) {
  auto original = PromotionCounter::create({3});
  ASSERT_TRUE(original.has_value());
  // Stepping the copy must not reach the original, so the two may not share counter storage.
  PromotionCounter copy = *original;
  std::uint8_t promoted = 0;
  ASSERT_TRUE(copy.step(std::nullopt, std::span<std::uint8_t>(&promoted, 1)).has_value());
  EXPECT_EQ(copy.counters()[0], 1u);
  EXPECT_EQ(original->counters()[0], 0u);
}

}  // namespace

TEST(StepCountersBatch, EqualsRepeatedStepsAndRefusesAZeroQuotaUpFront) {
  const std::vector<std::uint64_t> quotas = {2, 1, 3};
  std::vector<std::uint64_t> batch_counters = {1, 0, 2}, single_counters = batch_counters;
  // Four rows of three flags, stored row after row: {0,0,0}, {1,0,0}, {0,9,0}, {0,0,1}. The 9
  // checks that both routes read a flag other than 0 or 1 alike.
  const std::vector<std::uint8_t> flags = {0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 1};
  // Four rows of three tiers fill 12 elements; the thirteenth is a guard.
  std::vector<std::uint8_t> promoted(13, kUntouched);
  ASSERT_TRUE(stavelin::step_counters_batch(quotas, batch_counters,
                                            std::span<const std::uint8_t>(flags), 4, promoted)
                  .has_value());
  std::vector<std::uint8_t> one(3);
  for (std::size_t r = 0; r < 4; ++r) {
    // The counters carry over from row to row, so the rows must be stepped in order to match the
    // batch. Row r begins at element 3 * r in both the flags and the promoted output.
    ASSERT_TRUE(stavelin::step_counters(quotas, single_counters,
                                        std::span<const std::uint8_t>(flags).subspan(3 * r, 3), one)
                    .has_value());
    EXPECT_TRUE(std::equal(one.begin(), one.end(), promoted.begin() + 3 * r)) << "row " << r;
  }
  EXPECT_EQ(promoted[12], kUntouched);
  EXPECT_EQ(batch_counters, single_counters);

  // A single step with a quota of 0 fails part-way and keeps what it counted; the batch fails
  // before touching anything.
  const std::vector<std::uint64_t> zero = {2, 0};
  std::vector<std::uint64_t> counters = {1, 5};
  std::vector<std::uint8_t> out(4, kUntouched);
  const auto refused = stavelin::step_counters_batch(zero, counters, std::nullopt, 2, out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "invalid argument: promotion depth exceeded");
  EXPECT_EQ(counters, (std::vector<std::uint64_t>{1, 5}));
  EXPECT_EQ(out, std::vector<std::uint8_t>(4, kUntouched));
  // With zero rows there is no step to run, so even a quota of 0 is accepted.
  EXPECT_TRUE(stavelin::step_counters_batch(zero, counters, std::nullopt, 0, out).has_value());

  // The quotas used next have three tiers, so the counters are resized to match and the calls get
  // as far as the buffer and flag checks.
  counters = {0, 0, 0};
  const auto short_out = stavelin::step_counters_batch(quotas, counters, std::nullopt, 2,
                                                       std::span<std::uint8_t>(out).first(4));
  EXPECT_EQ(short_out.error().message(), "output buffer too small: need 6, got 4");
  // One row of three tiers needs exactly 3 flags, so 5 is refused even though it is more than
  // enough. The 13-element output is large enough to let this check be reached.
  const auto short_flags = stavelin::step_counters_batch(
      quotas, counters, std::span<const std::uint8_t>(flags).first(5), 1, promoted);
  EXPECT_EQ(short_flags.error().message(), "shape mismatch for event flags: expected 3, got 5");
}
