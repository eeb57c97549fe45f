// SPDX-License-Identifier: Apache-2.0
// The batch distances through the C interface: each against the single call it repeats, on one
// random stream split into batches of many sizes, and their checks in order (null pointers,
// arguments with the first bad row named, capacity), with outputs untouched on every failure.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sv_test.hpp"

using svtest::bits;
using svtest::kInf;
using svtest::kNaN;
using svtest::kSentinel;
using svtest::last_error;

namespace {

// Epsilon grows by a factor of 4 per tier, from 0.01 to 163.84, so the epsilons rise strictly, as
// a ladder requires. The weight (epsilon / epsilon_ref)^p starts at 1 and grows about 8-fold per
// tier, because 4^1.5 is 8, which sets the columns of a ladder row apart in scale. The tests below
// use the literal 8 as the row width, so a change in the number of tiers must reach those places
// too.
const std::vector<SVTier> kEight = [] {
  std::vector<SVTier> tiers;
  double epsilon = 0.01;
  for (int t = 0; t < 8; ++t, epsilon *= 4)
    tiers.push_back(SVTier{epsilon, epsilon * 3, 1.5, 0.01});
  return tiers;
}();

// Sole owner of one ladder handle: the constructor creates it, get() lends it to the calls, and
// the destructor frees it when the test's scope ends. Copying is deleted because two owners would
// free the same handle twice.
class Ladder {
 public:
  explicit Ladder(const std::vector<SVTier>& tiers) : tiers_(tiers.size()) {
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the function
    // and work only where the return type is void, which rules out a constructor.
    EXPECT_EQ(sv_ladder_new(tiers.data(), tiers.size(), &ladder_), SV_STATUS_OK);
  }
  ~Ladder() { sv_ladder_free(ladder_); }
  Ladder(const Ladder&) = delete;
  Ladder& operator=(const Ladder&) = delete;
  const SVLadder* get() const { return ladder_; }
  size_t tiers() const { return tiers_; }

 private:
  SVLadder* ladder_ = nullptr;
  size_t tiers_;
};

// Compares bit patterns, so 0 and -0 count as different. It stops at the first difference, which
// keeps one wrong batch from printing thousands of lines. The fatal assertion leaves only this
// helper; the calling test runs on.
void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want,
                      const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(bits(got[i]), bits(want[i])) << what << " element " << i;
}

// Batch sizes that one stream is cut into: empty, tiny, primes and one above 4096.
const size_t kSplits[] = {0, 1, 2, 3, 5, 0, 7, 13, 31, 97, 4099, 1, 251, 2};

// Calls `batch(first, size)` on consecutive slices of a stream of `total` rows.
void for_each_split(size_t total, const std::function<void(size_t, size_t)>& batch) {
  size_t first = 0;
  // The sizes start over when the table ends; one round covers 4512 rows. With 6000 rows the
  // second 4099 is cut to the 1329 that are left (4512 + 159 + 1329). An empty slice leaves
  // `first` in place. Since the loop runs only while first < total, a callback may form the
  // address of element `first` even for an empty slice.
  for (size_t k = 0; first < total; ++k) {
    const size_t size = std::min(kSplits[k % std::size(kSplits)], total - first);
    batch(first, size);
    first += size;
  }
}

// Mixes edge cases into ordinary values: about a tenth are multiples of a tier's delta, where
// rounding up to the next tick hangs on the last bit, about a twentieth are -0, and the rest
// spread evenly on a log scale from 0.001 to 1000. That range starts below the smallest epsilon,
// 0.01, and ends above the largest delta, 491.52.
std::vector<double> distance_stream(size_t n, uint64_t seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> d(n);
  for (size_t i = 0; i < n; ++i) {
    const double roll = unit(engine);
    // Row 43, for example, takes tier 43 % 8 = 3 with delta 1.92 and the multiple 43 % 40 = 3, so
    // about 5.76. A multiple of 0 gives a plain +0.
    d[i] = roll < 0.1    ? kEight[i % 8].delta * static_cast<double>(i % 40)
           : roll < 0.15 ? -0.0
                         : 1e-3 * std::pow(1e6, unit(engine));
  }
  return d;
}

// Longer than one round of kSplits, so the batch of 4099 rows is reached uncut.
constexpr size_t kStream = 6000;

TEST(BatchDistances, TickBatchEqualsSingleCalls) {
  const std::vector<double> d = distance_stream(kStream, 1);
  for (const SVTier& tier : kEight) {
    // `got` has one element more than the stream. `want` gets its matching sentinel only after the
    // single calls have filled it, so a write behind the last row fails the comparison.
    std::vector<double> want(kStream), got(kStream + 1, kSentinel);
    for (size_t i = 0; i < kStream; ++i)
      ASSERT_EQ(sv_tick_distance(tier, d[i], &want[i]), SV_STATUS_OK);
    want.push_back(kSentinel);
    for_each_split(kStream, [&](size_t first, size_t size) {
      // Empty slices pass null for both arrays, which is accepted when there are no rows.
      ASSERT_EQ(sv_tick_distance_batch(tier, size ? &d[first] : nullptr, size,
                                       size ? &got[first] : nullptr, size),
                SV_STATUS_OK);
    });
    expect_same_bits(got, want, "sv_tick_distance_batch");
  }
}

TEST(BatchDistances, LadderBatchEqualsSingleCalls) {
  const Ladder ladder(kEight);
  const std::vector<double> d = distance_stream(kStream, 2);
  // One row of 8 ticks per distance: tier t of row i lies at i * 8 + t, so a slice that begins at
  // row `first` writes from first * 8 on.
  std::vector<double> want(kStream * 8), got(kStream * 8 + 1, kSentinel);
  for (size_t i = 0; i < kStream; ++i)
    ASSERT_EQ(sv_ladder_distance_owned(ladder.get(), d[i], &want[i * 8], 8), SV_STATUS_OK);
  want.push_back(kSentinel);
  for_each_split(kStream, [&](size_t first, size_t size) {
    // Room for exactly this batch; the next batch's space is not yet written.
    ASSERT_EQ(sv_ladder_distance_batch(ladder.get(), &d[first], size, &got[first * 8], size * 8),
              SV_STATUS_OK);
  });
  expect_same_bits(got, want, "sv_ladder_distance_batch");
}

TEST(BatchDistances, PairBatchAndStepsEqualSingleCalls) {
  const Ladder ladder(kEight);
  std::mt19937_64 engine(3);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (const size_t dimension : {1, 3, 16}) {
    const size_t n = 5000;
    std::vector<double> a(n * dimension), b(n * dimension);
    for (size_t i = 0; i < a.size(); ++i) {
      // b stays close to a, with a spread of 0.3 per component, while successive rows of a are
      // independent with spread 10. Pairs thus tend to reach only the finer tiers, and steps the
      // coarser ones too.
      a[i] = 10 * normal(engine);
      b[i] = a[i] + 0.3 * normal(engine);
    }
    for (const uint32_t metric : {SV_METRIC_EUCLIDEAN, SV_METRIC_ABSOLUTE}) {
      // Four combinations remain: Euclidean with 1, 3 and 16 components, and absolute with the
      // single component it requires.
      if (metric == SV_METRIC_ABSOLUTE && dimension != 1) continue;
      std::vector<double> pairs_want(n * 8), steps_want((n - 1) * 8);
      size_t count = 0;
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(sv_ladder_pair(metric, &a[i * dimension], &b[i * dimension], dimension,
                                 ladder.get(), &pairs_want[i * 8], 8, &count),
                  SV_STATUS_OK);
        if (i > 0) {
          // Step i - 1 leads from state i - 1 to state i, so n states give n - 1 rows.
          ASSERT_EQ(sv_ladder_pair(metric, &a[(i - 1) * dimension], &a[i * dimension], dimension,
                                   ladder.get(), &steps_want[(i - 1) * 8], 8, &count),
                    SV_STATUS_OK);
        }
      }
      std::vector<double> pairs(n * 8, kSentinel), steps((n - 1) * 8, kSentinel);
      for_each_split(n, [&](size_t first, size_t size) {
        ASSERT_EQ(sv_ladder_pair_batch(metric, &a[first * dimension], &b[first * dimension], size,
                                       dimension, ladder.get(), &pairs[first * 8], size * 8),
                  SV_STATUS_OK);
        // Steps of overlapping slices: states first .. first + size, so the slices' steps join
        // into the steps of the whole series.
        const size_t states = std::min(size + 1, n - first);
        // The slice at 1 of size 2 passes states 1 to 3 and fills steps 1 and 2. The last slice,
        // at 4671 with 329 rows, has no state after it and gives 328 steps. An empty slice passes
        // one state and writes nothing. `states` is at least 1, because first < n, so states - 1
        // cannot wrap.
        ASSERT_EQ(sv_ladder_steps(metric, &a[first * dimension], states, dimension, ladder.get(),
                                  &steps[first * 8], (states - 1) * 8),
                  SV_STATUS_OK);
      });
      const std::string what =
          "metric " + std::to_string(metric) + ", dimension " + std::to_string(dimension);
      expect_same_bits(pairs, pairs_want, "sv_ladder_pair_batch, " + what);
      expect_same_bits(steps, steps_want, "sv_ladder_steps, " + what);
    }
  }
}

// ---- checks -----------------------------------------------------------------------------------

struct Failure {
  const char* name;
  // Receives the buffer and capacity from the loop at the end, which inspects the buffer
  // afterwards. The null-output cases ignore both and pass their own.
  std::function<SVStatus(double* out, size_t out_len)> call;
  size_t out_len;  // capacity passed with the non-null output
  SVStatus status;
  std::string text;
};

// Many cases are wrong in more than one way; the expected status and text then show which check
// comes first.
TEST(BatchDistances, FailuresInCheckOrderWriteNothing) {
  const Ladder ladder(kEight);
  const SVTier tier = kEight[0];
  const SVTier bad_tier{1, 1, 1, 1};
  // Three rows with the bad one first, in the middle and last.
  std::vector<double> first_bad = {kNaN, 1, 2}, middle_bad = {1, -1, kInf}, last_bad = {1, 2, kInf};
  const std::vector<double> good = {0.5, 1, 2};
  // Pairs of 2-component rows; row k's distance is NaN or infinite.
  const std::vector<double> a_rows = {0, 0, 1e200, 0, 3, kNaN};
  // Serves as three rows of two or six rows of one. Against it the Euclidean distances of a_rows
  // are 0, infinity (1e200 squared overflows) and NaN, so row 1 is named; read as single values,
  // only the last, index 5, is bad.
  const std::vector<double> zeros(6, 0.0);
  // The three steps are sqrt(2), sqrt(2) and infinity. The first three states alone give two valid
  // steps, which the capacity cases use.
  const std::vector<double> states = {0, 0, 1, 1, 2, 2, kInf, 0};

  const Failure cases[] = {
      // Null pointers come before every other check.
      {"tick, null distances",
       [&](double* o, size_t n) { return sv_tick_distance_batch(bad_tier, nullptr, 3, o, n); }, 3,
       SV_STATUS_NULL_POINTER, "null pointer"},
      {"tick, null out",
       [&](double*, size_t) {
         return sv_tick_distance_batch(bad_tier, first_bad.data(), 3, nullptr, 3);
       },
       3, SV_STATUS_NULL_POINTER, "null pointer"},
      {"ladder, null handle",
       [&](double* o, size_t n) {
         return sv_ladder_distance_batch(nullptr, first_bad.data(), 3, o, n);
       },
       24, SV_STATUS_NULL_POINTER, "null pointer"},
      {"pair, null b",
       [&](double* o, size_t n) {
         // Metric 9 is unknown too, but the null array is reported first. The single
         // sv_ladder_pair judges the two the other way round.
         return sv_ladder_pair_batch(9, a_rows.data(), nullptr, 3, 2, ladder.get(), o, n);
       },
       24, SV_STATUS_NULL_POINTER, "null pointer"},
      {"steps, null states",
       [&](double* o, size_t n) { return sv_ladder_steps(9, nullptr, 1, 2, ladder.get(), o, n); },
       0, SV_STATUS_NULL_POINTER, "null pointer"},
      // Arguments: the call's own, then the first bad row.
      {"tick, bad tier",
       [&](double* o, size_t n) {
         // Row 0 is NaN and the capacity is 0; the tier is reported ahead of both.
         return sv_tick_distance_batch(bad_tier, first_bad.data(), 3, o, n);
       },
       0, SV_STATUS_INVALID_ARGUMENT, "invalid tier at index 0: epsilon must be < delta"},
      {"tick, first row",
       [&](double* o, size_t n) { return sv_tick_distance_batch(tier, first_bad.data(), 3, o, n); },
       0, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance at index 0 must be finite and >= 0"},
      {"tick, middle row",
       [&](double* o, size_t n) {
         return sv_tick_distance_batch(tier, middle_bad.data(), 3, o, n);
       },
       3, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance at index 1 must be finite and >= 0"},
      {"ladder, last row",
       [&](double* o, size_t n) {
         // Capacity 1 is far below the 24 needed, so this also shows that rows are checked before
         // room.
         return sv_ladder_distance_batch(ladder.get(), last_bad.data(), 3, o, n);
       },
       1, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance at index 2 must be finite and >= 0"},
      {"pair, unknown metric",
       [&](double* o, size_t n) {
         // With no rows the null arrays are accepted, yet the metric identifier is still judged.
         return sv_ladder_pair_batch(9, nullptr, nullptr, 0, 2, ladder.get(), o, n);
       },
       0, SV_STATUS_INVALID_ARGUMENT, "invalid argument: unknown metric id"},
      {"pair, absolute of two components",
       [&](double* o, size_t n) {
         return sv_ladder_pair_batch(SV_METRIC_ABSOLUTE, a_rows.data(), zeros.data(), 3, 2,
                                     ladder.get(), o, n);
       },
       24, SV_STATUS_INVALID_ARGUMENT, "invalid argument: absolute metric requires len == 1"},
      {"pair, overflowing row",
       [&](double* o, size_t n) {
         return sv_ladder_pair_batch(SV_METRIC_EUCLIDEAN, a_rows.data(), zeros.data(), 3, 2,
                                     ladder.get(), o, n);
       },
       0, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance at index 1 must be finite and >= 0"},
      {"pair, absolute NaN row",
       [&](double* o, size_t n) {
         return sv_ladder_pair_batch(SV_METRIC_ABSOLUTE, a_rows.data(), zeros.data(), 6, 1,
                                     ladder.get(), o, n);
       },
       48, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance at index 5 must be finite and >= 0"},
      {"steps, last step",
       [&](double* o, size_t n) {
         return sv_ladder_steps(SV_METRIC_EUCLIDEAN, states.data(), 4, 2, ladder.get(), o, n);
       },
       24, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: distance at index 2 must be finite and >= 0"},
      // The batches repeat the single sv_ladder_pair's reason for a row of other than one value.
      {"steps, absolute of two components",
       [&](double* o, size_t n) {
         return sv_ladder_steps(SV_METRIC_ABSOLUTE, states.data(), 4, 2, ladder.get(), o, n);
       },
       24, SV_STATUS_INVALID_ARGUMENT, "invalid argument: absolute metric requires len == 1"},
      {"pair, absolute of no component",
       [&](double* o, size_t n) {
         return sv_ladder_pair_batch(SV_METRIC_ABSOLUTE, nullptr, nullptr, 3, 0, ladder.get(), o,
                                     n);
       },
       24, SV_STATUS_INVALID_ARGUMENT, "invalid argument: absolute metric requires len == 1"},
      {"steps, unknown metric",
       [&](double* o, size_t n) {
         return sv_ladder_steps(2, states.data(), 4, 2, ladder.get(), o, n);
       },
       24, SV_STATUS_INVALID_ARGUMENT, "invalid argument: unknown metric id"},
      // Capacity last, one element short of the whole output.
      {"tick, one short",
       [&](double* o, size_t n) { return sv_tick_distance_batch(tier, good.data(), 3, o, n); }, 2,
       SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 3, got 2"},
      {"ladder, one short",
       [&](double* o, size_t n) {
         return sv_ladder_distance_batch(ladder.get(), good.data(), 3, o, n);
       },
       23, SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 24, got 23"},
      {"pair, one short",
       [&](double* o, size_t n) {
         return sv_ladder_pair_batch(SV_METRIC_EUCLIDEAN, zeros.data(), zeros.data(), 3, 2,
                                     ladder.get(), o, n);
       },
       23, SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 24, got 23"},
      {"steps, one short",
       [&](double* o, size_t n) {
         return sv_ladder_steps(SV_METRIC_EUCLIDEAN, states.data(), 3, 2, ladder.get(), o, n);
       },
       15, SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 16, got 15"},
      {"steps, no room at all",
       [&](double*, size_t) {
         // A null output is accepted with capacity 0, so the room is what fails, not the pointer.
         return sv_ladder_steps(SV_METRIC_EUCLIDEAN, states.data(), 3, 2, ladder.get(), nullptr, 0);
       },
       0, SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 16, got 0"},
  };
  for (const Failure& c : cases) {
    // Larger than the biggest capacity passed, 48, so a write somewhat past the capacity would be
    // seen too.
    std::vector<double> out(64, kSentinel);
    EXPECT_EQ(c.call(out.data(), c.out_len), c.status) << c.name;
    EXPECT_EQ(last_error(), c.text) << c.name;
    EXPECT_EQ(out, std::vector<double>(64, kSentinel)) << c.name << " wrote output";
  }
}

TEST(BatchDistances, EmptyBatchesSucceedWithNullArrays) {
  const Ladder ladder(kEight);
  EXPECT_EQ(sv_tick_distance_batch(kEight[1], nullptr, 0, nullptr, 0), SV_STATUS_OK);
  EXPECT_EQ(sv_ladder_distance_batch(ladder.get(), nullptr, 0, nullptr, 0), SV_STATUS_OK);
  EXPECT_EQ(
      sv_ladder_pair_batch(SV_METRIC_EUCLIDEAN, nullptr, nullptr, 0, 3, ladder.get(), nullptr, 0),
      SV_STATUS_OK);
  // Zero states must count as zero steps; 0 - 1 would wrap to a huge size and fail the capacity
  // check.
  EXPECT_EQ(sv_ladder_steps(SV_METRIC_ABSOLUTE, nullptr, 0, 1, ladder.get(), nullptr, 0),
            SV_STATUS_OK);
  // One state has no step; dimension 0 rows have no values and distance -0, so 0 ticks each.
  const double state[] = {4.0};
  EXPECT_EQ(sv_ladder_steps(SV_METRIC_ABSOLUTE, state, 1, 1, ladder.get(), nullptr, 0),
            SV_STATUS_OK);
  // Two rows of 8 ticks and one spare element, which is offered as capacity but must keep its
  // sentinel.
  std::vector<double> out(17, kSentinel);
  EXPECT_EQ(sv_ladder_pair_batch(SV_METRIC_EUCLIDEAN, nullptr, nullptr, 2, 0, ladder.get(),
                                 out.data(), out.size()),
            SV_STATUS_OK);
  for (size_t i = 0; i < 16; ++i)
    EXPECT_EQ(bits(out[i]), bits(0.0)) << i;
  EXPECT_EQ(out[16], kSentinel);
}

}  // namespace
