// SPDX-License-Identifier: Apache-2.0
// The promotion counter through the C interface: construction, step sequences with carries and
// event flags, the argument checks of every export and what a failed call leaves behind.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sv_test.hpp"

using svtest::kNaN;
using svtest::last_error;

namespace {

// Drives a promotion counter handle through its exports and checks promotions, counters, quotas,
// status codes and error texts. The expected sequences describe one scan per step from the lowest
// tier up: a tier without an event gains one, a tier that reaches its quota promotes, restarts at
// zero and hands a carry of one to the tier above. Most tests build a handle, step it to known
// non-zero counters and then read it back through small helpers. Output bytes, counts and handles
// are preset with marker values, so the tests can also tell what a failed call wrote.
constexpr uint8_t kUntouchedFlag = 0xAB;
constexpr uint64_t kUntouchedValue = 0xDEADBEEFull;
// The quota expected when an epsilon is too large for 64 bits.
constexpr uint64_t kTop = UINT64_MAX;

// A handle pointer value no constructor stores, to see whether the out-pointer was written.
SVPromotionCounter* const kNoHandle = reinterpret_cast<SVPromotionCounter*>(0x10);

// Owns a counter for the length of a test.
struct Counter {
  // Null until the constructor stores a handle, so the destructor is harmless if creation fails:
  // freeing null does nothing.
  SVPromotionCounter* handle = nullptr;
  // Uses EXPECT because ASSERT returns from the enclosing function, which GoogleTest does not
  // support in a constructor. The quotas are needed for this call alone, as the handle keeps its
  // own copy.
  explicit Counter(const std::vector<uint64_t>& quotas) {
    EXPECT_EQ(sv_promotion_counter_new(quotas.data(), quotas.size(), &handle), SV_STATUS_OK);
  }
  ~Counter() { sv_promotion_counter_free(handle); }
  // A copy would hold the same handle, and both destructors would free it.
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;
};

// Reads the counters in one call with room for eight tiers and trims the result to the reported
// count. The eight entries are ample for the two or three tiers used here; a larger ladder would
// need more room.
std::vector<uint64_t> counters_of(const SVPromotionCounter* counter) {
  std::vector<uint64_t> out(8, kUntouchedValue);
  size_t count = 0;
  EXPECT_EQ(sv_promotion_counter_counters(counter, out.data(), out.size(), &count), SV_STATUS_OK);
  // Drops the filler entries, so the vector can be compared directly with a list of one value per
  // tier.
  out.resize(count);
  return out;
}

// Same scheme as counters_of, with the same limit of eight tiers.
std::vector<uint64_t> quotas_of(const SVPromotionCounter* counter) {
  std::vector<uint64_t> out(8, kUntouchedValue);
  size_t count = 0;
  EXPECT_EQ(sv_promotion_counter_quotas(counter, out.data(), out.size(), &count), SV_STATUS_OK);
  out.resize(count);
  return out;
}

struct Step {
  std::optional<std::vector<uint8_t>> flags;  // nullopt: no flags (null pointer, length 0)
  // Expected promotion bytes of this step, one per tier, lowest tier first.
  std::vector<uint8_t> promoted;
  // Expected counters after the step, when promoted tiers are already back at zero.
  std::vector<uint64_t> counters;
};

// With quotas 2, 3 the first step gives 1, 1. On the second, tier 0 reaches 2, promotes and
// carries; tier 1 goes 1 + 1 + 1 = 3 and promotes too. An event on a tier withholds its own
// increment and zeroes it at the end, but a carry still counts first: with quotas 2, 2 and
// counters 1, 1, flagging tier 1 gives 1 + 1 = 2, a promotion. With quota 3 the same carry gives
// 2, no promotion, and the tier still ends at 0.
TEST(PromotionCounterStep, Sequences) {
  const auto none = std::nullopt;
  using F = std::vector<uint8_t>;
  const struct {
    const char* name;
    std::vector<uint64_t> quotas;
    // The steps run in order on one counter, so each depends on the counters left by those before
    // it.
    std::vector<Step> steps;
  } cases[] = {
      {"quota 1 promotes every step", {1}, {{none, {1}, {0}}, {none, {1}, {0}}, {none, {1}, {0}}}},
      {"two tiers promote together on even steps",
       {2, 3},
       {{none, {0, 0}, {1, 1}},
        {none, {1, 1}, {0, 0}},
        {none, {0, 0}, {1, 1}},
        {none, {1, 1}, {0, 0}}}},
      {"event on tier 1", {2, 3}, {{none, {0, 0}, {1, 1}}, {F{0, 1}, {1, 0}, {0, 0}}}},
      {"any non-zero byte is an event",
       {2, 3},
       {{none, {0, 0}, {1, 1}}, {F{0, 7}, {1, 0}, {0, 0}}}},
      {"flagged tier pushed over by a carry still promotes",
       {2, 2},
       {{none, {0, 0}, {1, 1}}, {F{0, 1}, {1, 1}, {0, 0}}}},
      {"flagged tier below quota ends at zero",
       {5, 5},
       {{none, {0, 0}, {1, 1}}, {F{1, 0}, {0, 0}, {0, 2}}}},
      {"every tier flagged: nothing counts", {1, 1}, {{F{1, 1}, {0, 0}, {0, 0}}}},
      {"carry cascades through three tiers in one scan",
       {2, 2, 2},
       {{none, {0, 0, 0}, {1, 1, 1}}, {none, {1, 1, 1}, {0, 0, 0}}}},
      {"carry lands below quota",
       {2, 5, 9},
       {{none, {0, 0, 0}, {1, 1, 1}}, {none, {1, 0, 0}, {0, 3, 2}}, {none, {0, 0, 0}, {1, 4, 3}}}},
      {"top tier restarts at zero", {1, 1}, {{none, {1, 1}, {0, 0}}, {F{0, 0}, {1, 1}, {0, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh counter for each row, so rows cannot influence one another.
    Counter counter(c.quotas);
    const size_t n = c.quotas.size();
    for (size_t s = 0; s < c.steps.size(); ++s) {
      SCOPED_TRACE(testing::Message() << "step " << s);
      const Step& step = c.steps[s];
      // One spare entry shows that only the first n are written; the others start as garbage to
      // show that unpromoted tiers are written as 0.
      std::vector<uint8_t> promoted(n + 1, kUntouchedFlag);
      size_t tier_count = 0;
      // Null with length 0 means that no tier had an event. A non-null pointer of length 0 is a
      // shape error instead, so the two must not be mixed up.
      const uint8_t* flags = step.flags ? step.flags->data() : nullptr;
      const size_t flags_len = step.flags ? step.flags->size() : 0;
      ASSERT_EQ(sv_promotion_counter_step(counter.handle, flags, flags_len, promoted.data(),
                                          promoted.size(), &tier_count),
                SV_STATUS_OK)
          << last_error();
      // The count is the number of tiers, not the size of the output, which here is one larger.
      EXPECT_EQ(tier_count, n);
      std::vector<uint8_t> expected = step.promoted;
      // The spare last byte must keep its filler value, so it is part of the expectation.
      expected.push_back(kUntouchedFlag);
      EXPECT_EQ(promoted, expected);
      // Checked after every step, so a wrong counter is reported at the step that caused it and
      // not at a later promotion.
      EXPECT_EQ(counters_of(counter.handle), step.counters);
    }
    // Stepping must never alter the quotas.
    EXPECT_EQ(quotas_of(counter.handle), c.quotas);
  }
}

// Fixes the order of checks in a step: the counter and count pointers, then the room for the
// promotions, then null arrays, then the number of flags. The row with null flags of length 5, a
// null output and length 1 has several faults and must report the room.
TEST(PromotionCounterStep, FailuresLeaveCountersAndOutputsAlone) {
  Counter counter({2, 3});
  std::vector<uint8_t> warmup(2);
  size_t tier_count = 0;
  // Moves the counters away from zero, so that both a stray increment and a stray reset would be
  // visible afterwards.
  ASSERT_EQ(sv_promotion_counter_step(counter.handle, nullptr, 0, warmup.data(), 2, &tier_count),
            SV_STATUS_OK);  // counters 1, 1

  const uint8_t two_flags[] = {0, 0};
  // Three flags for a two-tier counter; the row using them also gives an output length of 3, so
  // the flag count is the one thing wrong.
  const uint8_t three_flags[] = {0, 0, 0};
  const struct {
    const char* name;
    bool null_counter;
    const uint8_t* flags;
    size_t flags_len;
    bool null_promoted;
    size_t promoted_len;
    bool null_count;
    SVStatus status;
    const char* text;
    // The tier count is stored once the counter and count pointers have passed, before the other
    // checks. A caller whose buffer was too small therefore still learns the size it needs.
    bool count_written;
  } cases[] = {
      {"null counter", true, nullptr, 0, false, 2, false, SV_STATUS_NULL_POINTER, "null pointer",
       false},
      {"null tier count", false, nullptr, 0, false, 2, true, SV_STATUS_NULL_POINTER, "null pointer",
       false},
      {"short promoted before null arrays", false, nullptr, 5, true, 1, false,
       SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 2, got 1", true},
      {"no room at all", false, two_flags, 2, true, 0, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 2, got 0", true},
      {"null flags with a length", false, nullptr, 2, false, 2, false, SV_STATUS_NULL_POINTER,
       "null pointer", true},
      {"null promoted", false, two_flags, 2, true, 2, false, SV_STATUS_NULL_POINTER, "null pointer",
       true},
      {"non-null flags of length 0", false, two_flags, 0, false, 2, false,
       SV_STATUS_INVALID_ARGUMENT, "shape mismatch for event flags: expected 2, got 0", true},
      {"too many flags", false, three_flags, 3, false, 3, false, SV_STATUS_INVALID_ARGUMENT,
       "shape mismatch for event flags: expected 2, got 3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> promoted(3, kUntouchedFlag);
    // 99 is not the tier count, so it marks a count that was not written.
    size_t count = 99;
    const SVStatus status =
        sv_promotion_counter_step(c.null_counter ? nullptr : counter.handle, c.flags, c.flags_len,
                                  c.null_promoted ? nullptr : promoted.data(), c.promoted_len,
                                  c.null_count ? nullptr : &count);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(last_error(), c.text);
    EXPECT_EQ(count, c.count_written ? 2u : 99u);
    // No promotion byte may change on failure, not even a leading part of the output.
    EXPECT_EQ(promoted, std::vector<uint8_t>(3, kUntouchedFlag));
    // All rows share one counter, so this also guarantees that the next row starts from 1, 1.
    EXPECT_EQ(counters_of(counter.handle), (std::vector<uint64_t>{1, 1}));
  }
}

// Runs both constructors through one table. A fault in the values or an empty input stores a null
// handle; a null pointer argument leaves the handle unwritten. Null values of length 0 count as
// empty, but a null out-pointer is reported ahead of that, as the last row shows.
TEST(PromotionCounterNew, Construction) {
  // The zero sits in the middle, so every quota has to be checked, not just the first.
  const uint64_t some_quotas[] = {3, 0, 5};
  // The first epsilon is valid, so the error must carry index 1.
  const double some_epsilons[] = {1.0, kNaN};
  const struct {
    const char* name;
    bool from_epsilons;
    // Untyped so that one table can hold quotas and epsilons; from_epsilons decides which type it
    // is cast back to, and the two must agree.
    const void* values;
    size_t len;
    bool null_out;
    SVStatus status;
    const char* text;
    SVPromotionCounter* stored;  // kNoHandle: the out-pointer must not be written
  } cases[] = {
      {"empty quotas", false, nullptr, 0, false, SV_STATUS_INVALID_ARGUMENT,
       "ladder must contain at least one tier", nullptr},
      {"zero quota", false, some_quotas, 3, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: promotion quotas must be > 0", nullptr},
      {"null quotas", false, nullptr, 2, false, SV_STATUS_NULL_POINTER, "null pointer", kNoHandle},
      {"null out, bad quotas", false, some_quotas, 3, true, SV_STATUS_NULL_POINTER, "null pointer",
       kNoHandle},
      {"empty epsilons", true, some_epsilons, 0, false, SV_STATUS_INVALID_ARGUMENT,
       "ladder must contain at least one tier", nullptr},
      {"bad epsilon", true, some_epsilons, 2, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid tier at index 1: epsilon must be finite and > 0", nullptr},
      {"null epsilons", true, nullptr, 1, false, SV_STATUS_NULL_POINTER, "null pointer", kNoHandle},
      {"null out, empty epsilons", true, nullptr, 0, true, SV_STATUS_NULL_POINTER, "null pointer",
       kNoHandle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to the marker, so a stored null and an unwritten out-pointer give different results.
    SVPromotionCounter* handle = kNoHandle;
    SVPromotionCounter** out = c.null_out ? nullptr : &handle;
    const SVStatus status =
        c.from_epsilons
            ? sv_promotion_counter_from_epsilons(static_cast<const double*>(c.values), c.len, out)
            : sv_promotion_counter_new(static_cast<const uint64_t*>(c.values), c.len, out);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(last_error(), c.text);
    // When the out-pointer itself is null, the call never sees this variable, so it keeps the
    // marker.
    EXPECT_EQ(handle, c.stored);
  }
}

// The first half changes the caller's quotas after construction; the second checks how real-valued
// epsilons become whole-number quotas.
TEST(PromotionCounterNew, QuotasAreCopiedAndEpsilonsConverted) {
  std::vector<uint64_t> quotas = {4, 2};
  Counter counter(quotas);
  // Zero would be an invalid quota, so a handle that shared this memory would be plainly wrong.
  quotas[0] = 0;  // the handle keeps its own copy
  EXPECT_EQ(quotas_of(counter.handle), (std::vector<uint64_t>{4, 2}));
  EXPECT_EQ(counters_of(counter.handle), (std::vector<uint64_t>{0, 0}));

  // 0.5 becomes 1 and 2.5 becomes 3, 10 stays as it is, and 1e30 exceeds the 64-bit range (about
  // 1.8e19) and is held at the largest value instead of wrapping.
  const double epsilons[] = {0.5, 2.5, 10, 1e30};
  SVPromotionCounter* from_epsilons = nullptr;
  ASSERT_EQ(sv_promotion_counter_from_epsilons(epsilons, 4, &from_epsilons), SV_STATUS_OK);
  EXPECT_EQ(quotas_of(from_epsilons), (std::vector<uint64_t>{1, 3, 10, kTop}));
  // Freed by hand, because the Counter helper can create handles from quotas only.
  sv_promotion_counter_free(from_epsilons);
}

// The two array exports share one protocol, so every row runs against both. The count is written
// as soon as the counter and count pointers are valid. A null output of length 0 then serves as a
// size query: it returns BUFFER_TOO_SMALL together with the count 3.
TEST(PromotionCounterCopies, OutputArrayProtocol) {
  Counter counter({7, 8, 9});
  std::vector<uint8_t> promoted(3);
  size_t tier_count = 0;
  // One step makes the counters 1, 1, 1, which differ from the quotas and from their initial
  // zeros, so an export that returned the wrong array would be caught.
  ASSERT_EQ(sv_promotion_counter_step(counter.handle, nullptr, 0, promoted.data(), 3, &tier_count),
            SV_STATUS_OK);  // counters 1, 1, 1

  using Copy = SVStatus (*)(const SVPromotionCounter*, uint64_t*, size_t, size_t*);
  const struct {
    const char* name;
    Copy copy;
    std::vector<uint64_t> values;
  } copies[] = {{"quotas", sv_promotion_counter_quotas, {7, 8, 9}},
                {"counters", sv_promotion_counter_counters, {1, 1, 1}}};
  const struct {
    const char* name;
    bool null_counter;
    bool null_out;
    size_t out_len;
    bool null_count;
    SVStatus status;
    // Null for the rows that succeed, where the last error is not looked at.
    const char* text;
    bool count_written;
  } cases[] = {
      {"fits with room to spare", false, false, 4, false, SV_STATUS_OK, nullptr, true},
      {"exact fit", false, false, 3, false, SV_STATUS_OK, nullptr, true},
      {"one short", false, false, 2, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 3, got 2", true},
      {"size query", false, true, 0, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 3, got 0", true},
      {"null out with room", false, true, 3, false, SV_STATUS_NULL_POINTER, "null pointer", true},
      {"null counter", true, false, 4, false, SV_STATUS_NULL_POINTER, "null pointer", false},
      {"null count", false, false, 4, true, SV_STATUS_NULL_POINTER, "null pointer", false},
  };
  for (const auto& copy : copies) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << copy.name << ": " << c.name);
      // One entry more than there are tiers, so the entry after the copied values can be checked
      // as well.
      std::vector<uint64_t> out(4, kUntouchedValue);
      size_t count = 99;
      const SVStatus status =
          copy.copy(c.null_counter ? nullptr : counter.handle, c.null_out ? nullptr : out.data(),
                    c.out_len, c.null_count ? nullptr : &count);
      EXPECT_EQ(status, c.status);
      if (c.text != nullptr) {
        EXPECT_EQ(last_error(), c.text);
      }
      EXPECT_EQ(count, c.count_written ? 3u : 99u);
      std::vector<uint64_t> expected(4, kUntouchedValue);
      // On success the three values are followed by one filler; on failure all four entries stay
      // filler, so "one short" must not copy the two values that would fit.
      if (status == SV_STATUS_OK)
        std::copy(copy.values.begin(), copy.values.end(), expected.begin());
      EXPECT_EQ(out, expected);
    }
  }
}

// Without the reset, a third step would promote both tiers: tier 0 reaches 3 and carries, and tier
// 1 goes 2 + 1 + 1 = 4. That makes the step after the reset a real test.
TEST(PromotionCounterReset, ZeroesCountersKeepsQuotas) {
  Counter counter({3, 4});
  std::vector<uint8_t> promoted(2);
  size_t tier_count = 0;
  // Two steps stay below quota 3, so nothing carries and both counters stand at 2.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(
        sv_promotion_counter_step(counter.handle, nullptr, 0, promoted.data(), 2, &tier_count),
        SV_STATUS_OK);
  ASSERT_EQ(counters_of(counter.handle), (std::vector<uint64_t>{2, 2}));
  ASSERT_EQ(sv_promotion_counter_reset(counter.handle), SV_STATUS_OK);
  EXPECT_EQ(counters_of(counter.handle), (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(quotas_of(counter.handle), (std::vector<uint64_t>{3, 4}));
  // Counting starts over: the next step promotes nothing.
  ASSERT_EQ(sv_promotion_counter_step(counter.handle, nullptr, 0, promoted.data(), 2, &tier_count),
            SV_STATUS_OK);
  // Both tiers are back at a count of 1, below their quotas.
  EXPECT_EQ(promoted, (std::vector<uint8_t>{0, 0}));

  EXPECT_EQ(sv_promotion_counter_reset(nullptr), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(last_error(), "null pointer");
}

TEST(PromotionCounterFree, NullIsANoOpThatKeepsTheLastError) {
  SVPromotionCounter* handle = nullptr;
  // Used to set a known error text; construction fails and leaves no handle that would have to be
  // freed.
  ASSERT_EQ(sv_promotion_counter_new(nullptr, 0, &handle), SV_STATUS_INVALID_ARGUMENT);
  sv_promotion_counter_free(nullptr);
  EXPECT_EQ(last_error(), "ladder must contain at least one tier");
}

}  // namespace
