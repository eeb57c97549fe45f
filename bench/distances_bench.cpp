// SPDX-License-Identifier: Apache-2.0
// Benchmarks of the distance family: the single-tier tick formula (raw and validated) against the
// same formula inlined here, the per-ladder routes (a ladder handle, the pairwise ladder
// distance) against one validated single-tier call per tier, and the batch calls against the
// single calls they repeat and against a plain scalar loop.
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

// Serves as the ladder length, the row stride of the ladder outputs and the modulus that cycles
// the tiers in tick_inputs.
constexpr std::size_t kTiers = 16;
// A multiple of kTiers: 1024 / 16 gives each tier exactly 64 of the tick inputs, so no tier weighs
// more than another in the timing.
constexpr std::size_t kBatch = 1024;
// Components per state, and so the stride into the flat first and second arrays of LadderInputs.
constexpr std::size_t kStateDimension = 3;

// Sixteen tiers, each twice the one before: epsilon 1e-3 * 2^k, delta 1e-2 * 2^k, weight
// exponent 0.5 against epsilon_ref 1e-3, so every weight needs a real pow.
std::array<SVTier, kTiers> ladder_tiers() {
  std::array<SVTier, kTiers> tiers{};
  double scale = 1.0;
  for (auto& tier : tiers) {
    // Delta is ten times epsilon on each tier, so a distance between epsilon and ten epsilon
    // counts as one step. The last tier has scale 2^15 = 32768: epsilon 32.768, delta 327.68 and
    // weight sqrt(32768), about 181.
    tier = SVTier{1e-3 * scale, 1e-2 * scale, 0.5, 1e-3};
    scale *= 2.0;
  }
  return tiers;
}

// The tick formula as a caller would write it inline: the raw routine's sanitising of the
// distance, then threshold, weight, rounded-up step count and folding of non-finite products.
inline double inline_tick(double distance, double epsilon, double delta, double p,
                          double epsilon_ref) {
  // The sign test comes before the infinity test, so negative infinity becomes 0 and not the
  // largest double. It also turns -0.0 into plain 0.0; NaN ends up as 0 too.
  if (std::signbit(distance) || std::isnan(distance))
    distance = 0.0;
  else if (std::isinf(distance))
    distance = std::numeric_limits<double>::max();
  // The comparison is strict: a distance equal to epsilon passes the threshold and goes on to the
  // full formula.
  if (epsilon > distance) return 0.0;
  const double weight = std::pow(epsilon / epsilon_ref, p);
  // With epsilon 0.002, delta 0.02, p 0.5 and epsilon_ref 0.001, a distance of 0.05 gives
  // ceil(2.5) = 3 steps times sqrt(2), about 4.243. The order of operations matters, because the
  // result is compared bit for bit with the library's.
  const double ticks = std::ceil(distance / delta) * weight;
  // A NaN can arise here when one factor has overflowed to infinity and the other has underflowed
  // to zero; it folds to 0, while a plain overflow folds to the largest finite double.
  if (std::isnan(ticks)) return 0.0;
  if (std::isinf(ticks)) return std::numeric_limits<double>::max();
  return ticks;
}

// Single-tier inputs: the tier cycles through the ladder (so no weight can be hoisted out of the
// loop) and every distance is at least the tier's epsilon, so every call takes the full formula.
struct TickInputs {
  // Parallel to distances: entry i of one belongs with entry i of the other, and both have the
  // same length.
  std::vector<SVTier> tiers;
  std::vector<double> distances;
};

// Built once, on the first call, and shared by the three fill functions, so their outputs can be
// compared element by element. The agreement check runs first, which keeps the construction out of
// the timed loop.
const TickInputs& tick_inputs() {
  static const TickInputs inputs = [] {
    TickInputs made;
    Inputs random(1);
    const auto ladder = ladder_tiers();
    for (std::size_t i = 0; i < kBatch; ++i) {
      const SVTier& tier = ladder[i % kTiers];
      made.tiers.push_back(tier);
      // Since delta is ten epsilon here, a factor of 1 gives one step and a factor of 1000 gives
      // about 100.
      made.distances.push_back(tier.epsilon * random.log_uniform(1.0, 1000.0));
    }
    return made;
  }();
  return inputs;
}

// Stricter than comparing with ==: 0.0 and -0.0 count as different, and NaNs with the same bits
// count as equal. The sizes are checked first so that memcmp never reads past the shorter vector.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Runs `compute` (which fills `out` from the inputs) in the timed loop, with the memory counters
// and items processed of one batch per iteration.
template <class Compute>
void run_batches(benchmark::State& state, std::vector<double>& out, std::size_t items,
                 Compute&& compute) {
  // Both trackers start after the caller has sized `out`, so the output buffer was allocated
  // before the window opened and the figures concern what `compute` does.
  PeakWindow whole;
  const AllocationTally timed;
  for (auto _ : state) {
    compute(out);
    // Passing the pointer out and then clobbering memory makes the compiler treat the results as
    // read. Without the pair it could drop the stores, above all those of the formulas inlined in
    // this file.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // Read straight after the loop, so that nothing allocated while reporting is added to the tally.
  const auto allocations = timed.allocations();
  report_memory(state, whole.peak_above_start(), allocations,
                static_cast<double>(state.iterations() * items));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items));
  // An item is one input (a distance, a pair or a step), not one output value: a 16-tier ladder
  // call counts as one item although it writes 16 numbers.
  state.counters["items_per_iteration"] = static_cast<double>(items);
}

// --- a: single-tier tick formula --------------------------------------------------------------

void fill_inline(std::vector<double>& out) {
  // The inputs are fetched once per batch and not once per element, so the initialisation check of
  // the function-local static is not charged to each distance. The other tick routes do the same
  // and carry the same overhead.
  const TickInputs& in = tick_inputs();
  for (std::size_t i = 0; i < kBatch; ++i) {
    const SVTier& t = in.tiers[i];
    out[i] = inline_tick(in.distances[i], t.epsilon, t.delta, t.p, t.epsilon_ref);
  }
}

// The raw routine takes the tier's fields one by one and returns the value itself, with no status
// to test, which is why this route returns nothing while fill_validated returns a bool.
void fill_raw(std::vector<double>& out) {
  const TickInputs& in = tick_inputs();
  for (std::size_t i = 0; i < kBatch; ++i) {
    const SVTier& t = in.tiers[i];
    out[i] = sv_tick_distance_raw(in.distances[i], t.epsilon, t.delta, t.p, t.epsilon_ref);
  }
}

// Statuses are gathered with &=, which does not short-circuit: a failure part way still lets the
// remaining calls run, so each pass makes all kBatch calls.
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
  // The && order matters: the validated buffer is compared only once each of its calls has
  // reported success. The inline formula is the common reference for both comparisons.
  return fill_validated(validated_out) && same_bits(inline_out, raw_out) &&
         same_bits(inline_out, validated_out);
}

void BM_TickInline(benchmark::State& state) {
  // The check runs each time the framework enters this function, ahead of the timed loop. On
  // disagreement the benchmark is reported as an error and yields no timing.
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
  // run_batches has no use for a status, so the lambda drops it; tick_routes_agree has already
  // seen these same calls succeed.
  run_batches(state, out, kBatch, [](std::vector<double>& o) { fill_validated(o); });
}

// --- b: a whole 16-tier ladder per call ----------------------------------------------------------

constexpr std::size_t kLadderBatch = 256;

// One set of inputs for all four ladder routes. `tiers` serves the routes that call once per tier,
// `ladder` is the handle made from those same tiers, and a null handle means its creation failed.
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
    // A failure cannot be reported from inside a static initialiser, so it is stored as null and
    // ladder_routes_agree later turns it into a skipped benchmark.
    if (sv_ladder_new(made.tiers.data(), kTiers, &made.ladder) != SV_STATUS_OK)
      made.ladder = nullptr;
    Inputs random(2);
    for (std::size_t i = 0; i < kLadderBatch; ++i) {
      // The range overshoots the ladder at both ends: below 1e-3 all 16 tiers give 0, and from
      // 32.768 up none does.
      made.distances.push_back(random.log_uniform(1e-4, 1e2));
      // Both states of a pair share one scale, so their distance follows it. Components differ by
      // at most twice the scale, which bounds the distance at 2 * sqrt(3) * scale, about 173 for a
      // scale of 50.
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

// Each call fills one row of kTiers values. The row starts at i * kTiers, the layout fill_tick_x16
// uses, so the two buffers compare directly.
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
    // Initialised so that the tier loop reads a defined value even if the distance call fails
    // without writing one; the failure itself is kept in all_ok.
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
    // The call reports a count through this argument. It is not examined here; the agreement check
    // compares the values written.
    std::size_t count = 0;
    all_ok &= sv_ladder_pair(SV_METRIC_EUCLIDEAN, &in.first[i * kStateDimension],
                             &in.second[i * kStateDimension], kStateDimension, in.ladder,
                             &out[i * kTiers], kTiers, &count) == SV_STATUS_OK;
  }
  return all_ok;
}

// The check outside timing: the ladder routes give exactly the bits of one call per tier.
bool ladder_routes_agree() {
  // Tested before any route runs, because fill_owned and fill_pair hand this handle to the
  // library.
  if (ladder_inputs().ladder == nullptr) return false;
  std::vector<double> reference(kLadderBatch * kTiers), subject(kLadderBatch * kTiers);
  // The two groups are checked apart because they start from different inputs: ready-made
  // distances here, pairs of states below. The same two buffers serve both, since each fill
  // overwrites all 256 * 16 entries.
  if (!fill_tick_x16(reference) || !fill_owned(subject) || !same_bits(reference, subject))
    return false;
  return fill_pair_tick_x16(reference) && fill_pair(subject) && same_bits(reference, subject);
}

// The route is a template argument and not a run-time pointer, so the target is known at compile
// time and the lambda needs no capture.
template <bool (*Fill)(std::vector<double>&)>
void BM_Ladder(benchmark::State& state) {
  if (!ladder_routes_agree()) return state.SkipWithError("ladder routes disagree");
  std::vector<double> out(kLadderBatch * kTiers);
  run_batches(state, out, kLadderBatch, [](std::vector<double>& o) { Fill(o); });
}

// --- f: batch calls ---------------------------------------------------------------------------

constexpr std::size_t kBatchRows = 4096;

// The mixed ladder: epsilon 0.01 x ratio^t, delta 2.5 x epsilon, p 1.5 against epsilon_ref 0.01.
// With ratio 4 (8 tiers) or 2 (16 tiers) and distances log-uniform from 1e-3 to 1e3, about half
// of the distances fall below a tier's epsilon, more for the coarse tiers and fewer for the fine.
std::vector<SVTier> mixed_tiers(std::size_t count) {
  // The coarsest epsilon is 0.01 * 4^7 = 163.84 with 8 tiers and 0.01 * 2^15 = 327.68 with 16, so
  // both ladders end inside the range of distances. A count other than 8 gets ratio 2.
  const double ratio = count == 8 ? 4.0 : 2.0;
  std::vector<SVTier> tiers;
  double epsilon = 0.01;
  for (std::size_t t = 0; t < count; ++t, epsilon *= ratio)
    tiers.push_back(SVTier{epsilon, 2.5 * epsilon, 1.5, 0.01});
  return tiers;
}

// The three columns hold one entry per tier in ladder order, so index t means the same tier in
// `tiers`, `epsilons`, `deltas` and `weights`.
struct BatchInputs {
  std::vector<SVTier> tiers;
  SVLadder* ladder = nullptr;
  std::vector<double> epsilons, deltas, weights;  // the floor loop's precomputed columns
  std::vector<double> distances;                  // kBatchRows, log-uniform 1e-3 to 1e3
};

// Only two ladders exist: 8 selects the first and any other value the 16-tier one. Both are built
// on the first call, whichever was asked for.
const BatchInputs& batch_inputs(std::size_t tiers) {
  static std::array<BatchInputs, 2> made = [] {
    std::array<BatchInputs, 2> both;
    for (std::size_t k = 0; k < 2; ++k) {
      BatchInputs& in = both[k];
      in.tiers = mixed_tiers(k == 0 ? 8 : 16);
      if (sv_ladder_new(in.tiers.data(), in.tiers.size(), &in.ladder) != SV_STATUS_OK)
        in.ladder = nullptr;
      for (const SVTier& t : in.tiers) {
        in.epsilons.push_back(t.epsilon);
        in.deltas.push_back(t.delta);
        // The same expression as in inline_tick. An algebraically equal form could round
        // differently in the last bit and fail the bitwise comparison with the library.
        in.weights.push_back(std::pow(t.epsilon / t.epsilon_ref, t.p));
      }
      Inputs random(7 + k);
      for (std::size_t i = 0; i < kBatchRows; ++i)
        in.distances.push_back(random.log_uniform(1e-3, 1e3));
    }
    return both;
  }();
  return made[tiers == 8 ? 0 : 1];
}

// The floor: the formula in a plain loop with the weights precomputed and nothing checked.
void ladder_floor(const BatchInputs& in, std::vector<double>& out) {
  const std::size_t tiers = in.tiers.size();
  for (std::size_t i = 0; i < kBatchRows; ++i) {
    // On the 8-tier ladder, d = 0.06 gives ceil(2.4) * 1 = 3 on tier 0 and ceil(0.6) * 8 = 8 on
    // tier 1; tier 2 has epsilon 0.16 and gives 0, as do the coarser tiers. The inputs are finite
    // and positive, so no sanitising is needed to match the library.
    const double d = in.distances[i];
    for (std::size_t t = 0; t < tiers; ++t)
      out[i * tiers + t] = in.epsilons[t] > d ? 0.0 : std::ceil(d / in.deltas[t]) * in.weights[t];
  }
}

bool ladder_per_distance(const BatchInputs& in, std::vector<double>& out) {
  const std::size_t tiers = in.tiers.size();
  bool all_ok = true;
  for (std::size_t i = 0; i < kBatchRows; ++i)
    all_ok &= sv_ladder_distance_owned(in.ladder, in.distances[i], &out[i * tiers], tiers) ==
              SV_STATUS_OK;
  return all_ok;
}

// The capacity passed is the whole buffer, rows times tiers, where the per-distance route passes
// the length of one row.
bool ladder_batch(const BatchInputs& in, std::vector<double>& out) {
  return sv_ladder_distance_batch(in.ladder, in.distances.data(), kBatchRows, out.data(),
                                  out.size()) == SV_STATUS_OK;
}

bool ladder_batch_routes_agree(const BatchInputs& in) {
  if (in.ladder == nullptr) return false;
  std::vector<double> floor(kBatchRows * in.tiers.size()), single(floor.size()),
      batch(floor.size());
  ladder_floor(in, floor);
  // Equality is chained: floor equals single and single equals batch, so all three agree without a
  // third comparison.
  return ladder_per_distance(in, single) && ladder_batch(in, batch) && same_bits(floor, single) &&
         same_bits(single, batch);
}

enum class LadderRoute { kFloor, kPerDistance, kBatch };

// The route is fixed at compile time, so `if constexpr` leaves only the chosen call in the timed
// lambda and no branch is measured. The tier count comes from the registered argument.
template <LadderRoute Route>
void BM_LadderBatch(benchmark::State& state) {
  const BatchInputs& in = batch_inputs(static_cast<std::size_t>(state.range(0)));
  if (!ladder_batch_routes_agree(in)) return state.SkipWithError("ladder batch routes disagree");
  std::vector<double> out(kBatchRows * in.tiers.size());
  run_batches(state, out, kBatchRows, [&](std::vector<double>& o) {
    if constexpr (Route == LadderRoute::kFloor) ladder_floor(in, o);
    if constexpr (Route == LadderRoute::kPerDistance) ladder_per_distance(in, o);
    if constexpr (Route == LadderRoute::kBatch) ladder_batch(in, o);
  });
}

// Pairs of states whose Euclidean distances are log-uniform from 1e-3 to 1e3, and a random walk
// whose steps are too.
struct PairInputs {
  // `first` and `second` hold kBatchRows states each, but `walk` holds one more, because 4096
  // steps need 4097 points.
  std::size_t dimension = 0;
  std::vector<double> first, second, walk;
};

const PairInputs& pair_inputs(std::size_t dimension) {
  static std::array<PairInputs, 2> made = [] {
    std::array<PairInputs, 2> both;
    for (std::size_t k = 0; k < 2; ++k) {
      PairInputs& in = both[k];
      in.dimension = k == 0 ? 3 : 16;
      Inputs random(20 + k);
      std::vector<double> position(in.dimension, 0.0), direction(in.dimension);
      // Inclusive bound: the extra pass adds only the walk's last point, and the test below keeps
      // it out of the pair arrays.
      for (std::size_t i = 0; i <= kBatchRows; ++i) {
        double norm = 0.0;
        for (double& c : direction) {
          c = random.normal();
          norm += c * c;
        }
        // Dividing by the direction's norm makes the displacement as long as the drawn value. For
        // direction (2, 1, 2) the norm is 3, so a drawn 6 gives factor 2 and displacement (4, 2,
        // 4), whose length is 6.
        const double length = random.log_uniform(1e-3, 1e3) / std::sqrt(norm);
        for (std::size_t c = 0; c < in.dimension; ++c) {
          const double origin = random.uniform(-100.0, 100.0);
          if (i < kBatchRows) {
            in.first.push_back(origin);
            in.second.push_back(origin + length * direction[c]);
          }
          // The position is stored before it moves, so the walk starts at the zero vector and the
          // step from point i to i + 1 is the displacement of pass i. Pairs and steps therefore
          // cover the same distances, apart from rounding.
          in.walk.push_back(position[c]);
          position[c] += length * direction[c];
        }
      }
    }
    return both;
  }();
  return made[dimension == 3 ? 0 : 1];
}

enum class PairRoute { kPerPair, kPairBatch, kPerStep, kSteps };

// Fills `out` with kBatchRows rows of one value per tier whichever route is taken; the caller must
// size it so. The inputs and the ladder are chosen independently, by dimension and by tier count.
bool pair_route(PairRoute route, const PairInputs& in, const BatchInputs& ladder,
                std::vector<double>& out) {
  const std::size_t d = in.dimension, tiers = ladder.tiers.size();
  bool all_ok = true;
  std::size_t count = 0;
  switch (route) {
    case PairRoute::kPerPair:
      for (std::size_t i = 0; i < kBatchRows; ++i)
        all_ok &= sv_ladder_pair(SV_METRIC_EUCLIDEAN, &in.first[i * d], &in.second[i * d], d,
                                 ladder.ladder, &out[i * tiers], tiers, &count) == SV_STATUS_OK;
      return all_ok;
    case PairRoute::kPairBatch:
      return sv_ladder_pair_batch(SV_METRIC_EUCLIDEAN, in.first.data(), in.second.data(),
                                  kBatchRows, d, ladder.ladder, out.data(),
                                  out.size()) == SV_STATUS_OK;
    // Consecutive calls share a state: the second state of step i is the first of step i + 1. The
    // last call reads point 4096, the extra one in `walk`.
    case PairRoute::kPerStep:
      for (std::size_t i = 0; i < kBatchRows; ++i)
        all_ok &= sv_ladder_pair(SV_METRIC_EUCLIDEAN, &in.walk[i * d], &in.walk[(i + 1) * d], d,
                                 ladder.ladder, &out[i * tiers], tiers, &count) == SV_STATUS_OK;
      return all_ok;
    case PairRoute::kSteps:
      // The count passed is of states, not steps: 4097 states yield 4096 rows, which is what `out`
      // holds.
      return sv_ladder_steps(SV_METRIC_EUCLIDEAN, in.walk.data(), kBatchRows + 1, d, ladder.ladder,
                             out.data(), out.size()) == SV_STATUS_OK;
  }
  return false;
}

// Each batch call is checked against the single calls it replaces. Pair results are not compared
// with step results, because the two compute from different coordinates and may round differently.
bool pair_routes_agree(const PairInputs& in, const BatchInputs& ladder) {
  if (ladder.ladder == nullptr) return false;
  std::vector<double> single(kBatchRows * ladder.tiers.size()), batch(single.size());
  return pair_route(PairRoute::kPerPair, in, ladder, single) &&
         pair_route(PairRoute::kPairBatch, in, ladder, batch) && same_bits(single, batch) &&
         pair_route(PairRoute::kPerStep, in, ladder, single) &&
         pair_route(PairRoute::kSteps, in, ladder, batch) && same_bits(single, batch);
}

// range(0): dimension, range(1): tiers.
template <PairRoute Route>
void BM_PairBatch(benchmark::State& state) {
  const PairInputs& in = pair_inputs(static_cast<std::size_t>(state.range(0)));
  const BatchInputs& ladder = batch_inputs(static_cast<std::size_t>(state.range(1)));
  if (!pair_routes_agree(in, ladder)) return state.SkipWithError("pair routes disagree");
  std::vector<double> out(kBatchRows * ladder.tiers.size());
  run_batches(state, out, kBatchRows,
              [&](std::vector<double>& o) { pair_route(Route, in, ladder, o); });
}

// The mixed single-tier workload: the tier cycles through the 8-tier mixed ladder and about half
// of the distances fall below its epsilon, so the early return and the full formula both count.
const TickInputs& mixed_tick_inputs() {
  static const TickInputs inputs = [] {
    TickInputs made;
    // Borrows the distances of the 8-tier batch inputs, so the cycling routes and the one-tier
    // routes run over the same values. Cycling i % 8 over 4096 rows gives each tier 512 of them.
    const BatchInputs& in = batch_inputs(8);
    for (std::size_t i = 0; i < kBatchRows; ++i) {
      made.tiers.push_back(in.tiers[i % 8]);
      made.distances.push_back(in.distances[i]);
    }
    return made;
  }();
  return inputs;
}

// The routes form two comparable pairs: kRaw with kValidated over cycling tiers, and
// kBatchAtOneTier with kValidatedAtOneTier on one fixed tier, as the batch call takes a single
// tier.
enum class TickRoute { kRaw, kValidated, kBatchAtOneTier, kValidatedAtOneTier };

bool tick_route(TickRoute route, std::vector<double>& out) {
  const TickInputs& in = mixed_tick_inputs();
  bool all_ok = true;
  switch (route) {
    case TickRoute::kRaw:
      for (std::size_t i = 0; i < kBatchRows; ++i) {
        const SVTier& t = in.tiers[i];
        out[i] = sv_tick_distance_raw(in.distances[i], t.epsilon, t.delta, t.p, t.epsilon_ref);
      }
      return true;
    case TickRoute::kValidated:
      for (std::size_t i = 0; i < kBatchRows; ++i)
        all_ok &= sv_tick_distance(in.tiers[i], in.distances[i], &out[i]) == SV_STATUS_OK;
      return all_ok;
    case TickRoute::kBatchAtOneTier:
      // Tier 3 has epsilon 0.64, delta 1.6 and weight 512. On a log scale 0.64 lies about 47% of
      // the way from 1e-3 to 1e3, so the early return and the full formula are both well used.
      return sv_tick_distance_batch(in.tiers[3], in.distances.data(), kBatchRows, out.data(),
                                    out.size()) == SV_STATUS_OK;
    case TickRoute::kValidatedAtOneTier:
      for (std::size_t i = 0; i < kBatchRows; ++i)
        all_ok &= sv_tick_distance(in.tiers[3], in.distances[i], &out[i]) == SV_STATUS_OK;
      return all_ok;
  }
  return false;
}

bool mixed_tick_routes_agree() {
  std::vector<double> a(kBatchRows), b(kBatchRows);
  // The buffers are reused for the second pair, so each comparison has to come before the next
  // fill. Across the pairs the values differ by design, since the tiers do.
  return tick_route(TickRoute::kRaw, a) && tick_route(TickRoute::kValidated, b) &&
         same_bits(a, b) && tick_route(TickRoute::kBatchAtOneTier, a) &&
         tick_route(TickRoute::kValidatedAtOneTier, b) && same_bits(a, b);
}

template <TickRoute Route>
void BM_MixedTick(benchmark::State& state) {
  if (!mixed_tick_routes_agree()) return state.SkipWithError("mixed tick routes disagree");
  std::vector<double> out(kBatchRows);
  run_batches(state, out, kBatchRows, [](std::vector<double>& o) { tick_route(Route, o); });
}

}  // namespace

// Benchmarks meant to be compared share the middle part of their name, here tick_mixed; only the
// last part tells the routes apart.
BENCHMARK(BM_MixedTick<TickRoute::kRaw>)
    ->Name("distances/tick_mixed/sv_tick_distance_raw")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MixedTick<TickRoute::kValidated>)
    ->Name("distances/tick_mixed/sv_tick_distance")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MixedTick<TickRoute::kValidatedAtOneTier>)
    ->Name("distances/tick_batch/sv_tick_distance")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MixedTick<TickRoute::kBatchAtOneTier>)
    ->Name("distances/tick_batch/sv_tick_distance_batch")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// Each Arg becomes state.range(0) and registers a separate run, one per ladder of batch_inputs.
BENCHMARK(BM_LadderBatch<LadderRoute::kFloor>)
    ->Name("distances/ladder_batch/scalar_floor")
    ->ArgName("tiers")
    ->Arg(8)
    ->Arg(16)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LadderBatch<LadderRoute::kPerDistance>)
    ->Name("distances/ladder_batch/sv_ladder_distance_owned")
    ->ArgName("tiers")
    ->Arg(8)
    ->Arg(16)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LadderBatch<LadderRoute::kBatch>)
    ->Name("distances/ladder_batch/sv_ladder_distance_batch")
    ->ArgName("tiers")
    ->Arg(8)
    ->Arg(16)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// Args are read by position: the first picks the states in pair_inputs, the second the ladder in
// batch_inputs.
BENCHMARK(BM_PairBatch<PairRoute::kPerPair>)
    ->Name("distances/pair_batch/sv_ladder_pair")
    ->ArgNames({"d", "tiers"})
    ->Args({3, 16})
    ->Args({16, 16})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PairBatch<PairRoute::kPairBatch>)
    ->Name("distances/pair_batch/sv_ladder_pair_batch")
    ->ArgNames({"d", "tiers"})
    ->Args({3, 16})
    ->Args({16, 16})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// The baseline for sv_ladder_steps: the same walk, taken one pair call per step.
BENCHMARK(BM_PairBatch<PairRoute::kPerStep>)
    ->Name("distances/steps/sv_ladder_pair")
    ->ArgNames({"d", "tiers"})
    ->Args({3, 16})
    ->Args({16, 16})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PairBatch<PairRoute::kSteps>)
    ->Name("distances/steps/sv_ladder_steps")
    ->ArgNames({"d", "tiers"})
    ->Args({3, 16})
    ->Args({16, 16})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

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
// Includes the Euclidean distance as well as the 16 tick calls, so that it covers the same work as
// the sv_ladder_pair run it is compared with.
BENCHMARK(BM_Ladder<fill_pair_tick_x16>)
    ->Name("distances/pair16/euclidean_and_tick_x16")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Ladder<fill_pair>)
    ->Name("distances/pair16/sv_ladder_pair")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
