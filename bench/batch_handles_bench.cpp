// SPDX-License-Identifier: Apache-2.0
// Benchmarks of the batch calls on the stateful handles, each against the loop of single calls
// it replaces, over the same inputs in the same run: event log appends and record reads, promotion
// steps, and coverage observations on the walks of the coverage benchmarks and on a long, noisy,
// periodic series whose states are mostly covered already. Times are per row (an event, a step,
// an observation); rows are handed over 4096 at a time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inputs.hpp"
#include "stavelin.h"

namespace {

using stavelin_bench::Inputs;

constexpr std::size_t kBatch = 4096;

void per_row(benchmark::State& state, std::size_t rows) {
  state.counters["items_per_iteration"] = static_cast<double>(rows);
}

// ---- event log ------------------------------------------------------------------------------

// Logs of kEvents events, and a small one of kBatch events that stays in the cache (where the
// calls themselves, not the memory they write, decide the time).
constexpr std::size_t kEvents = std::size_t{1} << 16;

// kEvents tick vectors shaped as a ladder distance yields them: positive on a prefix of random
// length, zero after it.
std::vector<double> event_ticks(std::size_t tiers) {
  Inputs random(17 + tiers);
  std::vector<double> ticks(kEvents * tiers);
  for (std::size_t e = 0; e < kEvents; ++e) {
    const auto reached = static_cast<std::size_t>(random.unit() * static_cast<double>(tiers + 1));
    for (std::size_t t = 0; t < tiers; ++t)
      ticks[e * tiers + t] = t < reached ? random.log_uniform(1e-3, 1e3) : 0.0;
  }
  return ticks;
}

std::vector<std::uint64_t> event_payloads() {
  std::vector<std::uint64_t> payloads(kEvents);
  for (std::size_t e = 0; e < kEvents; ++e)
    payloads[e] = e * 0x9E3779B97F4A7C15ull;
  return payloads;
}

// Freed memory stays in the process, so that every iteration's log reuses pages already mapped
// (the kernel's first touch of fresh pages would otherwise dominate both sides).
void keep_freed_memory() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

// Each iteration fills a fresh log with `events` events and frees it.
void BM_AppendBatch(benchmark::State& state) {
  const auto tiers = static_cast<std::size_t>(state.range(0));
  const auto events = static_cast<std::size_t>(state.range(1));
  const std::vector<double> ticks = event_ticks(tiers);
  const std::vector<std::uint64_t> payloads = event_payloads();
  keep_freed_memory();
  bool ok = true;
  for (auto _ : state) {
    SVEventLog* log = sv_event_log_new(tiers);
    for (std::size_t first = 0; first < events; first += kBatch) {
      std::size_t index = 0;
      ok &= sv_event_log_append_batch(log, &payloads[first], &ticks[first * tiers], kBatch, tiers,
                                      &index) == SV_STATUS_OK;
    }
    sv_event_log_free(log);
  }
  per_row(state, events);
  if (!ok) state.SkipWithError("sv_event_log_append_batch failed");
}

void BM_AppendSingle(benchmark::State& state) {
  const auto tiers = static_cast<std::size_t>(state.range(0));
  const auto events = static_cast<std::size_t>(state.range(1));
  const std::vector<double> ticks = event_ticks(tiers);
  const std::vector<std::uint64_t> payloads = event_payloads();
  keep_freed_memory();
  bool ok = true;
  for (auto _ : state) {
    SVEventLog* log = sv_event_log_new(tiers);
    for (std::size_t e = 0; e < events; ++e) {
      std::size_t index = 0;
      ok &= sv_event_log_append(log, payloads[e], &ticks[e * tiers], tiers, &index) == SV_STATUS_OK;
    }
    sv_event_log_free(log);
  }
  per_row(state, events);
  if (!ok) state.SkipWithError("sv_event_log_append failed");
}

SVEventLog* filled_log(std::size_t tiers, std::size_t events) {
  const std::vector<double> ticks = event_ticks(tiers);
  const std::vector<std::uint64_t> payloads = event_payloads();
  SVEventLog* log = sv_event_log_new(tiers);
  std::size_t first = 0;
  if (log != nullptr)
    sv_event_log_append_batch(log, payloads.data(), ticks.data(), events, tiers, &first);
  return log;
}

// The memory floor of the two batch calls: the same bytes moved by memcpy and memset between flat
// arrays, with no log around them. An append stores each event's ticks, one link per tier and its
// payload (here into one fresh block per iteration, as a log gets fresh chunks), batch by batch;
// a read copies ticks and payloads into the same output buffers as the records benchmark. Once
// the data outgrows the cache, no batch call can beat these.
void BM_AppendCopyFloor(benchmark::State& state) {
  const auto tiers = static_cast<std::size_t>(state.range(0));
  const auto events = static_cast<std::size_t>(state.range(1));
  const std::vector<double> ticks = event_ticks(tiers);
  const std::vector<std::uint64_t> payloads = event_payloads();
  keep_freed_memory();
  const std::size_t cells = events * tiers;
  for (auto _ : state) {
    std::unique_ptr<std::byte[]> store(new std::byte[16 * cells + 8 * events]);
    std::byte* const stored_ticks = store.get();
    std::byte* const links = stored_ticks + 8 * cells;
    std::byte* const stored_payloads = links + 8 * cells;
    for (std::size_t first = 0; first < events; first += kBatch) {
      std::memcpy(stored_ticks + 8 * first * tiers, &ticks[first * tiers], 8 * kBatch * tiers);
      std::memset(links + 8 * first * tiers, 0xFF, 8 * kBatch * tiers);
      std::memcpy(stored_payloads + 8 * first, &payloads[first], 8 * kBatch);
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(store.get());
  }
  per_row(state, events);
}

void BM_RecordsCopyFloor(benchmark::State& state) {
  const auto tiers = static_cast<std::size_t>(state.range(0));
  const auto events = static_cast<std::size_t>(state.range(1));
  const std::vector<double> log_ticks = event_ticks(tiers);
  const std::vector<std::uint64_t> log_payloads = event_payloads();
  std::vector<std::uint64_t> payloads(kBatch);
  std::vector<double> ticks(kBatch * tiers);
  for (auto _ : state) {
    for (std::size_t first = 0; first < events; first += kBatch) {
      std::memcpy(payloads.data(), &log_payloads[first], 8 * kBatch);
      std::memcpy(ticks.data(), &log_ticks[first * tiers], 8 * kBatch * tiers);
      benchmark::DoNotOptimize(ticks.data());
      benchmark::ClobberMemory();
    }
  }
  per_row(state, events);
}

// Each iteration reads the whole log back.
void BM_RecordsBatch(benchmark::State& state) {
  const auto tiers = static_cast<std::size_t>(state.range(0));
  const auto events = static_cast<std::size_t>(state.range(1));
  SVEventLog* log = filled_log(tiers, events);
  std::vector<std::uint64_t> payloads(kBatch);
  std::vector<double> ticks(kBatch * tiers);
  bool ok = log != nullptr;
  for (auto _ : state) {
    for (std::size_t first = 0; first < events; first += kBatch) {
      ok &= sv_event_log_records(log, first, kBatch, payloads.data(), ticks.data(), ticks.size()) ==
            SV_STATUS_OK;
      benchmark::DoNotOptimize(ticks.data());
    }
  }
  sv_event_log_free(log);
  per_row(state, events);
  if (!ok) state.SkipWithError("sv_event_log_records failed");
}

void BM_RecordSingle(benchmark::State& state) {
  const auto tiers = static_cast<std::size_t>(state.range(0));
  const auto events = static_cast<std::size_t>(state.range(1));
  SVEventLog* log = filled_log(tiers, events);
  std::vector<std::uint64_t> payloads(kBatch);
  std::vector<double> ticks(kBatch * tiers);
  bool ok = log != nullptr;
  for (auto _ : state) {
    for (std::size_t first = 0; first < events; first += kBatch) {
      for (std::size_t r = 0; r < kBatch; ++r) {
        std::size_t count = 0;
        ok &= sv_event_log_record(log, first + r, &payloads[r], &ticks[r * tiers], tiers, &count) ==
              SV_STATUS_OK;
      }
      benchmark::DoNotOptimize(ticks.data());
    }
  }
  sv_event_log_free(log);
  per_row(state, events);
  if (!ok) state.SkipWithError("sv_event_log_record failed");
}

// ---- promotion counter ----------------------------------------------------------------------

constexpr std::size_t kCounterTiers = 8;

std::vector<std::uint8_t> step_flags() {
  Inputs random(29);
  std::vector<std::uint8_t> flags(kBatch * kCounterTiers);
  for (auto& f : flags)
    f = random.unit() < 0.05 ? 1 : 0;
  return flags;
}

SVPromotionCounter* new_counter() {
  const std::array<std::uint64_t, kCounterTiers> quotas = {2, 3, 4, 5, 6, 7, 8, 9};
  SVPromotionCounter* counter = nullptr;
  sv_promotion_counter_new(quotas.data(), quotas.size(), &counter);
  return counter;
}

void BM_StepBatch(benchmark::State& state) {
  SVPromotionCounter* counter = new_counter();
  const std::vector<std::uint8_t> flags = step_flags();
  std::vector<std::uint8_t> promoted(flags.size());
  bool ok = counter != nullptr;
  for (auto _ : state) {
    ok &= sv_promotion_counter_step_batch(counter, flags.data(), kBatch, kCounterTiers,
                                          promoted.data(), promoted.size()) == SV_STATUS_OK;
    benchmark::DoNotOptimize(promoted.data());
  }
  sv_promotion_counter_free(counter);
  per_row(state, kBatch);
  if (!ok) state.SkipWithError("sv_promotion_counter_step_batch failed");
}

void BM_StepSingle(benchmark::State& state) {
  SVPromotionCounter* counter = new_counter();
  const std::vector<std::uint8_t> flags = step_flags();
  std::vector<std::uint8_t> promoted(flags.size());
  bool ok = counter != nullptr;
  for (auto _ : state) {
    for (std::size_t r = 0; r < kBatch; ++r) {
      std::size_t count = 0;
      ok &= sv_promotion_counter_step(counter, &flags[r * kCounterTiers], kCounterTiers,
                                      &promoted[r * kCounterTiers], kCounterTiers,
                                      &count) == SV_STATUS_OK;
    }
    benchmark::DoNotOptimize(promoted.data());
  }
  sv_promotion_counter_free(counter);
  per_row(state, kBatch);
  if (!ok) state.SkipWithError("sv_promotion_counter_step failed");
}

// ---- coverage meter -------------------------------------------------------------------------

enum class Stream { RandomWalk, Uniform, Seasonal };

struct CoverageShape {
  const char* name;
  std::size_t dimension;
  Stream stream;
  std::vector<double> epsilons;
  std::size_t fill;  // observations made before the timed windows
};

constexpr std::size_t kWindows = 4;  // timed batches of kBatch observations

// The walks and the uniform cloud of the coverage benchmarks (same steps and epsilons, a shorter
// fill), and the seasonal series: a daily and a weekly cycle of an hourly measurement with small
// Gaussian noise, delay-embedded, four tiers spanning a factor of 8.
const std::vector<CoverageShape>& coverage_shapes() {
  static const std::vector<CoverageShape> shapes = {
      {"random_walk_2d", 2, Stream::RandomWalk, {0.25, 1.0, 4.0}, 40000},
      {"uniform_2d", 2, Stream::Uniform, {3e-4, 3e-3, 3e-2}, 40000},
      {"random_walk_3d", 3, Stream::RandomWalk, {0.25, 1.0, 4.0}, 40000},
      {"uniform_3d", 3, Stream::Uniform, {3e-3, 1e-2, 3e-2}, 40000},
      {"random_walk_8d", 8, Stream::RandomWalk, {1.0, 4.0, 16.0}, 40000},
      {"random_walk_16d", 16, Stream::RandomWalk, {1.0, 4.0, 16.0}, 20000},
      {"uniform_16d", 16, Stream::Uniform, {0.25, 0.5, 1.0}, 4000},
      {"seasonal_3d", 3, Stream::Seasonal, {0.1, 0.2, 0.4, 0.8}, 200000},
      {"seasonal_8d", 8, Stream::Seasonal, {0.1, 0.2, 0.4, 0.8}, 200000},
  };
  return shapes;
}

std::vector<double> coverage_states(const CoverageShape& shape) {
  const std::size_t count = shape.fill + kWindows * kBatch;
  const std::size_t d = shape.dimension;
  Inputs random(0x5eed + d * 2 + static_cast<std::size_t>(shape.stream));
  std::vector<double> states(count * d);
  if (shape.stream == Stream::Seasonal) {
    constexpr double kTwoPi = 6.283185307179586;
    std::vector<double> series(count + d);
    for (std::size_t t = 0; t < series.size(); ++t) {
      const double hour = static_cast<double>(t % 168);
      series[t] = std::sin(kTwoPi * hour / 24.0) + 0.5 * std::sin(kTwoPi * hour / 168.0) +
                  0.02 * random.normal();
    }
    for (std::size_t i = 0; i < count; ++i)
      for (std::size_t c = 0; c < d; ++c)
        states[i * d + c] = series[i + c];
    return states;
  }
  std::vector<double> position(d, 0.0);
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t c = 0; c < d; ++c) {
      position[c] =
          shape.stream == Stream::RandomWalk ? position[c] + random.normal() : random.unit();
      states[i * d + c] = position[c];
    }
  return states;
}

// The states of each shape, made once and shared by both sides; whichever side runs second checks
// that the timed flags agree.
struct CoverageRun {
  std::vector<double> states;
  std::vector<std::uint8_t> batch_flags, single_flags;
};

CoverageRun& coverage_run(const CoverageShape& shape) {
  static std::map<const CoverageShape*, std::unique_ptr<CoverageRun>> runs;
  auto& run = runs[&shape];
  if (!run) {
    run = std::make_unique<CoverageRun>();
    run->states = coverage_states(shape);
  }
  return *run;
}

// A meter over the shape, filled by batches (untimed).
SVCoverageMeter* filled_meter(const CoverageShape& shape, const std::vector<double>& states) {
  SVCoverageMeter* meter = nullptr;
  if (sv_coverage_meter_new(shape.epsilons.data(), shape.epsilons.size(), shape.dimension,
                            SV_METRIC_EUCLIDEAN, &meter) != SV_STATUS_OK)
    return nullptr;
  std::vector<std::uint8_t> flags(kBatch * shape.epsilons.size());
  for (std::size_t first = 0; first < shape.fill; first += kBatch) {
    const std::size_t rows = std::min(kBatch, shape.fill - first);
    if (sv_coverage_meter_observe_batch(meter, &states[first * shape.dimension], rows,
                                        shape.dimension, flags.data(),
                                        flags.size()) != SV_STATUS_OK) {
      sv_coverage_meter_free(meter);
      return nullptr;
    }
  }
  return meter;
}

void finish_coverage(benchmark::State& state, const CoverageRun& run, bool ok,
                     const SVCoverageMeter* meter) {
  std::size_t unique = 0;
  sv_coverage_meter_unique_representatives(meter, &unique);
  state.counters["representatives"] = static_cast<double>(unique);
  per_row(state, kBatch);
  if (!ok) return state.SkipWithError("an observation failed");
  if (!run.batch_flags.empty() && !run.single_flags.empty() && run.batch_flags != run.single_flags)
    state.SkipWithError("the batch and the single observations disagree");
}

void BM_ObserveBatch(benchmark::State& state, const CoverageShape* shape) {
  CoverageRun& run = coverage_run(*shape);
  SVCoverageMeter* meter = filled_meter(*shape, run.states);
  const std::size_t tiers = shape->epsilons.size();
  std::vector<std::uint8_t> flags(kWindows * kBatch * tiers);
  bool ok = meter != nullptr;
  std::size_t window = 0;
  for (auto _ : state) {
    const std::size_t first = shape->fill + window * kBatch;
    ok &= sv_coverage_meter_observe_batch(meter, &run.states[first * shape->dimension], kBatch,
                                          shape->dimension, &flags[window * kBatch * tiers],
                                          kBatch * tiers) == SV_STATUS_OK;
    ++window;
  }
  run.batch_flags = std::move(flags);
  finish_coverage(state, run, ok, meter);
  sv_coverage_meter_free(meter);
}

void BM_ObserveSingle(benchmark::State& state, const CoverageShape* shape) {
  CoverageRun& run = coverage_run(*shape);
  SVCoverageMeter* meter = filled_meter(*shape, run.states);
  const std::size_t tiers = shape->epsilons.size();
  std::vector<std::uint8_t> flags(kWindows * kBatch * tiers);
  bool ok = meter != nullptr;
  std::size_t window = 0;
  for (auto _ : state) {
    for (std::size_t r = 0; r < kBatch; ++r) {
      const std::size_t row = window * kBatch + r;
      std::size_t count = 0;
      ok &= sv_coverage_meter_observe(meter, &run.states[(shape->fill + row) * shape->dimension],
                                      shape->dimension, &flags[row * tiers], tiers,
                                      &count) == SV_STATUS_OK;
    }
    ++window;
  }
  run.single_flags = std::move(flags);
  finish_coverage(state, run, ok, meter);
  sv_coverage_meter_free(meter);
}

const bool registered = [] {
  for (const CoverageShape& shape : coverage_shapes()) {
    const std::string prefix = std::string("coverage/batch/") + shape.name + "/";
    benchmark::RegisterBenchmark((prefix + "observe_batch").c_str(), BM_ObserveBatch, &shape)
        ->Iterations(kWindows)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((prefix + "single_observations").c_str(), BM_ObserveSingle, &shape)
        ->Iterations(kWindows)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

void event_tiers(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tiers", "events"})
      ->ArgsProduct(
          {{4, 16}, {static_cast<std::int64_t>(kBatch), static_cast<std::int64_t>(kEvents)}})
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_AppendBatch)->Name("event_log/batch/append_batch")->Apply(event_tiers);
BENCHMARK(BM_AppendSingle)->Name("event_log/batch/single_appends")->Apply(event_tiers);
BENCHMARK(BM_RecordsBatch)->Name("event_log/batch/records")->Apply(event_tiers);
BENCHMARK(BM_RecordSingle)->Name("event_log/batch/single_records")->Apply(event_tiers);
BENCHMARK(BM_AppendCopyFloor)->Name("event_log/batch/append_copy_floor")->Apply(event_tiers);
BENCHMARK(BM_RecordsCopyFloor)->Name("event_log/batch/records_copy_floor")->Apply(event_tiers);
BENCHMARK(BM_StepBatch)
    ->Name("promotion/batch/step_batch")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_StepSingle)
    ->Name("promotion/batch/single_steps")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
