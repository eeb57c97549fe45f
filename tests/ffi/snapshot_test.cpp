// SPDX-License-Identifier: Apache-2.0
// Clones, snapshots and restores through the C interface: a clone and a restore continue exactly
// as the original over random later calls; the calls keep the output-array and constructor rules;
// every kind of damaged or forged snapshot is refused with its reason.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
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

// Bytes in front of a snapshot's body. The tests below find a 32-bit version at offset 8, a 32-bit
// kind at 12 and a 64-bit length at 16, so the body starts at 16 + 8 = 24. A 4-byte checksum
// follows the body, which brings the frame to 28 bytes.
constexpr std::size_t kHeader = 24;

// ---- promotion counter -------------------------------------------------------------------------

Counter restore_counter(const Bytes& bytes) {
  // Helpers that return a value have to use EXPECT, since a gtest ASSERT can only return from a
  // void function. After a failed restore the test therefore goes on with a null handle, which the
  // caller must check before use.
  SVPromotionCounter* out = nullptr;
  EXPECT_EQ(sv_promotion_counter_restore(bytes.data(), bytes.size(), &out), SV_STATUS_OK)
      << last_error();
  return Counter(out);
}

// A failed clone is only recorded here, as in restore_counter, so the returned handle can be null.
Counter clone_counter(const SVPromotionCounter* counter) {
  SVPromotionCounter* out = nullptr;
  EXPECT_EQ(sv_promotion_counter_clone(counter, &out), SV_STATUS_OK) << last_error();
  return Counter(out);
}

// One random call on a counter, the same for every copy: a step with or without event flags, or
// a reset. Returns what the call wrote.
std::vector<std::uint8_t> counter_call(SVPromotionCounter* counter, std::size_t n,
                                       std::uint64_t choice) {
  // The filler 9 is neither 0 nor 1, so an entry that a call leaves unwritten shows up when the
  // results of two copies are compared.
  std::vector<std::uint8_t> promoted(n, 9);
  std::size_t count = 0;
  // About one call in thirteen is a reset. It writes no output, so the buffer goes back still full
  // of 9s and compares equal for every copy.
  if (choice % 13 == 0) {
    EXPECT_EQ(sv_promotion_counter_reset(counter), SV_STATUS_OK);
    return promoted;
  }
  // Tier j gets a flag when bits 4+j to 6+j of the choice are all zero, about one time in eight.
  // With choice 18, tier 0 sees 18 >> 4 = 1 and gets 0, while tier 1 sees 18 >> 5 = 0 and gets 1.
  // Everything comes from the choice alone, so equal choices give equal calls.
  std::vector<std::uint8_t> flags(n);
  for (std::size_t j = 0; j < n; ++j)
    flags[j] = ((choice >> (4 + j)) & 7) == 0 ? 1 : 0;
  // Bit 1 of the choice decides whether the flags are passed at all. A step without flags is
  // spelled as a null pointer together with length 0.
  const bool with_flags = (choice & 2) != 0;
  EXPECT_EQ(sv_promotion_counter_step(counter, with_flags ? flags.data() : nullptr,
                                      with_flags ? n : 0, promoted.data(), n, &count),
            SV_STATUS_OK);
  return promoted;
}

// Gives one counter a random past, copies it by both routes, then sends the same calls to all
// three. The calls are interleaved, so copies that shared state with the original would advance
// one another and drift apart.
TEST(SnapshotContinuation, PromotionCounterCloneAndRestoreContinueAsTheOriginal) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937_64 random(seed);
    const std::size_t n = 1 + random() % 5;
    // Quotas run from 1 to 6. Zero is left out because a quota of 0 is invalid, as the forged
    // snapshots further down show.
    std::vector<std::uint64_t> quotas(n);
    for (auto& q : quotas)
      q = 1 + random() % 6;
    SVPromotionCounter* raw = nullptr;
    ASSERT_EQ(sv_promotion_counter_new(quotas.data(), n, &raw), SV_STATUS_OK);
    Counter original(raw);
    // Between 0 and 39 calls come before the copying, so counters can be copied fresh as well as
    // in the middle of a count.
    const std::size_t before = random() % 40;
    for (std::size_t i = 0; i < before; ++i)
      counter_call(original.get(), n, random());

    Counter clone = clone_counter(original.get());
    Counter restored = restore_counter(snapshot(original.get()));
    // The two helpers only record a failure, so this stops the test before a null handle is passed
    // on.
    ASSERT_TRUE(clone && restored);
    for (std::size_t i = 0; i < 60; ++i) {
      // Drawn once per round and reused for the three counters. A separate draw for each would
      // give them different calls.
      const std::uint64_t choice = random();
      const auto want = counter_call(original.get(), n, choice);
      EXPECT_EQ(counter_call(clone.get(), n, choice), want) << "seed " << seed << " call " << i;
      EXPECT_EQ(counter_call(restored.get(), n, choice), want) << "seed " << seed << " call " << i;
    }
    // Equal outputs could still hide a difference in stored state that has not surfaced yet.
    // Comparing the final snapshots byte for byte closes that gap.
    const Bytes whole = snapshot(original.get());
    EXPECT_EQ(snapshot(clone.get()), whole) << "seed " << seed;
    EXPECT_EQ(snapshot(restored.get()), whole) << "seed " << seed;
  }
}

// ---- coverage meter ----------------------------------------------------------------------------

// What a callback saw: every call's operands (as bits, so NaNs compare) and its user data.
struct CallRecord {
  // One entry per call, holding 2 * len values: the representative's components first, then the
  // state's.
  std::vector<std::vector<std::uint64_t>> calls;
  // Runs parallel to calls, so entry i belongs to call i.
  std::vector<void*> user_data;
};

// Measures the sum of absolute differences and logs its operands. The user data is dereferenced on
// every call, so it must point to a live CallRecord; meters given a null pointer here must not be
// made to measure anything.
double recording_distance(const double* representative, const double* state, size_t len,
                          void* user_data) {
  auto* record = static_cast<CallRecord*>(user_data);
  std::vector<std::uint64_t> operands;
  for (size_t i = 0; i < len; ++i)
    operands.push_back(svtest::bits(representative[i]));
  for (size_t i = 0; i < len; ++i)
    operands.push_back(svtest::bits(state[i]));
  record->calls.push_back(operands);
  record->user_data.push_back(user_data);
  double sum = 0.0;
  for (size_t i = 0; i < len; ++i)
    sum += std::fabs(representative[i] - state[i]);
  return sum;
}

// Feeds one state to the meter and returns the per-tier admission flags. The caller passes the
// meter's own tier count, which sizes the output array, and the filler 9 again exposes entries
// that were not written.
std::vector<std::uint8_t> observe(SVCoverageMeter* meter, const std::vector<double>& state,
                                  std::size_t tiers) {
  std::vector<std::uint8_t> admitted(tiers, 9);
  std::size_t count = 0;
  EXPECT_EQ(
      sv_coverage_meter_observe(meter, state.data(), state.size(), admitted.data(), tiers, &count),
      SV_STATUS_OK)
      << last_error();
  return admitted;
}

// A random state on a coarse grid (so states repeat and cover one another), now and then with a
// NaN or an infinite component.
std::vector<double> random_state(std::mt19937_64& random, std::size_t dimension) {
  // Components are multiples of 0.25 from -5 to 5. The remainder is cast to int before 20 is
  // subtracted, because in unsigned arithmetic a remainder below 20 would wrap to a huge number.
  std::vector<double> state(dimension);
  for (auto& x : state) {
    const std::uint64_t r = random();
    x = static_cast<double>(static_cast<int>(r % 41) - 20) * 0.25;
    // A draw of 97 first gives (15 - 20) * 0.25 = -1.25 and is then replaced by NaN. A draw
    // divisible by both 97 and 89 ends as minus infinity, since that test comes last.
    if (r % 97 == 0) x = kNaN;
    if (r % 89 == 0) x = -kInf;
  }
  return state;
}

// The numeric values also feed the random seed of the test below, so each metric gets its own
// sequence.
enum class MeterMetric { kEuclidean, kAbsolute, kCallback };

// Does for meters what the counter test does for counters, once per metric. With a callback it
// also checks that the copies make the same distance calls with the same operands in the same
// order, which the admission flags alone could not show.
TEST(SnapshotContinuation, CoverageMeterCloneAndRestoreContinueAsTheOriginal) {
  for (const MeterMetric metric :
       {MeterMetric::kEuclidean, MeterMetric::kAbsolute, MeterMetric::kCallback}) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
      // Multiplying by 31 keeps the seeds apart, since the metric adds at most 2: seed 1 uses 31
      // to 33 and seed 2 uses 62 to 64.
      std::mt19937_64 random(seed * 31 + static_cast<unsigned>(metric));
      const std::size_t tiers = 1 + random() % 4;
      // The absolute metric is only defined for dimension 1; the other two get 1 to 3 dimensions.
      const std::size_t dimension = metric == MeterMetric::kAbsolute ? 1 : 1 + random() % 3;
      // Tolerances range from 0.1, below one grid step of 0.25, to 0.1 + 19 * 0.3 = 5.8, which
      // covers much of the grid. Tiers thus differ widely in how many states they admit.
      std::vector<double> epsilons(tiers);
      for (auto& e : epsilons)
        e = 0.1 + static_cast<double>(random() % 20) * 0.3;
      // The clone keeps the original's user data and so writes into this record too, while the
      // restored meter is given a record of its own. Both are declared ahead of the meters, so
      // they are destroyed after them and the stored addresses stay valid.
      CallRecord original_calls;
      CallRecord restored_calls;
      SVCoverageMeter* raw = nullptr;
      if (metric == MeterMetric::kCallback)
        ASSERT_EQ(sv_coverage_meter_new_with_callback(epsilons.data(), tiers, dimension,
                                                      recording_distance, &original_calls, &raw),
                  SV_STATUS_OK);
      else
        ASSERT_EQ(
            sv_coverage_meter_new(
                epsilons.data(), tiers, dimension,
                metric == MeterMetric::kAbsolute ? SV_METRIC_ABSOLUTE : SV_METRIC_EUCLIDEAN, &raw),
            SV_STATUS_OK);
      Meter original(raw);
      // The past holds 0 to 119 observations, so a meter can be copied while it still has no
      // states.
      const std::size_t before = random() % 120;
      for (std::size_t i = 0; i < before; ++i)
        observe(original.get(), random_state(random, dimension), tiers);

      SVCoverageMeter* copy = nullptr;
      ASSERT_EQ(sv_coverage_meter_clone(original.get(), &copy), SV_STATUS_OK);
      Meter clone(copy);
      // Taken before the common observations start, so the restored meter begins at the same point
      // as the clone.
      const Bytes bytes = snapshot(original.get());
      SVCoverageMeter* back = nullptr;
      if (metric == MeterMetric::kCallback)
        ASSERT_EQ(sv_coverage_meter_restore_with_callback(
                      bytes.data(), bytes.size(), recording_distance, &restored_calls, &back),
                  SV_STATUS_OK)
            << last_error();
      else
        ASSERT_EQ(sv_coverage_meter_restore(bytes.data(), bytes.size(), &back), SV_STATUS_OK)
            << last_error();
      Meter restored(back);

      for (std::size_t i = 0; i < 150; ++i) {
        const std::vector<double> state = random_state(random, dimension);
        // Assigning an empty value clears the record in place. Its address, which the original and
        // the clone hold as user data, does not change.
        original_calls = {};
        const auto want = observe(original.get(), state, tiers);
        // Copied out because the clone is about to write into the same record.
        const CallRecord want_calls = original_calls;
        original_calls = {};
        EXPECT_EQ(observe(clone.get(), state, tiers), want) << "seed " << seed << " obs " << i;
        // The clone calls the same function with the same user data, in the same order.
        EXPECT_EQ(original_calls.calls, want_calls.calls);
        // Only the clone's user data is compared. The restored meter was given the address of
        // another record, so its pointers differ by design and only its operands are checked
        // below.
        EXPECT_EQ(original_calls.user_data, want_calls.user_data);
        restored_calls = {};
        EXPECT_EQ(observe(restored.get(), state, tiers), want) << "seed " << seed << " obs " << i;
        EXPECT_EQ(restored_calls.calls, want_calls.calls);
      }
      // The snapshots also cover what the observations did not reveal, such as the stored states
      // and the observation count.
      const Bytes whole = snapshot(original.get());
      EXPECT_EQ(snapshot(clone.get()), whole);
      EXPECT_EQ(snapshot(restored.get()), whole);
    }
  }
}

// ---- event log ---------------------------------------------------------------------------------

// Every tier's chain, walked through first_event and next_event.
std::vector<std::vector<std::size_t>> chains(const SVEventLog* log, std::size_t tiers) {
  // Builds one list of event indices per tier. A tier that no event touches reports nothing found
  // at the first call and keeps an empty list.
  std::vector<std::vector<std::size_t>> all(tiers);
  for (std::size_t t = 0; t < tiers; ++t) {
    std::size_t index = 0;
    std::uint8_t found = 0;
    EXPECT_EQ(sv_event_log_first_event(log, t, &index, &found), SV_STATUS_OK);
    // The found flag alone ends the walk, so a chain that led back to itself would loop forever.
    while (found != 0) {
      all[t].push_back(index);
      // The current index goes in by value and the next one comes back through the same variable,
      // which is fine because the argument is read before the call can write.
      EXPECT_EQ(sv_event_log_next_event(log, index, t, &index, &found), SV_STATUS_OK);
    }
  }
  return all;
}

// Returns the index the log gave the new event. The number of ticks passed must match the log's
// tier count.
std::size_t append(SVEventLog* log, std::uint64_t payload, const std::vector<double>& ticks) {
  std::size_t index = 0;
  EXPECT_EQ(sv_event_log_append(log, payload, ticks.data(), ticks.size(), &index), SV_STATUS_OK);
  return index;
}

std::vector<double> random_ticks(std::mt19937_64& random, std::size_t tiers) {
  // The mix includes both zeros, a negative value, NaN, infinity and a very large number, because
  // a copy has to keep each bit pattern and also agree on which events belong to a tier's chain.
  const double kinds[] = {0.0, -0.0, -1.0, kNaN, kInf, 0.5, 3.0, 1e300};
  std::vector<double> ticks(tiers);
  for (auto& t : ticks)
    t = kinds[random() % 8];
  return ticks;
}

// Compares whole chains right after copying and again after 80 more appends. The second comparison
// shows that a copy links new events onto the old chains just as the original does.
TEST(SnapshotContinuation, EventLogCloneAndRestoreContinueAsTheOriginal) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937_64 random(seed);
    const std::size_t tiers = 1 + random() % 6;
    Log original(sv_event_log_new(tiers));
    ASSERT_TRUE(original);
    // Enough events, now and then, to fill several storage chunks.
    const std::size_t before = seed % 3 == 0 ? 700 : random() % 50;
    // Only the original receives these events; the copies are taken afterwards and inherit them.
    for (std::size_t i = 0; i < before; ++i)
      append(original.get(), random(), random_ticks(random, tiers));

    SVEventLog* copy = nullptr;
    ASSERT_EQ(sv_event_log_clone(original.get(), &copy), SV_STATUS_OK);
    Log clone(copy);
    const Bytes bytes = snapshot(original.get());
    SVEventLog* back = nullptr;
    ASSERT_EQ(sv_event_log_restore(bytes.data(), bytes.size(), &back), SV_STATUS_OK)
        << last_error();
    Log restored(back);
    EXPECT_EQ(chains(clone.get(), tiers), chains(original.get(), tiers));
    EXPECT_EQ(chains(restored.get(), tiers), chains(original.get(), tiers));

    for (std::size_t i = 0; i < 80; ++i) {
      // Payload and ticks are drawn into locals first, so the three logs receive identical values.
      // Drawing them inside each call would move the generator on between logs.
      const std::uint64_t payload = random();
      const std::vector<double> ticks = random_ticks(random, tiers);
      const std::size_t want = append(original.get(), payload, ticks);
      EXPECT_EQ(append(clone.get(), payload, ticks), want);
      EXPECT_EQ(append(restored.get(), payload, ticks), want);
    }
    const auto want_chains = chains(original.get(), tiers);
    EXPECT_EQ(chains(clone.get(), tiers), want_chains) << "seed " << seed;
    EXPECT_EQ(chains(restored.get(), tiers), want_chains) << "seed " << seed;
    const Bytes whole = snapshot(original.get());
    EXPECT_EQ(snapshot(clone.get()), whole);
    EXPECT_EQ(snapshot(restored.get()), whole);
    // Payloads and ticks bit for bit, NaNs and signed zeros included.
    std::uint64_t payload = 0;
    // Event indices start at 0, so index `before` is the first event appended after the copying:
    // the restored log wrote this record itself. The older records are covered by the snapshot
    // comparison above.
    std::vector<double> a(tiers), b(tiers);
    std::size_t count = 0;
    ASSERT_EQ(sv_event_log_record(original.get(), before, &payload, a.data(), tiers, &count),
              SV_STATUS_OK);
    std::uint64_t restored_payload = 0;
    ASSERT_EQ(
        sv_event_log_record(restored.get(), before, &restored_payload, b.data(), tiers, &count),
        SV_STATUS_OK);
    EXPECT_EQ(restored_payload, payload);
    // Compared as bits because NaN is unequal to itself and 0.0 equals -0.0, so a plain comparison
    // would fail on a correct copy and miss a lost sign.
    for (std::size_t t = 0; t < tiers; ++t)
      EXPECT_EQ(svtest::bits(a[t]), svtest::bits(b[t]));
  }
}

// ---- the calls' own rules ----------------------------------------------------------------------

TEST(SnapshotCalls, SizeComesFirstThenCapacityThenPointer) {
  const std::uint64_t quotas[] = {2, 3};
  SVPromotionCounter* raw = nullptr;
  ASSERT_EQ(sv_promotion_counter_new(quotas, 2, &raw), SV_STATUS_OK);
  Counter counter(raw);
  const std::size_t size = snapshot(counter.get()).size();
  // The frame takes 28 bytes, the tier count 8, and two quotas plus two counters 4 * 8 = 32, which
  // makes 68.
  EXPECT_EQ(size, 28u + 8 + 32);

  // Four spare bytes filled with 0xEE serve as a guard behind the 68 that the snapshot needs.
  Bytes buffer(size + 4, 0xEE);
  std::size_t got = 0;
  // One byte short: the call reports 68, names 67 as the capacity it got, and leaves the buffer
  // untouched rather than partly written.
  EXPECT_EQ(sv_promotion_counter_snapshot(counter.get(), buffer.data(), size - 1, &got),
            SV_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(got, size);
  EXPECT_EQ(last_error(), "output buffer too small: need " + std::to_string(size) + ", got " +
                              std::to_string(size - 1));
  EXPECT_EQ(buffer, Bytes(size + 4, 0xEE));
  got = 0;
  // The capacity is sufficient here, so the null pointer is what gets refused. The size was
  // cleared just before and still comes back as 68, so it is stored ahead of the pointer check.
  EXPECT_EQ(sv_promotion_counter_snapshot(counter.get(), nullptr, size, &got),
            SV_STATUS_NULL_POINTER);
  EXPECT_EQ(got, size);
  EXPECT_EQ(sv_promotion_counter_snapshot(counter.get(), buffer.data(), size, nullptr),
            SV_STATUS_NULL_POINTER);
  EXPECT_EQ(sv_promotion_counter_snapshot(nullptr, buffer.data(), size, &got),
            SV_STATUS_NULL_POINTER);
  EXPECT_EQ(sv_promotion_counter_snapshot(counter.get(), buffer.data(), size + 4, &got),
            SV_STATUS_OK);
  // Exactly the snapshot's bytes are written.
  EXPECT_EQ(buffer[size], 0xEE);
  // The first and last guard bytes are both intact, although the call was told it could use all 72
  // bytes.
  EXPECT_EQ(buffer[size + 3], 0xEE);
}

// Each output pointer starts with a made-up non-null value, so finding null afterwards proves that
// the failing call stored it. A caller can then free or test the pointer without looking at the
// status first.
TEST(SnapshotCalls, ClonesAndRestoresStoreNullFirst) {
  // The value 0x5EAD is only compared and overwritten. It is not the address of an object and must
  // not be dereferenced or freed.
  SVPromotionCounter* const unset_counter = reinterpret_cast<SVPromotionCounter*>(0x5EAD);
  SVCoverageMeter* const unset_meter = reinterpret_cast<SVCoverageMeter*>(0x5EAD);
  SVEventLog* const unset_log = reinterpret_cast<SVEventLog*>(0x5EAD);
  const std::uint8_t byte = 0;

  SVPromotionCounter* counter = unset_counter;
  EXPECT_EQ(sv_promotion_counter_clone(nullptr, &counter), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(counter, nullptr);
  EXPECT_EQ(sv_promotion_counter_clone(nullptr, nullptr), SV_STATUS_NULL_POINTER);
  counter = unset_counter;
  // A null pointer with a non-zero length is a pointer error. With length 0, as in the next
  // restore, it counts as an empty snapshot and is reported as truncated.
  EXPECT_EQ(sv_promotion_counter_restore(nullptr, 5, &counter), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(counter, nullptr);
  counter = unset_counter;
  EXPECT_EQ(sv_promotion_counter_restore(nullptr, 0, &counter), SV_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(last_error(), "invalid argument: invalid snapshot: truncated");
  EXPECT_EQ(counter, nullptr);
  EXPECT_EQ(sv_promotion_counter_restore(&byte, 1, nullptr), SV_STATUS_NULL_POINTER);

  SVCoverageMeter* meter = unset_meter;
  EXPECT_EQ(sv_coverage_meter_clone(nullptr, &meter), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(meter, nullptr);
  meter = unset_meter;
  EXPECT_EQ(sv_coverage_meter_restore(nullptr, 3, &meter), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(meter, nullptr);
  meter = unset_meter;
  // The single byte would be refused as truncated, yet the result is a null pointer error, so the
  // missing callback is checked before the bytes are parsed.
  EXPECT_EQ(sv_coverage_meter_restore_with_callback(&byte, 1, nullptr, nullptr, &meter),
            SV_STATUS_NULL_POINTER);
  EXPECT_EQ(meter, nullptr);
  EXPECT_EQ(last_error(), "null pointer");

  SVEventLog* log = unset_log;
  EXPECT_EQ(sv_event_log_clone(nullptr, &log), SV_STATUS_NULL_POINTER);
  EXPECT_EQ(log, nullptr);
  log = unset_log;
  EXPECT_EQ(sv_event_log_restore(&byte, 1, &log), SV_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(log, nullptr);
  EXPECT_EQ(last_error(), "invalid argument: invalid snapshot: truncated");
}

// A snapshot can record that a meter uses a callback but not the function itself. Each restore
// call therefore refuses the other's snapshots, and the message says which kind of meter it found.
TEST(SnapshotCalls, CallbackMetersRestoreOnlyWithACallbackAndBuiltInOnesOnlyWithout) {
  const double epsilons[] = {1.0};
  SVCoverageMeter* raw = nullptr;
  CallRecord record;
  ASSERT_EQ(sv_coverage_meter_new_with_callback(epsilons, 1, 2, recording_distance, &record, &raw),
            SV_STATUS_OK);
  Meter by_callback(raw);
  ASSERT_EQ(sv_coverage_meter_new(epsilons, 1, 2, SV_METRIC_EUCLIDEAN, &raw), SV_STATUS_OK);
  Meter built_in(raw);
  // Neither meter has observed anything, so the metric is the only thing that can get these
  // snapshots refused, and the callback does not run.
  const Bytes callback_bytes = snapshot(by_callback.get());
  const Bytes built_in_bytes = snapshot(built_in.get());

  SVCoverageMeter* out = reinterpret_cast<SVCoverageMeter*>(0x5EAD);
  EXPECT_EQ(sv_coverage_meter_restore(callback_bytes.data(), callback_bytes.size(), &out),
            SV_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(last_error(),
            "invalid argument: invalid snapshot: the meter measures with a callback; restore it "
            "with one");
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<SVCoverageMeter*>(0x5EAD);
  EXPECT_EQ(sv_coverage_meter_restore_with_callback(built_in_bytes.data(), built_in_bytes.size(),
                                                    recording_distance, nullptr, &out),
            SV_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(last_error(), "invalid argument: invalid snapshot: the meter uses a built-in metric");
  EXPECT_EQ(out, nullptr);
}

TEST(SnapshotCalls, AMeterWithoutStatesReservesNothingForItsDimension) {
  // A forged meter of dimension 2^60 and no states is consistent: restoring it must not size
  // anything by its dimension, and an observation then fails on the state's length.
  const double epsilons[] = {1.0};
  SVCoverageMeter* raw = nullptr;
  ASSERT_EQ(sv_coverage_meter_new(epsilons, 1, 2, SV_METRIC_EUCLIDEAN, &raw), SV_STATUS_OK);
  Meter meter(raw);
  Bytes bytes = snapshot(meter.get());
  // Overwrites the dimension field. A single state would need 2^60 * 8 = 2^63 bytes, but zero
  // states need none, so the counts still match the body's length.
  svsnap::put<std::uint64_t>(bytes, kHeader + 8, std::uint64_t{1} << 60);
  svsnap::reseal(bytes);
  SVCoverageMeter* back = nullptr;
  ASSERT_EQ(sv_coverage_meter_restore(bytes.data(), bytes.size(), &back), SV_STATUS_OK)
      << last_error();
  Meter restored(back);
  const double state[] = {0.0};
  std::uint8_t admitted = 0;
  std::size_t count = 0;
  // Passes one component to a meter that expects 2^60, so the length check must refuse it before
  // anything is measured.
  EXPECT_EQ(sv_coverage_meter_observe(restored.get(), state, 1, &admitted, 1, &count),
            SV_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(last_error(), "shape mismatch for coverage state dimension: expected " +
                              std::to_string(std::uint64_t{1} << 60) + ", got 1");
}

// ---- damaged and forged snapshots --------------------------------------------------------------

enum class Kind { kCounter, kMeter, kCallbackMeter, kLog };

// Small valid snapshots of each kind. Counter: quotas 3, 5 at counters 1, 4. Meter: epsilons
// 1 and 3, dimension 2, Euclidean, states (0,0) (2,0) (1,0) observed: stored 3, tier lists
// [0 1 2] and [0]. Log: 3 tiers, events (1,0,2) (0,0,3) (5,0,0).
Bytes valid(Kind kind) {
  switch (kind) {
    case Kind::kCounter: {
      const std::uint64_t quotas[] = {3, 5};
      SVPromotionCounter* raw = nullptr;
      EXPECT_EQ(sv_promotion_counter_new(quotas, 2, &raw), SV_STATUS_OK);
      Counter counter(raw);
      const std::uint8_t flags[] = {0, 0};
      std::uint8_t promoted[2];
      std::size_t n = 0;
      // Four steps without events: quota 3 wraps once and leaves 4 - 3 = 1, while quota 5 is not
      // reached and leaves 4. Both counters stay below their quotas, as a valid snapshot requires.
      for (int i = 0; i < 4; ++i)
        sv_promotion_counter_step(counter.get(), flags, 2, promoted, 2, &n);
      return snapshot(counter.get());
    }
    case Kind::kMeter:
    case Kind::kCallbackMeter: {
      const double epsilons[] = {1.0, 3.0};
      SVCoverageMeter* raw = nullptr;
      if (kind == Kind::kMeter)
        EXPECT_EQ(sv_coverage_meter_new(epsilons, 2, 2, SV_METRIC_EUCLIDEAN, &raw), SV_STATUS_OK);
      else
        EXPECT_EQ(
            sv_coverage_meter_new_with_callback(epsilons, 2, 2, recording_distance, nullptr, &raw),
            SV_STATUS_OK);
      Meter meter(raw);
      // States go only into the built-in meter, because the callback meter has null user data,
      // which recording_distance would dereference. The state (1,0) lies at distance 1 from both
      // earlier ones and is still stored at epsilon 1, so a distance equal to the epsilon does not
      // cover. At epsilon 3 the first state covers the others.
      if (kind == Kind::kMeter)
        for (const double x : {0.0, 2.0, 1.0})
          observe(meter.get(), {x, 0.0}, 2);
      return snapshot(meter.get());
    }
    case Kind::kLog: {
      Log log(sv_event_log_new(3));
      // Tier 0 is touched by events 0 and 2, tier 2 by events 0 and 1, and tier 1 by none. The
      // forged chain links below rely on this pattern.
      append(log.get(), 10, {1, 0, 2});
      append(log.get(), 11, {0, 0, 3});
      append(log.get(), 12, {5, 0, 0});
      return snapshot(log.get());
    }
  }
  return {};
}

// The status and last error of restoring `bytes` as `kind`; also checks that null is stored.
std::string restore_outcome(Kind kind, const Bytes& bytes) {
  // Turns a restore into one string, so a test can compare the whole result at once: "ok", the
  // error text, or a description of a broken rule.
  SVStatus status = SV_STATUS_OK;
  bool stored_null = false;
  switch (kind) {
    case Kind::kCounter: {
      SVPromotionCounter* out = reinterpret_cast<SVPromotionCounter*>(0x5EAD);
      status = sv_promotion_counter_restore(bytes.data(), bytes.size(), &out);
      stored_null = out == nullptr;
      // The pointer is passed on only after a success, since after a failure it might still hold
      // the made-up address. The free call also runs before the error text is read, so that text
      // has to survive freeing null.
      sv_promotion_counter_free(status == SV_STATUS_OK ? out : nullptr);
      break;
    }
    case Kind::kMeter:
    case Kind::kCallbackMeter: {
      SVCoverageMeter* out = reinterpret_cast<SVCoverageMeter*>(0x5EAD);
      status = kind == Kind::kMeter
                   ? sv_coverage_meter_restore(bytes.data(), bytes.size(), &out)
                   : sv_coverage_meter_restore_with_callback(bytes.data(), bytes.size(),
                                                             recording_distance, nullptr, &out);
      stored_null = out == nullptr;
      sv_coverage_meter_free(status == SV_STATUS_OK ? out : nullptr);
      break;
    }
    case Kind::kLog: {
      SVEventLog* out = reinterpret_cast<SVEventLog*>(0x5EAD);
      status = sv_event_log_restore(bytes.data(), bytes.size(), &out);
      stored_null = out == nullptr;
      sv_event_log_free(status == SV_STATUS_OK ? out : nullptr);
      break;
    }
  }
  if (status == SV_STATUS_OK) return "ok";
  // Tested ahead of the status, so a pointer left unset is reported whatever error came with it.
  if (!stored_null) return "failed without storing null";
  if (status != SV_STATUS_INVALID_ARGUMENT) return "status " + std::to_string(status);
  return last_error();
}

// Covers accidental damage exhaustively: each shorter prefix and each single flipped bit of all
// four small snapshots. A counter's 68 bytes alone give 68 prefixes and 544 flips.
TEST(SnapshotDamage, EveryTruncationAndEveryFlippedBitIsRefused) {
  for (const Kind kind : {Kind::kCounter, Kind::kMeter, Kind::kCallbackMeter, Kind::kLog}) {
    const Bytes bytes = valid(kind);
    // Shows that the undamaged bytes restore, so the refusals that follow come from the damage.
    ASSERT_EQ(restore_outcome(kind, bytes), "ok");
    for (std::size_t size = 0; size < bytes.size(); ++size)
      EXPECT_EQ(restore_outcome(kind, Bytes(bytes.begin(), bytes.begin() + size)),
                "invalid argument: invalid snapshot: truncated")
          << "kind " << static_cast<int>(kind) << " size " << size;
    for (std::size_t bit = 0; bit < 8 * bytes.size(); ++bit) {
      Bytes flipped = bytes;
      flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      const std::string outcome = restore_outcome(kind, flipped);
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      // The rest of the reason is left open because a flip in the header may hit the magic,
      // version, kind or length.
      EXPECT_EQ(outcome.rfind("invalid argument: invalid snapshot: ", 0), 0u)
          << "kind " << static_cast<int>(kind) << " bit " << bit;
      // Past the frame, a damaged field of a meter (whose checksum is taken as it is read) is
      // reported as the checksum mismatch it is, not as whatever the field now claims.
      if ((kind == Kind::kMeter || kind == Kind::kCallbackMeter) && bit / 8 >= kHeader) {
        EXPECT_EQ(outcome, "invalid argument: invalid snapshot: checksum mismatch")
            << "bit " << bit;
      }
    }
  }
}

// Damage anywhere after the header is refused for the checksum, before anything the body says is
// believed: fields made inconsistent, and bytes in the bulk of a log's ticks, which are
// checksummed piece by piece while they are copied (the larger log spans several pieces).
TEST(SnapshotDamage, ADamagedBodyFailsItsChecksumFirst) {
  std::mt19937_64 random(3);
  Log big(sv_event_log_new(4));
  ASSERT_TRUE(big);
  // The body holds 48 bytes of head, 40,000 of payloads and 160,000 of ticks.
  for (std::size_t i = 0; i < 5000; ++i)
    append(big.get(), random(), random_ticks(random, 4));
  const std::pair<Kind, Bytes> cases[] = {{Kind::kCounter, valid(Kind::kCounter)},
                                          {Kind::kMeter, valid(Kind::kMeter)},
                                          {Kind::kCallbackMeter, valid(Kind::kCallbackMeter)},
                                          {Kind::kLog, valid(Kind::kLog)},
                                          {Kind::kLog, snapshot(big.get())}};
  for (const auto& [kind, bytes] : cases) {
    ASSERT_EQ(restore_outcome(kind, bytes), "ok");
    // Every byte of a small snapshot; in the large one every field of the head, a spread of
    // payloads and ticks, and the last bytes.
    const std::size_t stride = bytes.size() > 4096 ? 331 : 1;
    std::vector<std::size_t> offsets;
    // The first 64 body bytes are taken one at a time, which covers the large log's 48-byte head:
    // two counts and four first events.
    for (std::size_t at = kHeader; at < bytes.size(); at += at < kHeader + 64 ? 1 : stride)
      offsets.push_back(at);
    // The last 12 bytes are the 4-byte checksum and the 8-byte value before it, so damage to the
    // stored checksum itself is tried too. Small snapshots visit these offsets twice.
    for (std::size_t back = 1; back <= 12; ++back)
      offsets.push_back(bytes.size() - back);
    for (const std::size_t at : offsets) {
      // Flips the lowest and the highest bit of the byte, one at a time.
      for (const std::uint8_t bit : {0x01, 0x80}) {
        Bytes damaged = bytes;
        damaged[at] ^= bit;
        EXPECT_EQ(restore_outcome(kind, damaged),
                  "invalid argument: invalid snapshot: checksum mismatch")
            << "kind " << static_cast<int>(kind) << " size " << bytes.size() << " byte " << at;
      }
    }
  }
}

// One row of the table below: a change to a valid snapshot and the reason with which its restore
// must fail.
struct Forgery {
  const char* name;
  Kind kind;
  std::function<void(Bytes&)> forge;  // resealed afterwards unless it says otherwise
  // False leaves the length and checksum as the forgery made them, for rows that test the frame
  // itself. True repairs them, so the restore gets past the frame to the field in question.
  bool reseal;
  const char* reason;  // after "invalid argument: invalid snapshot: "
};

// Body offsets. Counter: n, quotas, counters. Meter: tiers, dimension, metric (u32), zero (u32),
// observations, stored, epsilons, tier counts, components, indices. Log: tiers, events, first
// events, payloads, ticks.
constexpr std::size_t kCounterQuotas = kHeader + 8;
constexpr std::size_t kMeterDimension = kHeader + 8;
constexpr std::size_t kMeterMetric = kHeader + 16;
constexpr std::size_t kMeterObservations = kHeader + 24;
constexpr std::size_t kMeterStored = kHeader + 32;
constexpr std::size_t kMeterEpsilons = kHeader + 40;
// This and the next offset hold only for the meter built by valid(): two tiers give 16 bytes of
// epsilons and 16 of tier counts.
constexpr std::size_t kMeterCounts = kMeterEpsilons + 16;
// From here come tier 0's indices 0, 1, 2 at +0, +8 and +16, then tier 1's single index 0 at +24.
constexpr std::size_t kMeterIndices = kMeterCounts + 16 + 8 * 6;  // 3 states of 2 components
constexpr std::size_t kLogEvents = kHeader + 8;
// One 64-bit index per tier. Tier 1 has no events, and UINT64_MAX is the mark for that: it is
// refused below for disagreeing with the ticks, not for being out of range.
constexpr std::size_t kLogFirsts = kHeader + 16;

TEST(SnapshotDamage, EachForgedFieldIsRefusedWithItsReason) {
  using svsnap::put;
  // Each row breaks one rule and leaves the checks that come before it satisfied, so the expected
  // reason also fixes the order of the checks. A restore that tested its rules in another order
  // could fail here even if it refused the same snapshots. The huge counts make sure that sizes
  // are not computed with wrapping arithmetic: UINT64_MAX / 8 tiers at 16 bytes each do not fit in
  // 64 bits.
  const std::vector<Forgery> forgeries = {
      {"magic", Kind::kCounter, [](Bytes& b) { b[1] = 'X'; }, true, "not a snapshot"},
      {"version", Kind::kCounter, [](Bytes& b) { put<std::uint32_t>(b, 8, 2); }, true,
       "unsupported format version"},
      {"kind", Kind::kCounter, [](Bytes& b) { put<std::uint32_t>(b, 12, 3); }, true,
       "holds another kind of object"},
      {"longer than its length", Kind::kLog, [](Bytes& b) { b.push_back(0); }, false,
       "trailing bytes"},
      {"length beyond the size", Kind::kLog, [](Bytes& b) { put<std::uint64_t>(b, 16, b.size()); },
       false, "truncated"},
      {"checksum", Kind::kMeter, [](Bytes& b) { b[kMeterEpsilons] ^= 1; }, false,
       "checksum mismatch"},

      {"counter: no tiers", Kind::kCounter,
       [](Bytes& b) {
         put<std::uint64_t>(b, kHeader, 0);
         // Cuts the body down to the tier count and keeps 4 bytes for the checksum. The quotas and
         // counters would otherwise remain as bytes that no tier accounts for.
         b.resize(kHeader + 8 + 4);
       },
       true, "no tiers"},
      {"counter: tier count beyond the data", Kind::kCounter,
       [](Bytes& b) { put<std::uint64_t>(b, kHeader, 3); }, true, "counts exceed the data"},
      {"counter: huge tier count", Kind::kCounter,
       [](Bytes& b) { put<std::uint64_t>(b, kHeader, UINT64_MAX / 8); }, true,
       "counts exceed the data"},
      {"counter: tier count below the data", Kind::kCounter,
       [](Bytes& b) { put<std::uint64_t>(b, kHeader, 1); }, true, "trailing bytes"},
      {"counter: quota 0", Kind::kCounter,
       [](Bytes& b) { put<std::uint64_t>(b, kCounterQuotas + 8, 0); }, true, "a quota is 0"},
      {"counter: counter at its quota", Kind::kCounter,
       [](Bytes& b) { put<std::uint64_t>(b, kCounterQuotas + 16, 3); }, true,
       "a counter is at or above its quota"},

      {"meter: no tiers", Kind::kMeter, [](Bytes& b) { put<std::uint64_t>(b, kHeader, 0); }, true,
       "no tiers"},
      {"meter: dimension 0", Kind::kMeter,
       [](Bytes& b) { put<std::uint64_t>(b, kMeterDimension, 0); }, true, "dimension is 0"},
      {"meter: unknown metric", Kind::kMeter,
       [](Bytes& b) { put<std::uint32_t>(b, kMeterMetric, 3); }, true, "unknown metric"},
      {"meter: reserved word", Kind::kMeter,
       [](Bytes& b) { put<std::uint32_t>(b, kMeterMetric + 4, 1); }, true,
       "reserved field is not 0"},
      {"meter: absolute metric in 2-d", Kind::kMeter,
       [](Bytes& b) { put<std::uint32_t>(b, kMeterMetric, 1); }, true,
       "absolute metric requires dimension 1"},
      {"meter: last observation number", Kind::kMeter,
       [](Bytes& b) { put<std::uint64_t>(b, kMeterObservations, UINT64_MAX); }, true,
       "observation count out of range"},
      {"meter: fewer observations than states", Kind::kMeter,
       [](Bytes& b) { put<std::uint64_t>(b, kMeterObservations, 2); }, true,
       "more representatives than observations"},
      {"meter: NaN epsilon", Kind::kMeter, [](Bytes& b) { put(b, kMeterEpsilons, kNaN); }, true,
       "epsilons must be finite and positive"},
      {"meter: zero epsilon", Kind::kMeter, [](Bytes& b) { put(b, kMeterEpsilons + 8, 0.0); }, true,
       "epsilons must be finite and positive"},
      {"meter: negative epsilon", Kind::kMeter, [](Bytes& b) { put(b, kMeterEpsilons, -1.0); },
       true, "epsilons must be finite and positive"},
      {"meter: infinite epsilon", Kind::kMeter, [](Bytes& b) { put(b, kMeterEpsilons, kInf); },
       true, "epsilons must be finite and positive"},
      {"meter: huge dimension", Kind::kMeter,
       [](Bytes& b) { put<std::uint64_t>(b, kMeterDimension, std::uint64_t{1} << 40); }, true,
       "counts exceed the data"},
      {"meter: huge state count", Kind::kMeter,
       [](Bytes& b) {
         // At 16 bytes per state, 2^62 states need 2^66 bytes, which wraps to 0 in 64 bits and
         // would seem to fit.
         put<std::uint64_t>(b, kMeterStored, std::uint64_t{1} << 62);
         // Raised along with the state count, or the row would fail for having more
         // representatives than observations.
         put<std::uint64_t>(b, kMeterObservations, std::uint64_t{1} << 62);
       },
       true, "counts exceed the data"},
      {"meter: tier count above the states", Kind::kMeter,
       [](Bytes& b) { put<std::uint64_t>(b, kMeterCounts, 4); }, true, "counts exceed the data"},
      {"meter: huge tier count", Kind::kMeter,
       [](Bytes& b) { put<std::uint64_t>(b, kHeader, UINT64_MAX); }, true,
       "counts exceed the data"},
      {"meter: index out of range", Kind::kMeter,
       [](Bytes& b) { put<std::uint64_t>(b, kMeterIndices + 16, 3); }, true,
       "representative index out of range"},
      {"meter: indices out of order", Kind::kMeter,
       [](Bytes& b) {
         // Tier 0's list becomes 0, 2, 1: each index is in range and used once, so only the order
         // is wrong.
         put<std::uint64_t>(b, kMeterIndices + 8, 2);
         put<std::uint64_t>(b, kMeterIndices + 16, 1);
       },
       true, "representatives out of order"},
      {"meter: repeated index", Kind::kMeter,
       [](Bytes& b) { put<std::uint64_t>(b, kMeterIndices + 8, 0); }, true,
       "representatives out of order"},
      {"meter: a state in no tier", Kind::kMeter,
       [](Bytes& b) {
         // Shortens tier 0's list to 0, 1 and removes the third index to match. The sizes still
         // agree, but state 2 is now stored without belonging to any tier.
         put<std::uint64_t>(b, kMeterCounts, 2);
         svsnap::erase(b, kMeterIndices + 16, 8);
       },
       true, "a stored state represents no tier"},
      {"meter: one index short", Kind::kMeter,
       [](Bytes& b) { svsnap::erase(b, kMeterIndices + 16, 8); }, true, "counts exceed the data"},
      {"meter: a callback meter restored plainly", Kind::kMeter,
       [](Bytes& b) { put<std::uint32_t>(b, kMeterMetric, 2); }, true,
       "the meter measures with a callback; restore it with one"},

      {"log: no tiers", Kind::kLog, [](Bytes& b) { put<std::uint64_t>(b, kHeader, 0); }, true,
       "no tiers"},
      {"log: huge tier count", Kind::kLog,
       [](Bytes& b) { put<std::uint64_t>(b, kHeader, UINT64_MAX / 2); }, true,
       "counts exceed the data"},
      {"log: one event too many", Kind::kLog,
       [](Bytes& b) { put<std::uint64_t>(b, kLogEvents, 4); }, true, "counts exceed the data"},
      {"log: huge event count", Kind::kLog,
       [](Bytes& b) { put<std::uint64_t>(b, kLogEvents, UINT64_MAX); }, true,
       "counts exceed the data"},
      {"log: one event too few", Kind::kLog, [](Bytes& b) { put<std::uint64_t>(b, kLogEvents, 2); },
       true, "trailing bytes"},
      {"log: first event out of range", Kind::kLog,
       [](Bytes& b) { put<std::uint64_t>(b, kLogFirsts, 3); }, true, "chain link out of range"},
      {"log: first event of an untouched tier", Kind::kLog,
       [](Bytes& b) { put<std::uint64_t>(b, kLogFirsts + 8, 0); }, true,
       "chain link disagrees with the ticks"},
      {"log: first event out of order", Kind::kLog,
       [](Bytes& b) { put<std::uint64_t>(b, kLogFirsts, 2); }, true,
       "chain link disagrees with the ticks"},
      {"log: touched tier without a first event", Kind::kLog,
       [](Bytes& b) { put<std::uint64_t>(b, kLogFirsts + 16, UINT64_MAX); }, true,
       "chain link disagrees with the ticks"},
  };
  for (const Forgery& f : forgeries) {
    // Built anew for each row, so one forgery cannot carry over into the next.
    Bytes bytes = valid(f.kind);
    ASSERT_EQ(restore_outcome(f.kind, bytes), "ok") << f.name;
    f.forge(bytes);
    // Has to come after the forgery, because some rows change the size of the snapshot and the
    // length and checksum must describe the final bytes.
    if (f.reseal) svsnap::reseal(bytes);
    EXPECT_EQ(restore_outcome(f.kind, bytes),
              std::string("invalid argument: invalid snapshot: ") + f.reason)
        << f.name;
  }
}

}  // namespace
