// SPDX-License-Identifier: Apache-2.0
// Clones and restores under allocation failure: every call is repeated with its 1st, 2nd, ...
// allocation failing until it succeeds. Each failed try returns 255 with "panic", leaves a null
// handle, leaks nothing and leaves the original as it was; snapshots allocate nothing at all.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "failing_new.hpp"
#include "snapshot_support.hpp"
#include "sv_test.hpp"

using svsnap::Bytes;
using svsnap::snapshot;
using svtest::last_error;

namespace {

// Repeats `call` with its nth allocation failing until it succeeds; after each failed try checks
// the status, the text, that nothing leaked, and whatever `after_failure` checks. Returns the
// number of failed tries.
int until_success(const char* name, const std::function<SVStatus()>& call,
                  const std::function<void()>& after_failure) {
  // A try fails just one allocation, the nth, so a call that makes three allocations fails on
  // tries 1 to 3, succeeds on try 4 and yields 3. The upper bound turns a call that fails forever
  // into a test failure instead of an endless loop.
  for (long n = 1; n <= 100000; ++n) {
    // Read anew on each try and before arming, so that a leak is blamed on the try that caused it.
    const long before = failing_new::live();
    failing_new::fail_nth(n);
    const SVStatus status = call();
    // Disarm before anything else runs: the checks below build strings and may allocate
    // themselves, and a failure still armed would hit them instead of the call. The result tells
    // whether the armed failure was reached.
    const bool fired = failing_new::disarm();
    if (status == SV_STATUS_OK) return static_cast<int>(n - 1);
    EXPECT_TRUE(fired) << name << " failed without an allocation failure: " << last_error();
    EXPECT_EQ(status, SV_STATUS_PANIC) << name << " try " << n;
    EXPECT_EQ(last_error(), "panic") << name << " try " << n;
    EXPECT_EQ(failing_new::live(), before) << name << " leaked on try " << n;
    after_failure();
    // HasFailure looks at the whole test so far, not just this try. The -1 then also fails the
    // caller's check for at least one failed try.
    if (::testing::Test::HasFailure()) return -1;
  }
  ADD_FAILURE() << name << " never succeeded";
  return -1;
}

// A snapshot must not allocate: with the first allocation armed to fail it still succeeds.
template <class Handle>
void expect_snapshot_allocates_nothing(const char* name, const Handle* handle,
                                       SVStatus (*take)(const Handle*, std::uint8_t*, std::size_t,
                                                        std::size_t*)) {
  // The reference bytes and the output buffer are allocated before arming, so that only the call
  // under test runs while the first allocation is set to fail.
  const Bytes want = snapshot(handle);
  Bytes got(want.size());
  std::size_t size = 0;
  failing_new::fail_nth(1);
  const SVStatus status = take(handle, got.data(), got.size(), &size);
  EXPECT_FALSE(failing_new::disarm()) << name << " allocated";
  EXPECT_EQ(status, SV_STATUS_OK) << name;
  EXPECT_EQ(got, want) << name;
}

// Checks, when the test's locals are gone, that every allocation made during it was released.
class LeakGuard {
 public:
  LeakGuard() : start_(failing_new::live()) {}
  // Locals are destroyed in reverse order, so the guard has to be the first one declared in a
  // test. Declared later, it would count the buffers declared before it as still live both times
  // and miss their release.
  ~LeakGuard() { EXPECT_EQ(failing_new::live(), start_) << "allocations leaked by the test"; }

 private:
  long start_;
};

// Reads only the first component, which is enough because the meters here have dimension 1.
double absolute_callback(const double* a, const double* b, size_t, void*) {
  return a[0] > b[0] ? a[0] - b[0] : b[0] - a[0];
}

TEST(SnapshotFault, PromotionCounterCloneAndRestore) {
  LeakGuard guard;
  const std::uint64_t quotas[] = {2, 3, 5};
  SVPromotionCounter* counter = nullptr;
  ASSERT_EQ(sv_promotion_counter_new(quotas, 3, &counter), SV_STATUS_OK);
  std::uint8_t promoted[3];
  std::size_t n = 0;
  // One step without event flags moves the counters off their starting values, so a clone or
  // restore that merely built a new counter would not match the bytes.
  sv_promotion_counter_step(counter, nullptr, 0, promoted, 3, &n);
  const Bytes bytes = snapshot(counter);
  expect_snapshot_allocates_nothing("sv_promotion_counter_snapshot", counter,
                                    sv_promotion_counter_snapshot);

  SVPromotionCounter* out = nullptr;
  // Captures by reference, so each run sees the current value of out. Taking a snapshot here may
  // allocate, which is fine because until_success has disarmed the failure by then.
  const auto null_and_unchanged = [&] {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(snapshot(counter), bytes);
  };
  // At least one failed try is required; a result of 0 would mean that no allocation was ever made
  // to fail and the failure path went untested.
  EXPECT_GE(until_success(
                "sv_promotion_counter_clone",
                [&] { return sv_promotion_counter_clone(counter, &out); }, null_and_unchanged),
            1);
  EXPECT_EQ(snapshot(out), bytes);
  sv_promotion_counter_free(out);
  // The freed pointer must be cleared, since the same lambda expects null after each failed
  // restore.
  out = nullptr;
  EXPECT_GE(until_success(
                "sv_promotion_counter_restore",
                [&] { return sv_promotion_counter_restore(bytes.data(), bytes.size(), &out); },
                null_and_unchanged),
            1);
  EXPECT_EQ(snapshot(out), bytes);
  sv_promotion_counter_free(out);
  sv_promotion_counter_free(counter);
}

TEST(SnapshotFault, CoverageMeterCloneAndRestore) {
  LeakGuard guard;
  const double epsilons[] = {0.5, 2.0};
  // A meter with a callback has its own constructor and restore call, so both kinds go through the
  // same steps.
  for (const bool by_callback : {false, true}) {
    SVCoverageMeter* meter = nullptr;
    if (by_callback)
      ASSERT_EQ(
          sv_coverage_meter_new_with_callback(epsilons, 2, 1, absolute_callback, nullptr, &meter),
          SV_STATUS_OK);
    else
      ASSERT_EQ(sv_coverage_meter_new(epsilons, 2, 1, SV_METRIC_EUCLIDEAN, &meter), SV_STATUS_OK);
    for (int i = 0; i < 40; ++i) {
      // As 7 and 23 share no factor, i * 7 % 23 visits all 23 residues before repeating: 0, 7, 14,
      // 21, 5 and so on, giving states 0, 2.8, 5.6, 8.4, 2.0. From i = 23 on the states repeat
      // earlier ones.
      const double state = (i * 7 % 23) * 0.4;
      std::uint8_t admitted[2];
      std::size_t n = 0;
      ASSERT_EQ(sv_coverage_meter_observe(meter, &state, 1, admitted, 2, &n), SV_STATUS_OK);
    }
    const Bytes bytes = snapshot(meter);
    expect_snapshot_allocates_nothing("sv_coverage_meter_snapshot", meter,
                                      sv_coverage_meter_snapshot);

    SVCoverageMeter* out = nullptr;
    const auto null_and_unchanged = [&] {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(snapshot(meter), bytes);
    };
    EXPECT_GE(until_success(
                  "sv_coverage_meter_clone", [&] { return sv_coverage_meter_clone(meter, &out); },
                  null_and_unchanged),
              1);
    EXPECT_EQ(snapshot(out), bytes);
    sv_coverage_meter_free(out);
    out = nullptr;
    // The callback and its user data are passed again on restore, next to the bytes.
    const auto restore = [&] {
      return by_callback ? sv_coverage_meter_restore_with_callback(bytes.data(), bytes.size(),
                                                                   absolute_callback, nullptr, &out)
                         : sv_coverage_meter_restore(bytes.data(), bytes.size(), &out);
    };
    EXPECT_GE(until_success("sv_coverage_meter_restore", restore, null_and_unchanged), 1);
    EXPECT_EQ(snapshot(out), bytes);
    sv_coverage_meter_free(out);
    sv_coverage_meter_free(meter);
  }
}

TEST(SnapshotFault, EventLogCloneAndRestore) {
  LeakGuard guard;
  SVEventLog* log = sv_event_log_new(4);
  ASSERT_NE(log, nullptr);
  // Enough events for several storage chunks.
  for (int i = 0; i < 600; ++i) {
    // The four tiers get different patterns: event 7, for example, has ticks 1, 1, 0.5 and 1,
    // while event 5 has 2, -1, 0.5 and 0.
    const double ticks[] = {double(i % 3), double(i % 5) - 1, 0.5, double(i % 7 == 0)};
    std::size_t index = 0;
    ASSERT_EQ(sv_event_log_append(log, static_cast<std::uint64_t>(i), ticks, 4, &index),
              SV_STATUS_OK);
  }
  const Bytes bytes = snapshot(log);
  expect_snapshot_allocates_nothing("sv_event_log_snapshot", log, sv_event_log_snapshot);

  SVEventLog* out = nullptr;
  const auto null_and_unchanged = [&] {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(snapshot(log), bytes);
  };
  EXPECT_GE(
      until_success(
          "sv_event_log_clone", [&] { return sv_event_log_clone(log, &out); }, null_and_unchanged),
      1);
  EXPECT_EQ(snapshot(out), bytes);
  sv_event_log_free(out);
  out = nullptr;
  EXPECT_GE(until_success(
                "sv_event_log_restore",
                [&] { return sv_event_log_restore(bytes.data(), bytes.size(), &out); },
                null_and_unchanged),
            1);
  EXPECT_EQ(snapshot(out), bytes);
  sv_event_log_free(out);
  sv_event_log_free(log);
}

}  // namespace
