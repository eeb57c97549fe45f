// SPDX-License-Identifier: Apache-2.0
// Benchmarks of the weighted consensus: the library against the straightforward loop written
// here (one pass over each weighted row, then the division), on a wide and on a tall matrix.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "alloc_counter.hpp"
#include "inputs.hpp"
#include "stavelin.h"

namespace {

using stavelin_bench::AllocationTally;
using stavelin_bench::Inputs;
using stavelin_bench::PeakWindow;
using stavelin_bench::report_memory;

// A rows x cols tick matrix (row-major) with one weight per row. Every eighth row has weight 0;
// about one value in a thousand is NaN or an infinity, which the consensus reads as 0 or as the
// largest finite double of that sign.
struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> ticks;
  std::vector<double> weights;
};

const Matrix& matrix(std::size_t rows, std::size_t cols) {
  static std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<Matrix>> cache;
  auto& slot = cache[{rows, cols}];
  if (slot) return *slot;
  slot = std::make_unique<Matrix>();
  Matrix& m = *slot;
  m.rows = rows;
  m.cols = cols;
  Inputs random(rows * 31 + cols);
  m.ticks.resize(rows * cols);
  for (double& tick : m.ticks) {
    const double u = random.unit();
    if (u < 0.0005)
      tick = std::numeric_limits<double>::quiet_NaN();
    else if (u < 0.00075)
      tick = std::numeric_limits<double>::infinity();
    else if (u < 0.001)
      tick = -std::numeric_limits<double>::infinity();
    else
      tick = random.log_uniform(1e-3, 1e3);
  }
  for (std::size_t j = 0; j < rows; ++j)
    m.weights.push_back(j % 8 == 7 ? 0.0 : random.uniform(0.01, 1.0));
  return m;
}

inline double finite_form(double x) {
  if (std::isnan(x)) return 0.0;
  if (std::isinf(x))
    return x > 0.0 ? std::numeric_limits<double>::max() : -std::numeric_limits<double>::max();
  return x;
}

// The consensus as one would first write it: zero the output, add each weighted row in row
// order (product first, then the sum), divide by the total weight.
bool reference_consensus(const Matrix& m, double* out) {
  for (std::size_t k = 0; k < m.cols; ++k)
    out[k] = 0.0;
  double total = 0.0;
  for (std::size_t j = 0; j < m.rows; ++j) {
    const double w = m.weights[j];
    if (!(std::isfinite(w) && w >= 0.0)) return false;
    if (w == 0.0) continue;
    total += w;
    const double* row = &m.ticks[j * m.cols];
    for (std::size_t k = 0; k < m.cols; ++k)
      out[k] = out[k] + finite_form(row[k]) * w;
  }
  if (!(total > 0.0)) return false;
  for (std::size_t k = 0; k < m.cols; ++k)
    out[k] = out[k] / total;
  return true;
}

// The same loop kept scalar: what the straightforward code costs when the compiler does not
// vectorise it (as g++ at -O2 does not, for a loop that needs a run-time alias check).
#if defined(__clang__)
#define STAVELIN_BENCH_SCALAR_FUNCTION
#define STAVELIN_BENCH_SCALAR_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#else
#define STAVELIN_BENCH_SCALAR_FUNCTION __attribute__((optimize("no-tree-vectorize")))
#define STAVELIN_BENCH_SCALAR_LOOP
#endif

STAVELIN_BENCH_SCALAR_FUNCTION bool scalar_consensus(const Matrix& m, double* out) {
  for (std::size_t k = 0; k < m.cols; ++k)
    out[k] = 0.0;
  double total = 0.0;
  for (std::size_t j = 0; j < m.rows; ++j) {
    const double w = m.weights[j];
    if (!(std::isfinite(w) && w >= 0.0)) return false;
    if (w == 0.0) continue;
    total += w;
    const double* row = &m.ticks[j * m.cols];
    STAVELIN_BENCH_SCALAR_LOOP
    for (std::size_t k = 0; k < m.cols; ++k)
      out[k] = out[k] + finite_form(row[k]) * w;
  }
  if (!(total > 0.0)) return false;
  for (std::size_t k = 0; k < m.cols; ++k)
    out[k] = out[k] / total;
  return true;
}

bool library_consensus(const Matrix& m, double* out) {
  return sv_weighted_consensus(m.ticks.data(), m.rows, m.cols, m.weights.data(), out, m.cols) ==
         SV_STATUS_OK;
}

bool routes_agree(const Matrix& m) {
  std::vector<double> reference(m.cols), scalar(m.cols), library(m.cols);
  return reference_consensus(m, reference.data()) && scalar_consensus(m, scalar.data()) &&
         library_consensus(m, library.data()) &&
         std::memcmp(reference.data(), library.data(), m.cols * sizeof(double)) == 0 &&
         std::memcmp(scalar.data(), library.data(), m.cols * sizeof(double)) == 0;
}

template <bool (*Consensus)(const Matrix&, double*)>
void BM_Consensus(benchmark::State& state) {
  const Matrix& m =
      matrix(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  if (!routes_agree(m)) return state.SkipWithError("library and reference disagree");
  PeakWindow whole;
  std::vector<double> out(m.cols);
  bool ok = true;
  const AllocationTally allocations;
  for (auto _ : state) {
    ok &= Consensus(m, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const auto timed_allocations = allocations.allocations();
  if (!ok) return state.SkipWithError("consensus failed");
  report_memory(state, whole.peak_above_start(), timed_allocations,
                static_cast<double>(state.iterations()));
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * m.rows * m.cols * sizeof(double)));
}

// Every route runs on the same two matrices with the same repetitions.
void consensus_runs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rows", "cols"})
      ->Args({64, 100000})
      ->Args({10000, 16})
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_Consensus<reference_consensus>)
    ->Name("consensus/reference_loop")
    ->Apply(consensus_runs);
BENCHMARK(BM_Consensus<scalar_consensus>)
    ->Name("consensus/reference_loop_scalar")
    ->Apply(consensus_runs);
BENCHMARK(BM_Consensus<library_consensus>)
    ->Name("consensus/sv_weighted_consensus")
    ->Apply(consensus_runs);
