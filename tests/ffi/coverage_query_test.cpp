// SPDX-License-Identifier: Apache-2.0
// Queries and reads of a coverage meter through the C interface: a query gives what observing
// the state on a copy of the meter would, and changes nothing; the representatives and stored
// states read back are those the observations' flags imply.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "snapshot_support.hpp"
#include "sv_test.hpp"

using svsnap::Bytes;
using svsnap::Meter;
using svtest::bits;
using svtest::kInf;
using svtest::kNaN;
using svtest::last_error;

namespace {

// Neither 0 nor 1, so a flag the query left unwritten cannot match an expected flag, whose buffer
// starts at 0.
constexpr std::uint8_t kFlagSentinel = 0xAA;

// What a recording callback saw: per call, the first component of each operand.
struct CallLog {
  // Kept in call order, since the tests compare the order of the calls as well as their operands.
  std::vector<std::pair<double, double>> calls;
};

// user_data must point to a live CallLog, so the log has to outlive each meter that uses this
// callback, clones and restored meters included.
double recording_euclidean(const double* representative, const double* state, size_t len,
                           void* user_data) {
  static_cast<CallLog*>(user_data)->calls.emplace_back(representative[0], state[0]);
  // -0.0 is the neutral start of a floating-point sum: adding the first square to it gives exactly
  // that square.
  double sum = -0.0;
  for (size_t i = 0; i < len; ++i)
    sum += (representative[i] - state[i]) * (representative[i] - state[i]);
  return std::sqrt(sum);
}

// Uniform draws each component independently, Walk moves a small step on from the previous
// position, and Clustered scatters states around one of 16 centres, so the meter meets spread-out,
// gradually moving and crowded states.
enum class Shape { Uniform, Walk, Clustered };

// A stream of `count` states of `dimension` components, with a few NaN and infinite components
// sprinkled in (their rules differ from those of finite states) and repeats of earlier states.
std::vector<double> stream(Shape shape, size_t count, size_t dimension, std::uint64_t seed,
                           bool special) {
  // A fixed seed repeats the stream on each run. The distributions may give other values with
  // another standard library, which does no harm: expected flags come from a second meter or from
  // the meter's own history, not from constants.
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> centres(16 * dimension);
  for (double& c : centres)
    c = uniform(random);
  std::vector<double> states(count * dimension);
  std::vector<double> position(dimension, 0.5);
  for (size_t r = 0; r < count; ++r) {
    double* row = states.data() + r * dimension;
    // Drawn for each shape though only Clustered uses it. Removing or moving a draw shifts all
    // later random values of the stream.
    const size_t centre = random() % 16;
    for (size_t j = 0; j < dimension; ++j) {
      switch (shape) {
        case Shape::Uniform:
          row[j] = uniform(random);
          break;
        case Shape::Walk:
          position[j] += 0.02 * normal(random);
          row[j] = position[j];
          break;
        case Shape::Clustered:
          row[j] = centres[centre * dimension + j] + 0.03 * normal(random);
          break;
      }
    }
    // The r > 0 test also guards the modulo, which would divide by zero on the first row. The copy
    // replaces the row but not position, so a walk goes on from where it was and not from the
    // repeated state.
    if (r > 0 && random() % 17 == 0)
      std::copy_n(states.data() + (random() % r) * dimension, dimension, row);
    // With special false nothing is drawn here, so the same seed gives a different stream from
    // this point on than with special true.
    if (special && random() % 97 == 0) row[random() % dimension] = kNaN;
    if (special && random() % 89 == 0) row[random() % dimension] = random() % 2 ? kInf : -kInf;
  }
  return states;
}

struct Case {
  const char* name;
  Shape shape;
  size_t dimension;
  // One per tier, in ascending order; two tiers may share a value, as in the 3-d walk with 0.4
  // twice.
  std::vector<double> epsilons;
  uint32_t metric;  // SV_METRIC_*, or kCallback
  bool special;
};
// Not passed to the C interface: make() tests for it first and picks the constructor that takes a
// callback.
constexpr uint32_t kCallback = 99;

// The meter is owned, the log only borrowed from the test.
struct Made {
  Meter meter;
  CallLog* log;  // null for a built-in metric
};

// The log's address goes into a callback meter as its user data. Callers therefore declare the log
// before the Made, so that it is destroyed after the meter.
Made make(const Case& c, CallLog* log) {
  SVCoverageMeter* meter = nullptr;
  if (c.metric == kCallback) {
    EXPECT_EQ(sv_coverage_meter_new_with_callback(c.epsilons.data(), c.epsilons.size(), c.dimension,
                                                  recording_euclidean, log, &meter),
              SV_STATUS_OK);
    return {Meter(meter), log};
  }
  EXPECT_EQ(
      sv_coverage_meter_new(c.epsilons.data(), c.epsilons.size(), c.dimension, c.metric, &meter),
      SV_STATUS_OK);
  return {Meter(meter), nullptr};
}

// Both arrays are row by row: states holds count * dimension values, and the flag of tier i for
// row r is at r * tiers + i. A failure is recorded but does not stop the caller, which then
// compares sentinels.
std::vector<uint8_t> query(const SVCoverageMeter* meter, const std::vector<double>& states,
                           size_t count, size_t dimension, size_t tiers) {
  std::vector<uint8_t> flags(count * tiers, kFlagSentinel);
  EXPECT_EQ(sv_coverage_meter_query_batch(meter, states.data(), count, dimension, flags.data(),
                                          flags.size()),
            SV_STATUS_OK)
      << last_error();
  return flags;
}

const std::vector<Case>& cases() {
  // Built once, on the first call, and shared by reference between the tests that loop over it.
  static const std::vector<Case> all = {
      {"uniform 2-d", Shape::Uniform, 2, {0.01, 0.05, 0.2}, SV_METRIC_EUCLIDEAN, true},
      {"walk 3-d", Shape::Walk, 3, {0.02, 0.1, 0.4, 0.4}, SV_METRIC_EUCLIDEAN, true},
      {"clustered 8-d", Shape::Clustered, 8, {0.05, 0.1, 0.3}, SV_METRIC_EUCLIDEAN, false},
      {"uniform 16-d", Shape::Uniform, 16, {0.6, 0.9, 1.2}, SV_METRIC_EUCLIDEAN, true},
      {"walk 33-d", Shape::Walk, 33, {0.05, 0.2}, SV_METRIC_EUCLIDEAN, false},
      {"absolute", Shape::Uniform, 1, {0.001, 0.01, 0.1}, SV_METRIC_ABSOLUTE, true},
      {"callback 3-d", Shape::Clustered, 3, {0.05, 0.2, 0.5}, kCallback, true},
  };
  return all;
}

TEST(CoverageQuery, EqualsCloneThenObserveAndChangesNothing) {
  // At several points of a stream (the meter empty, small, with grids or walks), a batch of
  // probes is queried; each probe's flags must be those that observing it alone on a clone
  // gives, with the same callback calls, and the meter must be unchanged whole.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const size_t tiers = c.epsilons.size();
    const size_t d = c.dimension;
    CallLog log;
    Made made = make(c, &log);
    SVCoverageMeter* meter = made.meter.get();
    // Fill and probes use different seeds, so for clustered streams the probes gather around other
    // centres than the stored states; the rows added further down supply the close matches.
    const std::vector<double> fill = stream(c.shape, 3000, d, 1 + d, c.special);
    const std::vector<double> probes = stream(c.shape, 120, d, 7 + d, c.special);
    size_t observed = 0;
    // These are totals, not batch sizes: the loop observes only the rows since the last stop, that
    // is 0, 40, 360 and 2600 of them.
    for (const size_t upto : {size_t{0}, size_t{40}, size_t{400}, size_t{3000}}) {
      SCOPED_TRACE(upto);
      std::vector<uint8_t> ignored((upto - observed) * tiers);
      ASSERT_EQ(sv_coverage_meter_observe_batch(meter, fill.data() + observed * d, upto - observed,
                                                d, ignored.data(), ignored.size()),
                SV_STATUS_OK);
      observed = upto;
      // Probes, then a few stored states and near copies of them (covered at the fine tiers).
      std::vector<double> rows = probes;
      // The min keeps this from taking rows the meter has not seen yet; on the empty meter it adds
      // none. Later stops add 20 rows and their 20 copies, 160 rows with the probes. Moving each
      // component by 1e-9 shifts a state by at most 6e-9 in 33 dimensions, far below the smallest
      // epsilon of 0.001.
      for (size_t r = 0; r < std::min<size_t>(observed, 20); ++r) {
        rows.insert(rows.end(), fill.begin() + r * d, fill.begin() + (r + 1) * d);
        for (size_t j = 0; j < d; ++j)
          rows.push_back(fill[r * d + j] + 1e-9);
      }
      const size_t count = rows.size() / d;

      const Bytes before = svsnap::snapshot(meter);
      // Cleared after the snapshot and copied right after the query, so that query_calls holds the
      // query's own calls and the log can be reused for the clones.
      log.calls.clear();
      const std::vector<uint8_t> flags = query(meter, rows, count, d, tiers);
      const std::vector<std::pair<double, double>> query_calls = log.calls;
      EXPECT_EQ(svsnap::snapshot(meter), before) << "a query changed the meter";

      std::vector<std::pair<double, double>> observe_calls;
      for (size_t r = 0; r < count; ++r) {
        // A fresh clone for each row, because observing may admit the state and so change the
        // flags of the next row. A batch query judges its rows independently of each other.
        SVCoverageMeter* twin = nullptr;
        ASSERT_EQ(sv_coverage_meter_clone(meter, &twin), SV_STATUS_OK);
        // Frees the clone even when a failing ASSERT leaves the test early.
        const Meter owned(twin);
        std::vector<uint8_t> expected(tiers);
        size_t written = 0;
        log.calls.clear();
        ASSERT_EQ(sv_coverage_meter_observe(twin, rows.data() + r * d, d, expected.data(), tiers,
                                            &written),
                  SV_STATUS_OK);
        // Joined in row order, which is the order the batch query has to make its calls in.
        observe_calls.insert(observe_calls.end(), log.calls.begin(), log.calls.end());
        const std::vector<uint8_t> got(flags.begin() + r * tiers, flags.begin() + (r + 1) * tiers);
        ASSERT_EQ(got, expected) << "row " << r;
        // The same row queried alone.
        const std::vector<double> one(rows.begin() + r * d, rows.begin() + (r + 1) * d);
        // This adds to the log too, but the observation's calls are already copied and the log is
        // cleared before the next one.
        ASSERT_EQ(query(meter, one, 1, d, tiers), expected) << "row " << r << " alone";
      }
      // Built-in metrics make no callback calls, so there is nothing to compare for them.
      if (made.log != nullptr) {
        ASSERT_EQ(query_calls.size(), observe_calls.size());
        for (size_t n = 0; n < query_calls.size(); ++n) {
          // Bits, since the streams carry NaN components that would not equal themselves.
          ASSERT_EQ(bits(query_calls[n].first), bits(observe_calls[n].first)) << n;
          ASSERT_EQ(bits(query_calls[n].second), bits(observe_calls[n].second)) << n;
        }
      }
      // Checked once more because the clones were changed in the meantime: nothing done to a clone
      // may reach the meter it came from.
      EXPECT_EQ(svsnap::snapshot(meter), before);
    }
  }
}

// Two equal meters observe the same stream and only one is queried in between. The flags are
// compared at each step, which shows where they part, and the snapshots at the end, which catch
// differences the flags do not show.
TEST(CoverageQuery, QueriesBetweenObservationsLeaveTheirFlagsAlone) {
  // A meter queried after every observation goes on exactly as one that never is.
  const std::vector<double> epsilons = {0.03, 0.1, 0.3};
  for (const size_t d : {2u, 12u}) {
    SCOPED_TRACE(d);
    Meter queried(nullptr), plain(nullptr);
    SVCoverageMeter* a = nullptr;
    SVCoverageMeter* b = nullptr;
    ASSERT_EQ(sv_coverage_meter_new(epsilons.data(), 3, d, SV_METRIC_EUCLIDEAN, &a), SV_STATUS_OK);
    ASSERT_EQ(sv_coverage_meter_new(epsilons.data(), 3, d, SV_METRIC_EUCLIDEAN, &b), SV_STATUS_OK);
    queried.reset(a);
    plain.reset(b);
    const std::vector<double> fill = stream(Shape::Clustered, 1500, d, 3, true);
    const std::vector<double> probes = stream(Shape::Uniform, 8, d, 4, true);
    for (size_t r = 0; r < 1500; ++r) {
      (void)query(a, probes, 8, d, 3);
      uint8_t fa[3], fb[3];
      size_t n = 0;
      ASSERT_EQ(sv_coverage_meter_observe(a, fill.data() + r * d, d, fa, 3, &n), SV_STATUS_OK);
      ASSERT_EQ(sv_coverage_meter_observe(b, fill.data() + r * d, d, fb, 3, &n), SV_STATUS_OK);
      ASSERT_EQ(std::vector<uint8_t>(fa, fa + 3), std::vector<uint8_t>(fb, fb + 3)) << r;
    }
    EXPECT_EQ(svsnap::snapshot(a), svsnap::snapshot(b));
  }
}

TEST(CoverageQuery, Errors) {
  const std::vector<double> epsilons = {1.0, 2.0};
  SVCoverageMeter* raw = nullptr;
  ASSERT_EQ(sv_coverage_meter_new(epsilons.data(), 2, 3, SV_METRIC_EUCLIDEAN, &raw), SV_STATUS_OK);
  const Meter meter(raw);
  // Two states of 3 components; with 2 tiers they need 4 flags.
  const std::vector<double> states(6, 0.0);
  std::vector<uint8_t> flags(4, kFlagSentinel);
  const std::vector<uint8_t> untouched(4, kFlagSentinel);
  struct Failure {
    const char* name;
    SVStatus status;
    std::string text;
    // The lambdas capture nothing and so convert to this pointer type. Each passes its arguments
    // on except for the one it spoils.
    SVStatus (*call)(const SVCoverageMeter*, const double*, uint8_t*, size_t);
  };
  const Failure failures[] = {
      {"null meter", SV_STATUS_NULL_POINTER, "null pointer",
       [](const SVCoverageMeter*, const double* s, uint8_t* f, size_t n) {
         return sv_coverage_meter_query_batch(nullptr, s, 2, 3, f, n);
       }},
      {"null states", SV_STATUS_NULL_POINTER, "null pointer",
       [](const SVCoverageMeter* m, const double*, uint8_t* f, size_t n) {
         return sv_coverage_meter_query_batch(m, nullptr, 2, 3, f, n);
       }},
      {"null flags", SV_STATUS_NULL_POINTER, "null pointer",
       [](const SVCoverageMeter* m, const double* s, uint8_t*, size_t n) {
         return sv_coverage_meter_query_batch(m, s, 2, 3, nullptr, n);
       }},
      {"dimension", SV_STATUS_INVALID_ARGUMENT,
       "shape mismatch for coverage state dimension: expected 3, got 2",
       [](const SVCoverageMeter* m, const double* s, uint8_t* f, size_t n) {
         // 3 rows of 2 values read the same 6 doubles, so the data itself is long enough. They
         // would need 6 flags and get 4, yet the dimension is what is reported, so it is checked
         // before the buffer.
         return sv_coverage_meter_query_batch(m, s, 3, 2, f, n);
       }},
      {"short flags", SV_STATUS_BUFFER_TOO_SMALL, "output buffer too small: need 4, got 3",
       [](const SVCoverageMeter* m, const double* s, uint8_t* f, size_t) {
         return sv_coverage_meter_query_batch(m, s, 2, 3, f, 3);
       }},
      {"batch too large", SV_STATUS_INVALID_ARGUMENT, "invalid argument: batch too large",
       [](const SVCoverageMeter* m, const double* s, uint8_t* f, size_t n) {
         // About 2^63 rows of 3 components overflow a 64-bit size. This is reported ahead of the
         // flag buffer, which is far too short as well.
         return sv_coverage_meter_query_batch(m, s, SIZE_MAX / 2, 3, f, n);
       }},
  };
  for (const Failure& failure : failures) {
    EXPECT_EQ(failure.call(meter.get(), states.data(), flags.data(), flags.size()), failure.status)
        << failure.name;
    EXPECT_EQ(last_error(), failure.text) << failure.name;
    // One buffer serves all the failures, so a write by any of them also shows in the cases after
    // it.
    EXPECT_EQ(flags, untouched) << failure.name;
  }
  // No rows: nothing to read or write, null pointers accepted.
  EXPECT_EQ(sv_coverage_meter_query_batch(meter.get(), nullptr, 0, 3, nullptr, 0), SV_STATUS_OK);
  // A longer buffer keeps its tail.
  std::vector<uint8_t> longer(6, kFlagSentinel);
  ASSERT_EQ(sv_coverage_meter_query_batch(meter.get(), states.data(), 2, 3, longer.data(), 6),
            SV_STATUS_OK);
  // The meter is empty, so both states are new at both tiers. The second equals the first and
  // still gets 1s, because a query does not admit the first.
  EXPECT_EQ(longer, (std::vector<uint8_t>{1, 1, 1, 1, kFlagSentinel, kFlagSentinel}));
}

TEST(CoverageRepresentatives, FollowTheFlagsHistory) {
  // Store indices are handed out in admission order; each tier lists those its flag admitted.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const size_t tiers = c.epsilons.size();
    const size_t d = c.dimension;
    CallLog log;
    Made made = make(c, &log);
    SVCoverageMeter* meter = made.meter.get();
    const std::vector<double> fill = stream(c.shape, 800, d, 11 + d, c.special);
    // The expected model, built from the flags alone: lists holds the store indices of each tier,
    // stored the state behind each index.
    std::vector<std::vector<size_t>> lists(tiers);
    std::vector<std::vector<double>> stored;
    for (size_t r = 0; r < 800; ++r) {
      std::vector<uint8_t> flags(tiers);
      size_t written = 0;
      ASSERT_EQ(
          sv_coverage_meter_observe(meter, fill.data() + r * d, d, flags.data(), tiers, &written),
          SV_STATUS_OK);
      bool any = false;
      for (size_t i = 0; i < tiers; ++i)
        if (flags[i]) {
          // The state is added to stored only after this loop, so its size is the index the state
          // will get. A state admitted by two tiers puts the same index in both lists and is
          // stored once.
          lists[i].push_back(stored.size());
          any = true;
        }
      if (any) stored.emplace_back(fill.begin() + r * d, fill.begin() + (r + 1) * d);
    }
    for (size_t i = 0; i < tiers; ++i) {
      size_t count = 0;
      // A null buffer of length 0 asks for the count alone. The status is then a short buffer
      // unless the tier is empty, but the count is written either way.
      ASSERT_EQ(sv_coverage_meter_representatives(meter, i, &count, nullptr, 0),
                lists[i].empty() ? SV_STATUS_OK : SV_STATUS_BUFFER_TOO_SMALL);
      ASSERT_EQ(count, lists[i].size());
      // One entry longer than needed, to see that the call writes only count indices even when
      // told there is more room.
      std::vector<size_t> got(count + 1, 777);
      ASSERT_EQ(sv_coverage_meter_representatives(meter, i, &count, got.data(), got.size()),
                SV_STATUS_OK);
      EXPECT_EQ(got.back(), 777u) << "an element past the count was written";
      got.pop_back();
      EXPECT_EQ(got, lists[i]) << "tier " << i;
    }
    size_t unique = 0;
    ASSERT_EQ(sv_coverage_meter_unique_representatives(meter, &unique), SV_STATUS_OK);
    ASSERT_EQ(unique, stored.size());
    for (size_t k = 0; k < stored.size(); ++k) {
      std::vector<double> state(d + 1, svtest::kSentinel);
      ASSERT_EQ(sv_coverage_meter_state(meter, k, state.data(), state.size()), SV_STATUS_OK);
      EXPECT_EQ(bits(state.back()), bits(svtest::kSentinel));
      for (size_t j = 0; j < d; ++j)
        ASSERT_EQ(bits(state[j]), bits(stored[k][j])) << "state " << k;
    }
  }
}

TEST(CoverageRepresentatives, Errors) {
  const std::vector<double> epsilons = {1.0, 2.0};
  SVCoverageMeter* raw = nullptr;
  ASSERT_EQ(sv_coverage_meter_new(epsilons.data(), 2, 3, SV_METRIC_EUCLIDEAN, &raw), SV_STATUS_OK);
  const Meter meter(raw);
  const double first[3] = {0, 0, 0};
  // 1.5 away from the first state: beyond epsilon 1, within epsilon 2. So tier 0 lists states 0
  // and 1, tier 1 only state 0, and the expected counts below follow from that.
  const double second[3] = {1.5, 0, 0};
  uint8_t flags[2];
  size_t written = 0;
  ASSERT_EQ(sv_coverage_meter_observe(raw, first, 3, flags, 2, &written), SV_STATUS_OK);
  ASSERT_EQ(sv_coverage_meter_observe(raw, second, 3, flags, 2, &written), SV_STATUS_OK);

  size_t indices[2] = {99, 99};
  size_t count = 12345;
  EXPECT_EQ(sv_coverage_meter_representatives(nullptr, 0, &count, indices, 2),
            SV_STATUS_NULL_POINTER);
  EXPECT_EQ(sv_coverage_meter_representatives(raw, 0, nullptr, indices, 2), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(sv_coverage_meter_representatives(raw, 2, &count, indices, 2),
            SV_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(last_error(), "invalid argument: coverage tier is out of bounds");
  // A bad tier leaves the count alone, whereas the short buffer below does set it to the needed 2
  // while leaving the indices untouched.
  EXPECT_EQ(count, 12345u);
  EXPECT_EQ(sv_coverage_meter_representatives(raw, 0, &count, indices, 1),
            SV_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(last_error(), "output buffer too small: need 2, got 1");
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(indices[0], 99u);
  // Null is accepted only as a size request; with a claimed length that would be enough it is an
  // error.
  EXPECT_EQ(sv_coverage_meter_representatives(raw, 0, &count, nullptr, 2), SV_STATUS_NULL_POINTER);
  ASSERT_EQ(sv_coverage_meter_representatives(raw, 1, &count, indices, 2), SV_STATUS_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(indices[0], 0u);
  EXPECT_EQ(indices[1], 99u);

  double state[3] = {7, 7, 7};
  EXPECT_EQ(sv_coverage_meter_state(nullptr, 0, state, 3), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(sv_coverage_meter_state(raw, 2, state, 3), SV_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(last_error(), "invalid argument: coverage state index is out of bounds");
  EXPECT_EQ(sv_coverage_meter_state(raw, 1, state, 2), SV_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(last_error(), "output buffer too small: need 3, got 2");
  EXPECT_EQ(sv_coverage_meter_state(raw, 1, nullptr, 3), SV_STATUS_NULL_POINTER);
  // Still 7 after all the failures above, including the short buffer, which did not receive part
  // of the state.
  EXPECT_EQ(state[0], 7.0);
  ASSERT_EQ(sv_coverage_meter_state(raw, 1, state, 3), SV_STATUS_OK);
  EXPECT_EQ(state[0], 1.5);
}

// Where the observation count sits in a meter's snapshot.
constexpr std::size_t kObservationsAt = 24 + 24;

TEST(CoverageRestore, HugeObservationCountsKeepTheCacheExact) {
  // A snapshot may carry any observation count up to 2^64 - 2. A callback meter restored from
  // one near the top must still measure every later state afresh (stale cached distances would
  // make far states covered), and its count stops at the top instead of wrapping.
  const std::vector<double> epsilons = {1.0};
  CallLog log;
  SVCoverageMeter* raw = nullptr;
  ASSERT_EQ(
      sv_coverage_meter_new_with_callback(epsilons.data(), 1, 1, recording_euclidean, &log, &raw),
      SV_STATUS_OK);
  const Meter original(raw);
  const double zero = 0.0;
  uint8_t flag = 0;
  size_t written = 0;
  // Makes 0 the single representative that each restored meter starts with.
  ASSERT_EQ(sv_coverage_meter_observe(raw, &zero, 1, &flag, 1, &written), SV_STATUS_OK);
  for (const std::uint64_t count : {UINT64_MAX - 2, UINT64_MAX - 3, std::uint64_t{1} << 63}) {
    SCOPED_TRACE(count);
    Bytes forged = svsnap::snapshot(raw);
    svsnap::put<std::uint64_t>(forged, kObservationsAt, count);
    // Has to come after the count is put in, so that it works on the changed bytes; the restore
    // below is expected to accept them.
    svsnap::reseal(forged);
    SVCoverageMeter* restored_raw = nullptr;
    ASSERT_EQ(sv_coverage_meter_restore_with_callback(forged.data(), forged.size(),
                                                      recording_euclidean, &log, &restored_raw),
              SV_STATUS_OK)
        << last_error();
    const Meter restored(restored_raw);
    for (int n = 1; n <= 6; ++n) {
      // The states 10, 20, up to 60 lie 10 away from their nearest representative, ten times
      // epsilon, so a flag of 0 can only come from a wrong distance.
      const double far = 10.0 * n;
      ASSERT_EQ(sv_coverage_meter_observe(restored_raw, &far, 1, &flag, 1, &written), SV_STATUS_OK);
      EXPECT_EQ(flag, 1) << "state " << far << " is far from every representative";
    }
    const Bytes after = svsnap::snapshot(restored_raw);
    const std::uint64_t top = UINT64_MAX - 1;
    // The first two counts are 1 and 2 below the top, so six observations take them to it and they
    // stay there; 2^63 simply becomes 2^63 + 6. Comparing with top - 6 avoids computing count + 6,
    // which would wrap for the first two.
    EXPECT_EQ(svsnap::get_u64(after, kObservationsAt), count > top - 6 ? top : count + 6);
    SVCoverageMeter* again = nullptr;
    EXPECT_EQ(sv_coverage_meter_restore_with_callback(after.data(), after.size(),
                                                      recording_euclidean, &log, &again),
              SV_STATUS_OK)
        << "the snapshot of a meter at the top of its count restores";
    // Freed by hand because no Meter owns it. The check before it is an EXPECT, so this line is
    // reached even if the check fails.
    sv_coverage_meter_free(again);
  }
}

}  // namespace
