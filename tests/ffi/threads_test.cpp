// SPDX-License-Identifier: Apache-2.0
// Concurrency through the C interface: many threads at once read one shared ladder handle, use
// handles of their own, and fail in ways of their own; each must see exactly its own last error.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "sv_test.hpp"

using svtest::last_error;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 150;

// What one thread saw go wrong; checked on the main thread after the join.
struct Report {
  std::vector<std::string> problems;
  void check(bool ok, const std::string& what) {
    if (!ok && problems.size() < 10) problems.push_back(what);
  }
};

// The ladder (1, 10), (10, 100), (100, 1000) with p 1 and epsilon_ref 1.
SVLadder* make_shared_ladder() {
  const SVTier tiers[] = {{1, 10, 1, 1}, {10, 100, 1, 1}, {100, 1000, 1, 1}};
  SVLadder* ladder = nullptr;
  EXPECT_EQ(sv_ladder_new(tiers, 3, &ladder), SV_STATUS_OK);
  return ladder;
}

// Reads the shared ladder through every read-only call and compares with known values.
void read_shared_ladder(const SVLadder* ladder, Report& report) {
  double out[4] = {svtest::kSentinel, svtest::kSentinel, svtest::kSentinel, svtest::kSentinel};
  report.check(sv_ladder_distance_owned(ladder, 250.0, out, 4) == SV_STATUS_OK, "distance status");
  report.check(out[0] == 25 && out[1] == 30 && out[2] == 100 && out[3] == svtest::kSentinel,
               "distance values");

  const double a[] = {0, 0}, b[] = {30, 40};
  size_t count = 0;
  report.check(sv_ladder_pair(SV_METRIC_EUCLIDEAN, a, b, 2, ladder, out, 3, &count) == SV_STATUS_OK,
               "pair status");
  report.check(count == 3 && out[0] == 5 && out[1] == 10 && out[2] == 0, "pair values");

  size_t len = 0;
  report.check(sv_ladder_len(ladder, &len) == SV_STATUS_OK && len == 3, "ladder len");
  report.check(sv_validate_ladder(ladder) == SV_STATUS_OK, "validate");
}

// One thread's own handles: a counter, a meter and a log, driven and checked every round.
struct OwnHandles {
  SVPromotionCounter* counter = nullptr;
  SVCoverageMeter* meter = nullptr;
  SVEventLog* log = nullptr;
  size_t tiers;

  explicit OwnHandles(size_t tier_count) : tiers(tier_count) {
    const std::vector<uint64_t> quotas(tiers, 2);
    sv_promotion_counter_new(quotas.data(), tiers, &counter);
    std::vector<double> epsilons(tiers);
    for (size_t i = 0; i < tiers; ++i)
      epsilons[i] = 1.0 + static_cast<double>(i);
    sv_coverage_meter_new(epsilons.data(), tiers, 1, SV_METRIC_ABSOLUTE, &meter);
    log = sv_event_log_new(tiers);
  }
  ~OwnHandles() {
    sv_promotion_counter_free(counter);
    sv_coverage_meter_free(meter);
    sv_event_log_free(log);
  }

  void round(int r, Report& report) {
    std::vector<uint8_t> promoted(tiers, 9);
    size_t count = 0;
    report.check(sv_promotion_counter_step(counter, nullptr, 0, promoted.data(), tiers, &count) ==
                     SV_STATUS_OK,
                 "step status");
    // Quota 2 everywhere: tier 0 promotes on every second step.
    report.check(count == tiers && promoted[0] == (r % 2 == 1 ? 1 : 0), "step promotion");

    // States 0, 10, 20, ... are all new at every tier (the largest epsilon is below 10).
    const double state = 10.0 * r;
    std::vector<uint8_t> admitted(tiers, 9);
    report.check(
        sv_coverage_meter_observe(meter, &state, 1, admitted.data(), tiers, &count) == SV_STATUS_OK,
        "observe status");
    report.check(admitted[0] == 1 && admitted[tiers - 1] == 1, "observe flags");
    size_t unique = 0;
    sv_coverage_meter_unique_representatives(meter, &unique);
    report.check(unique == static_cast<size_t>(r) + 1, "unique representatives");

    std::vector<double> ticks(tiers, 0.0);
    ticks[static_cast<size_t>(r) % tiers] = 1.0;
    size_t index = 0;
    report.check(sv_event_log_append(log, static_cast<uint64_t>(r), ticks.data(), tiers, &index) ==
                         SV_STATUS_OK &&
                     index == static_cast<size_t>(r),
                 "append");
  }
};

// A failure whose text names this thread and round, then successful calls that must keep it.
void fail_and_check(int thread, int r, const SVLadder* ladder, const OwnHandles& own,
                    Report& report) {
  const size_t need = 1000 + static_cast<size_t>(thread) * 1000 + static_cast<size_t>(r);
  report.check(
      sv_geometric_ladder(need, 1, 2, 2, 1, 1, nullptr, need - 1) == SV_STATUS_BUFFER_TOO_SMALL,
      "geometric status");
  const std::string mine =
      "output buffer too small: need " + std::to_string(need) + ", got " + std::to_string(need - 1);
  read_shared_ladder(ladder, report);
  report.check(last_error() == mine, "own text after successful calls: " + last_error());

  // A shape mismatch on this thread's own log: its tier count differs from every other thread's.
  const double ticks[1] = {1.0};
  size_t index = 0;
  report.check(sv_event_log_append(own.log, 0, ticks, 1, &index) == SV_STATUS_INVALID_ARGUMENT,
               "append mismatch status");
  report.check(last_error() == "shape mismatch for tick vector: expected " +
                                   std::to_string(own.tiers) + ", got 1",
               "own shape text: " + last_error());

  report.check(sv_ladder_len(ladder, nullptr) == SV_STATUS_NULL_POINTER, "null status");
  report.check(last_error() == "null pointer", "null text");
}

TEST(Threads, SharedLadderOwnHandlesAndOwnLastErrors) {
  SVLadder* ladder = make_shared_ladder();
  ASSERT_NE(ladder, nullptr);
  std::vector<Report> reports(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Report& report = reports[static_cast<size_t>(t)];
      OwnHandles own(2 + static_cast<size_t>(t));
      report.check(own.counter && own.meter && own.log, "own handles");
      if (!own.counter || !own.meter || !own.log) return;
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        if ((r + t) % 2 == 0) read_shared_ladder(ladder, report);
        own.round(r, report);
        fail_and_check(t, r, ladder, own, report);
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  sv_ladder_free(ladder);
  for (int t = 0; t < kThreads; ++t)
    for (const auto& problem : reports[static_cast<size_t>(t)].problems)
      ADD_FAILURE() << "thread " << t << ": " << problem;
}

// A new thread starts with an empty last error, whatever other threads stored.
TEST(Threads, NewThreadStartsWithEmptyText) {
  ASSERT_EQ(sv_ladder_len(nullptr, nullptr), SV_STATUS_NULL_POINTER);
  size_t required = 0;
  std::string seen = "<unset>";
  std::thread([&] {
    sv_last_error_message(nullptr, 0, &required);
    seen = last_error();
  }).join();
  EXPECT_EQ(required, 1u);
  EXPECT_EQ(seen, "");
  EXPECT_EQ(last_error(), "null pointer");
}

// Many threads fail at once with different statuses; none sees another's text.
TEST(Threads, SimultaneousFailuresKeepTheirOwnTexts) {
  std::latch start(kThreads);
  std::vector<std::string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      SVTier tier;
      switch (t % 4) {
        case 0:
          sv_tier_new(2, 2, 1, 1, &tier);
          break;
        case 1:
          sv_tier_new(1, 2, 1, 1, nullptr);
          break;
        case 2:
          sv_tier_new(1, 2, svtest::kNaN, 1, &tier);
          break;
        default:
          sv_ladder_new(nullptr, 0, nullptr);
          break;
      }
      for (int i = 0; i < 100; ++i)
        sv_tier_new(1, 2, 1, 1, &tier);  // successes keep the text
      seen[static_cast<size_t>(t)] = last_error();
    });
  }
  for (auto& thread : threads)
    thread.join();
  const char* expected[] = {"invalid tier at index 0: epsilon must be < delta", "null pointer",
                            "invalid tier at index 0: p must be finite", "null pointer"};
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(seen[static_cast<size_t>(t)], expected[t % 4]) << t;
}

}  // namespace
