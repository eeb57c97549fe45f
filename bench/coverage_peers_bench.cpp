// SPDX-License-Identifier: Apache-2.0
// The coverage meter against the exact peers a user with feature vectors would pick, each driven
// in the same greedy order over the same states from an empty meter: a plain newest-first scan
// per tier (each tier's representatives copied into one array), one nanoflann dynamic kd-tree per
// tier, and one faiss IndexFlatL2 per tier searched a batch of 4096 rows at a time against the
// representatives so far. Every peer is exact: the tree and faiss only propose candidates (with a
// margin on the radius), and each candidate is decided by the same ordered sum of squares as the
// scan. Each benchmark runs the whole stream once per iteration and checks its per-tier counts
// against the library's before it reports; each also reports its heap peak (`peak_bytes`).
//
// This file is compiled with -O3 -march=native -ffp-contract=off (see bench/CMakeLists.txt); the
// library is not. Workloads: uniform states in the unit cube, a Gaussian mixture of 64 centres,
// random walks, and the weekly Mauna Loa CO2 series tiled with small noise and delay-embedded, in
// 2 to 64 dimensions, with 1, 4 or 16 tiers whose finest epsilon is calibrated on a prefix of the
// stream so that the finest tier holds about the target share of the states.
//
// Families (select them with --benchmark_filter):
// - coverage_peers/<kind>_<d>d_<tiers>t_<share>pm_<length>/<contender>: the grid, each cell at
//   the stream lengths of planned_lengths() (STAVELIN_BENCH_PEER_LENGTHS=all: every cell at 10^4,
//   10^5 and 10^6, for hours). <share> is the calibration's target in thousandths. A peer that has
//   spent more than STAVELIN_BENCH_PEER_CAP (default 3) times the library's slower side (batch
//   or single calls) on a cell stops there and reports `capped` = 1: it is then that many times
//   slower than both library sides at least, and its time is a lower bound.
// - coverage_peers/<kind>_<d>d_<tiers>t_<share>pm/<contender>: the earlier 36-cell subset
//   (uniform, clustered and walk states in 8, 32 and 64 dimensions) at STAVELIN_BENCH_PEER_STATES
//   states (default 20000), never capped.
// - coverage_growth/<kind>_<d>d/<contender>: time per observation of each successive block of a
//   stream against the representatives stored at the block, for the log-log slope.
// - coverage_batch_size/<stream>/<calls>: one call over 10^6 states against calls of 10^4 and
//   single observations of the same stream.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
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

#ifndef STAVELIN_BENCH_SOURCE_DIR
#define STAVELIN_BENCH_SOURCE_DIR "."
#endif

namespace {

using stavelin_bench::PeakWindow;

std::size_t environment_count(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  const std::size_t n = text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
  return n > 0 ? n : fallback;
}

std::size_t legacy_stream_length() {
  static const std::size_t length = environment_count("STAVELIN_BENCH_PEER_STATES", 20000);
  return length;
}

// How many times the library's batch time a peer may spend on a grid cell (0: no cap).
double peer_cap_factor() {
  static const double factor = [] {
    const char* text = std::getenv("STAVELIN_BENCH_PEER_CAP");
    return text != nullptr ? std::strtod(text, nullptr) : 3.0;
  }();
  return factor;
}

// CPU time of this thread, as Google Benchmark's cpu_time counts it.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// A peer's allowance of CPU time; checked every few rows.
class Budget {
 public:
  explicit Budget(double seconds)
      : deadline_(seconds > 0 ? thread_seconds() + seconds
                              : std::numeric_limits<double>::infinity()) {}
  bool spent() const { return thread_seconds() > deadline_; }

 private:
  double deadline_;
};

enum class Kind { Uniform, Clustered, Walk, Seasonal };

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::Uniform:
      return "uniform";
    case Kind::Clustered:
      return "clustered";
    case Kind::Walk:
      return "walk";
    case Kind::Seasonal:
      return "seasonal";
  }
  return "";
}

// The weekly CO2 series of examples/data, its weeks without a value left out.
const std::vector<double>& co2_weekly() {
  static const std::vector<double> series = [] {
    std::vector<double> values;
    std::ifstream file(STAVELIN_BENCH_SOURCE_DIR "/examples/data/co2_weekly.csv");
    std::string line;
    std::getline(file, line);  // header
    while (std::getline(file, line)) {
      const std::size_t comma = line.find(',');
      if (comma == std::string::npos || comma + 1 >= line.size()) continue;
      values.push_back(std::strtod(line.c_str() + comma + 1, nullptr));
    }
    if (values.empty())
      throw std::runtime_error("cannot read " STAVELIN_BENCH_SOURCE_DIR
                               "/examples/data/co2_weekly.csv");
    return values;
  }();
  return series;
}

// `count` states of `dimension` components. Each row draws its random numbers in turn, so a
// shorter stream is a prefix of a longer one. Seasonal: the CO2 series repeated end to end with
// normal noise of 0.05 ppm on every week, delay-embedded with lag one week (state r is weeks r to
// r + dimension - 1, oldest first).
std::vector<double> make_states(Kind kind, std::size_t count, std::size_t dimension) {
  std::mt19937_64 random(0x5eed + dimension);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> states(count * dimension);
  if (kind == Kind::Seasonal) {
    const std::vector<double>& co2 = co2_weekly();
    std::vector<double> weeks(count + dimension - 1);
    for (std::size_t i = 0; i < weeks.size(); ++i)
      weeks[i] = co2[i % co2.size()] + 0.05 * normal(random);
    for (std::size_t r = 0; r < count; ++r)
      std::copy(weeks.begin() + static_cast<std::ptrdiff_t>(r),
                weeks.begin() + static_cast<std::ptrdiff_t>(r + dimension),
                states.begin() + static_cast<std::ptrdiff_t>(r * dimension));
    return states;
  }
  std::vector<double> centres(64 * dimension);
  for (double& c : centres)
    c = unit(random);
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
        case Kind::Seasonal:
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

// What a contender did with a stream: its per-tier counts and how many rows it took in (fewer
// than the stream when its budget ran out).
struct Outcome {
  std::vector<std::size_t> counts;
  std::size_t rows = 0;
};

std::vector<std::size_t> meter_counts(const SVCoverageMeter* meter, std::size_t tiers) {
  std::vector<std::size_t> counts(tiers);
  std::size_t written = 0;
  sv_coverage_meter_counts(meter, counts.data(), tiers, &written);
  return counts;
}

// The library over rows [begin, end) of a stream into `meter`, in calls of `batch` rows (1:
// single observations).
bool feed_library(SVCoverageMeter* meter, const double* states, std::size_t begin, std::size_t end,
                  std::size_t dimension, std::size_t tiers, std::size_t batch,
                  std::vector<std::uint8_t>& flags) {
  flags.resize(std::min(batch, end - begin) * tiers + 1);
  if (batch == 1) {
    for (std::size_t r = begin; r < end; ++r) {
      std::size_t written = 0;
      if (sv_coverage_meter_observe(meter, states + r * dimension, dimension, flags.data(), tiers,
                                    &written) != SV_STATUS_OK)
        return false;
    }
    return true;
  }
  for (std::size_t r = begin; r < end; r += batch) {
    const std::size_t rows = std::min(batch, end - r);
    if (sv_coverage_meter_observe_batch(meter, states + r * dimension, rows, dimension,
                                        flags.data(), rows * tiers) != SV_STATUS_OK)
      return false;
  }
  return true;
}

// The library over a whole stream from an empty meter, in calls of `batch` rows. With a `limit`,
// it stops once the finest tier holds more than that many states (counts then above the limit).
std::vector<std::size_t> run_library(const std::vector<double>& states, std::size_t dimension,
                                     const std::vector<double>& epsilons, std::size_t batch,
                                     std::size_t limit = 0) {
  SVCoverageMeter* meter = nullptr;
  if (sv_coverage_meter_new(epsilons.data(), epsilons.size(), dimension, SV_METRIC_EUCLIDEAN,
                            &meter) != SV_STATUS_OK)
    return {};
  const std::size_t count = states.size() / dimension;
  const std::size_t tiers = epsilons.size();
  const std::size_t step = limit > 0 ? std::max<std::size_t>(batch, 500) : count;
  std::vector<std::uint8_t> flags;
  std::vector<std::size_t> counts;
  for (std::size_t r = 0; r < count; r += step) {
    if (!feed_library(meter, states.data(), r, std::min(count, r + step), dimension, tiers, batch,
                      flags)) {
      sv_coverage_meter_free(meter);
      return {};
    }
    if (limit > 0 && meter_counts(meter, tiers)[0] > limit) break;
  }
  counts = meter_counts(meter, tiers);
  sv_coverage_meter_free(meter);
  return counts;
}

// The plain scan: each tier's representatives copied, in admission order, into one array and
// read newest first; the first within epsilon covers.
Outcome run_scan(const std::vector<double>& states, std::size_t dimension,
                 const std::vector<double>& epsilons, const Budget& budget) {
  const std::size_t count = states.size() / dimension;
  const std::size_t tiers = epsilons.size();
  std::vector<std::vector<double>> stores(tiers);
  std::vector<std::uint8_t> admitted(tiers);
  Outcome out;
  for (std::size_t r = 0; r < count; ++r) {
    if ((r & 63) == 0 && budget.spent()) break;
    const double* x = &states[r * dimension];
    for (std::size_t t = 0; t < tiers; ++t) {
      bool covered = false;
      const double* store = stores[t].data();
      for (std::size_t j = stores[t].size() / dimension; j-- > 0 && !covered;)
        covered = !(distance(store + j * dimension, x, dimension) >= epsilons[t]);
      admitted[t] = !covered;
    }
    for (std::size_t t = 0; t < tiers; ++t)
      if (admitted[t]) stores[t].insert(stores[t].end(), x, x + dimension);
    out.rows = r + 1;
  }
  for (std::size_t t = 0; t < tiers; ++t)
    out.counts.push_back(stores[t].size() / dimension);
  return out;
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
Outcome run_kd_tree(const std::vector<double>& states, const std::vector<double>& epsilons,
                    const Budget& budget) {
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
  Outcome out;
  for (std::size_t r = 0; r < count; ++r) {
    if ((r & 63) == 0 && budget.spent()) break;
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
    out.rows = r + 1;
  }
  for (std::size_t t = 0; t < tiers; ++t)
    out.counts.push_back(clouds[t].members.size());
  return out;
}

Outcome run_kd_tree_any(const std::vector<double>& states, std::size_t dimension,
                        const std::vector<double>& epsilons, const Budget& budget) {
  switch (dimension) {
    case 2:
      return run_kd_tree<2>(states, epsilons, budget);
    case 3:
      return run_kd_tree<3>(states, epsilons, budget);
    case 8:
      return run_kd_tree<8>(states, epsilons, budget);
    case 16:
      return run_kd_tree<16>(states, epsilons, budget);
    case 32:
      return run_kd_tree<32>(states, epsilons, budget);
    case 64:
      return run_kd_tree<64>(states, epsilons, budget);
    default:
      return {};
  }
}

#endif  // STAVELIN_BENCH_HAVE_NANOFLANN

#if defined(STAVELIN_BENCH_HAVE_FAISS)

// faiss: per tier a flat L2 index of the representatives (as floats, centred on the stream's
// mean), range-searched a batch of 4096 rows at a time with a radius widened by a bound on the
// float error; every candidate, and every representative the batch itself admits before a row,
// is decided by the ordered sum in double. faiss sums |x|^2 + |y|^2 - 2<x, y> in float, whose
// error grows with the squared norms (CO2 values near 340 ppm lost states within epsilon with a
// relative margin alone), so the square radius gets (d + 4) 2^-21 max|x|^2 more, and the radius
// 2^-21 max|x| for rounding the components to float.
Outcome run_faiss(const std::vector<double>& states, std::size_t dimension,
                  const std::vector<double>& epsilons, const Budget& budget) {
  omp_set_num_threads(1);
  constexpr std::size_t kBatch = 4096;
  const std::size_t tiers = epsilons.size();
  const std::size_t count = states.size() / dimension;
  std::vector<std::unique_ptr<faiss::IndexFlatL2>> indexes(tiers);
  std::vector<std::vector<std::uint32_t>> lists(tiers);
  for (std::size_t t = 0; t < tiers; ++t)
    indexes[t] = std::make_unique<faiss::IndexFlatL2>(static_cast<faiss::Index::idx_t>(dimension));
  std::vector<double> mean(dimension, 0.0);
  for (std::size_t r = 0; r < count; ++r)
    for (std::size_t j = 0; j < dimension; ++j)
      mean[j] += states[r * dimension + j] / static_cast<double>(count);
  std::vector<float> centred(states.size());
  double norm_squared = 0;
  for (std::size_t r = 0; r < count; ++r) {
    double sum = 0;
    for (std::size_t j = 0; j < dimension; ++j) {
      centred[r * dimension + j] = static_cast<float>(states[r * dimension + j] - mean[j]);
      sum += static_cast<double>(centred[r * dimension + j]) * centred[r * dimension + j];
    }
    norm_squared = std::max(norm_squared, sum);
  }
  const double slack = (static_cast<double>(dimension) + 4.0) * std::ldexp(norm_squared, -21);
  const double rounding = std::ldexp(std::sqrt(norm_squared), -21);
  std::vector<float> added;
  Outcome out;
  for (std::size_t start = 0; start < count; start += kBatch) {
    if (budget.spent()) break;
    const std::size_t rows = std::min(kBatch, count - start);
    const float* rows_as_float = centred.data() + start * dimension;
    std::vector<std::unique_ptr<faiss::RangeSearchResult>> found(tiers);
    std::vector<std::size_t> entry(tiers);
    for (std::size_t t = 0; t < tiers; ++t) {
      entry[t] = lists[t].size();
      found[t] = std::make_unique<faiss::RangeSearchResult>(static_cast<faiss::Index::idx_t>(rows));
      if (entry[t] == 0) continue;
      const double widened = epsilons[t] * kRadiusMargin + rounding;
      indexes[t]->range_search(static_cast<faiss::Index::idx_t>(rows), rows_as_float,
                               static_cast<float>(widened * widened + slack), found[t].get());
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
                     centred.begin() + static_cast<std::ptrdiff_t>(lists[t][j] * dimension),
                     centred.begin() + static_cast<std::ptrdiff_t>((lists[t][j] + 1) * dimension));
      if (!added.empty())
        indexes[t]->add(static_cast<faiss::Index::idx_t>(lists[t].size() - entry[t]), added.data());
    }
    out.rows = start + rows;
  }
  for (std::size_t t = 0; t < tiers; ++t)
    out.counts.push_back(lists[t].size());
  return out;
}

#endif  // STAVELIN_BENCH_HAVE_FAISS

struct Workload {
  std::string name;
  Kind kind;
  std::size_t dimension;
  std::size_t tiers;
  double finest_share;  // of the states, on the finest tier (the calibration's target)
  std::size_t length;   // states in the stream
  bool legacy;          // the earlier subset: its own calibration, never capped
};

// The finest epsilon that leaves about `share` of a prefix of the stream on the finest tier,
// found by bisection with the library itself (each trial stops once the tier is over the target,
// so the trials at too small an epsilon cost no more than the target). The prefix does not depend
// on the stream's length, so every length of a cell has the same epsilons.
double calibrate(Kind kind, std::size_t dimension, double share, std::size_t prefix, double low,
                 double high, int steps) {
  static std::map<std::string, double> cache;
  const std::string key = std::string(kind_name(kind)) + "_" + std::to_string(dimension) + "_" +
                          std::to_string(share) + "_" + std::to_string(prefix) + "_" +
                          std::to_string(low) + "_" + std::to_string(high) + "_" +
                          std::to_string(steps);
  const auto known = cache.find(key);
  if (known != cache.end()) return known->second;
  const std::vector<double> head = make_states(kind, prefix, dimension);
  const auto target = static_cast<std::size_t>(share * static_cast<double>(prefix));
  for (int step = 0; step < steps; ++step) {
    const double middle = std::sqrt(low * high);
    const std::vector<std::size_t> counts = run_library(head, dimension, {middle}, 500, target);
    if (counts.empty()) break;
    if (counts[0] > target)
      low = middle;
    else
      high = middle;
  }
  cache[key] = high;
  return high;
}

struct Prepared {
  std::vector<double> states;
  std::vector<double> epsilons;
  std::vector<std::size_t> counts;  // the library's, per tier
  // The slowest CPU time of the library over the stream so far: its batch calls here, then the
  // library_batch and library_single benchmarks, which run before the peers of the cell.
  double library_seconds = 0;
};

// Only the latest workload is kept: the contenders of a cell run one after another (no random
// interleaving), and the grid's streams together would not fit in memory.
Prepared& prepare(const Workload& w) {
  static std::string latest;
  static Prepared p;
  if (latest == w.name) return p;
  latest = w.name;
  p = Prepared{};
  double finest = 0;
  if (w.legacy) {
    finest = calibrate(w.kind, w.dimension, w.finest_share, std::min<std::size_t>(w.length, 2000),
                       1e-3, 1e3, 24);
  } else {
    // Long enough for about ten representatives at 0.1%.
    const std::size_t prefix = w.finest_share < 0.005 ? 10000 : 2000;
    finest = calibrate(w.kind, w.dimension, w.finest_share, prefix, 1e-4, 1e5, 30);
  }
  p.states = make_states(w.kind, w.length, w.dimension);
  for (std::size_t t = 0; t < w.tiers; ++t)
    p.epsilons.push_back(finest * std::pow(w.tiers > 4 ? 1.25 : 2.0, static_cast<double>(t)));
  const double start = thread_seconds();
  p.counts = run_library(p.states, w.dimension, p.epsilons, 4096);
  p.library_seconds = thread_seconds() - start;
  return p;
}

using Runner = Outcome (*)(const Prepared&, std::size_t dimension, const Budget& budget);

void run(benchmark::State& state, const Workload* w, Runner runner, bool peer) {
  Prepared& p = prepare(*w);
  const std::size_t count = p.states.size() / w->dimension;
  const double cap = peer && !w->legacy ? peer_cap_factor() * p.library_seconds : 0.0;
  Outcome out;
  const PeakWindow window;
  const double start = thread_seconds();
  for (auto _ : state) {
    out = runner(p, w->dimension, Budget(cap));
    benchmark::DoNotOptimize(out.counts.data());
  }
  if (!peer) p.library_seconds = std::max(p.library_seconds, thread_seconds() - start);
  const std::size_t peak = window.peak_above_start();
  const bool capped = out.rows < count;
  if (!capped && out.counts != p.counts)
    return state.SkipWithError("the counts differ from the library's");
  std::size_t stored = 0;
  for (const std::size_t c : p.counts)
    stored += c;
  state.counters["finest_share"] = static_cast<double>(p.counts[0]) / static_cast<double>(count);
  state.counters["representatives"] = static_cast<double>(stored);
  state.counters["states_bytes"] = static_cast<double>(stored * w->dimension * sizeof(double));
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["capped"] = capped ? 1.0 : 0.0;
  state.counters["rows_done"] = static_cast<double>(out.rows);
  state.counters["length"] = static_cast<double>(count);
  state.counters["ns_per_observation"] = benchmark::Counter(
      static_cast<double>(std::max<std::size_t>(out.rows, 1)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::string share_text(double share) {
  return std::to_string(static_cast<int>(share * 1000 + 0.5)) + "pm";
}

std::string length_text(std::size_t length) {
  int exponent = 0;
  for (std::size_t n = length; n >= 10 && n % 10 == 0; n /= 10)
    ++exponent;
  return "1e" + std::to_string(exponent);
}

// The stream lengths each cell of the grid runs at, so that the whole grid takes about 25
// minutes of one core on the development machine (see bench/README.md): every cell at 10^4 and
// 10^5, and the cells whose finest tier holds 0.1% or 1% of the first states at 10^6 too. At 30%
// the scan alone would take hours at 10^6 states in 64 dimensions (its cost grows with the
// stream times the representatives), and the library itself minutes.
std::vector<std::size_t> planned_lengths(double share) {
  static const bool all = [] {
    const char* text = std::getenv("STAVELIN_BENCH_PEER_LENGTHS");
    return text != nullptr && std::string(text) == "all";
  }();
  if (all || share < 0.05) return {10000, 100000, 1000000};
  return {10000, 100000};
}

const std::vector<Workload>& workloads() {
  static const std::vector<Workload> all = [] {
    std::vector<Workload> list;
    const Kind kinds[] = {Kind::Uniform, Kind::Clustered, Kind::Walk, Kind::Seasonal};
    // The earlier subset, under its earlier names.
    for (const Kind kind : {Kind::Uniform, Kind::Clustered, Kind::Walk})
      for (const std::size_t dimension : {8u, 32u, 64u})
        for (const std::size_t tiers : {1u, 4u, 16u})
          for (const double share : {0.3, 0.01}) {
            if (tiers != 4 && share != 0.3) continue;
            list.push_back({std::string(kind_name(kind)) + "_" + std::to_string(dimension) + "d_" +
                                std::to_string(tiers) + "t_" + share_text(share),
                            kind, dimension, tiers, share, legacy_stream_length(), true});
          }
    for (const Kind kind : kinds)
      for (const std::size_t dimension : {2u, 3u, 8u, 16u, 32u, 64u})
        for (const std::size_t tiers : {1u, 4u, 16u})
          for (const double share : {0.3, 0.01, 0.001})
            for (const std::size_t length : planned_lengths(share))
              list.push_back({std::string(kind_name(kind)) + "_" + std::to_string(dimension) +
                                  "d_" + std::to_string(tiers) + "t_" + share_text(share) + "_" +
                                  length_text(length),
                              kind, dimension, tiers, share, length, false});
    return list;
  }();
  return all;
}

// Time per observation against the representatives stored: one tier whose epsilon leaves about
// 60% of the first 2000 states as representatives (fewer later), and a stream of
// STAVELIN_BENCH_GROWTH_STATES states (default 60000) fed in blocks of kGrowthBlock rows, each
// block timed on its own (a batch call of the whole block for the library's batch side). Counters
// block_ns_<i> and block_reps_<i> give the CPU time per observation of block i and the
// representatives after it, block_rows the block's length.
constexpr std::size_t kGrowthBlock = 3000;

struct Growth {
  std::vector<double> states;
  double epsilon = 0;
  std::size_t dimension = 0;
};

const Growth& prepare_growth(Kind kind, std::size_t dimension, std::size_t length) {
  static std::map<std::string, Growth> cache;
  Growth& g = cache[std::string(kind_name(kind)) + std::to_string(dimension)];
  if (!g.states.empty()) return g;
  g.dimension = dimension;
  g.epsilon = calibrate(kind, dimension, 0.6, 2000, 1e-4, 1e5, 30);
  g.states = make_states(kind, length, dimension);
  return g;
}

void report_blocks(benchmark::State& state, const std::vector<double>& seconds,
                   const std::vector<std::size_t>& representatives) {
  state.counters["block_rows"] = static_cast<double>(kGrowthBlock);
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "block_ns_%02zu", i);
    state.counters[name] = 1e9 * seconds[i] / static_cast<double>(kGrowthBlock);
    std::snprintf(name, sizeof name, "block_reps_%02zu", i);
    state.counters[name] = static_cast<double>(representatives[i]);
  }
}

void growth_library(benchmark::State& state, Kind kind, std::size_t dimension, std::size_t length,
                    std::size_t batch) {
  const Growth& g = prepare_growth(kind, dimension, length);
  const std::size_t count = g.states.size() / dimension;
  std::vector<double> seconds;
  std::vector<std::size_t> representatives;
  for (auto _ : state) {
    seconds.clear();
    representatives.clear();
    SVCoverageMeter* meter = nullptr;
    if (sv_coverage_meter_new(&g.epsilon, 1, dimension, SV_METRIC_EUCLIDEAN, &meter) !=
        SV_STATUS_OK)
      return state.SkipWithError("cannot make the meter");
    std::vector<std::uint8_t> flags;
    for (std::size_t r = 0; r + kGrowthBlock <= count; r += kGrowthBlock) {
      const double start = thread_seconds();
      if (!feed_library(meter, g.states.data(), r, r + kGrowthBlock, dimension, 1, batch, flags))
        return state.SkipWithError("the library failed");
      seconds.push_back(thread_seconds() - start);
      representatives.push_back(meter_counts(meter, 1)[0]);
    }
    sv_coverage_meter_free(meter);
  }
  report_blocks(state, seconds, representatives);
}

void growth_scan(benchmark::State& state, Kind kind, std::size_t dimension, std::size_t length) {
  const Growth& g = prepare_growth(kind, dimension, length);
  const std::size_t count = g.states.size() / dimension;
  std::vector<double> seconds;
  std::vector<std::size_t> representatives;
  for (auto _ : state) {
    seconds.clear();
    representatives.clear();
    std::vector<double> store;
    for (std::size_t r = 0; r + kGrowthBlock <= count; r += kGrowthBlock) {
      const double start = thread_seconds();
      for (std::size_t k = r; k < r + kGrowthBlock; ++k) {
        const double* x = &g.states[k * dimension];
        bool covered = false;
        for (std::size_t j = store.size() / dimension; j-- > 0 && !covered;)
          covered = !(distance(store.data() + j * dimension, x, dimension) >= g.epsilon);
        if (!covered) store.insert(store.end(), x, x + dimension);
      }
      seconds.push_back(thread_seconds() - start);
      representatives.push_back(store.size() / dimension);
      benchmark::DoNotOptimize(store.data());
    }
  }
  report_blocks(state, seconds, representatives);
}

// One call over 10^6 states against calls of 10^4 and single observations over the same
// stream, from a fresh meter, four tiers: uniform and random-walk states in 3 dimensions (steps
// scaled by 0.05, epsilons 0.01 to 0.3), and, with epsilons calibrated to a finest share of
// about 1% of the first 20000 states, the seasonal series in 3 dimensions, random walks in 16 and
// clustered states in 8.
struct BatchStream {
  std::string name;
  Kind kind;
  std::size_t dimension;
  bool fixed_epsilons;
};

void batch_size(benchmark::State& state, const BatchStream* s, std::size_t batch) {
  static std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> streams;
  auto& [states, epsilons] = streams[s->name];
  if (states.empty()) {
    states = make_states(s->kind, 1000000, s->dimension);
    if (s->fixed_epsilons) {
      if (s->kind == Kind::Walk)
        for (double& v : states)
          v *= 0.05;
      epsilons = {0.01, 0.03, 0.1, 0.3};
    } else {
      const double finest = calibrate(s->kind, s->dimension, 0.01, 20000, 1e-4, 1e5, 30);
      epsilons = {finest, 2 * finest, 4 * finest, 8 * finest};
    }
  }
  std::vector<std::size_t> counts;
  for (auto _ : state) {
    counts = run_library(states, s->dimension, epsilons, batch);
    benchmark::DoNotOptimize(counts.data());
  }
  static std::map<std::string, std::vector<std::size_t>> first;
  std::vector<std::size_t>& known = first[s->name];
  if (known.empty()) known = counts;
  if (counts != known) state.SkipWithError("the counts differ between batch sizes");
  state.counters["finest_share"] = static_cast<double>(counts[0]) / 1e6;
}

const bool registered = [] {
  static const BatchStream streams[] = {
      {"uniform_3d_1e6", Kind::Uniform, 3, true},      {"walk_3d_1e6", Kind::Walk, 3, true},
      {"seasonal_3d_1e6", Kind::Seasonal, 3, false},   {"walk_16d_1e6", Kind::Walk, 16, false},
      {"clustered_8d_1e6", Kind::Clustered, 8, false},
  };
  for (const BatchStream& s : streams)
    for (const std::size_t batch : {std::size_t{10000}, std::size_t{1000000}, std::size_t{1}})
      benchmark::RegisterBenchmark(
          ("coverage_batch_size/" + s.name + "/" +
           (batch == 1 ? std::string("single") : "calls_of_" + std::to_string(batch)))
              .c_str(),
          batch_size, &s, batch)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
  for (const Kind kind : {Kind::Uniform, Kind::Clustered})
    for (const std::size_t dimension : {32u, 64u}) {
      const std::size_t length = environment_count("STAVELIN_BENCH_GROWTH_STATES", 60000);
      const std::string prefix = "coverage_growth/" + std::string(kind_name(kind)) + "_" +
                                 std::to_string(dimension) + "d/";
      benchmark::RegisterBenchmark((prefix + "library_batch").c_str(), growth_library, kind,
                                   dimension, length, kGrowthBlock)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((prefix + "library_single").c_str(), growth_library, kind,
                                   dimension, length, std::size_t{1})
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((prefix + "scan").c_str(), growth_scan, kind, dimension, length)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  for (const Workload& w : workloads()) {
    const std::string prefix = "coverage_peers/" + w.name + "/";
    const auto add = [&](const char* contender, Runner runner, bool peer) {
      benchmark::RegisterBenchmark((prefix + contender).c_str(), run, &w, runner, peer)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    };
    add(
        "library_batch",
        [](const Prepared& p, std::size_t d, const Budget&) {
          return Outcome{run_library(p.states, d, p.epsilons, 4096), p.states.size() / d};
        },
        false);
    add(
        "library_single",
        [](const Prepared& p, std::size_t d, const Budget&) {
          return Outcome{run_library(p.states, d, p.epsilons, 1), p.states.size() / d};
        },
        false);
    add(
        "scan",
        [](const Prepared& p, std::size_t d, const Budget& b) {
          return run_scan(p.states, d, p.epsilons, b);
        },
        true);
#if defined(STAVELIN_BENCH_HAVE_NANOFLANN)
    add(
        "kdtree",
        [](const Prepared& p, std::size_t d, const Budget& b) {
          return run_kd_tree_any(p.states, d, p.epsilons, b);
        },
        true);
#endif
#if defined(STAVELIN_BENCH_HAVE_FAISS)
    add(
        "faiss",
        [](const Prepared& p, std::size_t d, const Budget& b) {
          return run_faiss(p.states, d, p.epsilons, b);
        },
        true);
#endif
  }
  return true;
}();

}  // namespace
