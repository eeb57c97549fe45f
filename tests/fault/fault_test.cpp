// SPDX-License-Identifier: Apache-2.0
// Fault containment end to end: every call is repeated with its 1st, 2nd, ... allocation failing
// until it succeeds. Each failed try must return 255 (or a null handle) with "panic", leave its
// outputs and handles as promised, and leak nothing; allocations too large to make are contained
// the same way and the process goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "failing_new.hpp"
#include "handle_state.hpp"
#include "snapshot_support.hpp"
#include "sv_test.hpp"

using svtest::kSentinel;
using svtest::last_error;

namespace {

// Checks at the end of a test that every allocation made during it was released.
class LeakGuard {
 public:
  LeakGuard() : start_(failing_new::live()) {}
  ~LeakGuard() { EXPECT_EQ(failing_new::live(), start_) << "allocations leaked by the test"; }

 private:
  long start_;
};

enum class Memory {
  kReleased,  // a failed try leaves no allocation behind
  kMayKeep,   // a failed try may keep capacity inside an existing handle
};

// Repeats `call` with its nth allocation failing (n = 1, 2, ...) until it succeeds, and returns
// how many tries failed. After each failed try, `after_failure` checks what the call promised to
// leave alone.
int until_success(const char* name, const std::function<SVStatus()>& call,
                  const std::function<void()>& after_failure, Memory memory = Memory::kReleased) {
  bool reported = false;
  for (long n = 1; n <= 100000; ++n) {
    const long before = failing_new::live();
    failing_new::fail_nth(n);
    const SVStatus status = call();
    const bool fired = failing_new::disarm();
    const long after = failing_new::live();
    if (status == SV_STATUS_OK) return static_cast<int>(n - 1);
    EXPECT_TRUE(fired) << name << " failed without an allocation failure: " << last_error();
    EXPECT_EQ(status, SV_STATUS_PANIC) << name << " try " << n;
    EXPECT_EQ(last_error(), "panic") << name << " try " << n;
    if (memory == Memory::kReleased) {
      EXPECT_EQ(after, before) << name << " leaked on try " << n;
    }
    // Checked until it first fails, so one broken promise is reported once, not on every try.
    if (!reported) {
      const int parts =
          ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
      after_failure();
      reported =
          ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() !=
          parts;
    }
  }
  ADD_FAILURE() << name << " never succeeded";
  return -1;
}

const SVTier kTiers[] = {{1, 10, 1, 1}, {10, 100, 1, 1}, {100, 1000, 1, 1}};
SVLadder* const kUnsetLadder = reinterpret_cast<SVLadder*>(std::uintptr_t{0x5EAD});

TEST(Fault, InjectionReachesTheLibrary) {
  LeakGuard guard;
  SVLadder* ladder = nullptr;
  // A ladder handle cannot be made without allocating: the replacement operator new must see the
  // library's allocations, or every other test here proves nothing.
  const int failures = until_success(
      "sv_ladder_new", [&] { return sv_ladder_new(kTiers, 3, &ladder); },
      [&] { EXPECT_EQ(ladder, nullptr); });
  EXPECT_GE(failures, 1);
  sv_ladder_free(ladder);
}

TEST(Fault, LadderConstructorsLeaveNoHandle) {
  LeakGuard guard;
  for (auto* create : {&sv_ladder_new, &sv_custom_ladder}) {
    SVLadder* ladder = kUnsetLadder;
    until_success(
        "ladder constructor", [&] { return create(kTiers, 3, &ladder); },
        [&] {
          // Null, as every constructor stores it before anything can fail: never the caller's
          // old value, never a half-made handle.
          EXPECT_EQ(ladder, nullptr);
          ladder = kUnsetLadder;
        });
    size_t len = 0;
    EXPECT_EQ(sv_ladder_len(ladder, &len), SV_STATUS_OK);
    EXPECT_EQ(len, 3u);
    sv_ladder_free(ladder);
  }
}

TEST(Fault, ArrayOutputsStayUntouched) {
  LeakGuard guard;
  SVLadder* ladder = nullptr;
  ASSERT_EQ(sv_ladder_new(kTiers, 3, &ladder), SV_STATUS_OK);
  std::vector<double> out(5, kSentinel);
  const auto untouched = [&] {
    for (double x : out)
      EXPECT_EQ(x, kSentinel);
  };
  const double a[] = {0, 0}, b[] = {30, 40};
  size_t count = 0;
  SVZoomReport report{};

  struct Case {
    const char* name;
    std::function<SVStatus()> call;
  } cases[] = {
      {"sv_ladder_distance", [&] { return sv_ladder_distance(kTiers, 3, 250, out.data(), 5); }},
      {"sv_ladder_distance_owned",
       [&] { return sv_ladder_distance_owned(ladder, 250, out.data(), 5); }},
      {"sv_ladder_pair",
       [&] { return sv_ladder_pair(SV_METRIC_EUCLIDEAN, a, b, 2, ladder, out.data(), 5, &count); }},
      {"sv_adaptive_ladder_distance",
       [&] { return sv_adaptive_ladder_distance(kTiers, 3, 50, out.data(), 5, &report); }},
      {"sv_normalize_ticks",
       [&] { return sv_normalize_ticks(b, 2, SV_NORMALIZATION_MAX_ABS, out.data()); }},
      {"sv_tick_distance_batch",
       [&] {
         const double distances[] = {0.5, 250, 3};
         return sv_tick_distance_batch(kTiers[0], distances, 3, out.data(), 4);
       }},
      {"sv_ladder_distance_batch",
       [&] {
         const double distance = 250;
         return sv_ladder_distance_batch(ladder, &distance, 1, out.data(), 4);
       }},
      {"sv_ladder_pair_batch",
       [&] {
         return sv_ladder_pair_batch(SV_METRIC_EUCLIDEAN, a, b, 1, 2, ladder, out.data(), 4);
       }},
      {"sv_ladder_steps",
       [&] {
         const double series[] = {0, 0, 30, 40};
         return sv_ladder_steps(SV_METRIC_EUCLIDEAN, series, 2, 2, ladder, out.data(), 4);
       }},
      {"sv_weighted_consensus",
       [&] {
         const double ticks[] = {1, 2, 3, 3, 4, 5}, weights[] = {1, 3};
         return sv_weighted_consensus(ticks, 2, 3, weights, out.data(), 5);
       }},
  };
  for (const auto& c : cases) {
    std::fill(out.begin(), out.end(), kSentinel);
    until_success(c.name, c.call, untouched);
    EXPECT_NE(out[0], kSentinel) << c.name << " wrote nothing on success";
    EXPECT_EQ(out[4], kSentinel) << c.name;
  }

  std::vector<uint64_t> rules(4, 7);
  const double epsilons[] = {0.5, 2.5, 10};
  until_success(
      "sv_carry_rules", [&] { return sv_carry_rules(epsilons, 3, rules.data(), 4, &count); },
      [&] { EXPECT_EQ(rules, std::vector<uint64_t>(4, 7)); });
  EXPECT_EQ(rules, (std::vector<uint64_t>{1, 3, 10, 7}));

  std::vector<SVTier> tiers(4, SVTier{kSentinel, kSentinel, kSentinel, kSentinel});
  until_success(
      "sv_geometric_ladder",
      [&] { return sv_geometric_ladder(3, 1, 2, 10, 0.5, 1, tiers.data(), 4); },
      [&] {
        for (const SVTier& t : tiers)
          EXPECT_EQ(t.epsilon, kSentinel);
      });
  EXPECT_EQ(tiers[2].delta, 200);
  EXPECT_EQ(tiers[3].epsilon, kSentinel);
  sv_ladder_free(ladder);
}

// Calls with a scalar result: a fault must still be contained and leak nothing.
TEST(Fault, ScalarCallsContainFaults) {
  LeakGuard guard;
  double out = 0;
  SVTier tier{};
  const double a[] = {7}, b[] = {3};
  double weights[] = {1, 1};
  const double residuals[] = {0, 1};
  struct Case {
    const char* name;
    std::function<SVStatus()> call;
  } cases[] = {
      {"sv_tier_new", [&] { return sv_tier_new(1, 2, 1, 1, &tier); }},
      {"sv_tick_distance", [&] { return sv_tick_distance(kTiers[0], 4, &out); }},
      {"sv_euclidean_distance", [&] { return sv_euclidean_distance(a, b, 1, &out); }},
      {"sv_absolute_distance", [&] { return sv_absolute_distance(a, b, 1, &out); }},
      {"sv_tick_pair", [&] { return sv_tick_pair(SV_METRIC_ABSOLUTE, a, b, 1, kTiers[0], &out); }},
      {"sv_smooth_tick_distance", [&] { return sv_smooth_tick_distance(kTiers[0], 3, 10, &out); }},
      {"sv_simple_weight_update",
       [&] { return sv_simple_weight_update(weights, residuals, 2, 1, 0); }},
      {"sv_progress_efficiency", [&] { return sv_progress_efficiency(5, 0.5, 4, &out); }},
  };
  for (const auto& c : cases)
    until_success(c.name, c.call, [] {});
}

// Calls that only read a handle: with any allocation failing they still succeed or contain it.
TEST(Fault, HandleReadersContainFaults) {
  LeakGuard guard;
  SVLadder* ladder = nullptr;
  ASSERT_EQ(sv_ladder_new(kTiers, 3, &ladder), SV_STATUS_OK);
  SVPromotionCounter* counter = nullptr;
  const uint64_t quotas[] = {2, 3};
  ASSERT_EQ(sv_promotion_counter_new(quotas, 2, &counter), SV_STATUS_OK);
  SVCoverageMeter* meter = nullptr;
  const double epsilons[] = {1.0};
  ASSERT_EQ(sv_coverage_meter_new(epsilons, 1, 1, SV_METRIC_ABSOLUTE, &meter), SV_STATUS_OK);
  SVEventLog* log = sv_event_log_new(2);
  ASSERT_NE(log, nullptr);
  const double ticks[] = {1, 2};
  size_t index = 0;
  ASSERT_EQ(sv_event_log_append(log, 7, ticks, 2, &index), SV_STATUS_OK);

  size_t count = 0, value = 0;
  uint64_t values[2];
  size_t sizes[2];
  uint8_t flag = 0;
  uint64_t payload = 0;
  double read[2];
  struct Case {
    const char* name;
    std::function<SVStatus()> call;
  } cases[] = {
      {"sv_validate_ladder", [&] { return sv_validate_ladder(ladder); }},
      {"sv_ladder_len", [&] { return sv_ladder_len(ladder, &value); }},
      {"sv_promotion_counter_quotas",
       [&] { return sv_promotion_counter_quotas(counter, values, 2, &count); }},
      {"sv_promotion_counter_counters",
       [&] { return sv_promotion_counter_counters(counter, values, 2, &count); }},
      {"sv_coverage_meter_counts",
       [&] { return sv_coverage_meter_counts(meter, sizes, 2, &count); }},
      {"sv_coverage_meter_tier_count", [&] { return sv_coverage_meter_tier_count(meter, &value); }},
      {"sv_coverage_meter_unique_representatives",
       [&] { return sv_coverage_meter_unique_representatives(meter, &value); }},
      {"sv_event_log_record",
       [&] { return sv_event_log_record(log, 0, &payload, read, 2, &count); }},
      {"sv_event_log_first_event", [&] { return sv_event_log_first_event(log, 1, &value, &flag); }},
      {"sv_event_log_next_event",
       [&] { return sv_event_log_next_event(log, 0, 1, &value, &flag); }},
      {"sv_event_log_is_empty", [&] { return sv_event_log_is_empty(log, &flag); }},
      {"sv_event_log_len", [&] { return sv_event_log_len(log, &value); }},
      {"sv_event_log_tier_count", [&] { return sv_event_log_tier_count(log, &value); }},
  };
  for (const auto& c : cases)
    until_success(c.name, c.call, [] {});
  EXPECT_EQ(payload, 7u);
  EXPECT_EQ(read[1], 2.0);
  sv_ladder_free(ladder);
  sv_promotion_counter_free(counter);
  sv_coverage_meter_free(meter);
  sv_event_log_free(log);
}

TEST(Fault, PromotionCounter) {
  LeakGuard guard;
  SVPromotionCounter* const kUnset = reinterpret_cast<SVPromotionCounter*>(std::uintptr_t{0x5EAD});
  SVPromotionCounter* counter = kUnset;
  const uint64_t quotas[] = {2, 3};
  until_success(
      "sv_promotion_counter_new", [&] { return sv_promotion_counter_new(quotas, 2, &counter); },
      [&] {
        EXPECT_TRUE(counter == kUnset || counter == nullptr);
        counter = kUnset;
      });
  SVPromotionCounter* from_epsilons = kUnset;
  const double epsilons[] = {1.5, 2.5};
  until_success(
      "sv_promotion_counter_from_epsilons",
      [&] { return sv_promotion_counter_from_epsilons(epsilons, 2, &from_epsilons); },
      [&] {
        EXPECT_TRUE(from_epsilons == kUnset || from_epsilons == nullptr);
        from_epsilons = kUnset;
      });

  const auto counters = [&] {
    std::vector<uint64_t> values(2, 99);
    size_t count = 0;
    EXPECT_EQ(sv_promotion_counter_counters(counter, values.data(), 2, &count), SV_STATUS_OK);
    return values;
  };
  // Quotas 2 and 3: the second step promotes both tiers in one scan.
  const std::vector<std::vector<uint64_t>> after_step = {{1, 1}, {0, 0}, {1, 1}};
  for (const auto& expected : after_step) {
    const std::vector<uint64_t> before = counters();
    uint8_t promoted[2] = {9, 9};
    size_t count = 0;
    until_success(
        "sv_promotion_counter_step",
        [&] { return sv_promotion_counter_step(counter, nullptr, 0, promoted, 2, &count); },
        [&] { EXPECT_EQ(counters(), before) << "a failed step changed the counters"; },
        Memory::kMayKeep);
    EXPECT_EQ(counters(), expected);
  }
  until_success(
      "sv_promotion_counter_reset", [&] { return sv_promotion_counter_reset(counter); }, [] {});
  EXPECT_EQ(counters(), (std::vector<uint64_t>{0, 0}));
  sv_promotion_counter_free(counter);
  sv_promotion_counter_free(from_epsilons);
}

double absolute_callback(const double* representative, const double* state, size_t, void*) {
  return representative[0] > state[0] ? representative[0] - state[0] : state[0] - representative[0];
}

TEST(Fault, CoverageMeter) {
  LeakGuard guard;
  const double epsilons[] = {1.0, 3.0};
  for (bool with_callback : {false, true}) {
    SVCoverageMeter* meter = reinterpret_cast<SVCoverageMeter*>(std::uintptr_t{0x5EAD});
    until_success(
        "coverage meter constructor",
        [&] {
          return with_callback ? sv_coverage_meter_new_with_callback(
                                     epsilons, 2, 1, absolute_callback, nullptr, &meter)
                               : sv_coverage_meter_new(epsilons, 2, 1, SV_METRIC_EUCLIDEAN, &meter);
        },
        [&] { EXPECT_EQ(meter, nullptr) << "a failed constructor must leave a null handle"; });

    const auto state_of = [&] {
      size_t counts[2] = {0, 0}, count = 0, unique = 0;
      EXPECT_EQ(sv_coverage_meter_counts(meter, counts, 2, &count), SV_STATUS_OK);
      EXPECT_EQ(sv_coverage_meter_unique_representatives(meter, &unique), SV_STATUS_OK);
      return std::vector<size_t>{counts[0], counts[1], unique};
    };
    // 0 then 2 then 1 then 2 again: flags 11, 10, 10, 00; counts 3 and 1; three stored states.
    const struct {
      double state;
      uint8_t flags[2];
    } steps[] = {{0.0, {1, 1}}, {2.0, {1, 0}}, {1.0, {1, 0}}, {2.0, {0, 0}}};
    for (const auto& step : steps) {
      const std::vector<size_t> before = state_of();
      uint8_t admitted[3] = {9, 9, 9};
      size_t count = 0;
      until_success(
          "sv_coverage_meter_observe",
          [&] { return sv_coverage_meter_observe(meter, &step.state, 1, admitted, 3, &count); },
          // The flags may already hold this observation's outcome for the tiers examined
          // before the fault; the meter itself must be as it was.
          [&] { EXPECT_EQ(state_of(), before) << "a failed observation changed the meter"; },
          Memory::kMayKeep);
      EXPECT_EQ(admitted[0], step.flags[0]) << step.state;
      EXPECT_EQ(admitted[1], step.flags[1]) << step.state;
      EXPECT_EQ(admitted[2], 9);
    }
    EXPECT_EQ(state_of(), (std::vector<size_t>{3, 1, 3}));
    sv_coverage_meter_free(meter);
  }
}

// The library's Euclidean distance, written out for a callback meter: the reference a meter with
// the built-in metric (and its spatial index) must agree with.
double euclidean_callback(const double* representative, const double* state, size_t len, void*) {
  double sum = -0.0;
  for (size_t i = 0; i < len; ++i) {
    const double difference = representative[i] - state[i];
    sum += difference * difference;
  }
  return std::sqrt(sum);
}

TEST(Fault, ManyTierCoverageFill) {
  // A fill of a 300-tier meter (long enough for the finest tiers to get grids, or to be walked
  // together) in which every observation is tried with its 1st, 2nd, ... allocation failing: the
  // tier lists, the store and every part of the index grow (and the index is dropped and built
  // again) at each of those points. Failed tries leave the meter as it was, and the flags of the
  // try that succeeds are those of a callback meter measuring the same.
  LeakGuard guard;
  constexpr size_t kTierCount = 300;
  std::vector<double> epsilons(kTierCount);
  for (size_t i = 0; i < kTierCount; ++i)
    epsilons[i] = 0.05 * std::pow(40.0, static_cast<double>(i) / (kTierCount - 1));
  for (const size_t dimension : {2u, 9u}) {
    SVCoverageMeter* meter = nullptr;
    SVCoverageMeter* reference = nullptr;
    ASSERT_EQ(
        sv_coverage_meter_new(epsilons.data(), kTierCount, dimension, SV_METRIC_EUCLIDEAN, &meter),
        SV_STATUS_OK);
    ASSERT_EQ(sv_coverage_meter_new_with_callback(epsilons.data(), kTierCount, dimension,
                                                  euclidean_callback, nullptr, &reference),
              SV_STATUS_OK);
    const auto state_of = [](const SVCoverageMeter* m) {
      std::vector<size_t> seen(kTierCount + 1, 0);
      size_t count = 0;
      EXPECT_EQ(sv_coverage_meter_counts(m, seen.data(), kTierCount, &count), SV_STATUS_OK);
      EXPECT_EQ(sv_coverage_meter_unique_representatives(m, &seen[kTierCount]), SV_STATUS_OK);
      return seen;
    };
    std::mt19937_64 random(dimension);
    std::uniform_real_distribution<double> uniform(0.0, 3.0);
    std::vector<double> state(dimension);
    std::vector<uint8_t> expected(kTierCount);
    std::vector<uint8_t> actual(kTierCount);
    for (int step = 0; step < 100; ++step) {
      for (double& v : state)
        v = uniform(random);
      size_t count = 0;
      ASSERT_EQ(sv_coverage_meter_observe(reference, state.data(), dimension, expected.data(),
                                          kTierCount, &count),
                SV_STATUS_OK);
      const std::vector<size_t> before = state_of(meter);
      // Compared whole (the observation count included) every tenth step: a failed observation
      // must neither count nor write a flag.
      const svsnap::Bytes snapshot_before =
          step % 10 == 0 ? svsnap::snapshot(meter) : svsnap::Bytes();
      until_success(
          "sv_coverage_meter_observe with 300 tiers",
          [&] {
            std::fill(actual.begin(), actual.end(), std::uint8_t{0xAA});
            return sv_coverage_meter_observe(meter, state.data(), dimension, actual.data(),
                                             kTierCount, &count);
          },
          [&] {
            EXPECT_EQ(state_of(meter), before) << "a failed observation changed the meter";
            EXPECT_EQ(std::count(actual.begin(), actual.end(), std::uint8_t{0xAA}),
                      static_cast<std::ptrdiff_t>(kTierCount))
                << "a failed observation wrote flags";
            if (!snapshot_before.empty()) {
              EXPECT_EQ(svsnap::snapshot(meter), snapshot_before)
                  << "a failed observation changed the meter's snapshot";
            }
          },
          Memory::kMayKeep);
      ASSERT_EQ(actual, expected) << "dimension " << dimension << ", step " << step;
    }
    EXPECT_EQ(state_of(meter), state_of(reference));
    sv_coverage_meter_free(meter);
    sv_coverage_meter_free(reference);
  }
}

TEST(Fault, ForestedCoverageFill) {
  // Clustered 8-component states, enough for the finest tier to be searched through a forest of
  // kd-trees (checked under gdb to reach it): from a little before the forest is first built, and
  // while its buffer becomes trees and trees merge, every observation is tried with its 1st, 2nd,
  // ... allocation failing. Failed tries leave the meter as it was, and the flags of the try that
  // succeeds are those of a callback meter measuring the same.
  LeakGuard guard;
  constexpr size_t kDimension = 8;
  const double epsilons[] = {0.06, 0.08};
  SVCoverageMeter* meter = nullptr;
  SVCoverageMeter* reference = nullptr;
  ASSERT_EQ(sv_coverage_meter_new(epsilons, 2, kDimension, SV_METRIC_EUCLIDEAN, &meter),
            SV_STATUS_OK);
  ASSERT_EQ(sv_coverage_meter_new_with_callback(epsilons, 2, kDimension, euclidean_callback,
                                                nullptr, &reference),
            SV_STATUS_OK);
  std::mt19937_64 random(18);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 0.05);
  std::vector<double> centres(64 * kDimension);
  for (double& c : centres)
    c = unit(random);
  std::vector<double> state(kDimension);
  uint8_t expected[2];
  uint8_t actual[2];
  for (int step = 0; step < 2400; ++step) {
    const size_t centre = random() % 64;
    for (size_t j = 0; j < kDimension; ++j)
      state[j] = centres[centre * kDimension + j] + normal(random);
    size_t count = 0;
    ASSERT_EQ(sv_coverage_meter_observe(reference, state.data(), kDimension, expected, 2, &count),
              SV_STATUS_OK);
    if (step < 1300) {
      ASSERT_EQ(sv_coverage_meter_observe(meter, state.data(), kDimension, actual, 2, &count),
                SV_STATUS_OK);
    } else {
      const svsnap::Bytes before = svsnap::snapshot(meter);
      until_success(
          "sv_coverage_meter_observe with a forest",
          [&] {
            actual[0] = actual[1] = 0xAA;
            return sv_coverage_meter_observe(meter, state.data(), kDimension, actual, 2, &count);
          },
          [&] {
            EXPECT_EQ(svsnap::snapshot(meter), before) << "a failed observation changed the meter";
            EXPECT_TRUE(actual[0] == 0xAA && actual[1] == 0xAA) << "a failed observation wrote";
          },
          Memory::kMayKeep);
    }
    ASSERT_TRUE(std::equal(actual, actual + 2, expected)) << "step " << step;
  }
  size_t counts[2], reference_counts[2], count = 0;
  ASSERT_EQ(sv_coverage_meter_counts(meter, counts, 2, &count), SV_STATUS_OK);
  ASSERT_EQ(sv_coverage_meter_counts(reference, reference_counts, 2, &count), SV_STATUS_OK);
  EXPECT_TRUE(std::equal(counts, counts + 2, reference_counts));
  EXPECT_GT(counts[0], 1100u);  // enough representatives for a forest
  sv_coverage_meter_free(meter);
  sv_coverage_meter_free(reference);
}

TEST(Fault, EventLog) {
  LeakGuard guard;
  SVEventLog* log = nullptr;
  until_success(
      "sv_event_log_new",
      [&] {
        log = sv_event_log_new(3);
        return log != nullptr ? SV_STATUS_OK : SV_STATUS_PANIC;
      },
      [] {});
  ASSERT_NE(log, nullptr);

  // The shape of the log as every reader sees it: length, records and each tier's chain.
  const auto contents = [&] {
    std::vector<double> seen;
    size_t len = 0;
    EXPECT_EQ(sv_event_log_len(log, &len), SV_STATUS_OK);
    seen.push_back(static_cast<double>(len));
    for (size_t i = 0; i < len; ++i) {
      uint64_t payload = 0;
      double ticks[3];
      size_t count = 0;
      EXPECT_EQ(sv_event_log_record(log, i, &payload, ticks, 3, &count), SV_STATUS_OK);
      seen.insert(seen.end(), {static_cast<double>(payload), ticks[0], ticks[1], ticks[2]});
    }
    for (size_t tier = 0; tier < 3; ++tier) {
      size_t index = 0;
      uint8_t found = 0;
      EXPECT_EQ(sv_event_log_first_event(log, tier, &index, &found), SV_STATUS_OK);
      while (found == 1) {
        seen.push_back(static_cast<double>(index));
        EXPECT_EQ(sv_event_log_next_event(log, index, tier, &index, &found), SV_STATUS_OK);
      }
      seen.push_back(-1);
    }
    return seen;
  };
  const double events[][3] = {{1, 0, 2}, {0, 0, 3}, {5, 0, 0}, {1, 1, 1}, {0, 2, 0}};
  for (size_t e = 0; e < 5; ++e) {
    const std::vector<double> before = contents();
    size_t index = 99;
    until_success(
        "sv_event_log_append",
        [&] { return sv_event_log_append(log, 10 + e, events[e], 3, &index); },
        [&] {
          EXPECT_EQ(contents(), before) << "a failed append changed the log";
          EXPECT_EQ(index, 99u) << "a failed append wrote an index";
        },
        Memory::kMayKeep);
    EXPECT_EQ(index, e);
  }

  size_t indices[4], count = 0;
  uint64_t payloads[4];
  double ticks[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
  until_success(
      "sv_event_log_compact_summary",
      [&] { return sv_event_log_compact_summary(log, 0, indices, payloads, ticks, 4, &count); },
      [&] { EXPECT_EQ(ticks[0], kSentinel) << "a failed summary wrote"; });
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(indices[2], 3u);
  EXPECT_EQ(payloads[1], 12u);
  EXPECT_EQ(ticks[3], kSentinel);
  sv_event_log_free(log);
}

// The batch calls on handles: a batch whose allocation fails part-way writes nothing and leaves
// its handle exactly as on entry, so that the retry (and a twin handle fed by single calls) sees
// the same handle.
TEST(Fault, BatchCallsOnHandlesAreAllOrNothing) {
  LeakGuard guard;
  {
    const uint64_t quotas[] = {2, 3};
    SVPromotionCounter *counter = nullptr, *twin = nullptr;
    ASSERT_EQ(sv_promotion_counter_new(quotas, 2, &counter), SV_STATUS_OK);
    ASSERT_EQ(sv_promotion_counter_new(quotas, 2, &twin), SV_STATUS_OK);
    const uint8_t flags[] = {0, 0, 0, 1, 0, 0, 1, 0, 0, 0};
    std::vector<uint8_t> promoted(11, 0xA7);
    const svtest::CounterState before = svtest::counter_state(counter);
    until_success(
        "sv_promotion_counter_step_batch",
        [&] { return sv_promotion_counter_step_batch(counter, flags, 5, 2, promoted.data(), 10); },
        [&] {
          EXPECT_EQ(svtest::counter_state(counter), before);
          EXPECT_EQ(promoted, std::vector<uint8_t>(11, 0xA7));
        },
        Memory::kMayKeep);
    for (size_t r = 0; r < 5; ++r) {
      uint8_t one[2];
      size_t count = 0;
      ASSERT_EQ(sv_promotion_counter_step(twin, flags + 2 * r, 2, one, 2, &count), SV_STATUS_OK);
      EXPECT_TRUE(one[0] == promoted[2 * r] && one[1] == promoted[2 * r + 1]) << "row " << r;
    }
    EXPECT_EQ(svtest::counter_state(counter), svtest::counter_state(twin));
    sv_promotion_counter_free(counter);
    sv_promotion_counter_free(twin);
  }

  const double epsilons[] = {0.3, 1.0, 4.0};
  for (bool with_callback : {false, true}) {
    SVCoverageMeter *meter = nullptr, *twin = nullptr;
    for (SVCoverageMeter** made : {&meter, &twin})
      ASSERT_EQ(with_callback ? sv_coverage_meter_new_with_callback(
                                    epsilons, 3, 1, absolute_callback, nullptr, made)
                              : sv_coverage_meter_new(epsilons, 3, 1, SV_METRIC_EUCLIDEAN, made),
                SV_STATUS_OK);
    // Three batches over overlapping stretches of a line: each admits new states beside states
    // already covered, so that failures hit admissions, index growth and rows that admit nothing.
    // Enough of them for the finest tier to hold more representatives than the bulk decisions
    // leave to the row-by-row search.
    for (int round = 0; round < 3; ++round) {
      std::vector<double> states(120);
      for (size_t r = 0; r < states.size(); ++r)
        states[r] = static_cast<double>((r * 37) % 197) / 4.0 + 10.0 * round;
      std::vector<uint8_t> admitted(states.size() * 3 + 1, 0xA7);
      const svtest::MeterState before = svtest::meter_state(meter);
      ASSERT_EQ(before, svtest::meter_state(twin));
      const int failures = until_success(
          "sv_coverage_meter_observe_batch",
          [&] {
            return sv_coverage_meter_observe_batch(meter, states.data(), states.size(), 1,
                                                   admitted.data(), states.size() * 3);
          },
          [&] {
            EXPECT_EQ(svtest::meter_state(meter), before);
            EXPECT_EQ(admitted, std::vector<uint8_t>(admitted.size(), 0xA7));
          },
          Memory::kMayKeep);
      // The first round grows every container, so allocations fail inside the batch too.
      EXPECT_GE(failures, round == 0 ? 2 : 1) << "round " << round;
      // The batch that finally succeeded, and so every failed try before it, must agree with
      // the same states observed one by one.
      for (size_t r = 0; r < states.size(); ++r) {
        uint8_t one[3];
        size_t count = 0;
        ASSERT_EQ(sv_coverage_meter_observe(twin, &states[r], 1, one, 3, &count), SV_STATUS_OK);
        ASSERT_TRUE(std::equal(one, one + 3, admitted.begin() + 3 * static_cast<long>(r)))
            << "round " << round << " row " << r;
      }
      EXPECT_EQ(admitted.back(), 0xA7);
      EXPECT_EQ(svtest::meter_state(meter), svtest::meter_state(twin));
    }
    // The states of the three rounds again: the stored representatives cover every row, so with
    // the built-in metric every allocation of the call but the flags' is one of the bulk
    // decisions' scratch, and each of them fails once.
    {
      std::vector<double> states(360);
      for (size_t r = 0; r < states.size(); ++r)
        states[r] =
            static_cast<double>((r % 120 * 37) % 197) / 4.0 + 10.0 * static_cast<double>(r / 120);
      std::vector<uint8_t> admitted(states.size() * 3, 0xA7);
      const svtest::MeterState before = svtest::meter_state(meter);
      const int failures = until_success(
          "sv_coverage_meter_observe_batch, all covered",
          [&] {
            return sv_coverage_meter_observe_batch(meter, states.data(), states.size(), 1,
                                                   admitted.data(), admitted.size());
          },
          [&] {
            EXPECT_EQ(svtest::meter_state(meter), before);
            EXPECT_EQ(admitted, std::vector<uint8_t>(admitted.size(), 0xA7));
          },
          Memory::kMayKeep);
      EXPECT_EQ(std::count(admitted.begin(), admitted.end(), 1), 0);
      EXPECT_EQ(svtest::meter_state(meter), before);
      if (!with_callback) {
        EXPECT_GE(failures, 6) << "the bulk decisions allocate";
      }
      for (size_t r = 0; r < states.size(); ++r) {
        uint8_t one[3];
        size_t count = 0;
        ASSERT_EQ(sv_coverage_meter_observe(twin, &states[r], 1, one, 3, &count), SV_STATUS_OK);
      }
    }
    // A later single observation still decides as the twin does.
    const double probe = 7.1;
    uint8_t flags[3], twin_flags[3];
    size_t count = 0;
    ASSERT_EQ(sv_coverage_meter_observe(meter, &probe, 1, flags, 3, &count), SV_STATUS_OK);
    ASSERT_EQ(sv_coverage_meter_observe(twin, &probe, 1, twin_flags, 3, &count), SV_STATUS_OK);
    EXPECT_TRUE(std::equal(flags, flags + 3, twin_flags));
    sv_coverage_meter_free(meter);
    sv_coverage_meter_free(twin);
  }

  SVEventLog* log = sv_event_log_new(3);
  SVEventLog* twin = sv_event_log_new(3);
  ASSERT_TRUE(log != nullptr && twin != nullptr);
  // Batches that start a chunk, end inside one, and span several.
  size_t done = 0;
  for (size_t size : {1, 200, 900, 7}) {
    std::vector<uint64_t> payloads(size);
    std::vector<double> ticks(size * 3);
    for (size_t r = 0; r < size; ++r) {
      payloads[r] = done + r;
      ticks[3 * r] = static_cast<double>((done + r) % 3);
      ticks[3 * r + 1] = (done + r) % 4 == 0 ? 1.0 : 0.0;
      ticks[3 * r + 2] = 2.0;
    }
    const svtest::LogState before = svtest::log_state(log);
    size_t first = 99;
    const int failures = until_success(
        "sv_event_log_append_batch",
        [&] {
          return sv_event_log_append_batch(log, payloads.data(), ticks.data(), size, 3, &first);
        },
        [&] {
          EXPECT_EQ(svtest::log_state(log), before);
          EXPECT_EQ(first, 99u);
        },
        Memory::kMayKeep);
    // The batch of 900 needs four new chunks (chunks made by a failed try are kept for the next).
    if (size == 900) {
      EXPECT_GE(failures, 2);
    }
    EXPECT_EQ(first, done);
    for (size_t r = 0; r < size; ++r) {
      size_t index = 0;
      ASSERT_EQ(sv_event_log_append(twin, payloads[r], &ticks[3 * r], 3, &index), SV_STATUS_OK);
    }
    done += size;
    EXPECT_EQ(svtest::log_state(log), svtest::log_state(twin));
  }
  std::vector<uint64_t> payloads(5, 7);
  std::vector<double> ticks(16, kSentinel);
  until_success(
      "sv_event_log_records",
      [&] { return sv_event_log_records(log, 100, 5, payloads.data(), ticks.data(), 15); },
      [&] { EXPECT_EQ(ticks[0], kSentinel); });
  EXPECT_EQ(payloads[4], 104u);
  EXPECT_EQ(ticks[15], kSentinel);
  sv_event_log_free(log);
  sv_event_log_free(twin);
}

// Sizes no allocator can provide: the boundary contains them like any other fault.
TEST(Fault, AllocationsTooLargeAreContained) {
  LeakGuard guard;
  const size_t huge[] = {SIZE_MAX, SIZE_MAX / 8, size_t{1} << 50};
  for (size_t tiers : huge) {
    EXPECT_EQ(sv_event_log_new(tiers), nullptr) << tiers;
    EXPECT_EQ(last_error(), "panic") << tiers;
  }
  const double epsilons[] = {1.0};
  for (size_t dimension : huge) {
    SVCoverageMeter* meter = reinterpret_cast<SVCoverageMeter*>(std::uintptr_t{0x5EAD});
    EXPECT_EQ(sv_coverage_meter_new(epsilons, 1, dimension, SV_METRIC_EUCLIDEAN, &meter),
              SV_STATUS_PANIC)
        << dimension;
    EXPECT_EQ(meter, nullptr);
    EXPECT_EQ(last_error(), "panic");
    meter = reinterpret_cast<SVCoverageMeter*>(std::uintptr_t{0x5EAD});
    EXPECT_EQ(sv_coverage_meter_new_with_callback(epsilons, 1, dimension, absolute_callback,
                                                  nullptr, &meter),
              SV_STATUS_PANIC)
        << dimension;
    EXPECT_EQ(meter, nullptr);
  }
  // The process goes on: ordinary calls still work.
  SVEventLog* log = sv_event_log_new(2);
  ASSERT_NE(log, nullptr);
  size_t tiers = 0;
  EXPECT_EQ(sv_event_log_tier_count(log, &tiers), SV_STATUS_OK);
  EXPECT_EQ(tiers, 2u);
  sv_event_log_free(log);
}

}  // namespace
