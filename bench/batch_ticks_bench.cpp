// SPDX-License-Identifier: Apache-2.0
// The batch tick calls over the grid of tier counts and batch sizes, each against the plain
// scalar loop a caller would write: the same formula over the same arrays, weights computed once
// beforehand, no input checks, compiled with the project's flags. The library's side includes its
// validation of every distance. Also one call over 10^7 distances against the same distances in
// chunks of 8192, and the pair and step batches in 3, 16 and 64 dimensions against the plain
// loop that sums each row's squared differences in index order and then runs the ladder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "inputs.hpp"
#include "stavelin.h"

namespace {

using stavelin_bench::Inputs;

constexpr std::size_t kLargest = 10'000'000;
constexpr std::size_t kChunk = 8192;

// epsilon 0.01 x ratio^t and delta 2.5 x epsilon, p 1.5 against epsilon_ref 0.01, the ratio
// chosen so that every ladder spans 0.01 to about 655 (ratio 2 for 16 tiers, 4 for 8, ...):
// with distances log-uniform from 1e-3 to 1e3, a good share of the ticks of every tier count are
// the early 0 below epsilon, as in the mixed ladder of distances_bench.cpp.
struct GridLadder {
  std::vector<SVTier> tiers;
  SVLadder* ladder = nullptr;
  std::vector<double> epsilons, deltas, weights;  // the plain loop's precomputed columns
};

const GridLadder& grid_ladder(std::size_t count) {
  static std::array<GridLadder, 17> made;
  GridLadder& in = made[count];
  if (in.ladder != nullptr) return in;
  const double ratio = count == 1 ? 2.0 : std::pow(2.0, 16.0 / static_cast<double>(count));
  double epsilon = 0.01;
  for (std::size_t t = 0; t < count; ++t, epsilon *= ratio) {
    in.tiers.push_back(SVTier{epsilon, 2.5 * epsilon, 1.5, 0.01});
    in.epsilons.push_back(epsilon);
    in.deltas.push_back(2.5 * epsilon);
    in.weights.push_back(std::pow(epsilon / 0.01, 1.5));
  }
  if (sv_ladder_new(in.tiers.data(), in.tiers.size(), &in.ladder) != SV_STATUS_OK)
    in.ladder = nullptr;
  return in;
}

// 10^7 distances log-uniform from 1e-3 to 1e3; the smaller batches use a prefix.
const std::vector<double>& grid_distances() {
  static const std::vector<double> distances = [] {
    std::vector<double> made(kLargest);
    Inputs random(31);
    for (double& d : made)
      d = random.log_uniform(1e-3, 1e3);
    return made;
  }();
  return distances;
}

// The plain loop: no checks, weights precomputed.
void ladder_loop(const GridLadder& in, const double* distances, std::size_t n, double* out) {
  const std::size_t tiers = in.tiers.size();
  const double* epsilons = in.epsilons.data();
  const double* deltas = in.deltas.data();
  const double* weights = in.weights.data();
  for (std::size_t i = 0; i < n; ++i) {
    const double d = distances[i];
    for (std::size_t t = 0; t < tiers; ++t)
      out[i * tiers + t] = epsilons[t] > d ? 0.0 : std::ceil(d / deltas[t]) * weights[t];
  }
}

enum class GridRoute { kLoop, kBatch, kChunks, kTickBatch };

bool grid_route(GridRoute route, const GridLadder& in, std::size_t n, double* out) {
  const double* distances = grid_distances().data();
  const std::size_t tiers = in.tiers.size();
  switch (route) {
    case GridRoute::kLoop:
      ladder_loop(in, distances, n, out);
      return true;
    case GridRoute::kBatch:
      return sv_ladder_distance_batch(in.ladder, distances, n, out, n * tiers) == SV_STATUS_OK;
    case GridRoute::kChunks: {
      bool all_ok = true;
      for (std::size_t start = 0; start < n; start += kChunk) {
        const std::size_t rows = std::min(kChunk, n - start);
        all_ok &= sv_ladder_distance_batch(in.ladder, distances + start, rows, out + start * tiers,
                                           rows * tiers) == SV_STATUS_OK;
      }
      return all_ok;
    }
    case GridRoute::kTickBatch:
      return sv_tick_distance_batch(in.tiers[0], distances, n, out, n) == SV_STATUS_OK;
  }
  return false;
}

// The route's output over all n distances against the plain loop's, chunk by chunk, so that the
// check needs only the one large buffer.
bool grid_route_agrees(GridRoute route, const GridLadder& in, std::size_t n,
                       std::vector<double>& out) {
  if (in.ladder == nullptr || !grid_route(route, in, n, out.data())) return false;
  const std::size_t tiers = in.tiers.size();
  std::vector<double> reference(kChunk * tiers);
  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t rows = std::min(kChunk, n - start);
    ladder_loop(in, grid_distances().data() + start, rows, reference.data());
    if (std::memcmp(reference.data(), out.data() + start * tiers, rows * tiers * sizeof(double)) !=
        0)
      return false;
  }
  return true;
}

// range(0): tiers, range(1): distances.
template <GridRoute Route>
void BM_Grid(benchmark::State& state) {
  const GridLadder& in = grid_ladder(static_cast<std::size_t>(state.range(0)));
  const auto n = static_cast<std::size_t>(state.range(1));
  std::vector<double> out(n * in.tiers.size());
  if (!grid_route_agrees(Route, in, n, out))
    return state.SkipWithError("route differs from the plain loop");
  for (auto _ : state) {
    grid_route(Route, in, n, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  state.counters["items_per_iteration"] = static_cast<double>(n);
}

// The floor of one call over 10^7 distances, which checks its whole input before it writes a
// tick: the same call failing on its last distance (the check alone, nothing written), and a
// plain read of the 80 MB input (a sum, four values per step).
void BM_GridCheckOnly(benchmark::State& state) {
  const GridLadder& in = grid_ladder(1);
  static const std::vector<double> last_bad = [] {
    std::vector<double> made = grid_distances();
    made.back() = -1.0;
    return made;
  }();
  std::vector<double> out(kLargest);
  for (auto _ : state) {
    if (sv_ladder_distance_batch(in.ladder, last_bad.data(), kLargest, out.data(), kLargest) ==
        SV_STATUS_OK)
      return state.SkipWithError("the last distance is bad");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLargest));
}

void BM_GridReadOnly(benchmark::State& state) {
  const double* distances = grid_distances().data();
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t i = 0; i < kLargest; i += 4)
      sum += distances[i] + distances[i + 1] + distances[i + 2] + distances[i + 3];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLargest));
}

void grid_arguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tiers", "n"});
  for (const long tiers : {1, 2, 4, 8, 16})
    for (const long n : {1'000L, 100'000L, 10'000'000L})
      b->Args({tiers, n});
}

// --- pairs and steps ---------------------------------------------------------------------------

constexpr std::size_t kPairTiers = 16;

// Pairs of states whose Euclidean distances are log-uniform from 1e-3 to 1e3, and a random walk
// whose steps are too.
struct PairInputs {
  std::size_t dimension = 0, rows = 0;
  std::vector<double> first, second, walk;
};

const PairInputs& pair_inputs(std::size_t dimension, std::size_t rows) {
  static std::vector<PairInputs> made;
  for (const PairInputs& in : made)
    if (in.dimension == dimension && in.rows == rows) return in;
  PairInputs in;
  in.dimension = dimension;
  in.rows = rows;
  Inputs random(40 + dimension);
  std::vector<double> position(dimension, 0.0), direction(dimension);
  for (std::size_t i = 0; i <= rows; ++i) {
    double norm = 0.0;
    for (double& c : direction) {
      c = random.normal();
      norm += c * c;
    }
    const double length = random.log_uniform(1e-3, 1e3) / std::sqrt(norm);
    for (std::size_t c = 0; c < dimension; ++c) {
      const double origin = random.uniform(-100.0, 100.0);
      if (i < rows) {
        in.first.push_back(origin);
        in.second.push_back(origin + length * direction[c]);
      }
      in.walk.push_back(position[c]);
      position[c] += length * direction[c];
    }
  }
  made.push_back(std::move(in));
  return made.back();
}

// The plain loop over rows: the sum of squared differences in index order from -0.0, its square
// root, then the ladder with precomputed weights; nothing checked.
void pair_loop(const GridLadder& ladder, const double* a, const double* b, std::size_t rows,
               std::size_t dimension, double* out) {
  const std::size_t tiers = ladder.tiers.size();
  for (std::size_t i = 0; i < rows; ++i) {
    double sum = -0.0;
    for (std::size_t j = 0; j < dimension; ++j) {
      const double difference = a[i * dimension + j] - b[i * dimension + j];
      sum += difference * difference;
    }
    const double d = std::sqrt(sum);
    for (std::size_t t = 0; t < tiers; ++t)
      out[i * tiers + t] =
          ladder.epsilons[t] > d ? 0.0 : std::ceil(d / ladder.deltas[t]) * ladder.weights[t];
  }
}

enum class PairRoute { kPairLoop, kPairBatch, kStepLoop, kSteps };

bool pair_route(PairRoute route, const PairInputs& in, const GridLadder& ladder, double* out) {
  const std::size_t d = in.dimension, rows = in.rows, size = rows * ladder.tiers.size();
  switch (route) {
    case PairRoute::kPairLoop:
      pair_loop(ladder, in.first.data(), in.second.data(), rows, d, out);
      return true;
    case PairRoute::kPairBatch:
      return sv_ladder_pair_batch(SV_METRIC_EUCLIDEAN, in.first.data(), in.second.data(), rows, d,
                                  ladder.ladder, out, size) == SV_STATUS_OK;
    case PairRoute::kStepLoop:
      pair_loop(ladder, in.walk.data(), in.walk.data() + d, rows, d, out);
      return true;
    case PairRoute::kSteps:
      return sv_ladder_steps(SV_METRIC_EUCLIDEAN, in.walk.data(), rows + 1, d, ladder.ladder, out,
                             size) == SV_STATUS_OK;
  }
  return false;
}

// range(0): dimension, range(1): rows.
template <PairRoute Route>
void BM_PairGrid(benchmark::State& state) {
  const PairInputs& in = pair_inputs(static_cast<std::size_t>(state.range(0)),
                                     static_cast<std::size_t>(state.range(1)));
  const GridLadder& ladder = grid_ladder(kPairTiers);
  std::vector<double> out(in.rows * kPairTiers), reference(out.size());
  const bool steps = Route == PairRoute::kStepLoop || Route == PairRoute::kSteps;
  if (ladder.ladder == nullptr || !pair_route(Route, in, ladder, out.data()) ||
      !pair_route(steps ? PairRoute::kStepLoop : PairRoute::kPairLoop, in, ladder,
                  reference.data()) ||
      std::memcmp(out.data(), reference.data(), out.size() * sizeof(double)) != 0)
    return state.SkipWithError("route differs from the plain loop");
  for (auto _ : state) {
    pair_route(Route, in, ladder, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.rows));
  state.counters["items_per_iteration"] = static_cast<double>(in.rows);
}

void pair_arguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"d", "rows"});
  for (const long d : {3, 16, 64})
    for (const long rows : {4'096L, 100'000L})
      b->Args({d, rows});
}

}  // namespace

BENCHMARK(BM_Grid<GridRoute::kLoop>)
    ->Name("distances/grid/plain_loop")
    ->Apply(grid_arguments)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Grid<GridRoute::kBatch>)
    ->Name("distances/grid/sv_ladder_distance_batch")
    ->Apply(grid_arguments)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Grid<GridRoute::kTickBatch>)
    ->Name("distances/grid/sv_tick_distance_batch")
    ->ArgNames({"tiers", "n"})
    ->Args({1, 1'000})
    ->Args({1, 100'000})
    ->Args({1, 10'000'000})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Grid<GridRoute::kChunks>)
    ->Name("distances/grid/sv_ladder_distance_batch_chunks_8192")
    ->ArgNames({"tiers", "n"})
    ->Args({1, 10'000'000})
    ->Args({2, 10'000'000})
    ->Args({4, 10'000'000})
    ->Args({8, 10'000'000})
    ->Args({16, 10'000'000})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GridCheckOnly)
    ->Name("distances/grid_floor/sv_ladder_distance_batch_failing_last/tiers:1/n:10000000")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_GridReadOnly)
    ->Name("distances/grid_floor/plain_read/n:10000000")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PairGrid<PairRoute::kPairLoop>)
    ->Name("distances/pair_grid/plain_loop")
    ->Apply(pair_arguments)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PairGrid<PairRoute::kPairBatch>)
    ->Name("distances/pair_grid/sv_ladder_pair_batch")
    ->Apply(pair_arguments)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PairGrid<PairRoute::kStepLoop>)
    ->Name("distances/steps_grid/plain_loop")
    ->Apply(pair_arguments)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PairGrid<PairRoute::kSteps>)
    ->Name("distances/steps_grid/sv_ladder_steps")
    ->Apply(pair_arguments)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
