// SPDX-License-Identifier: Apache-2.0
// Benchmarks of snapshots and restores through the C interface, each against memcpy of the same
// number of bytes between two buffers already in memory: a coverage meter with 10^6 stored states
// in 8 dimensions over 8 tiers, and an event log of 10^6 events over 8 tiers. The meter is one
// measured by a callback, whose restore builds no spatial index, so its restore time is the
// validation, the checksum and the meter itself, as the target counts it.
//
// The meter's snapshot is composed here with the core's snapshot writer (observing 10^6 states
// through a callback would take hours): tier t holds every 2^t-th state, as when coarser tiers
// admit fewer states.
#include <benchmark/benchmark.h>

#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <vector>

#include "inputs.hpp"
#include "stavelin.h"
#include "stavelin/snapshot.hpp"

namespace {

using stavelin_bench::Inputs;

constexpr std::size_t kStates = 1000000;
constexpr std::size_t kDimension = 8;
constexpr std::size_t kTiers = 8;
constexpr std::size_t kEvents = 1000000;

double no_distance(const double*, const double*, size_t, void*) {
  return 0.0;
}

// Freed blocks stay with the allocator between iterations where it can keep them, as in the
// event log benchmarks, so that a restore does not pay the kernel's first touch of every page.
void keep_freed_memory() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

std::vector<std::uint8_t> meter_snapshot_bytes() {
  std::vector<std::size_t> counts(kTiers);
  std::size_t listed = 0;
  for (std::size_t t = 0; t < kTiers; ++t) {
    counts[t] = (kStates + (std::size_t{1} << t) - 1) >> t;
    listed += counts[t];
  }
  const std::size_t body = 40 + 16 * kTiers + 8 * kStates * kDimension + 8 * listed;
  std::vector<std::uint8_t> bytes(stavelin::kSnapshotOverhead + body);
  stavelin::SnapshotWriter writer(std::as_writable_bytes(std::span(bytes)),
                                  stavelin::SnapshotKind::CoverageMeter);
  writer.u64(kTiers);
  writer.u64(kDimension);
  writer.u32(2);  // measured by a callback
  writer.u32(0);
  writer.u64(kStates);
  writer.u64(kStates);
  for (std::size_t t = 0; t < kTiers; ++t)
    writer.f64(0.001 * static_cast<double>(1u << t));
  for (std::size_t t = 0; t < kTiers; ++t)
    writer.u64(counts[t]);
  Inputs random(17);
  std::vector<double> values(kStates * kDimension);
  for (double& v : values)
    v = random.unit();
  writer.f64s(values);
  for (std::size_t t = 0; t < kTiers; ++t) {
    std::vector<std::size_t> list(counts[t]);
    for (std::size_t j = 0; j < list.size(); ++j)
      list[j] = j << t;
    writer.indices(list);
  }
  writer.finish();
  return bytes;
}

SVCoverageMeter* restore_meter(const std::vector<std::uint8_t>& bytes) {
  SVCoverageMeter* meter = nullptr;
  if (sv_coverage_meter_restore_with_callback(bytes.data(), bytes.size(), no_distance, nullptr,
                                              &meter) != SV_STATUS_OK)
    return nullptr;
  return meter;
}

const std::vector<std::uint8_t>& meter_bytes() {
  static const std::vector<std::uint8_t> bytes = meter_snapshot_bytes();
  return bytes;
}

const std::vector<std::uint8_t>& log_bytes() {
  static const std::vector<std::uint8_t> bytes = [] {
    SVEventLog* log = sv_event_log_new(kTiers);
    Inputs random(23);
    std::vector<double> ticks(kTiers);
    for (std::size_t e = 0; e < kEvents; ++e) {
      const auto reached = static_cast<std::size_t>(random.unit() * (kTiers + 1));
      for (std::size_t t = 0; t < kTiers; ++t)
        ticks[t] = t < reached ? random.log_uniform(1e-3, 1e3) : 0.0;
      std::size_t index = 0;
      sv_event_log_append(log, e, ticks.data(), kTiers, &index);
    }
    std::size_t size = 0;
    sv_event_log_snapshot(log, nullptr, 0, &size);
    std::vector<std::uint8_t> out(size);
    sv_event_log_snapshot(log, out.data(), out.size(), &size);
    sv_event_log_free(log);
    return out;
  }();
  return bytes;
}

void set_bytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["snapshot_MiB"] = static_cast<double>(bytes) / (1 << 20);
}

void BM_Memcpy(benchmark::State& state, const std::vector<std::uint8_t>& (*source)()) {
  const std::vector<std::uint8_t>& bytes = source();
  std::vector<std::uint8_t> copy(bytes.size(), 1);
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state, bytes.size());
}

void BM_MeterSnapshot(benchmark::State& state) {
  keep_freed_memory();
  SVCoverageMeter* meter = restore_meter(meter_bytes());
  if (meter == nullptr) return state.SkipWithError("restore failed");
  std::vector<std::uint8_t> out(meter_bytes().size(), 1);
  std::size_t size = 0;
  for (auto _ : state) {
    if (sv_coverage_meter_snapshot(meter, out.data(), out.size(), &size) != SV_STATUS_OK)
      state.SkipWithError("snapshot failed");
    benchmark::ClobberMemory();
  }
  if (out != meter_bytes()) state.SkipWithError("snapshot differs from the restored bytes");
  sv_coverage_meter_free(meter);
  set_bytes(state, out.size());
}

void BM_MeterRestore(benchmark::State& state) {
  keep_freed_memory();
  const std::vector<std::uint8_t>& bytes = meter_bytes();
  for (auto _ : state) {
    SVCoverageMeter* meter = restore_meter(bytes);
    if (meter == nullptr) state.SkipWithError("restore failed");
    state.PauseTiming();
    sv_coverage_meter_free(meter);
    state.ResumeTiming();
  }
  set_bytes(state, bytes.size());
}

void BM_LogSnapshot(benchmark::State& state) {
  keep_freed_memory();
  const std::vector<std::uint8_t>& bytes = log_bytes();
  SVEventLog* log = nullptr;
  if (sv_event_log_restore(bytes.data(), bytes.size(), &log) != SV_STATUS_OK)
    return state.SkipWithError("restore failed");
  std::vector<std::uint8_t> out(bytes.size(), 1);
  std::size_t size = 0;
  for (auto _ : state) {
    if (sv_event_log_snapshot(log, out.data(), out.size(), &size) != SV_STATUS_OK)
      state.SkipWithError("snapshot failed");
    benchmark::ClobberMemory();
  }
  if (out != bytes) state.SkipWithError("snapshot differs from the restored bytes");
  sv_event_log_free(log);
  set_bytes(state, out.size());
}

void BM_LogRestore(benchmark::State& state) {
  keep_freed_memory();
  const std::vector<std::uint8_t>& bytes = log_bytes();
  for (auto _ : state) {
    SVEventLog* log = nullptr;
    if (sv_event_log_restore(bytes.data(), bytes.size(), &log) != SV_STATUS_OK)
      state.SkipWithError("restore failed");
    state.PauseTiming();
    sv_event_log_free(log);
    state.ResumeTiming();
  }
  set_bytes(state, bytes.size());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Memcpy, meter, meter_bytes)
    ->Name("snapshot/meter_1e6x8d/memcpy")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeterSnapshot)->Name("snapshot/meter_1e6x8d/snapshot")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeterRestore)->Name("snapshot/meter_1e6x8d/restore")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Memcpy, log, log_bytes)
    ->Name("snapshot/log_1e6x8/memcpy")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogSnapshot)->Name("snapshot/log_1e6x8/snapshot")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogRestore)->Name("snapshot/log_1e6x8/restore")->Unit(benchmark::kMillisecond);
