// SPDX-License-Identifier: Apache-2.0
// The event log and its compact summary, through the C interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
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

// Lets unique_ptr own a log through the C interface, so a log is freed on every way out of a test,
// including the early return of a failed ASSERT.
struct LogDeleter {
  void operator()(SVEventLog* log) const { sv_event_log_free(log); }
};
using LogPtr = std::unique_ptr<SVEventLog, LogDeleter>;

// Outputs are preset to values that a correct call would not produce here, so an output left alone
// can be told from one set to 0. The flag needs this most: 0 and 1 are both real answers, 0x5A is
// neither.
constexpr size_t kIndexSentinel = 0xDEADBEEF;
constexpr uint64_t kPayloadSentinel = 0xFEEDFACECAFEBEEF;
constexpr uint8_t kFlagSentinel = 0x5A;

// Uses EXPECT because the ASSERT macros return without a value and so only compile in void
// functions. After a failure the caller therefore gets a null log.
LogPtr new_log(size_t tier_count) {
  LogPtr log(sv_event_log_new(tier_count));
  EXPECT_NE(log, nullptr) << last_error();
  return log;
}

// A failed append that writes no index returns kIndexSentinel, so a caller comparing the index
// fails as well. The length passed is the vector's own and must equal the log's tier count.
size_t append(SVEventLog* log, uint64_t payload, const std::vector<double>& ticks) {
  size_t index = kIndexSentinel;
  EXPECT_EQ(sv_event_log_append(log, payload, ticks.data(), ticks.size(), &index), SV_STATUS_OK)
      << last_error();
  return index;
}

size_t length(const SVEventLog* log) {
  size_t n = kIndexSentinel;
  EXPECT_EQ(sv_event_log_len(log, &n), SV_STATUS_OK);
  return n;
}

// The chain of a tier, walked with first_event / next_event.
std::vector<size_t> walk(const SVEventLog* log, size_t tier) {
  std::vector<size_t> chain;
  // After the first call this holds the current event; next_event takes it by value and writes the
  // following one back into it.
  size_t index = kIndexSentinel;
  uint8_t found = kFlagSentinel;
  EXPECT_EQ(sv_event_log_first_event(log, tier, &index, &found), SV_STATUS_OK) << last_error();
  while (found == 1) {
    chain.push_back(index);
    // A tier's chain visits an event at most once, so more entries than events means a cycle.
    // Without this check the loop would not end.
    if (chain.size() > length(log)) {
      ADD_FAILURE() << "chain of tier " << tier << " does not end";
      break;
    }
    EXPECT_EQ(sv_event_log_next_event(log, index, tier, &index, &found), SV_STATUS_OK)
        << last_error();
  }
  // Also fails after the break above, where found is still 1.
  EXPECT_EQ(found, 0);
  EXPECT_EQ(index, 0u) << "a missing event is reported as index 0";
  return chain;
}

// Ticks are kept as bit patterns because comparing doubles would treat 0.0 and -0.0 as equal and a
// NaN as different from itself.
struct Summary {
  std::vector<size_t> indices;
  std::vector<uint64_t> payloads;
  std::vector<uint64_t> tick_bits;
};

// The compact summary of a tier, read with the two-call idiom.
Summary summary(const SVEventLog* log, size_t tier) {
  size_t n = kIndexSentinel;
  // First call: no arrays and capacity 0, to learn the count. For a tier with no events, 0 entries
  // fit in 0 slots, so the status is OK; otherwise it is BUFFER_TOO_SMALL with n set.
  const SVStatus status = sv_event_log_compact_summary(log, tier, nullptr, nullptr, nullptr, 0, &n);
  EXPECT_EQ(status, n == 0 ? SV_STATUS_OK : SV_STATUS_BUFFER_TOO_SMALL);
  Summary s;
  // An n still at the sentinel means the call wrote no count; using it would ask for 3735928559
  // entries in each array.
  if (n == 0 || n == kIndexSentinel) return s;
  s.indices.assign(n, kIndexSentinel);
  s.payloads.assign(n, kPayloadSentinel);
  std::vector<double> ticks(n, kSentinel);
  size_t again = kIndexSentinel;
  EXPECT_EQ(sv_event_log_compact_summary(log, tier, s.indices.data(), s.payloads.data(),
                                         ticks.data(), n, &again),
            SV_STATUS_OK);
  EXPECT_EQ(again, n);
  for (double t : ticks)
    s.tick_bits.push_back(bits(t));
  return s;
}

std::vector<uint64_t> bits_of(const std::vector<double>& values) {
  std::vector<uint64_t> out;
  for (double v : values)
    out.push_back(bits(v));
  return out;
}

// Three tiers; ticks (1, 0, 2), (0, 0, 3), (5, 0, 0) with payloads 10, 11, 12.
LogPtr example_log() {
  LogPtr log = new_log(3);
  EXPECT_EQ(append(log.get(), 10, {1, 0, 2}), 0u);
  EXPECT_EQ(append(log.get(), 11, {0, 0, 3}), 1u);
  EXPECT_EQ(append(log.get(), 12, {5, 0, 0}), 2u);
  return log;
}

TEST(EventLogNew, ZeroTiersIsAnEmptyLadder) {
  // The constructor has no status to return, so failure shows as a null handle and the reason is
  // read from the last error.
  EXPECT_EQ(sv_event_log_new(0), nullptr);
  EXPECT_EQ(last_error(), "ladder must contain at least one tier");
}

TEST(EventLogNew, TierCountsTooLargeToSizeAreContainedFaults) {
  // None of these can even be sized; the library refuses them before asking for memory.
  const size_t counts[] = {SIZE_MAX, SIZE_MAX / 2, SIZE_MAX / 8 + 1, size_t{1} << 61};
  // At 8 bytes a tier, 2^61 tiers need 2^64 bytes, one more than a 64-bit size_t can hold.
  // SIZE_MAX / 8 + 1 is that same 2^61, the smallest count here.
  for (size_t count : counts) {
    EXPECT_EQ(sv_event_log_new(count), nullptr) << count;
    EXPECT_EQ(last_error(), "panic") << count;
  }
  // The process goes on, and so does the library.
  LogPtr log = new_log(2);
  EXPECT_EQ(append(log.get(), 1, {1, 1}), 0u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SV_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
// The feature test is nested rather than joined to the #elif with &&, because a preprocessor
// without __has_feature could not parse its call syntax.
#define SV_SANITIZED_ALLOCATOR 1
#endif
#endif

// Unlike the counts above, 2^59 tiers at 8 bytes give 2^62, which fits in a size_t, so the failure
// comes from the allocation itself and not from the size calculation.
TEST(EventLogNew, TierTablesThatCannotBeAllocatedAreContainedFaults) {
#ifdef SV_SANITIZED_ALLOCATOR
  GTEST_SKIP() << "sanitizer allocators abort on impossible allocations instead of failing them";
#else
  // Tier tables of 2^62 bytes each: sized fine, but no allocator can provide them.
  EXPECT_EQ(sv_event_log_new(size_t{1} << 59), nullptr);
  EXPECT_EQ(last_error(), "panic");
  LogPtr log = new_log(1);
  EXPECT_EQ(append(log.get(), 1, {1}), 0u);
#endif
}

TEST(EventLog, NewLogIsEmptyWithNoFirstEvents) {
  for (size_t tiers : {1u, 4u}) {
    LogPtr log = new_log(tiers);
    uint8_t empty = kFlagSentinel;
    ASSERT_EQ(sv_event_log_is_empty(log.get(), &empty), SV_STATUS_OK);
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(length(log.get()), 0u);
    size_t count = kIndexSentinel;
    ASSERT_EQ(sv_event_log_tier_count(log.get(), &count), SV_STATUS_OK);
    EXPECT_EQ(count, tiers);
    // A tier without events is a normal answer: the status is OK, and found, not index, tells it
    // apart from a chain that starts at event 0.
    for (size_t t = 0; t < tiers; ++t) {
      size_t index = kIndexSentinel;
      uint8_t found = kFlagSentinel;
      ASSERT_EQ(sv_event_log_first_event(log.get(), t, &index, &found), SV_STATUS_OK);
      EXPECT_EQ(index, 0u);
      EXPECT_EQ(found, 0);
    }
  }
}

TEST(EventLog, WorkedExampleChainsAndRecords) {
  LogPtr log = example_log();
  uint8_t empty = kFlagSentinel;
  ASSERT_EQ(sv_event_log_is_empty(log.get(), &empty), SV_STATUS_OK);
  EXPECT_EQ(empty, 0);
  EXPECT_EQ(length(log.get()), 3u);

  // Tier 0 has ticks 1, 0, 5 over the three events, so its chain skips event 1; tier 1 has only
  // zeros and no chain.
  EXPECT_EQ(walk(log.get(), 0), (std::vector<size_t>{0, 2}));
  EXPECT_EQ(walk(log.get(), 1), (std::vector<size_t>{}));
  EXPECT_EQ(walk(log.get(), 2), (std::vector<size_t>{0, 1}));

  // Event 1 did not touch tier 0, so it has no next event there although event 2 did.
  size_t index = kIndexSentinel;
  uint8_t found = kFlagSentinel;
  // Asking about an event that did not touch the tier is no error, as long as event index and tier
  // are in range.
  ASSERT_EQ(sv_event_log_next_event(log.get(), 1, 0, &index, &found), SV_STATUS_OK);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(index, 0u);

  const std::vector<std::vector<double>> ticks = {{1, 0, 2}, {0, 0, 3}, {5, 0, 0}};
  for (size_t i = 0; i < 3; ++i) {
    uint64_t payload = kPayloadSentinel;
    std::vector<double> out(3, kSentinel);
    size_t count = kIndexSentinel;
    ASSERT_EQ(sv_event_log_record(log.get(), i, &payload, out.data(), 3, &count), SV_STATUS_OK);
    EXPECT_EQ(payload, 10 + i);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(bits_of(out), bits_of(ticks[i])) << i;
  }
}

// Touching follows tick > 0.0. Both NaNs fail it because an ordered comparison with NaN is false,
// while tiny positive values and infinity pass.
TEST(EventLog, OnlyStrictlyPositiveTicksTouchATier) {
  const struct {
    double tick;
    bool touches;
  } cases[] = {
      {-1.0, false},   {0.0, false},   {-0.0, false},     {kNaN, false},
      {-kNaN, false},  {-kInf, false}, {-kMinSub, false}, {kInf, true},
      {kMinSub, true}, {kMax, true},   {1e-300, true},    {1.0, true},
  };
  const size_t n = std::size(cases);
  // One tier per case, one event carrying every case's tick, then a second event touching all.
  std::vector<double> ticks;
  for (const auto& c : cases)
    ticks.push_back(c.tick);
  LogPtr log = new_log(n);
  ASSERT_EQ(append(log.get(), 7, ticks), 0u);
  // The second event touches all tiers. A tier missed by event 0 must then start its chain at 1,
  // which shows that the miss was skipped rather than recorded.
  ASSERT_EQ(append(log.get(), 8, std::vector<double>(n, 1.0)), 1u);

  for (size_t t = 0; t < n; ++t) {
    const std::vector<size_t> expected =
        cases[t].touches ? std::vector<size_t>{0, 1} : std::vector<size_t>{1};
    EXPECT_EQ(walk(log.get(), t), expected) << "tick " << cases[t].tick;
  }
  // Every tick is stored bit for bit, whether it touched its tier or not.
  std::vector<double> out(n, kSentinel);
  uint64_t payload = 0;
  size_t count = 0;
  ASSERT_EQ(sv_event_log_record(log.get(), 0, &payload, out.data(), n, &count), SV_STATUS_OK);
  EXPECT_EQ(bits_of(out), bits_of(ticks));
}

TEST(EventLog, AppendFailuresLeaveTheLogUnchanged) {
  const double three[] = {1, 2, 3};
  const double two[] = {1, 2};
  const double four[] = {1, 2, 3, 4};
  // The rows fix the order of checks: null log and null out_index come before the length, so two
  // ticks with a null log give a null error. A null ticks pointer with length 0 counts as an empty
  // vector and fails on shape, not on null.
  const struct {
    const char* name;
    bool null_log;
    const double* ticks;
    size_t ticks_len;
    bool null_out;
    SVStatus status;
    const char* text;
  } cases[] = {
      {"null log", true, three, 3, false, SV_STATUS_NULL_POINTER, "null pointer"},
      {"null log before shape", true, two, 2, false, SV_STATUS_NULL_POINTER, "null pointer"},
      {"null ticks", false, nullptr, 3, false, SV_STATUS_NULL_POINTER, "null pointer"},
      {"null out_index", false, three, 3, true, SV_STATUS_NULL_POINTER, "null pointer"},
      {"null out_index before shape", false, two, 2, true, SV_STATUS_NULL_POINTER, "null pointer"},
      {"too few", false, two, 2, false, SV_STATUS_INVALID_ARGUMENT,
       "shape mismatch for tick vector: expected 3, got 2"},
      {"too many", false, four, 4, false, SV_STATUS_INVALID_ARGUMENT,
       "shape mismatch for tick vector: expected 3, got 4"},
      {"null and empty", false, nullptr, 0, false, SV_STATUS_INVALID_ARGUMENT,
       "shape mismatch for tick vector: expected 3, got 0"},
  };
  for (const auto& c : cases) {
    // A new log for each row, because the append at the end of the loop body changes it.
    LogPtr log = example_log();
    size_t index = kIndexSentinel;
    EXPECT_EQ(sv_event_log_append(c.null_log ? nullptr : log.get(), 99, c.ticks, c.ticks_len,
                                  c.null_out ? nullptr : &index),
              c.status)
        << c.name;
    EXPECT_EQ(last_error(), c.text) << c.name;
    EXPECT_EQ(index, kIndexSentinel) << c.name;
    // Length and all three chains are checked, as an append that failed halfway could have grown
    // one and not the others.
    EXPECT_EQ(length(log.get()), 3u) << c.name;
    EXPECT_EQ(walk(log.get(), 0), (std::vector<size_t>{0, 2})) << c.name;
    EXPECT_EQ(walk(log.get(), 1), (std::vector<size_t>{})) << c.name;
    EXPECT_EQ(walk(log.get(), 2), (std::vector<size_t>{0, 1})) << c.name;
    // The next append still gets the next index and joins the chains correctly.
    EXPECT_EQ(append(log.get(), 13, {0, 4, 6}), 3u) << c.name;
    // Ticks {0, 4, 6} touch tiers 1 and 2: tier 1 gets its first event, and tier 2's chain grows
    // from 0, 1 to 0, 1, 3.
    EXPECT_EQ(walk(log.get(), 1), (std::vector<size_t>{3})) << c.name;
    EXPECT_EQ(walk(log.get(), 2), (std::vector<size_t>{0, 1, 3})) << c.name;
  }
}

TEST(EventLog, RecordChecksInOrderAndWritesOnlyWhatItMay) {
  LogPtr log = example_log();
  // The rows pin the order: null log and null out_count, then the event index, then capacity, then
  // null payload and ticks. That is why SIZE_MAX with null outputs reports the index, and capacity
  // 0 with null outputs reports the size.
  const struct {
    const char* name;
    bool null_log;
    size_t event_index;
    bool null_payload;
    bool null_ticks;
    size_t out_len;
    bool null_count;
    SVStatus status;
    const char* text;
    // out_count is written once the index is known to be valid, so a caller learns the needed
    // size, 3, even from the failures that follow.
    bool count_written;
  } cases[] = {
      {"null log", true, 0, false, false, 5, false, SV_STATUS_NULL_POINTER, "null pointer", false},
      {"null out_count", false, 0, false, false, 5, true, SV_STATUS_NULL_POINTER, "null pointer",
       false},
      {"index at length", false, 3, false, false, 5, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: event log index is out of bounds", false},
      {"index far out", false, SIZE_MAX, true, true, 0, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: event log index is out of bounds", false},
      {"short capacity", false, 1, false, false, 2, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 3, got 2", true},
      {"capacity before null outputs", false, 1, true, true, 0, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 3, got 0", true},
      {"null payload", false, 1, true, false, 3, false, SV_STATUS_NULL_POINTER, "null pointer",
       true},
      {"null ticks", false, 1, false, true, 3, false, SV_STATUS_NULL_POINTER, "null pointer", true},
  };
  for (const auto& c : cases) {
    uint64_t payload = kPayloadSentinel;
    // Five slots for three tiers, so a write past the third would show.
    std::vector<double> ticks(5, kSentinel);
    size_t count = kIndexSentinel;
    EXPECT_EQ(sv_event_log_record(c.null_log ? nullptr : log.get(), c.event_index,
                                  c.null_payload ? nullptr : &payload,
                                  c.null_ticks ? nullptr : ticks.data(), c.out_len,
                                  c.null_count ? nullptr : &count),
              c.status)
        << c.name;
    EXPECT_EQ(last_error(), c.text) << c.name;
    EXPECT_EQ(count, c.count_written ? 3u : kIndexSentinel) << c.name;
    // Neither output is written when the other one is null, so both pointers have to be checked
    // before any copying.
    EXPECT_EQ(payload, kPayloadSentinel) << c.name;
    EXPECT_EQ(bits_of(ticks), bits_of(std::vector<double>(5, kSentinel))) << c.name;
  }

  // Success with room to spare: exactly the three ticks are written.
  uint64_t payload = kPayloadSentinel;
  std::vector<double> ticks(5, kSentinel);
  size_t count = kIndexSentinel;
  ASSERT_EQ(sv_event_log_record(log.get(), 1, &payload, ticks.data(), 5, &count), SV_STATUS_OK);
  EXPECT_EQ(payload, 11u);
  EXPECT_EQ(count, 3u);
  // The last two slots keep the sentinel: the call writes as many ticks as the log has tiers, not
  // as many as the capacity allows.
  EXPECT_EQ(bits_of(ticks), bits_of({0, 0, 3, kSentinel, kSentinel}));
}

TEST(EventLog, ChainReaderErrors) {
  LogPtr log = example_log();
  const char* tier_text = "invalid argument: event log tier is out of bounds";
  // next_event reports a bad index and a bad tier with one message, so the text does not tell
  // which one was out of range.
  const char* both_text = "invalid argument: event log index or tier is out of bounds";
  size_t index = kIndexSentinel;
  uint8_t found = kFlagSentinel;
  // Captures by reference, as do the calls in the table, so they all share the one index and
  // found, which the loop resets before each call.
  const auto untouched = [&](const char* name) {
    EXPECT_EQ(index, kIndexSentinel) << name;
    EXPECT_EQ(found, kFlagSentinel) << name;
  };

  const struct {
    const char* name;
    SVStatus status;
    const char* text;
    // Stored as a callable because the two functions take different arguments. The captures are
    // references, so the table must not outlive log, index and found.
    std::function<SVStatus()> call;
  } cases[] = {
      {"first: null log", SV_STATUS_NULL_POINTER, "null pointer",
       [&] { return sv_event_log_first_event(nullptr, 0, &index, &found); }},
      {"first: null index", SV_STATUS_NULL_POINTER, "null pointer",
       [&] { return sv_event_log_first_event(log.get(), 0, nullptr, &found); }},
      {"first: null found", SV_STATUS_NULL_POINTER, "null pointer",
       [&] { return sv_event_log_first_event(log.get(), 0, &index, nullptr); }},
      {"first: nulls before tier", SV_STATUS_NULL_POINTER, "null pointer",
       [&] { return sv_event_log_first_event(log.get(), 3, &index, nullptr); }},
      {"first: tier at count", SV_STATUS_INVALID_ARGUMENT, tier_text,
       [&] { return sv_event_log_first_event(log.get(), 3, &index, &found); }},
      {"first: tier far out", SV_STATUS_INVALID_ARGUMENT, tier_text,
       [&] { return sv_event_log_first_event(log.get(), SIZE_MAX, &index, &found); }},
      {"next: null log", SV_STATUS_NULL_POINTER, "null pointer",
       [&] { return sv_event_log_next_event(nullptr, 0, 0, &index, &found); }},
      {"next: null index", SV_STATUS_NULL_POINTER, "null pointer",
       [&] { return sv_event_log_next_event(log.get(), 0, 0, nullptr, &found); }},
      {"next: null found", SV_STATUS_NULL_POINTER, "null pointer",
       [&] { return sv_event_log_next_event(log.get(), 0, 0, &index, nullptr); }},
      {"next: nulls before bounds", SV_STATUS_NULL_POINTER, "null pointer",
       [&] { return sv_event_log_next_event(log.get(), 3, 3, nullptr, &found); }},
      {"next: tier at count", SV_STATUS_INVALID_ARGUMENT, both_text,
       [&] { return sv_event_log_next_event(log.get(), 0, 3, &index, &found); }},
      {"next: index at length", SV_STATUS_INVALID_ARGUMENT, both_text,
       [&] { return sv_event_log_next_event(log.get(), 3, 0, &index, &found); }},
      {"next: both out", SV_STATUS_INVALID_ARGUMENT, both_text,
       [&] { return sv_event_log_next_event(log.get(), SIZE_MAX, SIZE_MAX, &index, &found); }},
  };
  for (const auto& c : cases) {
    index = kIndexSentinel;
    found = kFlagSentinel;
    EXPECT_EQ(c.call(), c.status) << c.name;
    EXPECT_EQ(last_error(), c.text) << c.name;
    untouched(c.name);
  }
}

TEST(EventLog, AccessorsRejectNullPointersAndFreeIgnoresNull) {
  LogPtr log = example_log();
  uint8_t flag = kFlagSentinel;
  size_t value = kIndexSentinel;
  const struct {
    const char* name;
    std::function<SVStatus()> call;
  } cases[] = {
      {"is_empty log", [&] { return sv_event_log_is_empty(nullptr, &flag); }},
      {"is_empty out", [&] { return sv_event_log_is_empty(log.get(), nullptr); }},
      {"len log", [&] { return sv_event_log_len(nullptr, &value); }},
      {"len out", [&] { return sv_event_log_len(log.get(), nullptr); }},
      {"tier_count log", [&] { return sv_event_log_tier_count(nullptr, &value); }},
      {"tier_count out", [&] { return sv_event_log_tier_count(log.get(), nullptr); }},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(sv_event_log_new(0), nullptr);  // a longer text, replaced by each failure
    EXPECT_EQ(c.call(), SV_STATUS_NULL_POINTER) << c.name;
    EXPECT_EQ(last_error(), "null pointer") << c.name;
    EXPECT_EQ(flag, kFlagSentinel) << c.name;
    EXPECT_EQ(value, kIndexSentinel) << c.name;
  }

  // Freeing null does nothing and also leaves the last error alone, so the text planted here must
  // still be there afterwards.
  ASSERT_EQ(sv_event_log_new(0), nullptr);
  sv_event_log_free(nullptr);
  EXPECT_EQ(last_error(), "ladder must contain at least one tier");
}

TEST(EventLog, PayloadsRoundTripBitForBit) {
  // These values would expose a narrowed or converted payload: all bits set, only the top bit set
  // (negative if taken as signed), and 0x0123456789ABCDEF, which needs more than the 53 bits a
  // double holds exactly.
  const uint64_t payloads[] = {0, UINT64_MAX, uint64_t{1} << 63, 0x0123456789ABCDEF, 1};
  LogPtr log = new_log(1);
  for (uint64_t p : payloads)
    append(log.get(), p, {1.0});
  for (size_t i = 0; i < std::size(payloads); ++i) {
    uint64_t payload = kPayloadSentinel;
    double tick = kSentinel;
    size_t count = 0;
    ASSERT_EQ(sv_event_log_record(log.get(), i, &payload, &tick, 1, &count), SV_STATUS_OK);
    EXPECT_EQ(payload, payloads[i]) << i;
  }
  // Each tick was 1.0, so all five events are in tier 0's chain and the summary must return the
  // payloads in append order.
  EXPECT_EQ(summary(log.get(), 0).payloads,
            std::vector<uint64_t>(std::begin(payloads), std::end(payloads)));
}

TEST(EventLogSummary, WorkedExample) {
  LogPtr log = example_log();
  const struct {
    size_t tier;
    std::vector<size_t> indices;
    std::vector<uint64_t> payloads;
    std::vector<double> ticks;
  } cases[] = {
      {0, {0, 2}, {10, 12}, {1.0, 5.0}},
      {1, {}, {}, {}},
      {2, {0, 1}, {10, 11}, {2.0, 3.0}},
  };
  for (const auto& c : cases) {
    const Summary s = summary(log.get(), c.tier);
    EXPECT_EQ(s.indices, c.indices) << c.tier;
    EXPECT_EQ(s.payloads, c.payloads) << c.tier;
    EXPECT_EQ(s.tick_bits, bits_of(c.ticks)) << c.tier;
  }
}

TEST(EventLogSummary, OutputProtocol) {
  LogPtr log = example_log();
  // The order pinned here is null log and null out_count, the tier, capacity, then null arrays.
  // out_count is written once the tier is valid, before the last two checks. Null arrays pass only
  // with capacity 0: tier 1 succeeds with no room, but with room for 4 a null array is rejected
  // although there is nothing to write.
  const struct {
    const char* name;
    bool null_log;
    size_t tier;
    bool null_indices, null_payloads, null_ticks;
    size_t out_len;
    bool null_count;
    SVStatus status;
    const char* text;  // nullptr: success, the last error is not checked
    size_t count;      // expected in out_count; kIndexSentinel when unwritten
    size_t written;    // leading elements written in each array
  } cases[] = {
      {"tier 0, exact", false, 0, false, false, false, 2, false, SV_STATUS_OK, nullptr, 2, 2},
      {"tier 0, roomy", false, 0, false, false, false, 4, false, SV_STATUS_OK, nullptr, 2, 2},
      {"tier 0, short", false, 0, false, false, false, 1, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 2, got 1", 2, 0},
      {"tier 0, short and null arrays", false, 0, true, true, true, 1, false,
       SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 2, got 1", 2, 0},
      {"tier 0, null indices", false, 0, true, false, false, 2, false, SV_STATUS_NULL_POINTER,
       "null pointer", 2, 0},
      {"tier 0, null payloads", false, 0, false, true, false, 2, false, SV_STATUS_NULL_POINTER,
       "null pointer", 2, 0},
      {"tier 0, null ticks", false, 0, false, false, true, 2, false, SV_STATUS_NULL_POINTER,
       "null pointer", 2, 0},
      {"empty tier, no room, null arrays", false, 1, true, true, true, 0, false, SV_STATUS_OK,
       nullptr, 0, 0},
      {"empty tier, room", false, 1, false, false, false, 4, false, SV_STATUS_OK, nullptr, 0, 0},
      {"empty tier, room, null indices", false, 1, true, false, false, 4, false,
       SV_STATUS_NULL_POINTER, "null pointer", 0, 0},
      {"empty tier, room, null payloads", false, 1, false, true, false, 4, false,
       SV_STATUS_NULL_POINTER, "null pointer", 0, 0},
      {"empty tier, room, null ticks", false, 1, false, false, true, 4, false,
       SV_STATUS_NULL_POINTER, "null pointer", 0, 0},
      {"tier at count", false, 3, false, false, false, 4, false, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: event log tier is out of bounds", kIndexSentinel, 0},
      {"null log", true, 0, false, false, false, 4, false, SV_STATUS_NULL_POINTER, "null pointer",
       kIndexSentinel, 0},
      {"null out_count", false, 0, false, false, false, 4, true, SV_STATUS_NULL_POINTER,
       "null pointer", kIndexSentinel, 0},
      {"null out_count before tier", false, 3, false, false, false, 4, true, SV_STATUS_NULL_POINTER,
       "null pointer", kIndexSentinel, 0},
  };
  // What tier 0 yields. Other tiers need no such table, because written is 0 in their rows.
  const std::vector<size_t> full_indices = {0, 2};
  const std::vector<uint64_t> full_payloads = {10, 12};
  const std::vector<double> full_ticks = {1.0, 5.0};
  for (const auto& c : cases) {
    // Four slots, the largest out_len in the table; tier 0 fills two at most, so the rest show any
    // write too many.
    std::vector<size_t> indices(4, kIndexSentinel);
    std::vector<uint64_t> payloads(4, kPayloadSentinel);
    std::vector<double> ticks(4, kSentinel);
    size_t count = kIndexSentinel;
    ASSERT_EQ(sv_event_log_new(0), nullptr);  // some other text, to see what replaces it
    EXPECT_EQ(sv_event_log_compact_summary(c.null_log ? nullptr : log.get(), c.tier,
                                           c.null_indices ? nullptr : indices.data(),
                                           c.null_payloads ? nullptr : payloads.data(),
                                           c.null_ticks ? nullptr : ticks.data(), c.out_len,
                                           c.null_count ? nullptr : &count),
              c.status)
        << c.name;
    // A success must leave the text planted above in place, so rows without a text of their own
    // expect that one.
    EXPECT_EQ(last_error(), c.text ? c.text : "ladder must contain at least one tier") << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    std::vector<size_t> want_indices(4, kIndexSentinel);
    std::vector<uint64_t> want_payloads(4, kPayloadSentinel);
    std::vector<double> want_ticks(4, kSentinel);
    // Only the first c.written slots differ from the sentinel. When the capacity is short, count
    // is 2 but written is 0: there is no partial copy.
    for (size_t k = 0; k < c.written; ++k) {
      want_indices[k] = full_indices[k];
      want_payloads[k] = full_payloads[k];
      want_ticks[k] = full_ticks[k];
    }
    EXPECT_EQ(indices, want_indices) << c.name;
    EXPECT_EQ(payloads, want_payloads) << c.name;
    EXPECT_EQ(bits_of(ticks), bits_of(want_ticks)) << c.name;
  }
}

// Random logs of several shapes (events spread over many storage chunks, one tier per chunk
// event, chunks of a single event) checked against a plain scan of what was appended.
TEST(EventLog, ChainsAndSummariesMatchABruteForceScan) {
  const struct {
    size_t tiers;
    size_t events;
  } shapes[] = {{1, 3000}, {5, 3000}, {40, 700}, {1500, 40}};
  const double touching[] = {kInf, kMinSub, kMax, 0.5, 7.0};
  const double missing[] = {0.0, -0.0, -1.0, kNaN, -kInf, -kMinSub};
  // A fixed seed and an engine whose output the C++ standard defines, so a failure comes back with
  // the same raw random numbers.
  std::mt19937_64 rng(20240611);
  for (const auto& shape : shapes) {
    SCOPED_TRACE("tiers " + std::to_string(shape.tiers) + ", events " +
                 std::to_string(shape.events));
    LogPtr log = new_log(shape.tiers);
    std::vector<std::vector<double>> ticks(shape.events);
    std::vector<uint64_t> payloads(shape.events);
    for (size_t i = 0; i < shape.events; ++i) {
      payloads[i] = rng();
      for (size_t t = 0; t < shape.tiers; ++t) {
        // Tier t is touched with probability 1 / (t % 7 + 1); the last of several tiers never.
        const bool never = shape.tiers > 1 && t + 1 == shape.tiers;
        // Tier 0 has t % 7 + 1 = 1 and is touched each time, tier 6 once in seven on average,
        // which gives both dense chains and sparse ones with gaps. For the tier that is never
        // touched, && stops early and no number is drawn here.
        const bool touch = !never && rng() % (t % 7 + 1) == 0;
        // One touching tick in four, on average, comes from the list of chosen values. The others
        // are steps of an eighth from 1.0 to 125.875 (1.0 + 999 / 8), which a double holds
        // exactly.
        double tick;
        if (touch)
          tick = rng() % 4 == 0 ? touching[rng() % std::size(touching)]
                                : 1.0 + static_cast<double>(rng() % 1000) / 8.0;
        else
          tick = missing[rng() % std::size(missing)];
        ticks[i].push_back(tick);
      }
      ASSERT_EQ(append(log.get(), payloads[i], ticks[i]), i);
    }
    ASSERT_EQ(length(log.get()), shape.events);

    for (size_t t = 0; t < shape.tiers; ++t) {
      // The scan uses the same > 0.0 test as the log's rule, so a NaN tick leaves the event out.
      // Going through the events in order gives the ascending order that the chain must have.
      std::vector<size_t> expected;
      for (size_t i = 0; i < shape.events; ++i)
        if (ticks[i][t] > 0.0) expected.push_back(i);
      ASSERT_EQ(walk(log.get(), t), expected) << "tier " << t;

      Summary want;
      want.indices = expected;
      for (size_t i : expected) {
        want.payloads.push_back(payloads[i]);
        want.tick_bits.push_back(bits(ticks[i][t]));
      }
      // The untouched last tier of the larger shapes covers the empty summary too; want is then
      // three empty vectors.
      const Summary got = summary(log.get(), t);
      ASSERT_EQ(got.indices, want.indices) << "tier " << t;
      ASSERT_EQ(got.payloads, want.payloads) << "tier " << t;
      ASSERT_EQ(got.tick_bits, want.tick_bits) << "tier " << t;
    }

    // Events outside a tier's chain have no next event there.
    for (size_t i = 0; i < shape.events; i += 7) {
      // Samples every seventh event with one tier each: in the 5-tier log, event 7 looks at tier 2
      // and event 14 at tier 4.
      const size_t t = i % shape.tiers;
      if (ticks[i][t] > 0.0) continue;
      size_t index = kIndexSentinel;
      uint8_t found = kFlagSentinel;
      ASSERT_EQ(sv_event_log_next_event(log.get(), i, t, &index, &found), SV_STATUS_OK);
      EXPECT_EQ(found, 0);
      EXPECT_EQ(index, 0u);
    }

    std::vector<double> out(shape.tiers);
    for (size_t i = 0; i < shape.events; ++i) {
      uint64_t payload = kPayloadSentinel;
      size_t count = 0;
      ASSERT_EQ(sv_event_log_record(log.get(), i, &payload, out.data(), out.size(), &count),
                SV_STATUS_OK);
      ASSERT_EQ(payload, payloads[i]) << i;
      // All events are read back, so ticks that touched no tier are compared too, signed zeros and
      // NaNs included.
      ASSERT_EQ(bits_of(out), bits_of(ticks[i])) << i;
    }
  }
}

}  // namespace
