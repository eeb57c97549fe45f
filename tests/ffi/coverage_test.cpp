// SPDX-License-Identifier: Apache-2.0
// The coverage meter, progress efficiency and regime code, through the C interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sv_test.hpp"

using svtest::bits;
using svtest::kInf;
using svtest::kMinSub;
using svtest::kNaN;
using svtest::last_error;

namespace {

// Outputs are filled with these sentinels before a call, so a test can tell an entry that was
// written from one that was left alone. A real flag is 0 or 1, so 0xAA can never pass for either.
constexpr std::uint8_t kFlagSentinel = 0xAA;
// Stands for a count that was not written; the tests here store a few thousand states at most, so
// no real count reaches it.
constexpr size_t kCountSentinel = 0xDEADBEEF;
// A pointer value no constructor returns, to see that a failure overwrites it with null.
SVCoverageMeter* const kBogusMeter = reinterpret_cast<SVCoverageMeter*>(std::uintptr_t{0x10});

// The handle is opaque to C++ and must go back through the C interface, not through delete.
// unique_ptr skips its deleter for a null pointer, so freeing null is tested separately near the
// end.
struct MeterDeleter {
  void operator()(SVCoverageMeter* meter) const { sv_coverage_meter_free(meter); }
};
using MeterPtr = std::unique_ptr<SVCoverageMeter, MeterDeleter>;

// Uses EXPECT because gtest's ASSERT macros can only be used in functions returning void. After a
// failed creation the caller gets an owner holding null, and its later checks fail as well.
MeterPtr make_meter(const std::vector<double>& epsilons, size_t dimension,
                    uint32_t metric = SV_METRIC_EUCLIDEAN) {
  SVCoverageMeter* meter = nullptr;
  EXPECT_EQ(sv_coverage_meter_new(epsilons.data(), epsilons.size(), dimension, metric, &meter),
            SV_STATUS_OK)
      << last_error();
  return MeterPtr(meter);
}

// Observes a state and returns the flags, failing the test on any error.
std::vector<std::uint8_t> observe(SVCoverageMeter* meter, const std::vector<double>& state) {
  // Starts at zero so that a failed query leads to an empty flag buffer and not to one of random
  // size.
  size_t tiers = 0;
  EXPECT_EQ(sv_coverage_meter_tier_count(meter, &tiers), SV_STATUS_OK);
  // The buffer has exactly the size the meter reports, so each observation also shows that a
  // capacity equal to the tier count is enough.
  std::vector<std::uint8_t> flags(tiers, kFlagSentinel);
  size_t written = kCountSentinel;
  EXPECT_EQ(sv_coverage_meter_observe(meter, state.data(), state.size(), flags.data(), flags.size(),
                                      &written),
            SV_STATUS_OK)
      << last_error();
  EXPECT_EQ(written, tiers);
  return flags;
}

// Returns the number of representatives stored in each tier. The buffer of eight is deliberately
// longer than the largest meter here, which has four tiers, so that writes past the reported count
// show up.
std::vector<size_t> counts(const SVCoverageMeter* meter) {
  std::vector<size_t> out(8, kCountSentinel);
  size_t tiers = kCountSentinel;
  EXPECT_EQ(sv_coverage_meter_counts(meter, out.data(), out.size(), &tiers), SV_STATUS_OK);
  EXPECT_LE(tiers, out.size());
  // Entries after the last tier must still hold the sentinel. If the call failed, tiers is still
  // the huge sentinel and the loop does not run.
  for (size_t i = tiers; i < out.size(); ++i)
    EXPECT_EQ(out[i], kCountSentinel) << i;
  // The clamp matters when the call failed: without it the vector would be resized to 0xDEADBEEF
  // elements.
  out.resize(std::min(tiers, out.size()));
  return out;
}

// A state admitted to several tiers counts once here, while the per-tier counts include it in each
// of them. A state admitted nowhere adds nothing.
size_t unique(const SVCoverageMeter* meter) {
  size_t n = kCountSentinel;
  EXPECT_EQ(sv_coverage_meter_unique_representatives(meter, &n), SV_STATUS_OK);
  return n;
}

using Flags = std::vector<std::uint8_t>;
using Counts = std::vector<size_t>;

// One observation of a scripted stream and what it must yield.
struct Step {
  std::vector<double> state;
  // One flag per tier, in the order the epsilons were given: 1 if this state became a new
  // representative there, 0 if it was already covered.
  Flags flags;
  // Running totals after this step, unlike the flags, which concern this step alone. Adding a
  // step's flags to the previous totals must give this row.
  Counts counts;
  size_t unique;
};

// Plays the steps against a single meter, so each expectation depends on all the steps before it,
// and inserting or moving one changes what follows. The observation has to come first because it
// alone changes the meter; the two queries then read the result.
void run_script(SVCoverageMeter* meter, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(observe(meter, step.state), step.flags);
    EXPECT_EQ(counts(meter), step.counts);
    EXPECT_EQ(unique(meter), step.unique);
  }
}

// ---------------------------------------------------------------------------------------------
// Creation

TEST(CoverageMeterNew, RejectsArgumentsInOrderAndLeavesNullHandle) {
  // Valid epsilons, so that a row using them can fail only through its other arguments.
  const double good[] = {1.0, 2.0};
  // Most rows break several arguments at once, and the reported text shows which check ran first.
  // The first row has null epsilons, dimension 0 and metric 7, and must report the null pointer. A
  // null pointer with length 0 is not a pointer error: it counts as an empty ladder, and that is
  // reported last.
  const struct {
    const char* name;
    const double* epsilons;
    size_t epsilons_len;
    size_t dimension;
    uint32_t metric;
    SVStatus status;
    const char* text;
  } cases[] = {
      {"null epsilons before dimension", nullptr, 2, 0, 7, SV_STATUS_NULL_POINTER, "null pointer"},
      {"dimension before metric id", good, 2, 0, 7, SV_STATUS_INVALID_ARGUMENT,
       "coverage state dimension must be > 0"},
      {"dimension before empty epsilons", nullptr, 0, 0, 0, SV_STATUS_INVALID_ARGUMENT,
       "coverage state dimension must be > 0"},
      {"unknown metric id", good, 2, 3, 7, SV_STATUS_INVALID_ARGUMENT, "unknown metric id"},
      {"metric id 2", good, 2, 1, 2, SV_STATUS_INVALID_ARGUMENT, "unknown metric id"},
      {"metric id before epsilons", nullptr, 0, 3, 7, SV_STATUS_INVALID_ARGUMENT,
       "unknown metric id"},
      {"absolute needs dimension 1", good, 2, 2, SV_METRIC_ABSOLUTE, SV_STATUS_INVALID_ARGUMENT,
       "absolute metric requires dimension 1"},
      {"absolute dimension before epsilons", nullptr, 0, 2, SV_METRIC_ABSOLUTE,
       SV_STATUS_INVALID_ARGUMENT, "absolute metric requires dimension 1"},
      {"empty epsilons", nullptr, 0, 1, SV_METRIC_ABSOLUTE, SV_STATUS_INVALID_ARGUMENT,
       "ladder must contain at least one tier"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SVCoverageMeter* meter = kBogusMeter;
    EXPECT_EQ(sv_coverage_meter_new(c.epsilons, c.epsilons_len, c.dimension, c.metric, &meter),
              c.status);
    EXPECT_EQ(last_error(), c.text);
    EXPECT_EQ(meter, nullptr);
  }
}

// Both zeros fail because they are not positive, and the negative subnormal shows that even the
// slightest negative value is refused and not rounded to zero.
TEST(CoverageMeterNew, RejectsEpsilonsNotFinitePositive) {
  const double bad_values[] = {0.0, -0.0, -1.0, kNaN, kInf, -kInf, -kMinSub};
  for (const double bad : bad_values) {
    SCOPED_TRACE(bad);
    // The bad value is not first: every epsilon is examined.
    const double epsilons[] = {1.0, 2.0, bad, 3.0};
    // Dimension 1 is the only one the absolute metric accepts, so with it both metrics get past
    // the dimension check and reach the epsilons.
    for (const uint32_t metric : {SV_METRIC_EUCLIDEAN, SV_METRIC_ABSOLUTE}) {
      SVCoverageMeter* meter = kBogusMeter;
      EXPECT_EQ(sv_coverage_meter_new(epsilons, 4, 1, metric, &meter), SV_STATUS_INVALID_ARGUMENT);
      EXPECT_EQ(last_error(), "invalid argument: coverage epsilons must be finite and positive");
      EXPECT_EQ(meter, nullptr);
    }
  }
}

// The first call also has dimension 0 and an unknown metric, which would give an invalid argument,
// so the null pointer status proves that the output pointer is checked before them.
TEST(CoverageMeterNew, NullOutPointerWritesNothing) {
  const double epsilons[] = {1.0};
  EXPECT_EQ(sv_coverage_meter_new(epsilons, 1, 0, 9, nullptr), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(last_error(), "null pointer");
  EXPECT_EQ(sv_coverage_meter_new_with_callback(epsilons, 1, 0, nullptr, nullptr, nullptr),
            SV_STATUS_NULL_POINTER);
  EXPECT_EQ(last_error(), "null pointer");
}

// Epsilons need no order and may repeat. A repeated value keeps a tier of its own, hence four
// tiers and not three, and a new meter starts with every count at zero.
TEST(CoverageMeterNew, AcceptsSubnormalUnsortedAndRepeatedEpsilons) {
  const double epsilons[] = {3.0, kMinSub, 3.0, 1e308};
  SVCoverageMeter* raw = nullptr;
  ASSERT_EQ(sv_coverage_meter_new(epsilons, 4, 5, SV_METRIC_EUCLIDEAN, &raw), SV_STATUS_OK);
  // Ownership is taken only after the ASSERT has passed; from here on the meter is freed on every
  // way out of the test.
  MeterPtr meter(raw);
  size_t tiers = 0;
  EXPECT_EQ(sv_coverage_meter_tier_count(meter.get(), &tiers), SV_STATUS_OK);
  EXPECT_EQ(tiers, 4u);
  EXPECT_EQ(counts(meter.get()), (Counts{0, 0, 0, 0}));
  EXPECT_EQ(unique(meter.get()), 0u);
}

// A non-null callback for creations that must be rejected. It reports a failure if it runs, since
// creation has no states to measure; the return value only satisfies the signature.
double never_called(const double*, const double*, size_t, void*) {
  ADD_FAILURE() << "callback called";
  return 0.0;
}

// Follows the same scheme as the test for built-in metrics, with the callback check in place of
// the metric check. The null callback is paired with dimension 0 to show that it is looked at
// first, and the negative epsilon with dimension 0 to show that the dimension precedes the epsilon
// values.
TEST(CoverageMeterNewWithCallback, RejectsArgumentsInOrder) {
  const double good[] = {1.0};
  const double bad[] = {-1.0};
  const struct {
    const char* name;
    const double* epsilons;
    size_t epsilons_len;
    size_t dimension;
    SVDistanceCallback callback;
    SVStatus status;
    const char* text;
  } cases[] = {
      {"null epsilons first", nullptr, 1, 0, nullptr, SV_STATUS_NULL_POINTER, "null pointer"},
      {"null callback before dimension", good, 1, 0, nullptr, SV_STATUS_NULL_POINTER,
       "null pointer"},
      {"dimension before epsilons", bad, 1, 0, never_called, SV_STATUS_INVALID_ARGUMENT,
       "coverage state dimension must be > 0"},
      {"empty epsilons", nullptr, 0, 2, never_called, SV_STATUS_INVALID_ARGUMENT,
       "ladder must contain at least one tier"},
      {"bad epsilon", bad, 1, 2, never_called, SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: coverage epsilons must be finite and positive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SVCoverageMeter* meter = kBogusMeter;
    EXPECT_EQ(sv_coverage_meter_new_with_callback(c.epsilons, c.epsilons_len, c.dimension,
                                                  c.callback, nullptr, &meter),
              c.status);
    EXPECT_EQ(last_error(), c.text);
    EXPECT_EQ(meter, nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// Observation

TEST(CoverageMeterObserve, WorkedExampleInOneDimension) {
  // A tier covers a state when some representative lies strictly closer than its epsilon;
  // otherwise the state is admitted. For 2.0 the distance to 0.0 is 2, which is not below 1 but is
  // below 3, so the flags are 1 and 0. For 1.5 the distance to 2.0 and to 1.0 is 0.5, so nothing
  // is admitted.
  MeterPtr meter = make_meter({1.0, 3.0}, 1);
  run_script(meter.get(), {
                              {{0.0}, {1, 1}, {1, 1}, 1},
                              {{0.0}, {0, 0}, {1, 1}, 1},  // distance 0 covers
                              {{2.0}, {1, 0}, {2, 1}, 2},
                              // Exactly epsilon from both tier-0 representatives: not covered.
                              {{1.0}, {1, 0}, {3, 1}, 3},
                              {{1.5}, {0, 0}, {3, 1}, 3},
                              {{-3.0}, {1, 1}, {4, 2}, 4},  // exactly 3 from 0.0 at tier 1
                          });
}

TEST(CoverageMeterObserve, EuclideanInThreeDimensions) {
  // Only admitted states are compared against later. The state 3,4,0 was covered at the tier of 50
  // and is not stored there, so 30,40,0 is measured against the origin alone and admitted at
  // exactly 50. At the tier of 5 it is 45 away from 3,4,0 and is admitted too.
  MeterPtr meter = make_meter({5.0, 50.0}, 3);
  run_script(meter.get(), {
                              {{0, 0, 0}, {1, 1}, {1, 1}, 1},
                              {{3, 4, 0}, {1, 0}, {2, 1}, 2},        // distance exactly 5
                              {{3, 4, 1e-9}, {0, 0}, {2, 1}, 2},     // covered by 3,4,0
                              {{30, 40, 0}, {1, 1}, {3, 2}, 3},      // exactly 50 from the origin
                              {{-0.0, 0, -0.0}, {0, 0}, {3, 2}, 3},  // negative zeros: distance 0
                          });
}

TEST(CoverageMeterObserve, AbsoluteMetricUsesTheMagnitudeOfTheDifference) {
  // With a tiny epsilon the two metrics part: the Euclidean square of 1e-170 underflows to 0,
  // which covers; the absolute difference 1e-170 does not.
  const std::vector<double> epsilons = {1e-200, 1.0};
  MeterPtr absolute = make_meter(epsilons, 1, SV_METRIC_ABSOLUTE);
  MeterPtr euclidean = make_meter(epsilons, 1, SV_METRIC_EUCLIDEAN);
  // The state 1e-170 is admitted at the tier of 1e-200 but covered at the tier of 1.0, so -1.0
  // meets only 0.0 in the second tier and is admitted there at exactly 1.
  run_script(absolute.get(), {
                                 {{0.0}, {1, 1}, {1, 1}, 1},
                                 {{1e-170}, {1, 0}, {2, 1}, 2},
                                 {{-1.0}, {1, 1}, {3, 2}, 3},
                                 {{kInf}, {1, 1}, {4, 3}, 4},
                                 {{kInf}, {0, 0}, {4, 3}, 4},  // inf - inf is NaN: covers
                             });
  run_script(euclidean.get(), {
                                  {{0.0}, {1, 1}, {1, 1}, 1},
                                  {{1e-170}, {0, 0}, {1, 1}, 1},
                              });
}

TEST(CoverageMeterObserve, NaNDistancesCover) {
  {
    // A NaN state is covered wherever there is a representative, by any of them.
    MeterPtr meter = make_meter({1.0, 100.0}, 2);
    // The other component is 1e300, far outside both epsilons, so only the NaN in the distance can
    // explain why these states are covered.
    run_script(meter.get(), {
                                {{0, 0}, {1, 1}, {1, 1}, 1},
                                {{kNaN, 1e300}, {0, 0}, {1, 1}, 1},
                                {{1e300, kNaN}, {0, 0}, {1, 1}, 1},
                            });
  }
  {
    // A NaN representative covers every later state.
    MeterPtr meter = make_meter({1.0, 100.0}, 2);
    // The first state of a meter is admitted even when it holds a NaN, because an empty tier has
    // nothing to cover it with.
    run_script(meter.get(), {
                                {{kNaN, 0}, {1, 1}, {1, 1}, 1},
                                {{5, 5}, {0, 0}, {1, 1}, 1},
                                {{-kInf, kInf}, {0, 0}, {1, 1}, 1},
                            });
  }
  {
    // Infinite components: an infinite distance does not cover, inf - inf does.
    MeterPtr meter = make_meter({1.0, 1e308}, 2);
    // In the last step the true distance to the origin is about 1.4e200, below the second epsilon
    // of 1e308, yet the sum of squares overflows to infinity and the state is admitted at both
    // tiers.
    run_script(meter.get(), {
                                {{0, 0}, {1, 1}, {1, 1}, 1},
                                {{kInf, 0}, {1, 1}, {2, 2}, 2},
                                {{kInf, 7}, {0, 0}, {2, 2}, 2},
                                {{-kInf, 0}, {1, 1}, {3, 3}, 3},      // +inf - -inf is +inf
                                {{1e200, 1e200}, {1, 1}, {4, 4}, 4},  // squares overflow
                            });
  }
}

TEST(CoverageMeterObserve, RepeatedAndUnsortedEpsilonsGiveMatchingTiers) {
  // Tiers 0 and 2 share epsilon 3, tiers 1 and 3 share epsilon 1; the sorted meter {1, 3} must
  // see the same stream the same way.
  MeterPtr mixed = make_meter({3.0, 1.0, 3.0, 1.0}, 2);
  MeterPtr sorted = make_meter({1.0, 3.0}, 2);
  const std::vector<std::vector<double>> stream = {{0, 0}, {0.5, 0}, {1, 0}, {2, 0},     {2.5, 0.5},
                                                   {3, 0}, {0, 3},   {5, 5}, {4.5, 4.5}, {0, 1}};
  // Both meters must see the states in the same order, because whether a state is covered depends
  // on which ones were admitted before it.
  for (const auto& state : stream) {
    const Flags m = observe(mixed.get(), state);
    const Flags s = observe(sorted.get(), state);
    // In the sorted meter index 0 is epsilon 1 and index 1 is epsilon 3, so the mixed order 3, 1,
    // 3, 1 reads them as 1, 0, 1, 0.
    EXPECT_EQ(m, (Flags{s[1], s[0], s[1], s[0]}));
  }
  const Counts s = counts(sorted.get());
  EXPECT_EQ(counts(mixed.get()), (Counts{s[1], s[0], s[1], s[0]}));
  // The mixed meter has twice as many tiers, but a state listed in two equal tiers is still one
  // unique representative.
  EXPECT_EQ(unique(mixed.get()), unique(sorted.get()));
  // Fixed numbers, so that two meters making the same mistake do not pass by agreeing. The tier of
  // 3 keeps the origin, 3,0 and 0,3, both exactly 3 away from it, and 5,5.
  EXPECT_EQ(s, (Counts{7, 4}));
}

TEST(CoverageMeterObserve, FailuresChangeNeitherMeterNorFlags) {
  MeterPtr meter = make_meter({1.0, 2.0}, 3);
  // With one representative stored, the expected counts of 1 and 1 would reveal a failed call that
  // cleared the meter as well as one that added to it.
  observe(meter.get(), {0, 0, 0});
  // About 17.3 from the origin, so it would be admitted at both tiers if a failing call got as far
  // as storing it.
  const double far[] = {10, 10, 10};
  const double short_state[] = {10, 10};
  const double long_state[] = {10, 10, 10, 10};
  // The rows fix the order of the checks: null meter or count pointer, capacity, null state, state
  // length, null flags. The tier count is written before the capacity check, so a caller whose
  // buffer was too small learns the size it needs, and the later failures leave that 2 behind as
  // well.
  const struct {
    const char* name;
    bool null_meter;
    const double* state;
    size_t state_len;
    bool null_admitted;
    size_t admitted_len;
    bool null_count;
    SVStatus status;
    const char* text;
    size_t written;  // what *out_tier_count holds afterwards
  } cases[] = {
      {"null meter", true, far, 3, false, 2, false, SV_STATUS_NULL_POINTER, "null pointer",
       kCountSentinel},
      {"null tier count", false, far, 3, false, 2, true, SV_STATUS_NULL_POINTER, "null pointer",
       kCountSentinel},
      {"capacity one short", false, far, 3, false, 1, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 2, got 1", 2},
      {"capacity before state", false, nullptr, 3, true, 0, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 2, got 0", 2},
      {"null state", false, nullptr, 3, true, 2, false, SV_STATUS_NULL_POINTER, "null pointer", 2},
      {"short state", false, short_state, 2, true, 2, false, SV_STATUS_INVALID_ARGUMENT,
       "shape mismatch for coverage state dimension: expected 3, got 2", 2},
      {"empty null state", false, nullptr, 0, true, 2, false, SV_STATUS_INVALID_ARGUMENT,
       "shape mismatch for coverage state dimension: expected 3, got 0", 2},
      {"long state", false, long_state, 4, false, 2, false, SV_STATUS_INVALID_ARGUMENT,
       "shape mismatch for coverage state dimension: expected 3, got 4", 2},
      {"null flags", false, far, 3, true, 2, false, SV_STATUS_NULL_POINTER, "null pointer", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Four flags for two tiers, so a stray write would show both inside the capacity passed to the
    // call and just beyond it.
    Flags flags(4, kFlagSentinel);
    size_t written = kCountSentinel;
    EXPECT_EQ(sv_coverage_meter_observe(c.null_meter ? nullptr : meter.get(), c.state, c.state_len,
                                        c.null_admitted ? nullptr : flags.data(), c.admitted_len,
                                        c.null_count ? nullptr : &written),
              c.status);
    EXPECT_EQ(last_error(), c.text);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(flags, Flags(4, kFlagSentinel));
    EXPECT_EQ(counts(meter.get()), (Counts{1, 1}));
    EXPECT_EQ(unique(meter.get()), 1u);
  }
  // The far state was never admitted by the failed calls: it is new now.
  EXPECT_EQ(observe(meter.get(), {10, 10, 10}), (Flags{1, 1}));
}

TEST(CoverageMeterObserve, LargerFlagCapacityLeavesExtraFlagsAlone) {
  MeterPtr meter = make_meter({1.0, 4.0}, 1);
  // The meter has two tiers, so three of the five entries lie within the stated capacity and must
  // still be left untouched.
  Flags flags(5, kFlagSentinel);
  size_t written = 0;
  const double zero = 0.0;
  const double two = 2.0;
  ASSERT_EQ(sv_coverage_meter_observe(meter.get(), &zero, 1, flags.data(), 5, &written),
            SV_STATUS_OK);
  EXPECT_EQ(flags, (Flags{1, 1, kFlagSentinel, kFlagSentinel, kFlagSentinel}));
  // The same buffer is used again on purpose. The state 2.0 is 2 away from 0.0, new at epsilon 1
  // and covered at epsilon 4, so the second flag must go from 1 to 0: a covered tier writes its
  // zero and does not just skip the entry.
  ASSERT_EQ(sv_coverage_meter_observe(meter.get(), &two, 1, flags.data(), 5, &written),
            SV_STATUS_OK);
  EXPECT_EQ(flags, (Flags{1, 0, kFlagSentinel, kFlagSentinel, kFlagSentinel}));
  EXPECT_EQ(written, 2u);
}

// ---------------------------------------------------------------------------------------------
// Distance callback

struct CallLog {
  // Holds copies of both arrays, because the log is read after the observation has returned and
  // the callback's pointers are only used during the call.
  struct Call {
    std::vector<double> representative;
    std::vector<double> state;
  };
  std::vector<Call> calls;
  double forced = 0.0;  // returned instead of the distance when not zero
};

// The absolute difference of the first components, logging every call.
double logging_distance(const double* representative, const double* state, size_t len,
                        void* user_data) {
  // The meter passes the user data back as it was given at creation, so this callback may only be
  // registered together with a CallLog.
  auto* log = static_cast<CallLog*>(user_data);
  log->calls.push_back({{representative, representative + len}, {state, state + len}});
  // NaN compares unequal to everything, so a forced NaN takes this branch too. A forced result of
  // zero cannot be expressed.
  if (log->forced != 0.0) return log->forced;
  return std::fabs(representative[0] - state[0]);
}

// The meter keeps the bare pointer to the log and takes no ownership. Callers declare the log
// before the meter, so that the meter is destroyed first.
MeterPtr make_callback_meter(const std::vector<double>& epsilons, size_t dimension, CallLog* log) {
  SVCoverageMeter* meter = nullptr;
  EXPECT_EQ(sv_coverage_meter_new_with_callback(epsilons.data(), epsilons.size(), dimension,
                                                logging_distance, log, &meter),
            SV_STATUS_OK);
  return MeterPtr(meter);
}

TEST(CoverageMeterCallback, CalledOncePerStoredStateRepresentativeFirstNewestFirst) {
  CallLog log;
  // Tiers 0 and 2 list the same states; tier 1 is coarser.
  MeterPtr meter = make_callback_meter({1.0, 10.0, 1.0}, 2, &log);
  using Pairs = std::vector<std::pair<double, double>>;  // (representative, state) first components
  // Tiers are visited in order, each from its newest representative, stopping at the first that
  // covers; a distance already measured for this state is reused. For 5.5, tier 0 stops at 5.0
  // with distance 0.5. Tier 1 never stored 5.0, so it needs the distance to 0.0, and tier 2 finds
  // the one to 5.0 already known. That makes two calls.
  const struct {
    double x;
    Flags flags;
    Pairs calls;
  } steps[] = {
      {0.0, {1, 1, 1}, {}},
      {5.0, {1, 0, 1}, {{0.0, 5.0}}},  // tiers 1 and 2 reuse the cached distance
      {5.5, {0, 0, 0}, {{5.0, 5.5}, {0.0, 5.5}}},
      // Tier 0 walks 5 then 0 and admits; tiers 1 and 2 find both distances cached.
      {20.0, {1, 1, 1}, {{5.0, 20.0}, {0.0, 20.0}}},
      // Tier 0 is covered by the newest (20); tier 1 by 20 as well; nothing else is measured.
      {20.5, {0, 0, 0}, {{20.0, 20.5}}},
      {0.25, {0, 0, 0}, {{20.0, 0.25}, {5.0, 0.25}, {0.0, 0.25}}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.x);
    // Emptied before each observation, so the calls compared below belong to this state only. It
    // also shows that distances are not carried over from one state to the next.
    log.calls.clear();
    // The second component is the negative of the first, which lets the loop below confirm that
    // whole states reach the callback while the expected pairs list first components only.
    EXPECT_EQ(observe(meter.get(), {step.x, -step.x}), step.flags);
    Pairs seen;
    for (const auto& call : log.calls) {
      ASSERT_EQ(call.representative.size(), 2u);
      ASSERT_EQ(call.state, (std::vector<double>{step.x, -step.x}));
      EXPECT_EQ(call.representative[1], -call.representative[0]);
      seen.emplace_back(call.representative[0], call.state[0]);
    }
    EXPECT_EQ(seen, step.calls);
  }
  EXPECT_EQ(counts(meter.get()), (Counts{3, 2, 3}));
  EXPECT_EQ(unique(meter.get()), 3u);
}

TEST(CoverageMeterCallback, NaNResultCoversEverywhereButEmptyTiers) {
  CallLog log;
  // The later states are 1e9 away, far beyond both epsilons, so by the real distance they would be
  // admitted; only the forced NaN covers them.
  log.forced = kNaN;
  MeterPtr meter = make_callback_meter({1.0, 2.0}, 1, &log);
  run_script(meter.get(), {
                              {{0.0}, {1, 1}, {1, 1}, 1},
                              {{1e9}, {0, 0}, {1, 1}, 1},
                              {{-1e9}, {0, 0}, {1, 1}, 1},
                          });
  EXPECT_EQ(log.calls.size(), 2u);  // one stored state, one call per observation
}

TEST(CoverageMeterCallback, AnyDimensionAndNullUserDataAccepted) {
  // Static because a lambda must capture nothing to convert to a plain function pointer. It is
  // reset on the next line since it keeps its value if the test runs again in the same process.
  static int calls = 0;
  calls = 0;
  const SVDistanceCallback count_calls = [](const double*, const double*, size_t len,
                                            void* user_data) {
    EXPECT_EQ(user_data, nullptr);
    EXPECT_EQ(len, 7u);
    ++calls;
    return 1.0;
  };
  const double epsilons[] = {0.5, 2.0};
  SVCoverageMeter* raw = nullptr;
  ASSERT_EQ(sv_coverage_meter_new_with_callback(epsilons, 2, 7, count_calls, nullptr, &raw),
            SV_STATUS_OK);
  MeterPtr meter(raw);
  // The same state is observed three times and still counts as new at epsilon 0.5, because the
  // callback says 1.0 even for equal states: the meter relies on the returned distance and does
  // not compare the components itself.
  const std::vector<double> state(7, 0.0);
  EXPECT_EQ(observe(meter.get(), state), (Flags{1, 1}));
  EXPECT_EQ(observe(meter.get(), state), (Flags{1, 0}));  // 1.0: new at 0.5, covered at 2
  EXPECT_EQ(observe(meter.get(), state), (Flags{1, 0}));
  // The first observation finds an empty meter and makes no call, the second measures one stored
  // state and the third measures two.
  EXPECT_EQ(calls, 1 + 2);
}

// The Euclidean distance as the library defines it (a sum from negative zero in index order, then
// its square root), and the absolute difference of first components, as callbacks.
double euclidean_callback(const double* representative, const double* state, size_t len, void*) {
  double sum = -0.0;
  // Floating-point addition is not associative, so summing in another order could change the last
  // bit and tip a state lying almost exactly at an epsilon to the other side.
  for (size_t i = 0; i < len; ++i) {
    const double difference = representative[i] - state[i];
    sum += difference * difference;
  }
  return std::sqrt(sum);
}

double absolute_callback(const double* representative, const double* state, size_t, void*) {
  return std::fabs(representative[0] - state[0]);
}

TEST(CoverageMeterBuiltIn, AgreesWithTheSameDistanceThroughACallback) {
  // Built-in metrics take the library's fast route; a callback is always scanned. Long streams
  // with some special values must give the same flags, counts and unique counts either way.
  const struct {
    uint32_t metric;
    SVDistanceCallback callback;
    size_t dimension;
    std::vector<double> epsilons;
  } cases[] = {
      {SV_METRIC_EUCLIDEAN, euclidean_callback, 2, {0.05, 0.2, 0.1, 0.8}},
      {SV_METRIC_EUCLIDEAN, euclidean_callback, 5, {0.3, 0.6}},
      {SV_METRIC_EUCLIDEAN, euclidean_callback, 12, {0.5, 1.0, 2.0}},
      {SV_METRIC_ABSOLUTE, absolute_callback, 1, {0.01, 0.05, 0.05}},
  };
  // A fixed start makes every run see the same streams. The value carries on from one case to the
  // next, so the cases do not replay the same random numbers.
  std::uint64_t seed = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dimension);
    MeterPtr built_in = make_meter(c.epsilons, c.dimension, c.metric);
    SVCoverageMeter* raw = nullptr;
    ASSERT_EQ(sv_coverage_meter_new_with_callback(c.epsilons.data(), c.epsilons.size(), c.dimension,
                                                  c.callback, nullptr, &raw),
              SV_STATUS_OK);
    MeterPtr scanned(raw);
    std::vector<double> state(c.dimension, 0.0);
    for (int step = 0; step < 3000; ++step) {
      // A random walk with occasional jumps, repeats and special values.
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      // The upper 53 bits divided by 2 to the power 53 give a value from 0 up to but not including
      // 1. It selects the branch and also sets the size of the move: from 0.01 to 0.05 the
      // component jumps to between -0.75 and 1.25, from 0.05 to 0.1 the state repeats, and above
      // that it drifts by at most 0.135. A drift restarts from zero if the component was not
      // finite, since otherwise it would stay so until a jump.
      const double u = static_cast<double>(seed >> 11) / 9007199254740992.0;
      const size_t axis = static_cast<size_t>(seed >> 7) % c.dimension;
      if (u < 0.01)
        state[axis] = (u < 0.003) ? kNaN : (u < 0.006 ? kInf : -0.0);
      else if (u < 0.05)
        state[axis] = 50.0 * (u - 0.025);
      else if (u > 0.1)
        state[axis] = (std::isfinite(state[axis]) ? state[axis] : 0.0) + 0.3 * (u - 0.55);
      // Stops at the first difference: once the two meters have stored different states, later
      // mismatches say nothing new. The step number tells where to look.
      ASSERT_EQ(observe(built_in.get(), state), observe(scanned.get(), state)) << step;
    }
    EXPECT_EQ(counts(built_in.get()), counts(scanned.get()));
    EXPECT_EQ(unique(built_in.get()), unique(scanned.get()));
    EXPECT_GT(unique(built_in.get()), 100u);  // the fast route had something to index
  }
}

// ---------------------------------------------------------------------------------------------
// Accessors and free

TEST(CoverageMeterAccessors, NullPointers) {
  MeterPtr meter = make_meter({1.0}, 1);
  // Shared by the calls that have a null meter and a valid output, and compared at the end to show
  // that none of them wrote to it.
  size_t value = kCountSentinel;
  EXPECT_EQ(sv_coverage_meter_tier_count(nullptr, &value), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(sv_coverage_meter_tier_count(meter.get(), nullptr), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(sv_coverage_meter_unique_representatives(nullptr, &value), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(sv_coverage_meter_unique_representatives(meter.get(), nullptr), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(value, kCountSentinel);
  EXPECT_EQ(last_error(), "null pointer");
}

TEST(CoverageMeterCounts, OutputArrayProtocol) {
  MeterPtr meter = make_meter({1.0, 2.0, 4.0}, 1);
  observe(meter.get(), {0.0});
  // At distance 3 from 0.0 this is new for epsilons 1 and 2 but covered for 4, which gives the
  // counts 2, 2, 1 expected at the end and makes the tiers distinguishable.
  observe(meter.get(), {3.0});
  // The rules match those for the flags of an observation: the needed length is reported before
  // the capacity is checked, and the array pointer is only looked at once the capacity is
  // sufficient.
  const struct {
    const char* name;
    bool null_meter;
    bool null_out;
    size_t out_len;
    bool null_count;
    SVStatus status;
    const char* text;
    size_t written;
  } cases[] = {
      {"null meter", true, false, 4, false, SV_STATUS_NULL_POINTER, "null pointer", kCountSentinel},
      {"null count", false, false, 4, true, SV_STATUS_NULL_POINTER, "null pointer", kCountSentinel},
      {"one short", false, false, 2, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 3, got 2", 3},
      {"capacity before null array", false, true, 0, false, SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 3, got 0", 3},
      {"null array", false, true, 3, false, SV_STATUS_NULL_POINTER, "null pointer", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> out(4, kCountSentinel);
    size_t written = kCountSentinel;
    EXPECT_EQ(sv_coverage_meter_counts(c.null_meter ? nullptr : meter.get(),
                                       c.null_out ? nullptr : out.data(), c.out_len,
                                       c.null_count ? nullptr : &written),
              c.status);
    EXPECT_EQ(last_error(), c.text);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(out, std::vector<size_t>(4, kCountSentinel));
  }
  std::vector<size_t> out(4, kCountSentinel);
  size_t written = 0;
  // The capacity passed is exactly the tier count although the array has a fourth element, which
  // must keep its sentinel.
  ASSERT_EQ(sv_coverage_meter_counts(meter.get(), out.data(), 3, &written), SV_STATUS_OK);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(out, (std::vector<size_t>{2, 2, 1, kCountSentinel}));
}

TEST(CoverageMeterFree, NullIsIgnoredAndKeepsLastError) {
  double out = 0;
  // Provokes an error from an unrelated function, so that there is a known message which freeing
  // null could wrongly clear or replace.
  ASSERT_EQ(sv_progress_efficiency(1, 1.0, -1.0, &out), SV_STATUS_INVALID_ARGUMENT);
  sv_coverage_meter_free(nullptr);
  EXPECT_EQ(last_error(), "path_length must be finite and positive");
}

// ---------------------------------------------------------------------------------------------
// Progress efficiency and regime

TEST(ProgressEfficiency, Table) {
  // The result is the number of steps, one less than the count, times the spacing, divided by the
  // path length, then limited to the range 0 to 1. For 5, 0.5 and 4.0 that is 4 * 0.5 / 4.0 = 0.5.
  // A count of 0 also means zero steps and must not wrap around to a huge number. NaN passes
  // through the limits unchanged.
  const struct {
    size_t count;
    double spacing;
    double path_length;
    double expected;
  } cases[] = {
      {5, 0.5, 4.0, 0.5},        {5, 0.5, 1.0, 1.0},  // 2.0 clamped
      {0, 3.0, 2.0, 0.0},        {1, 3.0, 2.0, 0.0},
      {0, -3.0, 2.0, -0.0},  // steps 0 times a negative spacing: negative zero stays
      {1, -3.0, 2.0, -0.0},      {2, -3.0, 2.0, 0.0},   // negative clamped to +0
      {2, kInf, 2.0, 1.0},       {0, kInf, 2.0, kNaN},  // 0 * infinity
      {1, kInf, 2.0, kNaN},      {3, kNaN, 2.0, kNaN},
      {2, 1e-320, kMinSub, 1.0},  // subnormal path length accepted
      {4, 1.0, 12.0, 0.25},      {SIZE_MAX, 1.0, 1e300, static_cast<double>(SIZE_MAX - 1) / 1e300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.spacing) + " " +
                 std::to_string(c.path_length));
    double out = svtest::kSentinel;
    ASSERT_EQ(sv_progress_efficiency(c.count, c.spacing, c.path_length, &out), SV_STATUS_OK);
    // NaN equals nothing, itself included, and needs a check of its own. The other results are
    // compared bit by bit because == would treat 0.0 and -0.0 as equal, and the table tells them
    // apart.
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(out));
    else
      EXPECT_EQ(bits(out), bits(c.expected)) << out;
  }
}

TEST(ProgressEfficiency, InvalidPathLengthAndNullOut) {
  // The count and spacing are valid, so the path length alone causes the error, and the output
  // must keep its previous value.
  for (const double path_length : {0.0, -0.0, -1.0, kNaN, kInf, -kInf, -kMinSub}) {
    SCOPED_TRACE(path_length);
    double out = svtest::kSentinel;
    EXPECT_EQ(sv_progress_efficiency(5, 0.5, path_length, &out), SV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(last_error(), "path_length must be finite and positive");
    EXPECT_EQ(out, svtest::kSentinel);
  }
  // The path length is invalid here too, so the status shows that the output pointer is checked
  // first.
  EXPECT_EQ(sv_progress_efficiency(5, 0.5, -1.0, nullptr), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(last_error(), "null pointer");
}

TEST(ClassifyRegime, TableAndLeavesLastErrorAlone) {
  // Leaves a known message behind. The classifier returns its code directly and has no status to
  // report, so the message must still be there after all the calls.
  ASSERT_EQ(sv_coverage_meter_tier_count(nullptr, nullptr), SV_STATUS_NULL_POINTER);
  // The code depends only on whether the count is nonzero and whether the value is above zero:
  // both give 1, only the value gives 2, only the count gives 3, neither gives 0. NaN and negative
  // zero are not above zero, so a count of 7 with NaN gives 3, while even a positive subnormal is
  // enough for 1 or 2.
  const struct {
    size_t count;
    double value;
    uint32_t code;
  } cases[] = {
      {3, 0.2, 1},     {0, 0.2, 2},      {3, 0.0, 3},   {0, -1.0, 0},
      {7, kNaN, 3},    {0, kNaN, 0},     {1, kInf, 1},  {0, kInf, 2},
      {1, -0.0, 3},    {0, -0.0, 0},     {1, -kInf, 3}, {SIZE_MAX, kMinSub, 1},
      {0, kMinSub, 2}, {2, -kMinSub, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sv_classify_regime(c.count, c.value), c.code) << c.count << " " << c.value;
  EXPECT_EQ(last_error(), "null pointer");
}

}  // namespace
