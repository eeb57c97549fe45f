// SPDX-License-Identifier: Apache-2.0
// Benchmarks of the coverage meter with the built-in Euclidean metric: the library's observe
// against a plain scan written here (every representative of a tier, newest first, with the
// per-observation distance cache) and, when nanoflann is available, against one dynamic kd-tree
// per tier. Each workload first fills the meter to about 1e5 representatives on its finest tier
// (2.5e4 for uniform states in 16 dimensions, where the fill is quadratic for every contender);
// only the observations after that are timed, one per iteration. The library and the kd-tree
// time a window of observations long enough to take in several of the library's periodic index
// rebuilds, so that their cost is spread as it is in use; the scan, much slower, is timed on a
// few observations from the middle of that window. Compare times per observation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alloc_counter.hpp"
#include "inputs.hpp"
#include "stavelin.h"

#if defined(STAVELIN_BENCH_HAVE_NANOFLANN)
// nanoflann's bounding box is filled before use, but g++ cannot see it once the tree is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <nanoflann.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

namespace {

using stavelin_bench::AllocationTally;
using stavelin_bench::Inputs;
using stavelin_bench::PeakWindow;
using stavelin_bench::report_memory;

// The finest tier's representative count each workload fills to, unless
// STAVELIN_BENCH_REPRESENTATIVES sets one count for all of them. The fill stops after four times
// as many observations in any case.
std::size_t target_representatives(std::size_t workload_default) {
  static const std::size_t override_count = [] {
    const char* text = std::getenv("STAVELIN_BENCH_REPRESENTATIVES");
    return text != nullptr ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) : 0;
  }();
  return override_count > 0 ? override_count : workload_default;
}

enum class Walk { Random, Uniform };

struct Shape {
  std::string name;
  std::size_t dimension;
  Walk walk;
  std::vector<double> epsilons;      // finest first
  std::size_t representatives;       // on the finest tier after the fill
  std::size_t library_observations;  // timed observations of the library and the kd-tree
  std::size_t scan_observations;     // timed observations of the scan
};

// `count` epsilons from `finest` to `coarsest`, in geometric steps.
std::vector<double> geometric_epsilons(double finest, double coarsest, std::size_t count) {
  std::vector<double> epsilons(count);
  for (std::size_t i = 0; i < count; ++i)
    epsilons[i] = finest * std::pow(coarsest / finest, static_cast<double>(i) / (count - 1.0));
  return epsilons;
}

// Random walks take unit normal steps in every component; uniform states fill the unit cube. The
// finest epsilon is small against a step (or against the spacing of the uniform points), so most
// observations are new at the finest tier and a scan of that tier runs to its end. The uniform
// 16-dimensional fill is quadratic for every contender (nothing prunes there), so it stops at
// 25000 representatives to keep the run to minutes (8000 in 32 and 64 dimensions); so do the
// many-tier workloads, which spread 65, 128 or 300 tiers over the span of the three-tier uniform
// ones.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = [] {
    std::vector<Shape> list = {
        {"random_walk_2d", 2, Walk::Random, {0.25, 1.0, 4.0}, 100000, 40000, 300},
        {"uniform_2d", 2, Walk::Uniform, {3e-4, 3e-3, 3e-2}, 100000, 40000, 300},
        {"random_walk_3d", 3, Walk::Random, {0.25, 1.0, 4.0}, 100000, 40000, 300},
        {"uniform_3d", 3, Walk::Uniform, {3e-3, 1e-2, 3e-2}, 100000, 40000, 300},
        {"random_walk_8d", 8, Walk::Random, {1.0, 4.0, 16.0}, 100000, 40000, 200},
        {"random_walk_16d", 16, Walk::Random, {1.0, 4.0, 16.0}, 100000, 40000, 200},
        {"uniform_8d", 8, Walk::Uniform, {0.1, 0.2, 0.4}, 100000, 4000, 100},
        {"uniform_16d", 16, Walk::Uniform, {0.25, 0.5, 1.0}, 25000, 1000, 100},
        // Where the index keeps float copies of the stored states for its walk's filter.
        {"uniform_32d", 32, Walk::Uniform, {1.0, 1.4, 2.0}, 8000, 1000, 100},
        {"uniform_64d", 64, Walk::Uniform, {1.5, 2.1, 3.0}, 8000, 1000, 100},
    };
    for (const std::size_t tiers : {65u, 128u, 300u}) {
      for (const std::size_t dimension : {8u, 16u}) {
        const double finest = dimension == 8 ? 0.1 : 0.25;
        list.push_back(
            {"uniform_" + std::to_string(dimension) + "d_" + std::to_string(tiers) + "_tiers",
             dimension, Walk::Uniform, geometric_epsilons(finest, 4 * finest, tiers), 25000, 1000,
             30});
      }
    }
    return list;
  }();
  return all;
}

// The stream of states of one workload and what the library said about it during the fill:
// which tiers admitted each fill observation, and the per-tier counts after it. The meter that
// made the fill is kept for the library benchmark to take over, so the fill is paid once; the
// heap it held and its peak are kept beside it. The flags of the timed observations are kept
// too, and whichever of the library and the scan runs second checks that the two agree.
struct Workload {
  const Shape* shape = nullptr;
  std::vector<double> states;  // fill_count + library_observations states
  std::size_t fill_count = 0;
  std::size_t tiers = 0;
  std::vector<std::uint8_t> fill_flags;  // fill_count x tiers
  std::vector<std::size_t> fill_counts;
  SVCoverageMeter* prefilled = nullptr;
  std::size_t prefilled_bytes = 0;                // heap held by the prefilled meter
  std::size_t fill_peak = 0;                      // heap peak while it was filled
  std::vector<std::uint8_t> library_timed_flags;  // library_observations x tiers
  std::vector<std::uint8_t> scan_timed_flags;     // scan_observations x tiers
  std::size_t scan_start = 0;  // timed observation at which the scan's timed ones begin
  bool ok = false;

  Workload() = default;
  Workload(const Workload&) = delete;
  Workload& operator=(const Workload&) = delete;
  ~Workload() { sv_coverage_meter_free(prefilled); }

  const double* state(std::size_t index) const { return &states[index * shape->dimension]; }
};

std::vector<double> make_states(const Shape& shape, std::size_t count) {
  Inputs random(0x5eed + shape.dimension * 2 + (shape.walk == Walk::Uniform ? 1 : 0));
  std::vector<double> states(count * shape.dimension);
  std::vector<double> position(shape.dimension, 0.0);
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t c = 0; c < shape.dimension; ++c) {
      if (shape.walk == Walk::Random)
        position[c] += random.normal();
      else
        position[c] = random.unit();
      states[i * shape.dimension + c] = position[c];
    }
  return states;
}

SVCoverageMeter* new_meter(const Shape& shape) {
  SVCoverageMeter* meter = nullptr;
  if (sv_coverage_meter_new(shape.epsilons.data(), shape.epsilons.size(), shape.dimension,
                            SV_METRIC_EUCLIDEAN, &meter) != SV_STATUS_OK)
    return nullptr;
  return meter;
}

bool observe(SVCoverageMeter* meter, const Shape& shape, const double* state, std::uint8_t* flags) {
  std::size_t tiers = 0;
  return sv_coverage_meter_observe(meter, state, shape.dimension, flags, shape.epsilons.size(),
                                   &tiers) == SV_STATUS_OK;
}

// Fills `meter` with the workload's fill observations; false if an observation fails.
bool fill(SVCoverageMeter* meter, const Workload& w) {
  std::vector<std::uint8_t> flags(w.tiers);
  bool ok = meter != nullptr;
  for (std::size_t i = 0; ok && i < w.fill_count; ++i)
    ok = observe(meter, *w.shape, w.state(i), flags.data());
  return ok;
}

Workload& workload(const Shape& shape) {
  static std::map<const Shape*, std::unique_ptr<Workload>> cache;
  auto& slot = cache[&shape];
  if (slot) return *slot;
  slot = std::make_unique<Workload>();
  Workload& w = *slot;
  w.shape = &shape;
  w.tiers = shape.epsilons.size();
  w.fill_counts.assign(w.tiers, 0);
  const std::size_t target = target_representatives(shape.representatives);
  const std::size_t max_fill = 4 * target;
  w.states = make_states(shape, max_fill + shape.library_observations);
  w.fill_flags.reserve(max_fill * w.tiers);
  const std::size_t live_before = stavelin_bench::live_bytes();
  const PeakWindow window;
  SVCoverageMeter* meter = new_meter(shape);
  if (meter == nullptr) return w;
  std::vector<std::uint8_t> flags(w.tiers);
  std::size_t finest = 0;
  bool ok = true;
  while (ok && w.fill_count < max_fill && finest < target) {
    ok = observe(meter, shape, w.state(w.fill_count), flags.data());
    w.fill_flags.insert(w.fill_flags.end(), flags.begin(), flags.end());
    ++w.fill_count;
    if (flags[0] != 0) ++finest;
  }
  w.fill_peak = window.peak_above_start();
  w.prefilled_bytes = stavelin_bench::live_bytes() - live_before;
  w.prefilled = meter;
  std::size_t written = 0;
  ok = ok &&
       sv_coverage_meter_counts(meter, w.fill_counts.data(), w.tiers, &written) == SV_STATUS_OK;
  // States past the fill and the timed observations are never used.
  w.states.resize((w.fill_count + shape.library_observations) * shape.dimension);
  w.states.shrink_to_fit();
  w.ok = ok;
  return w;
}

// Whether the library's and the scan's flags agree on the timed observations both made (none
// until both have run).
bool timed_flags_agree(const Workload& w) {
  const auto& library = w.library_timed_flags;
  const auto& scan = w.scan_timed_flags;
  const std::size_t offset = w.scan_start * w.tiers;
  const std::size_t common =
      library.size() > offset ? std::min(scan.size(), library.size() - offset) : 0;
  return std::equal(scan.begin(), scan.begin() + static_cast<std::ptrdiff_t>(common),
                    library.begin() + static_cast<std::ptrdiff_t>(offset));
}

void report_workload(benchmark::State& state, const Workload& w) {
  state.counters["fill_observations"] = static_cast<double>(w.fill_count);
  state.counters["finest_representatives"] = static_cast<double>(w.fill_counts[0]);
}

// --- the library ---------------------------------------------------------------------------------

void BM_Library(benchmark::State& state, const Shape* shape) {
  Workload& w = workload(*shape);
  if (!w.ok) return state.SkipWithError("the library meter failed");
  // The meter filled while the workload was made, or a fresh fill if that one was used already.
  SVCoverageMeter* meter = std::exchange(w.prefilled, nullptr);
  const bool took_prefilled = meter != nullptr;
  std::vector<std::uint8_t> timed;
  timed.reserve(shape->library_observations * w.tiers);
  PeakWindow whole;
  bool ok = true;
  if (!took_prefilled) {
    meter = new_meter(*shape);
    ok = fill(meter, w);
  }
  std::vector<std::uint8_t> flags(w.tiers);
  const AllocationTally allocations;
  std::size_t next = w.fill_count;
  for (auto _ : state) {
    ok &= observe(meter, *shape, w.state(next++), flags.data());
    timed.insert(timed.end(), flags.begin(), flags.end());
  }
  const auto timed_allocations = allocations.allocations();
  const std::size_t peak = took_prefilled
                               ? std::max(w.fill_peak, w.prefilled_bytes + whole.peak_above_start())
                               : whole.peak_above_start();
  sv_coverage_meter_free(meter);
  if (!ok) return state.SkipWithError("observe failed");
  w.library_timed_flags = std::move(timed);
  if (!timed_flags_agree(w)) return state.SkipWithError("the library disagrees with the scan");
  report_memory(state, peak, timed_allocations, static_cast<double>(state.iterations()));
  report_workload(state, w);
}

// --- the plain scan ------------------------------------------------------------------------------

// A straightforward coverage meter: states in one flat array, one index list per tier, and the
// distance cache stamped with the observation number so that a state shared by several tiers is
// measured once per observation.
class ScanMeter {
 public:
  ScanMeter(const std::vector<double>& epsilons, std::size_t dimension)
      : epsilons_(epsilons), dimension_(dimension), lists_(epsilons.size()) {}

  // Stores a state as a representative of the flagged tiers without searching: how the scan is
  // brought to the library's state after the fill without paying for a quadratic fill.
  void insert(const double* state, const std::uint8_t* admitted) {
    if (std::none_of(admitted, admitted + lists_.size(), [](std::uint8_t f) { return f != 0; }))
      return;
    const std::size_t index = cache_.size();
    store_.insert(store_.end(), state, state + dimension_);
    cache_.push_back({0, 0.0});
    for (std::size_t t = 0; t < lists_.size(); ++t)
      if (admitted[t] != 0) lists_[t].push_back(index);
  }

  void observe(const double* state, std::uint8_t* admitted) {
    ++observation_;
    bool any = false;
    for (std::size_t t = 0; t < lists_.size(); ++t) {
      bool covered = false;
      const auto& list = lists_[t];
      for (std::size_t k = list.size(); k-- > 0;) {
        const std::size_t index = list[k];
        CacheEntry& entry = cache_[index];
        if (entry.stamp != observation_) {
          entry.stamp = observation_;
          entry.distance = euclidean(&store_[index * dimension_], state);
        }
        if (!(entry.distance >= epsilons_[t])) {
          covered = true;
          break;
        }
      }
      admitted[t] = covered ? 0 : 1;
      any |= !covered;
    }
    if (any) insert(state, admitted);
  }

 private:
  struct CacheEntry {
    std::uint64_t stamp;
    double distance;
  };

  double euclidean(const double* a, const double* b) const {
    double sum = -0.0;
    for (std::size_t c = 0; c < dimension_; ++c) {
      const double difference = a[c] - b[c];
      sum += difference * difference;
    }
    return std::sqrt(sum);
  }

  std::vector<double> epsilons_;
  std::size_t dimension_;
  std::vector<double> store_;
  std::vector<std::vector<std::size_t>> lists_;
  std::vector<CacheEntry> cache_;
  std::uint64_t observation_ = 0;
};

void BM_Scan(benchmark::State& state, const Shape* shape) {
  Workload& w = workload(*shape);
  if (!w.ok) return state.SkipWithError("the library meter failed");
  // Timed from the middle of the library's window when the library has run (its admissions up
  // to there are replayed), so that both are measured over a meter of the same size on average.
  const std::size_t middle = shape->library_observations / 2;
  const std::size_t start = w.library_timed_flags.size() >= middle * w.tiers ? middle : 0;
  PeakWindow whole;
  ScanMeter meter(shape->epsilons, shape->dimension);
  for (std::size_t i = 0; i < w.fill_count; ++i)
    meter.insert(w.state(i), &w.fill_flags[i * w.tiers]);
  for (std::size_t i = 0; i < start; ++i)
    meter.insert(w.state(w.fill_count + i), &w.library_timed_flags[i * w.tiers]);
  std::vector<std::uint8_t> timed(shape->scan_observations * w.tiers);
  const AllocationTally allocations;
  std::size_t next = 0;
  for (auto _ : state) {
    meter.observe(w.state(w.fill_count + start + next), &timed[next * w.tiers]);
    ++next;
  }
  const auto timed_allocations = allocations.allocations();
  // The rest of the library's admissions, so that the peak is that of a meter holding the same
  // states as the library's at the end of its window.
  const std::size_t library_timed = w.library_timed_flags.size() / w.tiers;
  for (std::size_t i = start + shape->scan_observations; i < library_timed; ++i)
    meter.insert(w.state(w.fill_count + i), &w.library_timed_flags[i * w.tiers]);
  const std::size_t peak = whole.peak_above_start();
  w.scan_timed_flags = std::move(timed);
  w.scan_start = start;
  if (!timed_flags_agree(w)) return state.SkipWithError("the scan disagrees with the library");
  state.counters["timed_from_observation"] = static_cast<double>(w.fill_count + start);
  report_memory(state, peak, timed_allocations, static_cast<double>(state.iterations()));
  report_workload(state, w);
}

// --- the kd-tree peer ----------------------------------------------------------------------------

#if defined(STAVELIN_BENCH_HAVE_NANOFLANN)

// The kd-tree peer runs the three-tier workloads.
constexpr std::size_t kTierCount = 3;

// The points of one tier, seen by nanoflann through indices into the shared store.
struct TierCloud {
  const std::vector<double>* store;
  std::vector<std::size_t> members;
  std::size_t dimension;

  std::size_t kdtree_get_point_count() const { return members.size(); }
  double kdtree_get_pt(std::size_t index, std::size_t component) const {
    return (*store)[members[index] * dimension + component];
  }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};

// Stops the search at the first point strictly within the radius (squared distances), as a
// covering test needs no more; once found, every remaining branch is pruned.
class AnyWithin {
 public:
  using DistanceType = double;
  using IndexType = std::uint32_t;

  explicit AnyWithin(double radius_squared) : radius_squared_(radius_squared) {}
  void init() {}
  std::size_t size() const { return found_ ? 1 : 0; }
  bool empty() const { return !found_; }
  bool full() const { return true; }
  bool addPoint(double distance_squared, IndexType) {
    if (distance_squared < radius_squared_) {
      found_ = true;
      return false;
    }
    return true;
  }
  double worstDist() const { return found_ ? -1.0 : radius_squared_; }
  bool found() const { return found_; }

 private:
  double radius_squared_;
  bool found_ = false;
};

#if NANOFLANN_VERSION >= 0x150
using SearchParameters = nanoflann::SearchParameters;
#else
using SearchParameters = nanoflann::SearchParams;
#endif

template <int Dim>
class KdTreeMeter {
  using Metric = nanoflann::L2_Simple_Adaptor<double, TierCloud>;
  using Tree = nanoflann::KDTreeSingleIndexDynamicAdaptor<Metric, TierCloud, Dim>;

 public:
  explicit KdTreeMeter(const double* epsilons) {
    for (std::size_t t = 0; t < kTierCount; ++t) {
      radii_squared_[t] = epsilons[t] * epsilons[t];
      clouds_[t].store = &store_;
      clouds_[t].dimension = Dim;
      trees_[t] =
          std::make_unique<Tree>(Dim, clouds_[t], nanoflann::KDTreeSingleIndexAdaptorParams(10));
    }
  }

  void observe(const double* state, std::uint8_t* admitted) {
    bool any = false;
    for (std::size_t t = 0; t < kTierCount; ++t) {
      AnyWithin result(radii_squared_[t]);
      trees_[t]->findNeighbors(result, state, SearchParameters());
      admitted[t] = result.found() ? 0 : 1;
      any |= !result.found();
    }
    if (!any) return;
    const std::size_t index = store_.size() / Dim;
    store_.insert(store_.end(), state, state + Dim);
    for (std::size_t t = 0; t < kTierCount; ++t) {
      if (admitted[t] == 0) continue;
      clouds_[t].members.push_back(index);
      const auto last = static_cast<std::uint32_t>(clouds_[t].members.size() - 1);
      trees_[t]->addPoints(last, last);
    }
  }

 private:
  std::vector<double> store_;
  std::array<TierCloud, kTierCount> clouds_;
  std::array<double, kTierCount> radii_squared_{};
  std::array<std::unique_ptr<Tree>, kTierCount> trees_;
};

template <int Dim>
void run_kd_tree(benchmark::State& state, const Workload& w) {
  const Shape& shape = *w.shape;
  PeakWindow whole;
  KdTreeMeter<Dim> meter(shape.epsilons.data());
  std::array<std::uint8_t, kTierCount> flags{};
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < w.fill_count; ++i) {
    meter.observe(w.state(i), flags.data());
    mismatches += std::memcmp(flags.data(), &w.fill_flags[i * kTierCount], kTierCount) != 0;
  }
  std::vector<std::uint8_t> timed(shape.library_observations * kTierCount);
  const AllocationTally allocations;
  std::size_t next = 0;
  for (auto _ : state) {
    meter.observe(w.state(w.fill_count + next), &timed[next * kTierCount]);
    ++next;
  }
  const auto timed_allocations = allocations.allocations();
  const std::size_t peak = whole.peak_above_start();
  const auto& known = w.library_timed_flags;
  for (std::size_t i = 0; i < std::min(timed.size(), known.size()) / kTierCount; ++i)
    mismatches += std::memcmp(&timed[i * kTierCount], &known[i * kTierCount], kTierCount) != 0;
  report_memory(state, peak, timed_allocations, static_cast<double>(state.iterations()));
  report_workload(state, w);
  // The tree compares squared distances with squared radii, which can round differently from
  // the library's comparison of the distance itself: a count, not a failure.
  state.counters["flag_mismatches"] = static_cast<double>(mismatches);
}

void BM_KdTree(benchmark::State& state, const Shape* shape) {
  const Workload& w = workload(*shape);
  if (!w.ok) return state.SkipWithError("the library meter failed");
  switch (shape->dimension) {
    case 2:
      return run_kd_tree<2>(state, w);
    case 3:
      return run_kd_tree<3>(state, w);
    case 8:
      return run_kd_tree<8>(state, w);
    case 16:
      return run_kd_tree<16>(state, w);
    default:
      return state.SkipWithError("no kd-tree instantiated for this dimension");
  }
}

#endif  // STAVELIN_BENCH_HAVE_NANOFLANN

const bool registered = [] {
  for (const Shape& shape : shapes()) {
    const std::string prefix = std::string("coverage/") + shape.name + "/";
    benchmark::RegisterBenchmark((prefix + "library").c_str(), BM_Library, &shape)
        ->Iterations(static_cast<benchmark::IterationCount>(shape.library_observations))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((prefix + "scan").c_str(), BM_Scan, &shape)
        ->Iterations(static_cast<benchmark::IterationCount>(shape.scan_observations))
        ->Unit(benchmark::kMicrosecond);
#if defined(STAVELIN_BENCH_HAVE_NANOFLANN)
    if (shape.epsilons.size() == kTierCount)
      benchmark::RegisterBenchmark((prefix + "kdtree").c_str(), BM_KdTree, &shape)
          ->Iterations(static_cast<benchmark::IterationCount>(shape.library_observations))
          ->Unit(benchmark::kMicrosecond);
#endif
  }
  return true;
}();

}  // namespace
