// SPDX-License-Identifier: Apache-2.0
// The batch calls on the stateful handles, through the C interface: each batch against the same
// stream fed to a twin handle by single calls, split into batches of many sizes, with the two
// handles compared whole after every batch; then the checks in their order and what a refused
// batch leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "handle_state.hpp"
#include "snapshot_support.hpp"
#include "sv_test.hpp"

using svtest::bits;
using svtest::counter_state;
using svtest::kNaN;
using svtest::kSentinel;
using svtest::last_error;
using svtest::log_state;
using svtest::meter_state;
using svtest::MeterState;

namespace {

// Differs from both 0 and 1, so a flag byte that a call left alone can be told from one it wrote.
constexpr uint8_t kFlagSentinel = 0xA7;
constexpr uint64_t kPayloadSentinel = 0xFEEDFACECAFEBEEF;
// This is 24237, above every index these tests can get back, as the longest log here holds 5000
// events.
constexpr size_t kIndexSentinel = 0x5EAD;

// Batch sizes that one stream is cut into, in this order, then again: empty, the smallest, small
// primes, one past a power of two (across event log chunk borders), and larger than 4096.
const std::vector<size_t> kSplits = {0, 1, 2, 3, 5, 7, 13, 31, 0, 4099, 1, 257, 2};

// Gives the length of the stream that a list of batch sizes consumes; for kSplits it is 4421 rows.
size_t total(const std::vector<size_t>& sizes) {
  size_t sum = 0;
  for (size_t s : sizes)
    sum += s;
  return sum;
}

// ---- promotion counter --------------------------------------------------------------------

struct Counter {
  // Owned by this struct and freed in its destructor, so a test that stops at a failed ASSERT
  // still releases it.
  SVPromotionCounter* handle = nullptr;
  explicit Counter(const std::vector<uint64_t>& quotas) {
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(sv_promotion_counter_new(quotas.data(), quotas.size(), &handle), SV_STATUS_OK);
  }
  ~Counter() { sv_promotion_counter_free(handle); }
  // A copy would hold the same handle and free it a second time.
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;
};

TEST(PromotionCounterStepBatch, EqualsSingleStepsOverAnySplit) {
  std::mt19937_64 random(11);
  // The sets cover a single tier, quotas out of order, equal quotas, and one quota far beyond the
  // 4421 rows of the stream.
  const std::vector<std::vector<uint64_t>> quota_sets = {
      {1}, {2, 3}, {3, 1, 4, 1, 5}, {2, 2, 2, 2, 2, 2, 2, 2}, {UINT64_MAX, 1}};
  for (const auto& quotas : quota_sets) {
    for (const bool with_flags : {false, true}) {
      SCOPED_TRACE(::testing::Message() << quotas.size() << " tiers, flags " << with_flags);
      const size_t n = quotas.size();
      // Both start from the same quotas and receive the same rows, so any difference between them
      // comes from the batch call.
      Counter batch(quotas), single(quotas);
      for (size_t size : kSplits) {
        // One row of n flags per step, stored row after row. About one byte in seven is nonzero,
        // with a value from 1 to 255, so the two calls also have to agree on event bytes other
        // than 1.
        std::vector<uint8_t> flags(size * n);
        // Events are rare, so that counters climb to their quotas between them.
        for (uint8_t& f : flags)
          f = random() % 7 == 0 ? static_cast<uint8_t>(1 + random() % 255) : 0;
        // The spare bytes lie beyond the capacity passed to the call; the first of them is checked
        // below to catch a write past the end.
        std::vector<uint8_t> promoted(size * n + 3, kFlagSentinel);
        ASSERT_EQ(
            sv_promotion_counter_step_batch(batch.handle, with_flags ? flags.data() : nullptr, size,
                                            with_flags ? n : 0, promoted.data(), size * n),
            SV_STATUS_OK)
            << last_error();
        std::vector<uint8_t> expected(n);
        // Row r of the batch output starts at r * n, so with 3 tiers row 2 is compared with bytes
        // 6 to 8.
        for (size_t r = 0; r < size; ++r) {
          size_t tiers = 0;
          ASSERT_EQ(sv_promotion_counter_step(single.handle, with_flags ? &flags[r * n] : nullptr,
                                              with_flags ? n : 0, expected.data(), n, &tiers),
                    SV_STATUS_OK);
          ASSERT_TRUE(std::equal(expected.begin(), expected.end(), promoted.begin() + r * n))
              << "row " << r << " of a batch of " << size;
        }
        EXPECT_EQ(promoted[size * n], kFlagSentinel) << "past the matrix";
        // Equal flags alone could hide counters that have drifted apart and would only show in a
        // later batch, so the state is compared too. For the empty batches this shows that nothing
        // moved.
        ASSERT_EQ(counter_state(batch.handle), counter_state(single.handle))
            << "after a batch of " << size;
      }
    }
  }
}

TEST(PromotionCounterStepBatch, ChecksNullsThenTierCountThenCapacity) {
  Counter counter({2, 3, 4});
  // Climb off zero first, so that a refused batch that changed anything would show.
  uint8_t warm[6];
  // Two steps over three tiers fill all 6 bytes. Null flags go with a tier count of 0 here.
  ASSERT_EQ(sv_promotion_counter_step_batch(counter.handle, nullptr, 2, 0, warm, 6), SV_STATUS_OK);
  const auto before = counter_state(counter.handle);
  const uint8_t flags[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};
  std::vector<uint8_t> out(12, kFlagSentinel);
  // Several rows break two rules at once, and the expected error shows which is checked first:
  // with tier count 2 and capacity 1 the call has to report the shape, not the buffer. A null
  // output array with length 0 counts as a short buffer rather than a null pointer. In the last
  // row the count times 3 does not fit in size_t, so it must be refused before that product is
  // used.
  const struct {
    const char* name;
    SVPromotionCounter* handle;
    const uint8_t* flags;
    size_t count, tier_count;
    uint8_t* promoted;
    size_t promoted_len;
    SVStatus status;
    std::string text;
  } cases[] = {
      {"null counter", nullptr, flags, 3, 3, out.data(), 9, SV_STATUS_NULL_POINTER, "null pointer"},
      {"null flags with a tier count", counter.handle, nullptr, 3, 3, out.data(), 9,
       SV_STATUS_NULL_POINTER, "null pointer"},
      {"null promoted before the tier count", counter.handle, flags, 3, 2, nullptr, 9,
       SV_STATUS_NULL_POINTER, "null pointer"},
      {"tier count before the capacity", counter.handle, flags, 3, 2, out.data(), 1,
       SV_STATUS_INVALID_ARGUMENT, "shape mismatch for event flags: expected 3, got 2"},
      {"non-null flags of width 0", counter.handle, flags, 3, 0, out.data(), 9,
       SV_STATUS_INVALID_ARGUMENT, "shape mismatch for event flags: expected 3, got 0"},
      {"capacity one short", counter.handle, flags, 3, 3, out.data(), 8, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 9, got 8"},
      {"capacity 0 with a null array", counter.handle, nullptr, 3, 0, nullptr, 0,
       SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 9, got 0"},
      {"count too large", counter.handle, flags, SIZE_MAX / 2, 3, out.data(), 9,
       SV_STATUS_INVALID_ARGUMENT, "invalid argument: batch too large"},
  };
  // The cases share one counter and one output buffer, so each refusal must leave both as they
  // were or the following cases fail as well.
  for (const auto& c : cases) {
    EXPECT_EQ(sv_promotion_counter_step_batch(c.handle, c.flags, c.count, c.tier_count, c.promoted,
                                              c.promoted_len),
              c.status)
        << c.name;
    EXPECT_EQ(last_error(), c.text) << c.name;
    // The buffer holds 12 bytes although 9 would do, so a write beyond the matrix would show too.
    EXPECT_EQ(out, std::vector<uint8_t>(12, kFlagSentinel)) << c.name << " wrote flags";
    EXPECT_EQ(counter_state(counter.handle), before) << c.name << " changed the counters";
  }
}

TEST(PromotionCounterStepBatch, EmptyBatchAcceptsNullArrays) {
  Counter counter({2});
  // The tier count 5 does not match the single tier, yet the call succeeds: with no rows the width
  // is not held against the counter.
  EXPECT_EQ(sv_promotion_counter_step_batch(counter.handle, nullptr, 0, 5, nullptr, 0),
            SV_STATUS_OK);
  // A null output array is accepted here even with a nonzero capacity, since there is nothing to
  // write.
  EXPECT_EQ(sv_promotion_counter_step_batch(counter.handle, nullptr, 0, 0, nullptr, 7),
            SV_STATUS_OK);
  EXPECT_EQ(counter_state(counter.handle).counters, std::vector<uint64_t>{0});
}

// ---- coverage meter -------------------------------------------------------------------------

struct Meter {
  // Filled in by the tests through its address, because a meter can be made either from a metric
  // or from a callback.
  SVCoverageMeter* handle = nullptr;
  Meter() = default;
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;
  ~Meter() { sv_coverage_meter_free(handle); }
};

// A distance callback that records every call, so that a batch and single observations can be
// shown to make the same calls in the same order.
struct CallLog {
  size_t dimension = 0;
  std::vector<double> calls;  // per call: the representative's components, then the state's
};

// The user data must point to a CallLog that outlives the meter. The result is the sum of absolute
// differences: (1, -2) against (0.5, 0) gives 0.5 + 2 = 2.5. A NaN component makes the whole sum
// NaN.
double logging_callback(const double* representative, const double* state, size_t len,
                        void* user_data) {
  auto* log = static_cast<CallLog*>(user_data);
  // Both vectors are copied, so the log does not depend on how long the meter keeps the memory
  // behind these pointers.
  log->calls.insert(log->calls.end(), representative, representative + len);
  log->calls.insert(log->calls.end(), state, state + len);
  double sum = 0.0;
  for (size_t i = 0; i < len; ++i)
    sum +=
        representative[i] > state[i] ? representative[i] - state[i] : state[i] - representative[i];
  return sum;
}

// Draws states from a coarse grid, so that later states are often covered, with a NaN now and
// then (a NaN distance covers).
std::vector<double> grid_states(std::mt19937_64& random, size_t count, size_t dimension,
                                double spread) {
  std::vector<double> states(count * dimension);
  // Each component takes one of 41 values: with spread 1 they run from -2.5 to 2.5 in steps of
  // 0.125, with spread 4 from -10 to 10 in steps of 0.5.
  std::uniform_int_distribution<int> cell(-20, 20);
  for (double& x : states)
    x = random() % 997 == 0 ? kNaN : spread * cell(random) / 8.0;
  return states;
}

// Observes `size` rows through the batch call on `batch` and one at a time on `single`, and checks
// that every row's flags agree and that nothing is written past the flag matrix. Rows are numbered
// from `first` in failure messages.
void observe_both_ways(SVCoverageMeter* batch, SVCoverageMeter* single, const double* rows,
                       size_t size, size_t dimension, size_t tiers, size_t first) {
  // The extra byte is not part of the capacity passed below, so it must still hold the sentinel at
  // the end.
  std::vector<uint8_t> admitted(size * tiers + 1, kFlagSentinel);
  // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // as well. Both meters must hold the same state on entry, or the rows cannot be expected to
  // agree.
  ASSERT_EQ(
      sv_coverage_meter_observe_batch(batch, rows, size, dimension, admitted.data(), size * tiers),
      SV_STATUS_OK)
      << last_error();
  std::vector<uint8_t> expected(tiers);
  // Rows go in one by one and in order, because a row may be covered by one admitted earlier in
  // the same batch. The batch call has to show the same effect.
  for (size_t r = 0; r < size; ++r) {
    size_t count = 0;
    ASSERT_EQ(sv_coverage_meter_observe(single, rows + r * dimension, dimension, expected.data(),
                                        tiers, &count),
              SV_STATUS_OK);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), admitted.begin() + r * tiers))
        << "row " << first + r << " (row " << r << " of a batch of " << size << ")";
  }
  EXPECT_EQ(admitted[size * tiers], kFlagSentinel) << "past the matrix";
}

TEST(CoverageMeterObserveBatch, EqualsSingleObservationsOverAnySplit) {
  const struct {
    const char* name;
    std::vector<double> epsilons;
    size_t dimension;
    int metric;  // SV_METRIC_*, or -1 for the recording callback
    double spread;
  } cases[] = {
      {"euclidean 3-d", {0.5, 1.0, 2.0, 4.0}, 3, SV_METRIC_EUCLIDEAN, 1.0},
      {"euclidean 8-d", {1.0, 3.0}, 8, SV_METRIC_EUCLIDEAN, 0.5},
      {"absolute", {0.25, 1.0, 1.0}, 1, SV_METRIC_ABSOLUTE, 4.0},
      {"callback", {0.5, 2.0}, 2, -1, 1.0},
  };
  // The generator is shared by all cases, so adding, removing or reordering a case changes the
  // streams of those after it.
  std::mt19937_64 random(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t tiers = c.epsilons.size();
    // Each meter records into its own log. The logs are declared before the meters and therefore
    // outlive them, which keeps the user data pointers valid until the handles are freed.
    CallLog batch_calls{c.dimension, {}}, single_calls{c.dimension, {}};
    Meter batch, single;
    if (c.metric < 0) {
      ASSERT_EQ(sv_coverage_meter_new_with_callback(c.epsilons.data(), tiers, c.dimension,
                                                    logging_callback, &batch_calls, &batch.handle),
                SV_STATUS_OK);
      ASSERT_EQ(
          sv_coverage_meter_new_with_callback(c.epsilons.data(), tiers, c.dimension,
                                              logging_callback, &single_calls, &single.handle),
          SV_STATUS_OK);
    } else {
      const auto metric = static_cast<uint32_t>(c.metric);
      ASSERT_EQ(sv_coverage_meter_new(c.epsilons.data(), tiers, c.dimension, metric, &batch.handle),
                SV_STATUS_OK);
      ASSERT_EQ(
          sv_coverage_meter_new(c.epsilons.data(), tiers, c.dimension, metric, &single.handle),
          SV_STATUS_OK);
    }
    // The callback scans every representative, so its stream stays shorter.
    const std::vector<size_t> splits =
        c.metric < 0 ? std::vector<size_t>{0, 1, 2, 3, 5, 7, 13, 0, 131, 1, 2} : kSplits;
    for (size_t size : splits) {
      // Drawn once and fed to both meters; drawing for each meter separately would give them
      // different streams.
      const std::vector<double> states = grid_states(random, size, c.dimension, c.spread);
      ASSERT_NO_FATAL_FAILURE(observe_both_ways(batch.handle, single.handle, states.data(), size,
                                                c.dimension, tiers, 0));
      ASSERT_EQ(meter_state(batch.handle), meter_state(single.handle)) << "batch of " << size;
      // The sizes must match before std::equal reads the second range, whose end it is not given.
      // In the cases with a built-in metric both logs stay empty and these checks pass trivially.
      ASSERT_EQ(batch_calls.calls.size(), single_calls.calls.size());
      // Compared by bits, since a NaN is not equal to itself and the grid contains some.
      ASSERT_TRUE(std::equal(batch_calls.calls.begin(), batch_calls.calls.end(),
                             single_calls.calls.begin(),
                             [](double a, double b) { return bits(a) == bits(b); }))
          << "the callback saw other calls";
    }
    // Guards against a stream so well covered that the comparisons above would prove little.
    EXPECT_GT(meter_state(batch.handle).unique, 10u) << "the stream admitted too little";
  }
}

// A noisy periodic series delay-embedded in `dimension` components, mostly covered once its first
// week is stored, with rows that test the edges of a bulk decision sprinkled in: a NaN or an
// infinity, a duplicate of a row a few rows back (often in the same batch), and pairs of rows on
// a dyadic lattice exactly one epsilon apart (dyadic epsilons, so the distance is exact).
std::vector<double> seasonal_states(std::mt19937_64& random, size_t count, size_t dimension,
                                    const std::vector<double>& epsilons) {
  std::normal_distribution<double> noise(0.0, 0.02);
  // Row r takes the values r to r + dimension - 1, so the series has to run on past the last row.
  std::vector<double> series(count + dimension);
  for (size_t t = 0; t < series.size(); ++t) {
    // The position within a week of 168 steps. Step 168 has the same wave values as step 0 and
    // differs only by the noise, which is why later weeks fall close to stored rows.
    const double hour = static_cast<double>(t % 168);
    series[t] = std::sin(6.283185307179586 * hour / 24.0) +
                0.5 * std::sin(6.283185307179586 * hour / 168.0) + noise(random);
  }
  std::vector<double> states(count * dimension);
  for (size_t r = 0; r < count; ++r) {
    double* row = &states[r * dimension];
    // Neighbouring rows overlap: with dimension 3, row 0 holds values 0, 1, 2 and row 1 holds
    // values 1, 2, 3.
    std::copy_n(&series[r], dimension, row);
    // Out of 400 picks, one gives a NaN, one an infinity, ten a duplicate and eight a lattice
    // pair, so about 95 percent of the rows stay as they are. In rows 1 to 7 the duplicate picks
    // fall through to the lattice branch, as there are not yet eight rows to copy from.
    const uint64_t pick = random() % 400;
    if (pick == 0) {
      row[random() % dimension] = kNaN;
    } else if (pick == 1) {
      row[random() % dimension] = random() % 2 == 0 ? INFINITY : -INFINITY;
    } else if (pick < 12 && r >= 8) {
      // The source is one of the eight rows before this one; for r = 8 that is rows 0 to 7, hence
      // the condition on r.
      std::copy_n(&states[(r - 1 - random() % 8) * dimension], dimension, row);
    } else if (pick < 20 && r >= 1) {
      // This row on the lattice, the one before it one epsilon away along one axis.
      const double epsilon = epsilons[random() % epsilons.size()];
      const size_t axis = random() % dimension;
      // Components are multiples of 1/8 from -2 to 2. The remainder is cast to int before 16 is
      // subtracted, since the unsigned value would wrap around below 16.
      for (size_t j = 0; j < dimension; ++j)
        row[j] = static_cast<double>(static_cast<int>(random() % 33) - 16) / 8.0;
      // This overwrites the previous row, whatever an earlier pass put there, so that the two rows
      // of a pair stand next to each other.
      double* before = &states[(r - 1) * dimension];
      std::copy_n(row, dimension, before);
      // Only one axis differs, so the distance is the epsilon itself: 0.75 and 0.875 are exactly
      // 0.125 apart. This puts the pair right on the border between covered and not covered.
      before[axis] += random() % 2 == 0 ? epsilon : -epsilon;
    }
  }
  return states;
}

TEST(CoverageMeterObserveBatch, CoveredStreamsEqualSingleObservations) {
  // Streams whose rows the stored representatives mostly cover, which a batch decides in bulk
  // before it resolves the rest row by row; the meters are compared whole (their snapshots) after
  // every batch, and by a later single observation at the end.
  const std::vector<double> ladder = {0.125, 0.25, 0.5, 1.0};
  const struct {
    const char* name;
    size_t dimension;
    uint32_t metric;
    std::vector<double> epsilons;
  } cases[] = {
      {"1-d absolute", 1, SV_METRIC_ABSOLUTE, ladder},
      {"1-d", 1, SV_METRIC_EUCLIDEAN, ladder},
      {"2-d", 2, SV_METRIC_EUCLIDEAN, ladder},
      {"3-d", 3, SV_METRIC_EUCLIDEAN, ladder},
      {"3-d, unsorted and repeated epsilons", 3, SV_METRIC_EUCLIDEAN, {0.5, 0.125, 0.5, 0.0625}},
      {"8-d", 8, SV_METRIC_EUCLIDEAN, ladder},
      {"16-d", 16, SV_METRIC_EUCLIDEAN, ladder},
  };
  // The sizes add up to 9544 rows. The large batches near the end meet a meter that already holds
  // many representatives, while the first ones start from an empty meter.
  const std::vector<size_t> splits = {0, 1, 2, 3, 5, 7, 13, 31, 4099, 1, 257, 2, 1024, 4099};
  std::mt19937_64 random(11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t tiers = c.epsilons.size();
    Meter batch, single;
    for (Meter* m : {&batch, &single})
      ASSERT_EQ(sv_coverage_meter_new(c.epsilons.data(), tiers, c.dimension, c.metric, &m->handle),
                SV_STATUS_OK);
    // The whole stream is made up front, so that the weekly pattern, the duplicates and the
    // lattice pairs also run across batch borders.
    const std::vector<double> states =
        seasonal_states(random, total(splits), c.dimension, c.epsilons);
    // Counts rows, not doubles, so it is multiplied by the dimension to find where a batch starts.
    size_t first = 0;
    for (size_t size : splits) {
      ASSERT_NO_FATAL_FAILURE(observe_both_ways(batch.handle, single.handle,
                                                states.data() + first * c.dimension, size,
                                                c.dimension, tiers, first));
      // Both meters are at the same row here, so their snapshots must match byte for byte.
      ASSERT_EQ(svsnap::snapshot(batch.handle), svsnap::snapshot(single.handle))
          << "after the batch of " << size << " from row " << first;
      first += size;
    }
    const MeterState end = meter_state(batch.handle);
    // By now first is 9544, so fewer than 2386 representatives may be stored. A stream with more
    // would hardly exercise the bulk decision.
    EXPECT_LT(end.unique, first / 4) << "the stream is not mostly covered";
    EXPECT_GT(end.counts[0], 20u) << "the stream admitted too little";
    // The next state, far from everything: both meters admit it at every tier.
    const std::vector<double> far(c.dimension, 100.0);
    // Sized for the four epsilons that each case has; a case with another number of tiers needs
    // these buffers and the comparison below changed.
    uint8_t a[4], b[4];
    size_t count = 0;
    ASSERT_EQ(sv_coverage_meter_observe(batch.handle, far.data(), c.dimension, a, 4, &count),
              SV_STATUS_OK);
    ASSERT_EQ(sv_coverage_meter_observe(single.handle, far.data(), c.dimension, b, 4, &count),
              SV_STATUS_OK);
    EXPECT_TRUE(std::equal(a, a + 4, b));
    // The last observation changes the meters too, so they are compared once more.
    EXPECT_EQ(svsnap::snapshot(batch.handle), svsnap::snapshot(single.handle));
  }
}

TEST(CoverageMeterObserveBatch, ChecksNullsThenDimensionThenCapacity) {
  Meter meter;
  const double epsilons[] = {1.0, 3.0};
  ASSERT_EQ(sv_coverage_meter_new(epsilons, 2, 3, SV_METRIC_EUCLIDEAN, &meter.handle),
            SV_STATUS_OK);
  // Three rows of three components. The second is 2 away from the first, outside epsilon 1 but
  // inside epsilon 3, and the third is far from both.
  const double states[] = {0, 0, 0, 2, 0, 0, 5, 5, 5};
  uint8_t first[6];
  // Only the first two rows go in; the third is kept back for the check at the end.
  ASSERT_EQ(sv_coverage_meter_observe_batch(meter.handle, states, 2, 3, first, 6), SV_STATUS_OK);
  const auto before = meter_state(meter.handle);
  std::vector<uint8_t> out(8, kFlagSentinel);
  // Three rows by two tiers need 6 flags. As for the counter, some rows break two rules at once to
  // pin down the order, such as dimension 2 together with capacity 1, where the dimension is
  // reported.
  const struct {
    const char* name;
    SVCoverageMeter* handle;
    const double* states;
    size_t count, dimension;
    uint8_t* admitted;
    size_t admitted_len;
    SVStatus status;
    std::string text;
  } cases[] = {
      {"null meter", nullptr, states, 3, 3, out.data(), 6, SV_STATUS_NULL_POINTER, "null pointer"},
      {"null states before the dimension", meter.handle, nullptr, 3, 2, out.data(), 6,
       SV_STATUS_NULL_POINTER, "null pointer"},
      {"null flags before the dimension", meter.handle, states, 3, 2, nullptr, 6,
       SV_STATUS_NULL_POINTER, "null pointer"},
      {"dimension before the capacity", meter.handle, states, 3, 2, out.data(), 1,
       SV_STATUS_INVALID_ARGUMENT,
       "shape mismatch for coverage state dimension: expected 3, got 2"},
      {"capacity one short", meter.handle, states, 3, 3, out.data(), 5, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 6, got 5"},
      {"capacity 0 with a null array", meter.handle, states, 3, 3, nullptr, 0,
       SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 6, got 0"},
      {"count too large", meter.handle, states, SIZE_MAX / 2, 3, out.data(), 6,
       SV_STATUS_INVALID_ARGUMENT, "invalid argument: batch too large"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sv_coverage_meter_observe_batch(c.handle, c.states, c.count, c.dimension, c.admitted,
                                              c.admitted_len),
              c.status)
        << c.name;
    EXPECT_EQ(last_error(), c.text) << c.name;
    EXPECT_EQ(out, std::vector<uint8_t>(8, kFlagSentinel)) << c.name << " wrote flags";
    // The rows passed include the third state, so a batch refused only after it had begun to store
    // rows would show here.
    EXPECT_EQ(meter_state(meter.handle), before) << c.name << " changed the meter";
  }
  // The third state was never stored: observing it now admits it at both tiers.
  uint8_t flags[2];
  size_t count = 0;
  // Offset 6 skips two rows of three components. The nearest stored state is (2, 0, 0), at the
  // square root of 59 or about 7.7, which is beyond both epsilons.
  ASSERT_EQ(sv_coverage_meter_observe(meter.handle, states + 6, 3, flags, 2, &count), SV_STATUS_OK);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 1);
}

TEST(CoverageMeterObserveBatch, EmptyBatchAcceptsNullArrays) {
  Meter meter;
  const double epsilons[] = {1.0};
  ASSERT_EQ(sv_coverage_meter_new(epsilons, 1, 2, SV_METRIC_EUCLIDEAN, &meter.handle),
            SV_STATUS_OK);
  EXPECT_EQ(sv_coverage_meter_observe_batch(meter.handle, nullptr, 0, 2, nullptr, 0), SV_STATUS_OK);
  EXPECT_EQ(sv_coverage_meter_observe_batch(meter.handle, nullptr, 0, 2, nullptr, 4), SV_STATUS_OK);
  // Neither empty call may store a representative.
  EXPECT_EQ(meter_state(meter.handle).unique, 0u);
}

// ---- event log ------------------------------------------------------------------------------

struct Log {
  SVEventLog* handle;
  // The constructor call returns the handle itself instead of a status, so null is the sign of
  // failure.
  explicit Log(size_t tiers) : handle(sv_event_log_new(tiers)) { EXPECT_NE(handle, nullptr); }
  ~Log() { sv_event_log_free(handle); }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
};

// Ticks as a ladder distance yields them, with the values that do and do not touch a tier.
std::vector<double> random_ticks(std::mt19937_64& random, size_t count) {
  static const double special[] = {0.0, -0.0, -1.0, kNaN, svtest::kInf, svtest::kMinSub};
  std::vector<double> ticks(count);
  for (double& t : ticks) {
    // Of ten picks, four give a whole number from 0 to 99, two give zero and four give one of the
    // special values.
    const auto pick = random() % 10;
    t = pick < 4 ? static_cast<double>(random() % 100) : pick < 6 ? 0.0 : special[random() % 6];
  }
  return ticks;
}

TEST(EventLogAppendBatch, EqualsSingleAppendsOverAnySplit) {
  std::mt19937_64 random(5);
  // The widths run from a single tier to 300, so rows of very different length meet the same batch
  // sizes.
  for (const size_t tiers : {1, 3, 16, 300}) {
    SCOPED_TRACE(::testing::Message() << tiers << " tiers");
    Log batch(tiers), single(tiers);
    size_t expected_first = 0;
    for (size_t size : kSplits) {
      std::vector<uint64_t> payloads(size);
      for (uint64_t& p : payloads)
        p = random();
      const std::vector<double> ticks = random_ticks(random, size * tiers);
      // Reset for each batch, so that an index left unwritten cannot pass for the one from the
      // batch before.
      size_t first = kIndexSentinel;
      ASSERT_EQ(sv_event_log_append_batch(batch.handle, payloads.data(), ticks.data(), size, tiers,
                                          &first),
                SV_STATUS_OK)
          << last_error();
      // Checked for the empty batches too: they also have to report where the next event will go.
      EXPECT_EQ(first, expected_first);
      for (size_t r = 0; r < size; ++r) {
        size_t index = kIndexSentinel;
        ASSERT_EQ(sv_event_log_append(single.handle, payloads[r], &ticks[r * tiers], tiers, &index),
                  SV_STATUS_OK);
        // Single appends number the events one by one, so row r of the batch corresponds to the
        // index first + r.
        ASSERT_EQ(index, expected_first + r);
      }
      expected_first += size;
      // The returned indexes say nothing about the stored content, so the two logs are compared as
      // well.
      ASSERT_EQ(log_state(batch.handle), log_state(single.handle)) << "after a batch of " << size;
    }
    EXPECT_EQ(expected_first, total(kSplits));
  }
}

TEST(EventLogAppendBatch, ChecksNullsThenTierCount) {
  Log log(2);
  const uint64_t payloads[] = {1, 2, 3};
  const double ticks[] = {1, 0, 0, 2, 3, 3};
  size_t first = kIndexSentinel;
  ASSERT_EQ(sv_event_log_append_batch(log.handle, payloads, ticks, 3, 2, &first), SV_STATUS_OK);
  const auto before = log_state(log.handle);
  // A wrong tier count of 5 next to a null array shows that nulls are checked first. Null ticks of
  // width 0 count as a wrong shape instead. In the last row the count is half of the size_t range,
  // so times 2 it wraps to exactly 0; a check that trusted the wrapped product would take the
  // batch for an empty one.
  const struct {
    const char* name;
    SVEventLog* handle;
    const uint64_t* payloads;
    const double* ticks;
    size_t count, tier_count;
    size_t* out;
    SVStatus status;
    std::string text;
  } cases[] = {
      {"null log", nullptr, payloads, ticks, 3, 2, &first, SV_STATUS_NULL_POINTER, "null pointer"},
      {"null index", log.handle, payloads, ticks, 3, 2, nullptr, SV_STATUS_NULL_POINTER,
       "null pointer"},
      {"null payloads before the tier count", log.handle, nullptr, ticks, 3, 5, &first,
       SV_STATUS_NULL_POINTER, "null pointer"},
      {"null ticks before the tier count", log.handle, payloads, nullptr, 3, 5, &first,
       SV_STATUS_NULL_POINTER, "null pointer"},
      {"tier count", log.handle, payloads, ticks, 3, 3, &first, SV_STATUS_INVALID_ARGUMENT,
       "shape mismatch for tick vector: expected 2, got 3"},
      {"null ticks of width 0", log.handle, payloads, nullptr, 3, 0, &first,
       SV_STATUS_INVALID_ARGUMENT, "shape mismatch for tick vector: expected 2, got 0"},
      {"count too large", log.handle, payloads, ticks, SIZE_MAX / 2 + 1, 2, &first,
       SV_STATUS_INVALID_ARGUMENT, "invalid argument: batch too large"},
  };
  for (const auto& c : cases) {
    // The setup call stored a real index here, so the sentinel has to be put back before looking
    // for an unwanted write.
    first = kIndexSentinel;
    EXPECT_EQ(
        sv_event_log_append_batch(c.handle, c.payloads, c.ticks, c.count, c.tier_count, c.out),
        c.status)
        << c.name;
    EXPECT_EQ(last_error(), c.text) << c.name;
    EXPECT_EQ(first, kIndexSentinel) << c.name << " wrote an index";
    EXPECT_EQ(log_state(log.handle), before) << c.name << " changed the log";
  }
  // An empty batch writes where the next event will go.
  EXPECT_EQ(sv_event_log_append_batch(log.handle, nullptr, nullptr, 0, 2, &first), SV_STATUS_OK);
  // The log still holds just the three events of the setup, as no refused batch added one.
  EXPECT_EQ(first, 3u);
}

TEST(EventLogRecords, EqualsSingleReadsOverAnyWindow) {
  std::mt19937_64 random(3);
  // Reading is checked at several widths, because ticks are returned as one row of `tiers` values
  // per event.
  for (const size_t tiers : {1, 5, 300}) {
    SCOPED_TRACE(::testing::Message() << tiers << " tiers");
    Log log(tiers);
    const size_t events = 5000;
    std::vector<uint64_t> payloads(events);
    for (uint64_t& p : payloads)
      p = random();
    const std::vector<double> ticks = random_ticks(random, events * tiers);
    size_t first = 0;
    ASSERT_EQ(
        sv_event_log_append_batch(log.handle, payloads.data(), ticks.data(), events, tiers, &first),
        SV_STATUS_OK);
    size_t start = 0;
    for (size_t size : kSplits) {
      // Consecutive windows over the whole log, then windows anywhere.
      if (start + size > events) start = random() % (events - size + 1);
      // One spare element behind each output array shows a write past the window. The payload
      // array has no length argument, so the caller must provide room for the full count.
      std::vector<uint64_t> read_payloads(size + 1, kPayloadSentinel);
      std::vector<double> read_ticks(size * tiers + 1, kSentinel);
      ASSERT_EQ(sv_event_log_records(log.handle, start, size, read_payloads.data(),
                                     read_ticks.data(), size * tiers),
                SV_STATUS_OK)
          << last_error();
      std::vector<double> one(tiers);
      for (size_t r = 0; r < size; ++r) {
        uint64_t payload = 0;
        size_t count = 0;
        ASSERT_EQ(sv_event_log_record(log.handle, start + r, &payload, one.data(), tiers, &count),
                  SV_STATUS_OK);
        ASSERT_EQ(read_payloads[r], payload);
        // Compared by bits, because the ticks include NaN, which is unequal to itself, and -0.0,
        // which would compare equal to 0.0.
        for (size_t t = 0; t < tiers; ++t)
          ASSERT_EQ(bits(read_ticks[r * tiers + t]), bits(one[t])) << "event " << start + r;
      }
      EXPECT_EQ(read_payloads[size], kPayloadSentinel);
      EXPECT_EQ(read_ticks[size * tiers], kSentinel);
      start += size;
    }
  }
}

TEST(EventLogRecords, ChecksNullsThenBoundsThenCapacity) {
  Log log(2);
  const uint64_t payloads[] = {1, 2, 3, 4, 5};
  // Five events of two ticks each, so valid indexes are 0 to 4.
  const double ticks[] = {1, 0, 0, 2, 3, 3, 4, 4, 5, 5};
  size_t first = 0;
  ASSERT_EQ(sv_event_log_append_batch(log.handle, payloads, ticks, 5, 2, &first), SV_STATUS_OK);
  std::vector<uint64_t> out_payloads(8, kPayloadSentinel);
  std::vector<double> out_ticks(16, kSentinel);
  // The index in the error text is the row within the window, not the event number: a window from
  // event 2 first leaves the log at row 3, since 2 + 3 = 5. That case also has a capacity of 1,
  // which shows that bounds come before capacity. With first 3 and count SIZE_MAX the sum wraps to
  // 2, which is below 5, so the end of a window cannot be judged by that sum alone.
  const struct {
    const char* name;
    const SVEventLog* handle;
    size_t first, count;
    uint64_t* payloads;
    double* ticks;
    size_t ticks_len;
    SVStatus status;
    std::string text;
  } cases[] = {
      {"null log", nullptr, 0, 2, out_payloads.data(), out_ticks.data(), 4, SV_STATUS_NULL_POINTER,
       "null pointer"},
      {"null payloads before the bounds", log.handle, 9, 2, nullptr, out_ticks.data(), 4,
       SV_STATUS_NULL_POINTER, "null pointer"},
      {"null ticks before the bounds", log.handle, 9, 2, out_payloads.data(), nullptr, 4,
       SV_STATUS_NULL_POINTER, "null pointer"},
      {"first row past the end", log.handle, 5, 2, out_payloads.data(), out_ticks.data(), 4,
       SV_STATUS_INVALID_ARGUMENT, "invalid argument: event log index at index 0 is out of bounds"},
      {"middle row past the end", log.handle, 2, 6, out_payloads.data(), out_ticks.data(), 1,
       SV_STATUS_INVALID_ARGUMENT, "invalid argument: event log index at index 3 is out of bounds"},
      {"last row past the end", log.handle, 1, 5, out_payloads.data(), out_ticks.data(), 10,
       SV_STATUS_INVALID_ARGUMENT, "invalid argument: event log index at index 4 is out of bounds"},
      {"window past the end of memory", log.handle, 3, SIZE_MAX, out_payloads.data(),
       out_ticks.data(), 4, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: event log index at index 2 is out of bounds"},
      {"capacity one short", log.handle, 1, 4, out_payloads.data(), out_ticks.data(), 7,
       SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 8, got 7"},
      {"capacity 0 with a null array", log.handle, 1, 4, out_payloads.data(), nullptr, 0,
       SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 8, got 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sv_event_log_records(c.handle, c.first, c.count, c.payloads, c.ticks, c.ticks_len),
              c.status)
        << c.name;
    EXPECT_EQ(last_error(), c.text) << c.name;
    // The whole arrays are checked, so even a window that is partly valid must not have its first
    // rows copied out.
    EXPECT_EQ(out_payloads, std::vector<uint64_t>(8, kPayloadSentinel)) << c.name;
    for (double t : out_ticks)
      EXPECT_EQ(t, kSentinel) << c.name;
  }
  // An empty window succeeds wherever it starts, with null arrays.
  EXPECT_EQ(sv_event_log_records(log.handle, 99, 0, nullptr, nullptr, 0), SV_STATUS_OK);
  // Asks for events 3 and 4 with room for 16 ticks, which is more than the 4 needed and must be
  // accepted.
  ASSERT_EQ(sv_event_log_records(log.handle, 3, 2, out_payloads.data(), out_ticks.data(), 16),
            SV_STATUS_OK);
  EXPECT_EQ(out_payloads[1], 5u);
  // Element 3 is the second tick of event 4, the last one the window covers.
  EXPECT_EQ(out_ticks[3], 5.0);
  // The first element after the window keeps its sentinel although the capacity would have allowed
  // a write there.
  EXPECT_EQ(out_ticks[4], kSentinel);
}

}  // namespace
