// SPDX-License-Identifier: Apache-2.0
// Snapshots written by this version of the library, committed under tests/golden/: every later
// version must restore them to the same objects and continue them the same way. Each file is also
// compared byte for byte with a fresh snapshot of the same history, so a change to what this
// format version writes cannot go unnoticed. To write the files again (only together with a new
// format version and new file names), run the disabled test:
//   stavelin_ffi_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteGoldenFiles'
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "snapshot_support.hpp"
#include "sv_test.hpp"

using svsnap::Bytes;
using svsnap::Counter;
using svsnap::Log;
using svsnap::Meter;
using svsnap::snapshot;
using svtest::kInf;
using svtest::kNaN;
using svtest::last_error;

namespace {

// Replays short fixed histories on a promotion counter, two coverage meters and an event log, and
// compares their snapshots with stored files. Each test reads its file, requires a fresh snapshot
// of the same history to match it byte for byte, restores an object from the file and checks its
// visible state. It then applies the same further calls to the restored and the fresh object and
// compares their snapshots again, which also covers state that no getter shows. The history
// functions serve the disabled writer as well, so changing one of them changes what the files are
// expected to hold.
std::string golden_path(const char* name) {
  return std::string(STAVELIN_GOLDEN_DIR) + "/" + name;
}

// A file that cannot be opened gives empty bytes rather than an error here; it surfaces in the
// comparison with the fresh snapshot. Binary mode keeps the platform from translating newline
// bytes.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- the histories behind the files --------------------------------------------------------

std::vector<std::uint8_t> step(SVPromotionCounter* counter) {
  // Written for three-tier counters. The filler 9 is neither 0 nor 1, so a byte the call failed to
  // write cannot pass for a result.
  std::vector<std::uint8_t> promoted(3, 9);
  std::size_t n = 0;
  EXPECT_EQ(sv_promotion_counter_step(counter, nullptr, 0, promoted.data(), 3, &n), SV_STATUS_OK);
  return promoted;
}

// Quotas 2, 3, 5 after three steps: counters 1, 1, 4.
Counter counter_history() {
  const std::uint64_t quotas[] = {2, 3, 5};
  SVPromotionCounter* raw = nullptr;
  EXPECT_EQ(sv_promotion_counter_new(quotas, 3, &raw), SV_STATUS_OK);
  // Quotas 2, 3, 5: the first step gives 1, 1, 1. On the second, tier 0 promotes, tier 1 reaches 1
  // + 1 + 1 = 3 and promotes, and tier 2 gets to 3. The third adds one to each: 1, 1, 4.
  for (int i = 0; i < 3; ++i)
    step(raw);
  return Counter(raw);
}

// Shows one state to the meter and returns a byte per tier, 1 where the state was admitted and 0
// where it was covered. The state is taken by value so that callers can pass a brace list. The
// tiers argument must match the meter.
std::vector<std::uint8_t> observe(SVCoverageMeter* meter, std::vector<double> state,
                                  std::size_t tiers) {
  std::vector<std::uint8_t> admitted(tiers, 9);
  std::size_t count = 0;
  EXPECT_EQ(
      sv_coverage_meter_observe(meter, state.data(), state.size(), admitted.data(), tiers, &count),
      SV_STATUS_OK)
      << last_error();
  return admitted;
}

// Representatives per tier, read with room for four tiers and trimmed to the reported number.
std::vector<std::size_t> counts(const SVCoverageMeter* meter) {
  std::vector<std::size_t> out(4, 0);
  std::size_t n = 0;
  EXPECT_EQ(sv_coverage_meter_counts(meter, out.data(), out.size(), &n), SV_STATUS_OK);
  out.resize(n);
  return out;
}

// Counts distinct stored states: one admitted to several tiers counts once, so this can be less
// than the sum of counts.
std::size_t unique(const SVCoverageMeter* meter) {
  std::size_t n = 0;
  EXPECT_EQ(sv_coverage_meter_unique_representatives(meter, &n), SV_STATUS_OK);
  return n;
}

// Epsilons 1 and 3, Euclidean in 2-d: (0,0) (2,0) (1,0) admitted as the tiers' worked example
// says, then (NaN,0) covered everywhere. Counts 3 and 1, three states.
Meter euclidean_history() {
  const double epsilons[] = {1.0, 3.0};
  SVCoverageMeter* raw = nullptr;
  EXPECT_EQ(sv_coverage_meter_new(epsilons, 2, 2, SV_METRIC_EUCLIDEAN, &raw), SV_STATUS_OK);
  // (0,0) enters both tiers. (2,0) is at distance 2: outside epsilon 1, inside 3, so it enters
  // tier 0 alone. (1,0) is exactly 1 from both and is still admitted, so a state is covered only
  // when its distance is below epsilon. The NaN state adds nothing.
  for (const double x : {0.0, 2.0, 1.0, kNaN})
    observe(raw, {x, 0.0}, 2);
  return Meter(raw);
}

struct Calls {
  // Number of distance calls so far, reached through the callback's user_data pointer.
  int count = 0;
};

// Reads one coordinate, so it suits 1-d meters only. user_data must point to a live Calls object
// whenever the meter measures a distance.
double counted_absolute(const double* representative, const double* state, size_t,
                        void* user_data) {
  ++static_cast<Calls*>(user_data)->count;
  return std::fabs(representative[0] - state[0]);
}

// Epsilon 1 in 1-d, measured by a callback: 0 admitted, 0.5 covered, 3 admitted.
Meter callback_history(Calls* calls) {
  const double epsilons[] = {1.0};
  SVCoverageMeter* raw = nullptr;
  // The meter goes on calling back with this pointer in later observations, so the caller's Calls
  // must outlive the returned meter.
  EXPECT_EQ(sv_coverage_meter_new_with_callback(epsilons, 1, 1, counted_absolute, calls, &raw),
            SV_STATUS_OK);
  // 0 meets an empty meter and is admitted; 0.5 is within 1 of it and is covered; 3 is 3 away and
  // is admitted. That leaves two representatives.
  for (const double x : {0.0, 0.5, 3.0})
    observe(raw, {x}, 1);
  return Meter(raw);
}

// Appends one event with a tick for each tier and returns the index the log gave it.
std::size_t append(SVEventLog* log, std::uint64_t payload, std::vector<double> ticks) {
  std::size_t index = 0;
  EXPECT_EQ(sv_event_log_append(log, payload, ticks.data(), ticks.size(), &index), SV_STATUS_OK);
  return index;
}

// Three tiers; tier 0 walks 0, 2; tier 1 is untouched; tier 2 walks 0, 1, 3.
Log log_history() {
  Log log(sv_event_log_new(3));
  append(log.get(), 0, {1, 0, 2});
  append(log.get(), 1, {0, 0, 3});
  // The largest payload, so that a snapshot field narrower than 64 bits would lose part of it.
  append(log.get(), UINT64_MAX, {5, 0, 0});
  // Of these ticks only the infinity puts the event on a tier's chain: NaN on tier 0 and -0.0 on
  // tier 1 do not. All three must still be stored as given.
  append(log.get(), 7, {kNaN, -0.0, kInf});
  return log;
}

// Follows one tier's links from its first event and returns the event indices in order. A tier
// without events gives an empty vector.
std::vector<std::size_t> chain(const SVEventLog* log, std::size_t tier) {
  std::vector<std::size_t> events;
  std::size_t index = 0;
  std::uint8_t found = 0;
  EXPECT_EQ(sv_event_log_first_event(log, tier, &index, &found), SV_STATUS_OK);
  while (found != 0) {
    events.push_back(index);
    // The index goes in by value as the current event and by address as the place for the next;
    // found turning 0 ends the loop.
    EXPECT_EQ(sv_event_log_next_event(log, index, tier, &index, &found), SV_STATUS_OK);
  }
  return events;
}

TEST(SnapshotGolden, DISABLED_WriteGoldenFiles) {
  Calls calls;
  // Each history object is a temporary that lives long enough for its snapshot to be taken. What
  // is kept afterwards is the bytes alone.
  const std::pair<const char*, Bytes> files[] = {
      {"promotion_counter_v1.snap", snapshot(counter_history().get())},
      {"coverage_meter_euclidean_v1.snap", snapshot(euclidean_history().get())},
      {"coverage_meter_callback_v1.snap", snapshot(callback_history(&calls).get())},
      {"event_log_v1.snap", snapshot(log_history().get())},
  };
  for (const auto& [name, bytes] : files) {
    // Opening for output replaces an existing file of the same name.
    std::ofstream out(golden_path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Stops at the first file whose stream has failed, for example because the directory does not
    // exist.
    ASSERT_TRUE(out.good()) << name;
  }
}

TEST(SnapshotGolden, PromotionCounterVersion1) {
  const Bytes bytes = read_file(golden_path("promotion_counter_v1.snap"));
  Counter fresh = counter_history();
  // Checks the writing side; the restore below checks the reading side from the stored bytes.
  EXPECT_EQ(bytes, snapshot(fresh.get()));
  SVPromotionCounter* raw = nullptr;
  ASSERT_EQ(sv_promotion_counter_restore(bytes.data(), bytes.size(), &raw), SV_STATUS_OK)
      << last_error();
  Counter restored(raw);
  std::uint64_t values[3];
  std::size_t n = 0;
  ASSERT_EQ(sv_promotion_counter_quotas(restored.get(), values, 3, &n), SV_STATUS_OK);
  EXPECT_EQ(std::vector<std::uint64_t>(values, values + 3), (std::vector<std::uint64_t>{2, 3, 5}));
  ASSERT_EQ(sv_promotion_counter_counters(restored.get(), values, 3, &n), SV_STATUS_OK);
  // Counters that are not all equal would reveal tiers restored in the wrong order.
  EXPECT_EQ(std::vector<std::uint64_t>(values, values + 3), (std::vector<std::uint64_t>{1, 1, 4}));
  // The next step carries through all three tiers.
  EXPECT_EQ(step(restored.get()), (std::vector<std::uint8_t>{1, 1, 1}));
  step(fresh.get());
  EXPECT_EQ(snapshot(restored.get()), snapshot(fresh.get()));
}

TEST(SnapshotGolden, EuclideanCoverageMeterVersion1) {
  const Bytes bytes = read_file(golden_path("coverage_meter_euclidean_v1.snap"));
  Meter fresh = euclidean_history();
  EXPECT_EQ(bytes, snapshot(fresh.get()));
  SVCoverageMeter* raw = nullptr;
  ASSERT_EQ(sv_coverage_meter_restore(bytes.data(), bytes.size(), &raw), SV_STATUS_OK)
      << last_error();
  Meter restored(raw);
  EXPECT_EQ(counts(restored.get()), (std::vector<std::size_t>{3, 1}));
  EXPECT_EQ(unique(restored.get()), 3u);
  // (1.5, 0.5) is about 0.71 from (1,0) and about 1.58 from (0,0), so both tiers already cover it.
  EXPECT_EQ(observe(restored.get(), {1.5, 0.5}, 2), (std::vector<std::uint8_t>{0, 0}));
  // (5,0) is 3 from (2,0), the nearest state in tier 0, and 5 from (0,0), the one state in tier 1,
  // so both tiers admit it.
  EXPECT_EQ(observe(restored.get(), {5.0, 0.0}, 2), (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(counts(restored.get()), (std::vector<std::size_t>{4, 2}));
  observe(fresh.get(), {1.5, 0.5}, 2);
  observe(fresh.get(), {5.0, 0.0}, 2);
  EXPECT_EQ(snapshot(restored.get()), snapshot(fresh.get()));
}

TEST(SnapshotGolden, CallbackCoverageMeterVersion1) {
  const Bytes bytes = read_file(golden_path("coverage_meter_callback_v1.snap"));
  // Separate from the counter used for the restored meter, so calls made while replaying the
  // history are not mixed into the counts checked below.
  Calls fresh_calls;
  Meter fresh = callback_history(&fresh_calls);
  EXPECT_EQ(bytes, snapshot(fresh.get()));
  SVCoverageMeter* raw = nullptr;
  // A snapshot of a callback meter is refused by the plain restore, so the caller has to supply
  // the distance function again.
  EXPECT_EQ(sv_coverage_meter_restore(bytes.data(), bytes.size(), &raw),
            SV_STATUS_INVALID_ARGUMENT);
  Calls calls;
  ASSERT_EQ(sv_coverage_meter_restore_with_callback(bytes.data(), bytes.size(), counted_absolute,
                                                    &calls, &raw),
            SV_STATUS_OK)
      << last_error();
  Meter restored(raw);
  EXPECT_EQ(counts(restored.get()), (std::vector<std::size_t>{2}));
  EXPECT_EQ(unique(restored.get()), 2u);
  // 3.5 is covered by the newest representative, 3, after one call; 10 measures both.
  EXPECT_EQ(observe(restored.get(), {3.5}, 1), (std::vector<std::uint8_t>{0}));
  // The count started at 0, so this also shows that restoring made no distance calls.
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(observe(restored.get(), {10.0}, 1), (std::vector<std::uint8_t>{1}));
  // 10 is 7 from 3 and 10 from 0. Neither covers it, so both are measured and the total goes from
  // 1 to 3.
  EXPECT_EQ(calls.count, 3);
  observe(fresh.get(), {3.5}, 1);
  observe(fresh.get(), {10.0}, 1);
  // The number of callback calls is no part of the comparison; the bytes of the two meters are.
  EXPECT_EQ(snapshot(restored.get()), snapshot(fresh.get()));
}

TEST(SnapshotGolden, EventLogVersion1) {
  const Bytes bytes = read_file(golden_path("event_log_v1.snap"));
  Log fresh = log_history();
  EXPECT_EQ(bytes, snapshot(fresh.get()));
  SVEventLog* raw = nullptr;
  ASSERT_EQ(sv_event_log_restore(bytes.data(), bytes.size(), &raw), SV_STATUS_OK) << last_error();
  Log restored(raw);
  std::size_t len = 0;
  ASSERT_EQ(sv_event_log_len(restored.get(), &len), SV_STATUS_OK);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(chain(restored.get(), 0), (std::vector<std::size_t>{0, 2}));
  // Tier 1 had ticks of 0, 0, 0 and -0.0, so its chain must come back empty.
  EXPECT_EQ(chain(restored.get(), 1), (std::vector<std::size_t>{}));
  EXPECT_EQ(chain(restored.get(), 2), (std::vector<std::size_t>{0, 1, 3}));
  std::uint64_t payload = 0;
  double ticks[3];
  std::size_t n = 0;
  ASSERT_EQ(sv_event_log_record(restored.get(), 2, &payload, ticks, 3, &n), SV_STATUS_OK);
  EXPECT_EQ(payload, UINT64_MAX);
  ASSERT_EQ(sv_event_log_record(restored.get(), 3, &payload, ticks, 3, &n), SV_STATUS_OK);
  EXPECT_TRUE(std::isnan(ticks[0]));
  // Compared by bits, since -0.0 == 0.0 would hide a lost sign.
  EXPECT_EQ(svtest::bits(ticks[1]), svtest::bits(-0.0));
  EXPECT_EQ(ticks[2], kInf);

  // The restored log continues the numbering after its four events.
  EXPECT_EQ(append(restored.get(), 9, {1, 1, 1}), 4u);
  // Tier 1 gets its first event after the restore, while tier 2 below extends an existing chain;
  // both ways of linking a new event must work on restored state.
  EXPECT_EQ(chain(restored.get(), 1), (std::vector<std::size_t>{4}));
  EXPECT_EQ(chain(restored.get(), 2), (std::vector<std::size_t>{0, 1, 3, 4}));
  append(fresh.get(), 9, {1, 1, 1});
  EXPECT_EQ(snapshot(restored.get()), snapshot(fresh.get()));
}

}  // namespace
