// SPDX-License-Identifier: Apache-2.0
// The core's IndexedCoverageMeter called directly from C++ against the same meter through the C
// interface, over the same streams: single observations and batches of 4096 rows. The C calls
// wrap the core type, so the two should take the same time; the gap is the boundary's own cost
// (frame, checks, copying the flags out).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <vector>

#include "stavelin.h"
#include "stavelin/indexed_coverage.hpp"

namespace {

constexpr std::size_t kStates = 20000;
constexpr std::size_t kBatch = 4096;

// A random walk in `dimension` components with unit Gaussian steps, row-major.
std::vector<double> walk_states(std::size_t dimension) {
  std::mt19937_64 random(42 + dimension);
  std::normal_distribution<double> step(0.0, 1.0);
  std::vector<double> states(kStates * dimension);
  std::vector<double> position(dimension, 0.0);
  for (std::size_t r = 0; r < kStates; ++r)
    for (std::size_t c = 0; c < dimension; ++c) {
      position[c] += step(random);
      states[r * dimension + c] = position[c];
    }
  return states;
}

// Four tiers whose epsilons double, the finest a few steps wide.
std::vector<double> epsilons_for(std::size_t dimension) {
  const double finest = 2.0 * static_cast<double>(dimension);
  return {finest, 2 * finest, 4 * finest, 8 * finest};
}

void fail(benchmark::State& state, const char* what) {
  state.SkipWithError(what);
}

// Observes the whole stream per iteration, through the C++ type (`direct`) or the C calls, one
// state a call (`batch` false) or kBatch rows a call.
void BM_ObserveStream(benchmark::State& state, bool direct, bool batch) {
  const std::size_t dimension = static_cast<std::size_t>(state.range(0));
  const std::vector<double> states = walk_states(dimension);
  const std::vector<double> epsilons = epsilons_for(dimension);
  const std::size_t tiers = epsilons.size();
  std::vector<std::uint8_t> flags(kBatch * tiers);
  std::size_t admitted = 0;
  for (auto _ : state) {
    admitted = 0;
    if (direct) {
      auto made = stavelin::IndexedCoverageMeter::from_epsilons(epsilons, dimension,
                                                                stavelin::BuiltinMetric::Euclidean);
      if (!made.has_value()) return fail(state, "IndexedCoverageMeter::from_epsilons failed");
      stavelin::IndexedCoverageMeter meter = std::move(made.value());
      for (std::size_t r = 0; r < kStates;) {
        const std::size_t rows = batch ? std::min(kBatch, kStates - r) : 1;
        const std::span<const double> part(states.data() + r * dimension, rows * dimension);
        const auto done = batch ? meter.observe_batch_into(part, rows, std::span(flags))
                                : meter.observe_into(part, std::span(flags.data(), tiers));
        if (!done.has_value()) return fail(state, "observe failed");
        for (std::size_t k = 0; k < rows * tiers; ++k)
          admitted += flags[k];
        r += rows;
      }
    } else {
      SVCoverageMeter* meter = nullptr;
      if (sv_coverage_meter_new(epsilons.data(), tiers, dimension, SV_METRIC_EUCLIDEAN, &meter) !=
          SV_STATUS_OK)
        return fail(state, "sv_coverage_meter_new failed");
      for (std::size_t r = 0; r < kStates;) {
        const std::size_t rows = batch ? std::min(kBatch, kStates - r) : 1;
        std::size_t tier_count = 0;
        const SVStatus status =
            batch ? sv_coverage_meter_observe_batch(meter, states.data() + r * dimension, rows,
                                                    dimension, flags.data(), flags.size())
                  : sv_coverage_meter_observe(meter, states.data() + r * dimension, dimension,
                                              flags.data(), tiers, &tier_count);
        if (status != SV_STATUS_OK) {
          sv_coverage_meter_free(meter);
          return fail(state, "observe failed");
        }
        for (std::size_t k = 0; k < rows * tiers; ++k)
          admitted += flags[k];
        r += rows;
      }
      sv_coverage_meter_free(meter);
    }
    benchmark::DoNotOptimize(admitted);
  }
  state.counters["admitted"] = static_cast<double>(admitted);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kStates));
}

void Dimensions(benchmark::internal::Benchmark* b) {
  for (const int d : {3, 16, 64})
    b->Arg(d);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_ObserveStream, cpp_single, true, false)->Apply(Dimensions);
BENCHMARK_CAPTURE(BM_ObserveStream, c_single, false, false)->Apply(Dimensions);
BENCHMARK_CAPTURE(BM_ObserveStream, cpp_batch, true, true)->Apply(Dimensions);
BENCHMARK_CAPTURE(BM_ObserveStream, c_batch, false, true)->Apply(Dimensions);

}  // namespace
