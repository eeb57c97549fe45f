// SPDX-License-Identifier: Apache-2.0
// The coverage meter against the exact peers a user with feature vectors would pick, each driven
// in the same greedy order over the same states from an empty meter: a plain newest-first scan
// per tier, one nanoflann dynamic kd-tree per tier, and one faiss IndexFlatL2 per tier searched
// a batch of 4096 rows at a time against the representatives so far. Every peer is exact: the
// tree and faiss only propose candidates (with a margin on the radius), and each candidate is
// decided by the same ordered sum of squares as the scan. Each benchmark runs the whole stream
// once per iteration and checks its per-tier counts against the library's before it reports.
//
// This file is compiled with -O3 -march=native -ffp-contract=off (see bench/CMakeLists.txt); the
// library is not. Workloads: uniform states in the unit cube, a Gaussian mixture of 64 centres,
// and random walks, in 8 to 64 dimensions, with 1, 4 or 16 tiers whose finest epsilon is
// calibrated on the stream so that the finest tier holds about the target share of the states.
// STAVELIN_BENCH_PEER_STATES sets the stream length (default 20000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "stavelin.h"

#if defined(STAVELIN_BENCH_HAVE_NANOFLANN)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <nanoflann.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

#if defined(STAVELIN_BENCH_HAVE_FAISS)
#include <faiss/IndexFlat.h>
#include <faiss/impl/AuxIndexStructures.h>
#include <omp.h>
#endif

namespace {

std::size_t stream_length() {
  static const std::size_t length = [] {
    const char* text = std::getenv("STAVELIN_BENCH_PEER_STATES");
    const std::size_t n = text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
    return n > 0 ? n : std::size_t{20000};
  }();
  return length;
}

enum class Kind { Uniform, Clustered, Walk };

struct Workload {
  std::string name;
  Kind kind;
  std::size_t dimension;
  std::size_t tiers;
  double finest_share;  // of the states, on the finest tier
};

std::vector<double> make_states(Kind kind, std::size_t count, std::size_t dimension) {
  std::mt19937_64 random(0x5eed + dimension);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> centres(64 * dimension);
  for (double& c : centres)
    c = unit(random);
  std::vector<double> states(count * dimension);
  std::vector<double> position(dimension, 0.0);
  for (std::size_t r = 0; r < count; ++r) {
    const std::size_t centre = random() % 64;
    for (std::size_t j = 0; j < dimension; ++j) {
      double& v = states[r * dimension + j];
      switch (kind) {
        case Kind::Uniform:
          v = unit(random);
          break;
        case Kind::Clustered:
          v = centres[centre * dimension + j] + 0.05 * normal(random);
          break;
        case Kind::Walk:
          position[j] += normal(random);
          v = position[j];
          break;
      }
    }
  }
  return states;
}

// The ordered sum of squares every contender decides by.
inline double distance(const double* a, const double* b, std::size_t dimension) {
  double sum = -0.0;
  for (std::size_t i = 0; i < dimension; ++i)
    sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum);
}

// The library over a whole stream, in calls of `batch` rows (1: single observations).
std::vector<std::size_t> run_library(const std::vector<double>& states, std::size_t dimension,
                                     const std::vector<double>& epsilons, std::size_t batch) {
  SVCoverageMeter* meter = nullptr;
  if (sv_coverage_meter_new(epsilons.data(), epsilons.size(), dimension, SV_METRIC_EUCLIDEAN,
                            &meter) != SV_STATUS_OK)
    return {};
  const std::size_t count = states.size() / dimension;
  const std::size_t tiers = epsilons.size();
  std::vector<std::uint8_t> flags(batch * tiers);
  for (std::size_t r = 0; r < count && batch == 1; ++r) {
    std::size_t written = 0;
    if (sv_coverage_meter_observe(meter, states.data() + r * dimension, dimension, flags.data(),
                                  tiers, &written) != SV_STATUS_OK)
      return {};
  }
  for (std::size_t r = 0; r < count && batch > 1; r += batch) {
    const std::size_t rows = std::min(batch, count - r);
    if (sv_coverage_meter_observe_batch(meter, states.data() + r * dimension, rows, dimension,
                                        flags.data(), rows * tiers) != SV_STATUS_OK)
      return {};
  }
  std::vector<std::size_t> counts(tiers);
  std::size_t written = 0;
  sv_coverage_meter_counts(meter, counts.data(), tiers, &written);
  sv_coverage_meter_free(meter);
  return counts;
}

// The plain scan: each tier's representatives newest first, the first within epsilon covers.
std::vector<std::size_t> run_scan(const std::vector<double>& states, std::size_t dimension,
                                  const std::vector<double>& epsilons) {
  const std::size_t count = states.size() / dimension;
  const std::size_t tiers = epsilons.size();
  std::vector<std::vector<std::uint32_t>> lists(tiers);
  std::vector<std::uint8_t> admitted(tiers);
  for (std::size_t r = 0; r < count; ++r) {
    const double* x = &states[r * dimension];
    for (std::size_t t = 0; t < tiers; ++t) {
      bool covered = false;
      const std::vector<std::uint32_t>& list = lists[t];
      for (std::size_t j = list.size(); j-- > 0 && !covered;)
        covered = !(distance(&states[list[j] * dimension], x, dimension) >= epsilons[t]);
      admitted[t] = !covered;
    }
    for (std::size_t t = 0; t < tiers; ++t)
      if (admitted[t]) lists[t].push_back(static_cast<std::uint32_t>(r));
  }
  std::vector<std::size_t> counts(tiers);
  for (std::size_t t = 0; t < tiers; ++t)
    counts[t] = lists[t].size();
  return counts;
}

// Candidates within the radius plus this margin are decided by the ordered sum.
constexpr double kRadiusMargin = 1.0 + 1e-6;

#if defined(STAVELIN_BENCH_HAVE_NANOFLANN)

struct TierCloud {
  const double* store = nullptr;
  std::vector<std::uint32_t> members;
  std::size_t dimension = 0;
  std::size_t kdtree_get_point_count() const { return members.size(); }
  double kdtree_get_pt(std::size_t index, std::size_t component) const {
    return store[members[index] * dimension + component];
  }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};

// Stops at the first candidate the ordered sum says covers.
class ExactAnyWithin {
 public:
  using DistanceType = double;
  using IndexType = std::uint32_t;
  ExactAnyWithin(const TierCloud& cloud, const double* x, double epsilon)
      : cloud_(cloud),
        x_(x),
        epsilon_(epsilon),
        radius_squared_(epsilon * epsilon * kRadiusMargin * kRadiusMargin) {}
  void init() {}
  std::size_t size() const { return found_ ? 1 : 0; }
  bool empty() const { return !found_; }
  bool full() const { return true; }
  bool addPoint(double distance_squared, IndexType index) {
    if (distance_squared < radius_squared_ &&
        !(distance(cloud_.store + cloud_.members[index] * cloud_.dimension, x_, cloud_.dimension) >=
          epsilon_)) {
      found_ = true;
      return false;
    }
    return true;
  }
  double worstDist() const { return found_ ? -1.0 : radius_squared_; }
  bool found() const { return found_; }

 private:
  const TierCloud& cloud_;
  const double* x_;
  double epsilon_;
  double radius_squared_;
  bool found_ = false;
};

#if NANOFLANN_VERSION >= 0x150
using SearchParameters = nanoflann::SearchParameters;
#else
using SearchParameters = nanoflann::SearchParams;
#endif

template <int Dim>
std::vector<std::size_t> run_kd_tree(const std::vector<double>& states,
                                     const std::vector<double>& epsilons) {
  using Metric = nanoflann::L2_Simple_Adaptor<double, TierCloud>;
  using Tree = nanoflann::KDTreeSingleIndexDynamicAdaptor<Metric, TierCloud, Dim>;
  const std::size_t tiers = epsilons.size();
  const std::size_t count = states.size() / Dim;
  std::vector<TierCloud> clouds(tiers);
  std::vector<std::unique_ptr<Tree>> trees(tiers);
  for (std::size_t t = 0; t < tiers; ++t) {
    clouds[t].store = states.data();
    clouds[t].dimension = Dim;
    trees[t] =
        std::make_unique<Tree>(Dim, clouds[t], nanoflann::KDTreeSingleIndexAdaptorParams(10));
  }
  std::vector<std::uint8_t> admitted(tiers);
  for (std::size_t r = 0; r < count; ++r) {
    const double* x = &states[r * Dim];
    for (std::size_t t = 0; t < tiers; ++t) {
      ExactAnyWithin result(clouds[t], x, epsilons[t]);
      trees[t]->findNeighbors(result, x, SearchParameters());
      admitted[t] = !result.found();
    }
    for (std::size_t t = 0; t < tiers; ++t) {
      if (!admitted[t]) continue;
      clouds[t].members.push_back(static_cast<std::uint32_t>(r));
      const auto last = static_cast<std::uint32_t>(clouds[t].members.size() - 1);
      trees[t]->addPoints(last, last);
    }
  }
  std::vector<std::size_t> counts(tiers);
  for (std::size_t t = 0; t < tiers; ++t)
    counts[t] = clouds[t].members.size();
  return counts;
}

std::vector<std::size_t> run_kd_tree_any(const std::vector<double>& states, std::size_t dimension,
                                         const std::vector<double>& epsilons) {
  switch (dimension) {
    case 8:
      return run_kd_tree<8>(states, epsilons);
    case 16:
      return run_kd_tree<16>(states, epsilons);
    case 32:
      return run_kd_tree<32>(states, epsilons);
    case 64:
      return run_kd_tree<64>(states, epsilons);
    default:
      return {};
  }
}

#endif  // STAVELIN_BENCH_HAVE_NANOFLANN

#if defined(STAVELIN_BENCH_HAVE_FAISS)

// faiss: per tier a flat L2 index of the representatives (as floats), range-searched a batch of
// 4096 rows at a time with a widened radius; every candidate, and every representative the batch
// itself admits before a row, is decided by the ordered sum in double.
std::vector<std::size_t> run_faiss(const std::vector<double>& states, std::size_t dimension,
                                   const std::vector<double>& epsilons) {
  omp_set_num_threads(1);
  constexpr std::size_t kBatch = 4096;
  const std::size_t tiers = epsilons.size();
  const std::size_t count = states.size() / dimension;
  std::vector<std::unique_ptr<faiss::IndexFlatL2>> indexes(tiers);
  std::vector<std::vector<std::uint32_t>> lists(tiers);
  for (std::size_t t = 0; t < tiers; ++t)
    indexes[t] = std::make_unique<faiss::IndexFlatL2>(static_cast<faiss::Index::idx_t>(dimension));
  std::vector<float> rows_as_float;
  std::vector<float> added;
  for (std::size_t start = 0; start < count; start += kBatch) {
    const std::size_t rows = std::min(kBatch, count - start);
    rows_as_float.assign(states.begin() + static_cast<std::ptrdiff_t>(start * dimension),
                         states.begin() + static_cast<std::ptrdiff_t>((start + rows) * dimension));
    std::vector<std::unique_ptr<faiss::RangeSearchResult>> found(tiers);
    std::vector<std::size_t> entry(tiers);
    for (std::size_t t = 0; t < tiers; ++t) {
      entry[t] = lists[t].size();
      found[t] = std::make_unique<faiss::RangeSearchResult>(static_cast<faiss::Index::idx_t>(rows));
      if (entry[t] == 0) continue;
      const double widened = epsilons[t] * kRadiusMargin + 1e-6;
      indexes[t]->range_search(static_cast<faiss::Index::idx_t>(rows), rows_as_float.data(),
                               static_cast<float>(widened * widened), found[t].get());
    }
    for (std::size_t r = 0; r < rows; ++r) {
      const double* x = &states[(start + r) * dimension];
      std::array<bool, 64> admitted{};
      for (std::size_t t = 0; t < tiers; ++t) {
        bool covered = false;
        if (entry[t] > 0) {
          const faiss::RangeSearchResult& result = *found[t];
          for (std::size_t c = result.lims[r]; c < result.lims[r + 1] && !covered; ++c) {
            const std::size_t k = lists[t][static_cast<std::size_t>(result.labels[c])];
            covered = !(distance(&states[k * dimension], x, dimension) >= epsilons[t]);
          }
        }
        for (std::size_t j = lists[t].size(); j-- > entry[t] && !covered;)
          covered = !(distance(&states[lists[t][j] * dimension], x, dimension) >= epsilons[t]);
        admitted[t] = !covered;
      }
      for (std::size_t t = 0; t < tiers; ++t)
        if (admitted[t]) lists[t].push_back(static_cast<std::uint32_t>(start + r));
    }
    for (std::size_t t = 0; t < tiers; ++t) {
      added.clear();
      for (std::size_t j = entry[t]; j < lists[t].size(); ++j)
        added.insert(added.end(),
                     states.begin() + static_cast<std::ptrdiff_t>(lists[t][j] * dimension),
                     states.begin() + static_cast<std::ptrdiff_t>((lists[t][j] + 1) * dimension));
      if (!added.empty())
        indexes[t]->add(static_cast<faiss::Index::idx_t>(lists[t].size() - entry[t]), added.data());
    }
  }
  std::vector<std::size_t> counts(tiers);
  for (std::size_t t = 0; t < tiers; ++t)
    counts[t] = lists[t].size();
  return counts;
}

#endif  // STAVELIN_BENCH_HAVE_FAISS

struct Prepared {
  std::vector<double> states;
  std::vector<double> epsilons;
  std::vector<std::size_t> counts;  // the library's, per tier
};

// The finest epsilon that leaves about `share` of a prefix of the stream on the finest tier,
// found by bisection with the library itself; the other tiers double it at each step.
const Prepared& prepare(const Workload& w) {
  static std::map<std::string, Prepared> cache;
  Prepared& p = cache[w.name];
  if (!p.states.empty()) return p;
  p.states = make_states(w.kind, stream_length(), w.dimension);
  const std::size_t prefix = std::min<std::size_t>(stream_length(), 2000);
  const std::vector<double> head(
      p.states.begin(), p.states.begin() + static_cast<std::ptrdiff_t>(prefix * w.dimension));
  double low = 1e-3, high = 1e3;
  for (int step = 0; step < 24; ++step) {
    const double middle = std::sqrt(low * high);
    const std::vector<std::size_t> counts = run_library(head, w.dimension, {middle}, 4096);
    if (counts.empty()) break;
    if (static_cast<double>(counts[0]) > w.finest_share * static_cast<double>(prefix))
      low = middle;
    else
      high = middle;
  }
  for (std::size_t t = 0; t < w.tiers; ++t)
    p.epsilons.push_back(high * std::pow(w.tiers > 4 ? 1.25 : 2.0, static_cast<double>(t)));
  p.counts = run_library(p.states, w.dimension, p.epsilons, 4096);
  return p;
}

using Runner = std::vector<std::size_t> (*)(const Prepared&, std::size_t dimension);

void run(benchmark::State& state, const Workload* w, Runner runner) {
  const Prepared& p = prepare(*w);
  std::vector<std::size_t> counts;
  // The heap's peak while the contender runs (its meter or tiers and its scratch; the states
  // are the benchmark's), for the memory against the plain scan.
  const stavelin_bench::PeakWindow window;
  for (auto _ : state) {
    counts = runner(p, w->dimension);
    benchmark::DoNotOptimize(counts.data());
  }
  state.counters["peak_bytes"] = static_cast<double>(window.peak_above_start());
  if (counts != p.counts) return state.SkipWithError("the counts differ from the library's");
  state.counters["finest_share"] =
      static_cast<double>(p.counts[0]) / static_cast<double>(p.states.size() / w->dimension);
  state.counters["ns_per_observation"] = benchmark::Counter(
      static_cast<double>(p.states.size() / w->dimension),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const std::vector<Workload>& workloads() {
  static const std::vector<Workload> all = [] {
    std::vector<Workload> list;
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::Uniform, "uniform"}, {Kind::Clustered, "clustered"}, {Kind::Walk, "walk"}};
    for (const auto& [kind, name] : kinds)
      for (const std::size_t dimension : {8u, 32u, 64u})
        for (const std::size_t tiers : {1u, 4u, 16u})
          for (const double share : {0.3, 0.01}) {
            if (tiers != 4 && share != 0.3) continue;
            list.push_back({std::string(name) + "_" + std::to_string(dimension) + "d_" +
                                std::to_string(tiers) + "t_" +
                                std::to_string(static_cast<int>(share * 1000)) + "pm",
                            kind, dimension, tiers, share});
          }
    return list;
  }();
  return all;
}

// One call over 10^6 states against calls of 10^4 over the same stream, from a fresh meter:
// uniform and random-walk states in 3 dimensions, four tiers.
void batch_size(benchmark::State& state, Kind kind, std::size_t batch) {
  static std::map<int, std::vector<double>> streams;
  std::vector<double>& states = streams[static_cast<int>(kind)];
  if (states.empty()) {
    states = make_states(kind, 1000000, 3);
    if (kind == Kind::Walk)
      for (double& v : states)
        v *= 0.05;
  }
  const std::vector<double> epsilons = {0.01, 0.03, 0.1, 0.3};
  std::vector<std::size_t> counts;
  for (auto _ : state) {
    counts = run_library(states, 3, epsilons, batch);
    benchmark::DoNotOptimize(counts.data());
  }
  static std::map<int, std::vector<std::size_t>> first;
  std::vector<std::size_t>& known = first[static_cast<int>(kind)];
  if (known.empty()) known = counts;
  if (counts != known) state.SkipWithError("the counts differ between batch sizes");
  state.counters["finest_share"] = static_cast<double>(counts[0]) / 1e6;
}

const bool registered = [] {
  for (const auto& [kind, name] :
       {std::pair{Kind::Uniform, "uniform"}, std::pair{Kind::Walk, "walk"}})
    for (const std::size_t batch : {std::size_t{10000}, std::size_t{1000000}})
      benchmark::RegisterBenchmark(
          ("coverage_batch_size/" + std::string(name) + "_3d_1e6/calls_of_" + std::to_string(batch))
              .c_str(),
          batch_size, kind, batch)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
  for (const Workload& w : workloads()) {
    const std::string prefix = "coverage_peers/" + w.name + "/";
    const auto add = [&](const char* contender, Runner runner) {
      benchmark::RegisterBenchmark((prefix + contender).c_str(), run, &w, runner)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    };
    add("library_batch", [](const Prepared& p, std::size_t d) {
      return run_library(p.states, d, p.epsilons, 4096);
    });
    add("library_single",
        [](const Prepared& p, std::size_t d) { return run_library(p.states, d, p.epsilons, 1); });
    add("scan", [](const Prepared& p, std::size_t d) { return run_scan(p.states, d, p.epsilons); });
#if defined(STAVELIN_BENCH_HAVE_NANOFLANN)
    add("kdtree",
        [](const Prepared& p, std::size_t d) { return run_kd_tree_any(p.states, d, p.epsilons); });
#endif
#if defined(STAVELIN_BENCH_HAVE_FAISS)
    add("faiss",
        [](const Prepared& p, std::size_t d) { return run_faiss(p.states, d, p.epsilons); });
#endif
  }
  return true;
}();

}  // namespace
