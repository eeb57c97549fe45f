// SPDX-License-Identifier: Apache-2.0
// Benchmarks of the event log: appends through the library against a reference log written here
// that makes one allocation per record, and the heap each keeps per event against the payload,
// ticks and next links an event needs (16 bytes per tier plus 8).
//
// Appends are timed on a warm heap: each benchmark first builds and frees one log of the same
// size untimed, and the allocator is told to keep freed memory, so that the timed log reuses pages
// already mapped. Otherwise the kernel's first touch of every fresh page dominates both sides
// (on a busy two-core machine it cost more than the appends themselves).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>
#include <vector>

#include "alloc_counter.hpp"
#include "inputs.hpp"
#include "stavelin.h"

namespace {

using stavelin_bench::AllocationTally;
using stavelin_bench::Inputs;
using stavelin_bench::PeakWindow;
using stavelin_bench::report_memory;

constexpr std::size_t kEvents = std::size_t{1} << 18;
constexpr std::size_t kTickPool = 1024;

// A pool of tick vectors, cycled through by the appends, shaped as a ladder distance yields them:
// positive on the tiers whose epsilon the distance reaches, a prefix of random length, and zero
// on the rest. Every tier's chain grows; the prefix length varies from event to event.
std::vector<double> tick_pool(std::size_t tiers) {
  Inputs random(3 + tiers);
  std::vector<double> pool(kTickPool * tiers);
  for (std::size_t e = 0; e < kTickPool; ++e) {
    const auto reached = static_cast<std::size_t>(random.unit() * static_cast<double>(tiers + 1));
    for (std::size_t t = 0; t < tiers; ++t)
      pool[e * tiers + t] = t < reached ? random.log_uniform(1e-3, 1e3) : 0.0;
  }
  return pool;
}

// One block per record holding the payload, the ticks and the next links, and a growing array
// of pointers to the blocks: the allocation pattern of a log that allocates each record alone.
class ReferenceLog {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  explicit ReferenceLog(std::size_t tiers)
      : tiers_(tiers), first_(tiers, kNone), last_(tiers, kNone) {}

  std::size_t append(std::uint64_t payload, const double* ticks) {
    const std::size_t index = records_.size();
    std::unique_ptr<std::uint64_t[]> block(new std::uint64_t[1 + 2 * tiers_]);
    block[0] = payload;
    std::memcpy(&block[1], ticks, tiers_ * sizeof(double));
    std::uint64_t* next = &block[1 + tiers_];
    for (std::size_t t = 0; t < tiers_; ++t)
      next[t] = kNone;
    records_.push_back(std::move(block));
    for (std::size_t t = 0; t < tiers_; ++t) {
      if (!(ticks[t] > 0.0)) continue;
      if (last_[t] != kNone)
        records_[last_[t]][1 + tiers_ + t] = index;
      else
        first_[t] = index;
      last_[t] = index;
    }
    return index;
  }

  double tick(std::size_t event, std::size_t tier) const {
    double value;
    std::memcpy(&value, &records_[event][1 + tier], sizeof value);
    return value;
  }

 private:
  std::size_t tiers_;
  std::vector<std::unique_ptr<std::uint64_t[]>> records_;
  std::vector<std::size_t> first_;
  std::vector<std::size_t> last_;
};

// Keeps freed memory in the process: no trimming of the heap top, and blocks up to 32 MiB taken
// from the heap rather than mapped and unmapped one by one.
void keep_freed_memory() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

void warm_library_heap(std::size_t tiers, const std::vector<double>& pool) {
  keep_freed_memory();
  SVEventLog* log = sv_event_log_new(tiers);
  for (std::size_t i = 0; log != nullptr && i < kEvents; ++i) {
    std::size_t index = 0;
    sv_event_log_append(log, i, &pool[(i % kTickPool) * tiers], tiers, &index);
  }
  sv_event_log_free(log);
}

double bytes_needed_per_event(std::size_t tiers) {
  return 16.0 * static_cast<double>(tiers) + 8.0;
}

void report_per_event(benchmark::State& state, std::size_t peak, std::size_t tiers) {
  const double per_event = static_cast<double>(peak) / kEvents;
  state.counters["peak_bytes_per_event"] = per_event;
  state.counters["needed_bytes_per_event"] = bytes_needed_per_event(tiers);
  state.counters["memory_ratio"] = per_event / bytes_needed_per_event(tiers);
}

void BM_LibraryAppend(benchmark::State& state) {
  const auto tiers = static_cast<std::size_t>(state.range(0));
  const std::vector<double> pool = tick_pool(tiers);
  warm_library_heap(tiers, pool);
  PeakWindow whole;
  SVEventLog* log = sv_event_log_new(tiers);
  if (log == nullptr) return state.SkipWithError("sv_event_log_new failed");
  bool ok = true;
  std::uint64_t payload = 0;
  const AllocationTally allocations;
  for (auto _ : state) {
    std::size_t index = 0;
    ok &= sv_event_log_append(log, payload, &pool[(payload % kTickPool) * tiers], tiers, &index) ==
          SV_STATUS_OK;
    ++payload;
  }
  const auto timed_allocations = allocations.allocations();
  // Spot check outside timing: the last event reads back as appended.
  std::vector<double> ticks(tiers);
  std::uint64_t read_payload = 0;
  std::size_t count = 0;
  ok &= sv_event_log_record(log, kEvents - 1, &read_payload, ticks.data(), tiers, &count) ==
            SV_STATUS_OK &&
        read_payload == kEvents - 1 &&
        std::memcmp(ticks.data(), &pool[((kEvents - 1) % kTickPool) * tiers],
                    tiers * sizeof(double)) == 0;
  const std::size_t peak = whole.peak_above_start();
  report_memory(state, peak, timed_allocations, static_cast<double>(state.iterations()));
  report_per_event(state, peak, tiers);
  sv_event_log_free(log);
  if (!ok) state.SkipWithError("the library's event log failed");
}

void BM_ReferenceAppend(benchmark::State& state) {
  const auto tiers = static_cast<std::size_t>(state.range(0));
  const std::vector<double> pool = tick_pool(tiers);
  keep_freed_memory();
  {
    ReferenceLog warm(tiers);
    for (std::size_t i = 0; i < kEvents; ++i)
      warm.append(i, &pool[(i % kTickPool) * tiers]);
  }
  PeakWindow whole;
  auto log = std::make_unique<ReferenceLog>(tiers);
  std::uint64_t payload = 0;
  const AllocationTally allocations;
  for (auto _ : state) {
    benchmark::DoNotOptimize(log->append(payload, &pool[(payload % kTickPool) * tiers]));
    ++payload;
  }
  const auto timed_allocations = allocations.allocations();
  benchmark::DoNotOptimize(log->tick(kEvents - 1, tiers - 1));
  const std::size_t peak = whole.peak_above_start();
  report_memory(state, peak, timed_allocations, static_cast<double>(state.iterations()));
  report_per_event(state, peak, tiers);
}

// Each run appends kEvents events to one fresh log, so the peak per event covers a log of that
// size; each of the five repetitions builds its own log.
void append_runs(benchmark::internal::Benchmark* b) {
  b->ArgName("tiers")->Arg(4)->Arg(16)->Iterations(kEvents)->Repetitions(5)->ReportAggregatesOnly(
      true);
}

}  // namespace

BENCHMARK(BM_LibraryAppend)->Name("event_log/append/library")->Apply(append_runs);
BENCHMARK(BM_ReferenceAppend)
    ->Name("event_log/append/one_allocation_per_record")
    ->Apply(append_runs);
