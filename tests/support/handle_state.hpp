// SPDX-License-Identifier: Apache-2.0
// Everything the C interface shows of a stateful handle, read into plain values, so that tests can
// compare two handles (or one handle before and after a call) whole.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "stavelin.h"
#include "sv_test.hpp"

namespace svtest {

/// A promotion counter's quotas and counters.
struct CounterState {
  std::vector<std::uint64_t> quotas;
  std::vector<std::uint64_t> counters;
  friend bool operator==(const CounterState&, const CounterState&) = default;
};

inline CounterState counter_state(const SVPromotionCounter* counter) {
  CounterState state;
  size_t count = 0;
  // A first call with no room learns the tier count.
  (void)sv_promotion_counter_quotas(counter, nullptr, 0, &count);
  state.quotas.resize(count);
  state.counters.resize(count);
  EXPECT_EQ(sv_promotion_counter_quotas(counter, state.quotas.data(), count, &count), SV_STATUS_OK);
  EXPECT_EQ(sv_promotion_counter_counters(counter, state.counters.data(), count, &count),
            SV_STATUS_OK);
  return state;
}

/// A coverage meter's per-tier representative counts and its number of stored states. With the
/// flags of every observation that led there, this determines the meter: which states were
/// stored, and in which tier lists.
struct MeterState {
  std::vector<size_t> counts;
  size_t unique = 0;
  friend bool operator==(const MeterState&, const MeterState&) = default;
};

inline MeterState meter_state(const SVCoverageMeter* meter) {
  MeterState state;
  size_t tiers = 0;
  EXPECT_EQ(sv_coverage_meter_tier_count(meter, &tiers), SV_STATUS_OK);
  state.counts.resize(tiers);
  size_t count = 0;
  EXPECT_EQ(sv_coverage_meter_counts(meter, state.counts.data(), tiers, &count), SV_STATUS_OK);
  EXPECT_EQ(sv_coverage_meter_unique_representatives(meter, &state.unique), SV_STATUS_OK);
  return state;
}

/// An event log's records (payloads, tick bit patterns) and every tier's chain as the walkers
/// of first_event / next_event see it.
struct LogState {
  std::vector<std::uint64_t> payloads;
  std::vector<std::uint64_t> tick_bits;
  std::vector<std::vector<size_t>> chains;
  friend bool operator==(const LogState&, const LogState&) = default;
};

inline LogState log_state(const SVEventLog* log) {
  LogState state;
  size_t len = 0, tiers = 0;
  EXPECT_EQ(sv_event_log_len(log, &len), SV_STATUS_OK);
  EXPECT_EQ(sv_event_log_tier_count(log, &tiers), SV_STATUS_OK);
  std::vector<double> ticks(tiers);
  for (size_t i = 0; i < len; ++i) {
    std::uint64_t payload = 0;
    size_t count = 0;
    EXPECT_EQ(sv_event_log_record(log, i, &payload, ticks.data(), tiers, &count), SV_STATUS_OK);
    state.payloads.push_back(payload);
    for (double t : ticks)
      state.tick_bits.push_back(bits(t));
  }
  state.chains.resize(tiers);
  for (size_t tier = 0; tier < tiers; ++tier) {
    size_t index = 0;
    std::uint8_t found = 0;
    EXPECT_EQ(sv_event_log_first_event(log, tier, &index, &found), SV_STATUS_OK);
    while (found == 1 && state.chains[tier].size() <= len) {
      state.chains[tier].push_back(index);
      EXPECT_EQ(sv_event_log_next_event(log, index, tier, &index, &found), SV_STATUS_OK);
    }
  }
  return state;
}

}  // namespace svtest
