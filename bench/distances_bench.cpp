// Benchmarks of the distance family: the single-tier tick formula (raw and validated) against the
// same formula inlined here, and the per-ladder routes (a ladder handle, the pairwise ladder
// distance) against one validated single-tier call per tier.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "alloc_counter.hpp"
#include "inputs.hpp"
#include "stavelin.h"

namespace {

using stavelin_bench::AllocationTally;
using stavelin_bench::Inputs;
using stavelin_bench::PeakWindow;
using stavelin_bench::report_memory;

constexpr std::size_t kTiers = 16;
constexpr std::size_t kBatch = 1024;
constexpr std::size_t kStateDimension = 3;

// Sixteen tiers, each twice the one before: epsilon 1e-3 * 2^k, delta 1e-2 * 2^k, weight
// exponent 0.5 against epsilon_ref 1e-3, so every weight needs a real pow.
std::array<SVTier, kTiers> ladder_tiers() {
  std::array<SVTier, kTiers> tiers{};
  double scale = 1.0;
  for (auto& tier : tiers) {
    tier = SVTier{1e-3 * scale, 1e-2 * scale, 0.5, 1e-3};
    scale *= 2.0;
  }
  return tiers;
}

// The tick formula as a caller would write it inline: the raw routine's sanitising of the
// distance, then threshold, weight, rounded-up step count and folding of non-finite products.
inline double inline_tick(double distance, double epsilon, double delta, double p,
                          double epsilon_ref) {
  if (std::signbit(distance) || std::isnan(distance))
    distance = 0.0;
  else if (std::isinf(distance))
    distance = std::numeric_limits<double>::max();
  if (epsilon > distance) return 0.0;
  const double weight = std::pow(epsilon / epsilon_ref, p);
  const double ticks = std::ceil(distance / delta) * weight;
  if (std::isnan(ticks)) return 0.0;
  if (std::isinf(ticks)) return std::numeric_limits<double>::max();
  return ticks;
}

// Single-tier inputs: the tier cycles through the ladder (so no weight can be hoisted out of the
// loop) and every distance is at least the tier's epsilon, so every call takes the full formula.
struct TickInputs {
  std::vector<SVTier> tiers;
  std::vector<double> distances;
};

const TickInputs& tick_inputs() {
  static const TickInputs inputs = [] {
    TickInputs made;
    Inputs random(1);
    const auto ladder = ladder_tiers();
    for (std::size_t i = 0; i < kBatch; ++i) {
      const SVTier& tier = ladder[i % kTiers];
      made.tiers.push_back(tier);
      made.distances.push_back(tier.epsilon * random.log_uniform(1.0, 1000.0));
    }
    return made;
  }();
  return inputs;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Runs `compute` (which fills `out` from the inputs) in the timed loop, with the memory counters
// and items processed of one batch per iteration.
template <class Compute>
void run_batches(benchmark::State& state, std::vector<double>& out, std::size_t items,
                 Compute&& compute) {
  PeakWindow whole;
  const AllocationTally timed;
  for (auto _ : state) {
    compute(out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  const auto allocations = timed.allocations();
  report_memory(state, whole.peak_above_start(), allocations,
                static_cast<double>(state.iterations() * items));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items));
  state.counters["items_per_iteration"] = static_cast<double>(items);
}

// --- a: single-tier tick formula --------------------------------------------------------------

void fill_inline(std::vector<double>& out) {
  const TickInputs& in = tick_inputs();
  for (std::size_t i = 0; i < kBatch; ++i) {
    const SVTier& t = in.tiers[i];
    out[i] = inline_tick(in.distances[i], t.epsilon, t.delta, t.p, t.epsilon_ref);
  }
}

void fill_raw(std::vector<double>& out) {
  const TickInputs& in = tick_inputs();
  for (std::size_t i = 0; i < kBatch; ++i) {
    const SVTier& t = in.tiers[i];
    out[i] = sv_tick_distance_raw(in.distances[i], t.epsilon, t.delta, t.p, t.epsilon_ref);
  }
}

bool fill_validated(std::vector<double>& out) {
  const TickInputs& in = tick_inputs();
  bool all_ok = true;
  for (std::size_t i = 0; i < kBatch; ++i)
    all_ok &= sv_tick_distance(in.tiers[i], in.distances[i], &out[i]) == SV_STATUS_OK;
  return all_ok;
}

// All three routes must agree bit for bit before any of them is timed.
bool tick_routes_agree() {
  std::vector<double> inline_out(kBatch), raw_out(kBatch), validated_out(kBatch);
  fill_inline(inline_out);
  fill_raw(raw_out);
  return fill_validated(validated_out) && same_bits(inline_out, raw_out) &&
         same_bits(inline_out, validated_out);
}

void BM_TickInline(benchmark::State& state) {
  if (!tick_routes_agree()) return state.SkipWithError("tick routes disagree");
  std::vector<double> out(kBatch);
  run_batches(state, out, kBatch, fill_inline);
}

void BM_TickRaw(benchmark::State& state) {
  if (!tick_routes_agree()) return state.SkipWithError("tick routes disagree");
  std::vector<double> out(kBatch);
  run_batches(state, out, kBatch, fill_raw);
}

void BM_TickValidated(benchmark::State& state) {
  if (!tick_routes_agree()) return state.SkipWithError("tick routes disagree");
  std::vector<double> out(kBatch);
  run_batches(state, out, kBatch, [](std::vector<double>& o) { fill_validated(o); });
}

// --- b: a whole 16-tier ladder per call ----------------------------------------------------------

constexpr std::size_t kLadderBatch = 256;

struct LadderInputs {
  std::array<SVTier, kTiers> tiers;
  SVLadder* ladder = nullptr;
  std::vector<double> distances;  // log-uniform over the ladder's span, so many tiers give 0
  std::vector<double> first;      // kLadderBatch states of kStateDimension components
  std::vector<double> second;
};

const LadderInputs& ladder_inputs() {
  static const LadderInputs inputs = [] {
    LadderInputs made;
    made.tiers = ladder_tiers();
    if (sv_ladder_new(made.tiers.data(), kTiers, &made.ladder) != SV_STATUS_OK)
      made.ladder = nullptr;
    Inputs random(2);
    for (std::size_t i = 0; i < kLadderBatch; ++i) {
      made.distances.push_back(random.log_uniform(1e-4, 1e2));
      const double scale = random.log_uniform(1e-4, 50.0);
      for (std::size_t c = 0; c < kStateDimension; ++c) {
        made.first.push_back(scale * random.uniform(-1.0, 1.0));
        made.second.push_back(scale * random.uniform(-1.0, 1.0));
      }
    }
    return made;
  }();
  return inputs;
}

// One validated call per tier for each distance.
bool fill_tick_x16(std::vector<double>& out) {
  const LadderInputs& in = ladder_inputs();
  bool all_ok = true;
  for (std::size_t i = 0; i < kLadderBatch; ++i)
    for (std::size_t t = 0; t < kTiers; ++t)
      all_ok &=
          sv_tick_distance(in.tiers[t], in.distances[i], &out[i * kTiers + t]) == SV_STATUS_OK;
  return all_ok;
}

bool fill_owned(std::vector<double>& out) {
  const LadderInputs& in = ladder_inputs();
  bool all_ok = true;
  for (std::size_t i = 0; i < kLadderBatch; ++i)
    all_ok &= sv_ladder_distance_owned(in.ladder, in.distances[i], &out[i * kTiers], kTiers) ==
              SV_STATUS_OK;
  return all_ok;
}

// The metric distance once, then one validated call per tier.
bool fill_pair_tick_x16(std::vector<double>& out) {
  const LadderInputs& in = ladder_inputs();
  bool all_ok = true;
  for (std::size_t i = 0; i < kLadderBatch; ++i) {
    double distance = 0.0;
    all_ok &= sv_euclidean_distance(&in.first[i * kStateDimension], &in.second[i * kStateDimension],
                                    kStateDimension, &distance) == SV_STATUS_OK;
    for (std::size_t t = 0; t < kTiers; ++t)
      all_ok &= sv_tick_distance(in.tiers[t], distance, &out[i * kTiers + t]) == SV_STATUS_OK;
  }
  return all_ok;
}

bool fill_pair(std::vector<double>& out) {
  const LadderInputs& in = ladder_inputs();
  bool all_ok = true;
  for (std::size_t i = 0; i < kLadderBatch; ++i) {
    std::size_t count = 0;
    all_ok &= sv_ladder_pair(SV_METRIC_EUCLIDEAN, &in.first[i * kStateDimension],
                             &in.second[i * kStateDimension], kStateDimension, in.ladder,
                             &out[i * kTiers], kTiers, &count) == SV_STATUS_OK;
  }
  return all_ok;
}

// The check outside timing: the ladder routes give exactly the bits of one call per tier.
bool ladder_routes_agree() {
  if (ladder_inputs().ladder == nullptr) return false;
  std::vector<double> reference(kLadderBatch * kTiers), subject(kLadderBatch * kTiers);
  if (!fill_tick_x16(reference) || !fill_owned(subject) || !same_bits(reference, subject))
    return false;
  return fill_pair_tick_x16(reference) && fill_pair(subject) && same_bits(reference, subject);
}

template <bool (*Fill)(std::vector<double>&)>
void BM_Ladder(benchmark::State& state) {
  if (!ladder_routes_agree()) return state.SkipWithError("ladder routes disagree");
  std::vector<double> out(kLadderBatch * kTiers);
  run_batches(state, out, kLadderBatch, [](std::vector<double>& o) { Fill(o); });
}

}  // namespace

// Five repetitions each, compared on their medians.
BENCHMARK(BM_TickInline)
    ->Name("distances/tick/inline_formula")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TickRaw)
    ->Name("distances/tick/sv_tick_distance_raw")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_TickValidated)
    ->Name("distances/tick/sv_tick_distance")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Ladder<fill_tick_x16>)
    ->Name("distances/ladder16/sv_tick_distance_x16")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Ladder<fill_owned>)
    ->Name("distances/ladder16/sv_ladder_distance_owned")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Ladder<fill_pair_tick_x16>)
    ->Name("distances/pair16/euclidean_and_tick_x16")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Ladder<fill_pair>)
    ->Name("distances/pair16/sv_ladder_pair")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
