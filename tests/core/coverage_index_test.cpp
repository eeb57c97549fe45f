// SPDX-License-Identifier: Apache-2.0
// The coverage index against the meter's plain scan: random streams of many shapes, dimensions
// and epsilon sets, with NaN, infinities, negative zero, huge and tiny values, duplicates and
// states placed a few ulps either side of epsilon. Every flag, count, unique count and stored
// value must match.
#include "coverage_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "stavelin/coverage.hpp"

namespace {

using stavelin::BuiltinMetric;
using stavelin::CoverageIndex;
using stavelin::supported_vector_paths;
using stavelin::vector_path_name;
using stavelin::VectorCoverageMeter;
using stavelin::VectorPath;
using stavelin::VectorState;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMinSub = std::numeric_limits<double>::denorm_min();

enum class Shape { Walk, Uniform, Clustered, NearEpsilon, Seasonal, ManyClusters };

const char* name_of(Shape shape) {
  switch (shape) {
    case Shape::Walk:
      return "walk";
    case Shape::Uniform:
      return "uniform";
    case Shape::Clustered:
      return "clustered";
    case Shape::NearEpsilon:
      return "near-epsilon";
    case Shape::Seasonal:
      return "seasonal";
    case Shape::ManyClusters:
      return "many-clusters";
  }
  return "?";
}

struct EpsilonSet {
  const char* name;
  std::vector<double> epsilons;
  double scale;  // typical distance between states
};

const std::vector<EpsilonSet>& epsilon_sets() {
  static const std::vector<EpsilonSet> sets = {
      {"single", {0.25}, 1.0},
      {"ladder", {0.05, 0.1, 0.2, 0.4, 0.8}, 1.0},
      {"unsorted-repeated", {0.4, 0.1, 0.4, 0.09999999999999999, 1.5}, 1.0},
      {"underflowing", {1e-300, 1e-170, 3e-162, 1e-155}, 1e-161},
      {"subnormal", {kMinSub, 1e-310, 1e-320}, 1e-312},
      {"huge", {1e150, 1e154, 1e200, 1e300}, 1e153},
      {"coarse", {3.0, 30.0}, 1.0},
  };
  return sets;
}

// Generates the states of one stream.
class StreamGenerator {
 public:
  StreamGenerator(Shape shape, std::size_t dimension, const EpsilonSet& set, double special_rate,
                  std::uint64_t seed)
      : shape_(shape),
        dimension_(dimension),
        set_(set),
        special_rate_(special_rate),
        random_(seed),
        position_(dimension, 0.0) {
    for (int c = 0; c < (shape == Shape::ManyClusters ? 64 : 6); ++c) {
      std::vector<double> centre(dimension);
      for (double& v : centre)
        v = (shape == Shape::ManyClusters ? uniform(0, 1) : uniform(-4, 4)) * set.scale;
      centres_.push_back(centre);
    }
  }

  std::vector<double> next() {
    std::vector<double> state = base();
    if (chance(special_rate_)) state[pick(dimension_)] = special();
    if (chance(special_rate_ / 4)) state[pick(dimension_)] = special();
    history_.push_back(state);
    return state;
  }

 private:
  std::vector<double> base() {
    if (!history_.empty() && chance(0.08)) return history_[pick(history_.size())];  // duplicate
    std::vector<double> state(dimension_);
    switch (shape_) {
      case Shape::Walk:
        for (std::size_t j = 0; j < dimension_; ++j)
          position_[j] += normal() * set_.scale * 0.4 / std::sqrt(double(dimension_));
        state = position_;
        break;
      case Shape::Uniform:
        for (double& v : state)
          v = uniform(-3, 3) * set_.scale;
        break;
      case Shape::Clustered: {
        const std::vector<double>& centre = centres_[pick(centres_.size())];
        for (std::size_t j = 0; j < dimension_; ++j)
          state[j] = centre[j] + normal() * set_.scale * 0.3;
        break;
      }
      case Shape::NearEpsilon:
        state = near_epsilon();
        break;
      case Shape::ManyClusters: {
        // Clusters far apart, each spread along two components of its own and thin along the
        // others (as features on surfaces are), where trees of boxes prune and no grid does; now
        // and then a state at one epsilon from an earlier one.
        if (chance(0.2)) {
          state = near_epsilon();
          break;
        }
        const std::vector<double>& centre = centres_[pick(centres_.size())];
        for (std::size_t j = 0; j < dimension_; ++j)
          state[j] = centre[j] + normal() * set_.scale * 0.05;
        break;
      }
      case Shape::Seasonal:
        // A noisy periodic series, delay-embedded: after the first period nearly every state is
        // covered by one stored before.
        for (std::size_t j = 0; j < dimension_; ++j) {
          const double phase = 6.283185307179586 * double((time_ + j) % 24) / 24.0;
          state[j] = (std::sin(phase) + 0.01 * normal()) * set_.scale;
        }
        ++time_;
        break;
    }
    return state;
  }

  // A state at (almost exactly) one epsilon from an earlier one: along an axis or a diagonal,
  // scaled by a few ulps either way, or on a multiple of epsilon.
  std::vector<double> near_epsilon() {
    std::vector<double> state(dimension_);
    const double epsilon = set_.epsilons[pick(set_.epsilons.size())];
    if (history_.empty() || chance(0.1)) {
      for (double& v : state)
        v = std::round(uniform(-20, 20)) * epsilon;
      return state;
    }
    state = history_[pick(history_.size())];
    for (double& v : state)
      if (!std::isfinite(v)) v = 0.0;
    const double wiggle = 1.0 + std::ldexp(double(pick(17)) - 8.0, -52);
    if (chance(0.5)) {
      const std::size_t axis = pick(dimension_);
      state[axis] += (chance(0.5) ? 1 : -1) * epsilon * wiggle;
    } else {
      std::vector<double> direction(dimension_);
      double norm = 0.0;
      for (double& v : direction) {
        v = normal();
        norm += v * v;
      }
      norm = std::sqrt(norm);
      for (std::size_t j = 0; j < dimension_; ++j)
        state[j] += direction[j] / norm * epsilon * wiggle;
    }
    return state;
  }

  double special() {
    static const double values[] = {kNaN,   kInf,  -kInf, -0.0,   0.0,    1e300,   -1e300,
                                    kMax,   -kMax, 1e154, -1e154, 1e-310, -1e-310, kMinSub,
                                    1e-160, 1e15,  -1e15, 0x1p41, -0x1p40};
    const double v = values[pick(std::size(values))];
    // Scale the finite ones now and then, to hit the grid's range limits at every epsilon.
    if (std::isfinite(v) && chance(0.3)) return v * set_.scale;
    return v;
  }

  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  double uniform(double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(random_);
  }
  double normal() { return std::normal_distribution<double>(0, 1)(random_); }

  Shape shape_;
  std::size_t dimension_;
  const EpsilonSet& set_;
  double special_rate_;
  std::mt19937_64 random_;
  std::vector<double> position_;
  std::vector<std::vector<double>> centres_;
  std::vector<std::vector<double>> history_;
  std::size_t time_ = 0;
};

VectorCoverageMeter new_meter(const std::vector<double>& epsilons, std::size_t dimension) {
  auto meter = stavelin::vector_coverage_meter(epsilons, dimension);
  EXPECT_TRUE(meter.has_value());
  return std::move(*meter);
}

// Observes through the scan with the built-in metric.
void scan(VectorCoverageMeter& meter, BuiltinMetric metric, VectorState state,
          std::span<bool> flags) {
  const auto result = metric == BuiltinMetric::Euclidean
                          ? meter.observe_into(stavelin::Euclidean{}, state, flags)
                          : meter.observe_into(stavelin::FirstComponentAbsolute{}, state, flags);
  ASSERT_TRUE(result.has_value());
}

void expect_same_meters(const VectorCoverageMeter& scanned, const VectorCoverageMeter& indexed) {
  ASSERT_EQ(scanned.unique_representatives(), indexed.unique_representatives());
  for (std::size_t i = 0; i < scanned.tier_count(); ++i) {
    const auto a = scanned.representatives(i);
    const auto b = indexed.representatives(i);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << "tier " << i;
  }
  const auto a = scanned.store().values();
  const auto b = indexed.store().values();
  ASSERT_EQ(a.size(), b.size());
  if (!a.empty()) {
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(double)));
  }
}

// Names a generated stream in failure messages.
std::string stream_name(Shape shape, std::size_t dimension, const EpsilonSet& set,
                        BuiltinMetric metric, double special_rate, std::uint64_t seed) {
  return std::string(name_of(shape)) + " d=" + std::to_string(dimension) + " " + set.name +
         (metric == BuiltinMetric::Absolute ? " absolute" : " euclidean") +
         " specials=" + std::to_string(special_rate) + " seed=" + std::to_string(seed);
}

// Runs one stream through the scan and through the index, comparing after every observation.
void run_stream(Shape shape, std::size_t dimension, const EpsilonSet& set, BuiltinMetric metric,
                double special_rate, std::size_t length, std::uint64_t seed) {
  SCOPED_TRACE(stream_name(shape, dimension, set, metric, special_rate, seed));
  VectorCoverageMeter scanned = new_meter(set.epsilons, dimension);
  VectorCoverageMeter indexed = new_meter(set.epsilons, dimension);
  CoverageIndex index(indexed, metric);
  // Every instruction-set path the processor runs takes its turn, the scalar one included.
  const std::span<const VectorPath> paths = supported_vector_paths();
  index.use_vector_path(paths[seed % paths.size()]);
  SCOPED_TRACE(vector_path_name(index.vector_path()));
  StreamGenerator generator(shape, dimension, set, special_rate, seed);
  const std::size_t tiers = set.epsilons.size();
  const std::unique_ptr<bool[]> expected(new bool[tiers]);
  const std::unique_ptr<bool[]> actual(new bool[tiers]);
  for (std::size_t step = 0; step < length; ++step) {
    const std::vector<double> state = generator.next();
    scan(scanned, metric, state, std::span<bool>(expected.get(), tiers));
    ASSERT_TRUE(
        index.observe_into(indexed, VectorState(state), std::span<bool>(actual.get(), tiers))
            .has_value());
    for (std::size_t i = 0; i < tiers; ++i)
      ASSERT_EQ(expected[i], actual[i]) << "step " << step << " tier " << i;
  }
  expect_same_meters(scanned, indexed);
}

// Runs one stream through the scan, state by state, and through the index in batches of the
// given sizes (cycled until the stream ends), comparing every flag and, after every batch, the
// meters whole.
void run_stream_in_batches(Shape shape, std::size_t dimension, const EpsilonSet& set,
                           BuiltinMetric metric, double special_rate, std::size_t length,
                           const std::vector<std::size_t>& sizes, std::uint64_t seed) {
  SCOPED_TRACE(stream_name(shape, dimension, set, metric, special_rate, seed));
  VectorCoverageMeter scanned = new_meter(set.epsilons, dimension);
  VectorCoverageMeter indexed = new_meter(set.epsilons, dimension);
  CoverageIndex index(indexed, metric);
  // Every instruction-set path the processor runs takes its turn, the scalar one included.
  const std::span<const VectorPath> paths = supported_vector_paths();
  index.use_vector_path(paths[seed % paths.size()]);
  SCOPED_TRACE(vector_path_name(index.vector_path()));
  StreamGenerator generator(shape, dimension, set, special_rate, seed);
  const std::size_t tiers = set.epsilons.size();
  std::size_t done = 0;
  for (std::size_t batch = 0; done < length; ++batch) {
    const std::size_t count = std::min(sizes[batch % sizes.size()], length - done);
    std::vector<double> states;
    for (std::size_t r = 0; r < count; ++r) {
      const std::vector<double> state = generator.next();
      states.insert(states.end(), state.begin(), state.end());
    }
    const std::unique_ptr<bool[]> expected(new bool[count * tiers + 1]);
    const std::unique_ptr<bool[]> actual(new bool[count * tiers + 1]);
    actual[count * tiers] = true;
    for (std::size_t r = 0; r < count; ++r)
      scan(scanned, metric, VectorState(states).subspan(r * dimension, dimension),
           std::span<bool>(expected.get() + r * tiers, tiers));
    ASSERT_TRUE(index
                    .observe_batch_into(indexed, VectorState(states), count,
                                        std::span<bool>(actual.get(), count * tiers))
                    .has_value());
    for (std::size_t r = 0; r < count; ++r)
      for (std::size_t i = 0; i < tiers; ++i)
        ASSERT_EQ(expected[r * tiers + i], actual[r * tiers + i])
            << "row " << r << " of batch " << batch << " (" << count << " rows) tier " << i;
    EXPECT_TRUE(actual[count * tiers]) << "a flag past the batch was written";
    expect_same_meters(scanned, indexed);
    ASSERT_EQ(scanned.observations(), indexed.observations());
    done += count;
  }
}

TEST(CoverageIndex, MatchesScanOnRandomStreams) {
  std::uint64_t seed = 1;
  for (const Shape shape : {Shape::Walk, Shape::Uniform, Shape::Clustered, Shape::NearEpsilon})
    for (const std::size_t dimension : {1u, 2u, 3u, 4u, 8u, 16u})
      for (const EpsilonSet& set : epsilon_sets()) {
        const std::size_t length = dimension >= 8 ? 500 : 900;
        run_stream(shape, dimension, set, BuiltinMetric::Euclidean, 0.0, length, seed++);
        run_stream(shape, dimension, set, BuiltinMetric::Euclidean, 0.02, length, seed++);
        if (dimension <= 3)
          run_stream(shape, dimension, set, BuiltinMetric::Absolute, 0.02, length, seed++);
      }
}

// Past two blocks of components beyond the head the merged walk may switch, part way through a
// walk, from one-at-a-time sums to side by side ones (where its misses run long, as near-epsilon
// and uniform states make them) or stay one at a time (clustered states): both, and the switch,
// on every vector path.
TEST(CoverageIndex, MatchesScanWhereTheWalkMaySumSideBySide) {
  std::uint64_t seed = 7000;
  for (const Shape shape : {Shape::NearEpsilon, Shape::Uniform, Shape::Clustered, Shape::Walk})
    for (const std::size_t dimension : {24u, 40u})
      for (const EpsilonSet& set : epsilon_sets())
        run_stream(shape, dimension, set, BuiltinMetric::Euclidean, 0.02, 300, seed++);
}

// Spread states in 24 to 64 dimensions, where the merged walk proves most stored states too far
// with the float filter before their exact sums: the index against the scan, state by state and
// in batches, on every vector path, with common offsets that make the filter's margin large
// (1e8: it then skips nothing) or moderate (1e3), components near the filter's conversion limit
// (2^50, which it refuses past), float subnormals (1e-40 scale), states placed one epsilon from
// a stored one along an axis, duplicates, and a tier whose epsilon is exactly the distance
// between two states of the stream. On the AVX2 path, the plain uniform streams must reach the
// filter.
TEST(CoverageIndex, MatchesScanWhereTheWalkFilters) {
  // Whether the walks on the AVX2 path use the filter: always some, never (its margin would be
  // as large as the radius, or the states do not convert), or either.
  enum class Reach { Some, Never, Either };
  struct Case {
    const char* name;
    double offset;
    double scale;
    Reach reach;
  };
  const Case cases[] = {{"unit cube", 0.0, 1.0, Reach::Some},
                        {"offset 1e3", 1e3, 1.0, Reach::Some},
                        {"offset 1e8", 1e8, 1.0, Reach::Never},
                        {"just inside the conversion limit", 0x1p49, 0x1p49, Reach::Some},
                        {"past the conversion limit", 0x1p49, 0x1p50, Reach::Never},
                        {"float subnormals", 0.0, 1e-40, Reach::Either}};
  std::uint64_t seed = 8100;
  for (const Case& c : cases)
    for (const std::size_t dimension : {24u, 33u, 64u})
      for (const bool batches : {false, true}) {
        ++seed;
        SCOPED_TRACE(std::string(c.name) + " d=" + std::to_string(dimension) +
                     (batches ? " batches" : " single") + " seed=" + std::to_string(seed));
        std::mt19937_64 random(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        // States of the unit cube are about sqrt(d / 6) apart: the finest tier admits most of
        // them, the coarsest few.
        const double typical = std::sqrt(static_cast<double>(dimension) / 6.0) * c.scale;
        const std::size_t length = 900;
        std::vector<double> states;
        for (std::size_t r = 0; r < length; ++r) {
          std::vector<double> state(dimension);
          const double pick = unit(random);
          if (r > 1 && pick < 0.05) {
            // A duplicate of an earlier state.
            const std::size_t earlier = random() % r;
            std::copy_n(states.begin() + earlier * dimension, dimension, state.begin());
          } else if (r > 1 && pick < 0.15) {
            // One finest epsilon from an earlier state along one axis.
            const std::size_t earlier = random() % r;
            std::copy_n(states.begin() + earlier * dimension, dimension, state.begin());
            state[random() % dimension] += 0.8 * typical;
          } else {
            for (double& v : state)
              v = c.offset + unit(random) * c.scale;
          }
          states.insert(states.end(), state.begin(), state.end());
        }
        // The exact distance between the first two states, as the meter measures it.
        double sum = -0.0;
        for (std::size_t i = 0; i < dimension; ++i) {
          const double d = states[i] - states[dimension + i];
          sum += d * d;
        }
        const std::vector<double> epsilons = {0.8 * typical, std::sqrt(sum), 1.1 * typical};
        for (const VectorPath path : supported_vector_paths()) {
          SCOPED_TRACE(vector_path_name(path));
          VectorCoverageMeter scanned = new_meter(epsilons, dimension);
          VectorCoverageMeter indexed = new_meter(epsilons, dimension);
          CoverageIndex index(indexed, BuiltinMetric::Euclidean);
          index.use_vector_path(path);
          const std::size_t tiers = epsilons.size();
          const std::unique_ptr<bool[]> expected(new bool[length * tiers]);
          const std::unique_ptr<bool[]> actual(new bool[length * tiers]);
          for (std::size_t r = 0; r < length; ++r)
            scan(scanned, BuiltinMetric::Euclidean,
                 VectorState(states).subspan(r * dimension, dimension),
                 std::span<bool>(expected.get() + r * tiers, tiers));
          if (batches) {
            for (std::size_t r = 0; r < length; r += 300)
              ASSERT_TRUE(index
                              .observe_batch_into(
                                  indexed,
                                  VectorState(states).subspan(r * dimension, 300 * dimension), 300,
                                  std::span<bool>(actual.get() + r * tiers, 300 * tiers))
                              .has_value());
          } else {
            for (std::size_t r = 0; r < length; ++r)
              ASSERT_TRUE(index
                              .observe_into(indexed,
                                            VectorState(states).subspan(r * dimension, dimension),
                                            std::span<bool>(actual.get() + r * tiers, tiers))
                              .has_value());
          }
          for (std::size_t r = 0; r < length; ++r)
            for (std::size_t t = 0; t < tiers; ++t)
              ASSERT_EQ(expected[r * tiers + t], actual[r * tiers + t])
                  << "row " << r << " tier " << t;
          expect_same_meters(scanned, indexed);
          if (path == VectorPath::Avx2 && c.reach == Reach::Some) {
            EXPECT_GT(index.filtered_walks(), 0u);
          }
          if (c.reach == Reach::Never || path < VectorPath::Avx2) {
            EXPECT_EQ(index.filtered_walks(), 0u) << "the filter could never skip here";
          }
        }
      }
}

TEST(CoverageIndex, MatchesScanOnLongLowDimensionalStreams) {
  // Long enough for several grid rebuilds at the finest tier.
  const EpsilonSet& ladder = epsilon_sets()[1];
  for (const std::size_t dimension : {1u, 2u, 3u, 5u})
    for (const Shape shape : {Shape::Walk, Shape::Uniform, Shape::NearEpsilon})
      run_stream(shape, dimension, ladder, BuiltinMetric::Euclidean, 0.005, 4000, 100 + dimension);
  run_stream(Shape::Uniform, 1, ladder, BuiltinMetric::Absolute, 0.005, 4000, 7);
}

TEST(CoverageIndex, MatchesScanWithManyTiers) {
  // More tiers than fit in one byte of tier bits, and more than the merged walk handles at all.
  EpsilonSet twelve{"twelve", {}, 1.0};
  for (int i = 0; i < 12; ++i)
    twelve.epsilons.push_back(0.02 * std::pow(1.4, (i * 5) % 12));
  EpsilonSet seventy{"seventy", {}, 1.0};
  for (int i = 0; i < 70; ++i)
    seventy.epsilons.push_back(0.01 * ((i * 37) % 70 + 1));
  std::uint64_t seed = 500;
  for (const EpsilonSet* set : {&twelve, &seventy})
    for (const std::size_t dimension : {2u, 9u})
      for (const Shape shape : {Shape::Walk, Shape::Uniform})
        run_stream(shape, dimension, *set, BuiltinMetric::Euclidean, 0.01, 1500, seed++);
}

TEST(CoverageIndex, MatchesScanWithHundredsOfTiers) {
  // Tier counts beyond one word of tier bits, on the uniform streams whose finest tiers no grid
  // splits (walked together) and on walks (gridded), with repeated epsilons among them.
  std::uint64_t seed = 900;
  for (const std::size_t tiers : {65u, 128u, 300u}) {
    EpsilonSet set{"many", {}, 1.0};
    for (std::size_t i = 0; i < tiers; ++i)
      set.epsilons.push_back(0.1 * std::pow(20.0, static_cast<double>((i * 7) % tiers) / tiers));
    set.epsilons[tiers / 2] = set.epsilons[0];
    const std::size_t length = tiers == 300 ? 500 : 800;
    for (const std::size_t dimension : {8u, 16u})
      for (const Shape shape : {Shape::Uniform, Shape::Walk})
        run_stream(shape, dimension, set, BuiltinMetric::Euclidean, 0.01, length, seed++);
  }
}

TEST(CoverageIndex, MatchesScanOnLongUniformStreamsInManyDimensions) {
  // Long enough for grids over many axes with narrow cells, and for their rebuilds.
  const EpsilonSet& ladder = epsilon_sets()[1];
  std::uint64_t seed = 1200;
  for (const std::size_t dimension : {6u, 8u, 16u})
    run_stream(Shape::Uniform, dimension, ladder, BuiltinMetric::Euclidean, 0.002, 3000, seed++);
}

// Streams long enough for tiers that no grid splits to be searched through forests of kd-trees
// (many clusters at the "medium" epsilons: in 8 and 16 dimensions one observation at a time, in 8
// in batches, checked under gdb to reach them; 2 dimensions get grids, 32 walk), beside uniform and
// near-epsilon streams where the forest is measured and may lose, with NaN, infinite, huge and
// subnormal components, duplicates and states at one epsilon; one observation at a time and in
// batches, on every vector path.
TEST(CoverageIndex, MatchesScanWhereForestsPrune) {
  const std::vector<EpsilonSet> sets = {
      {"fine", {0.02, 0.04}, 1.0}, {"medium", {0.06, 0.08}, 1.0},
      epsilon_sets()[1],  // ladder
      epsilon_sets()[5],  // huge
      epsilon_sets()[4],  // subnormal
  };
  std::uint64_t seed = 8000;
  for (const std::size_t dimension : {2u, 8u, 16u, 32u})
    for (const EpsilonSet& set : sets) {
      // Long enough for the forests at 1024 representatives; 32 components never get one, and
      // their scans cost most.
      const std::size_t length = set.epsilons.size() != 2 ? 1200 : dimension == 32 ? 1500 : 4000;
      run_stream(Shape::ManyClusters, dimension, set, BuiltinMetric::Euclidean, 0.01, length,
                 seed++);
      run_stream_in_batches(Shape::ManyClusters, dimension, set, BuiltinMetric::Euclidean, 0.01,
                            length, {700, 1, 2048, 31}, seed++);
      if (set.epsilons.size() == 2)
        for (const Shape shape : {Shape::Uniform, Shape::NearEpsilon, Shape::Clustered})
          run_stream(shape, dimension, set, BuiltinMetric::Euclidean, 0.01, 1200, seed++);
    }
}

TEST(CoverageIndexBatch, MatchesScanOnStreamsCutIntoBatches) {
  // Batches large against the tiers' representatives are decided in bulk first: mostly covered
  // streams (seasonal, clustered), states at one epsilon from stored ones, duplicates, and NaN,
  // infinities, huge and tiny values; smaller batches and walks go row by row.
  const std::vector<std::size_t> sizes = {0, 1, 400, 2, 257, 700, 31};
  std::uint64_t seed = 3000;
  for (const Shape shape :
       {Shape::Seasonal, Shape::Clustered, Shape::NearEpsilon, Shape::Walk, Shape::Uniform})
    for (const std::size_t dimension : {1u, 2u, 3u, 8u, 16u})
      for (const EpsilonSet& set : epsilon_sets()) {
        const std::size_t length = dimension >= 8 ? 500 : 900;
        for (const double specials : {0.0, 0.02})
          run_stream_in_batches(shape, dimension, set, BuiltinMetric::Euclidean, specials, length,
                                sizes, seed++);
        if (dimension == 1)
          run_stream_in_batches(shape, dimension, set, BuiltinMetric::Absolute, 0.02, length, sizes,
                                seed++);
      }
}

TEST(CoverageIndexBatch, OneCallOverSeveralBulkParts) {
  // A call longer than one bulk part (8192 rows): each later part is decided in bulk against the
  // representatives the earlier parts of the same call admitted.
  const EpsilonSet& ladder = epsilon_sets()[1];
  std::uint64_t seed = 4500;
  for (const Shape shape : {Shape::Seasonal, Shape::Clustered})
    for (const std::size_t dimension : {2u, 8u})
      run_stream_in_batches(shape, dimension, ladder, BuiltinMetric::Euclidean, 0.001, 17000,
                            {17000}, seed++);
}

TEST(CoverageIndexBatch, LongSeasonalStreamsWithGriddedTiers) {
  // Enough states for the finest tiers to be gridded, and batches of 4096 rows.
  const EpsilonSet& ladder = epsilon_sets()[1];
  std::uint64_t seed = 4000;
  for (const std::size_t dimension : {2u, 3u, 8u})
    for (const Shape shape : {Shape::Seasonal, Shape::Clustered})
      run_stream_in_batches(shape, dimension, ladder, BuiltinMetric::Euclidean, 0.001, 9200,
                            {4096, 1000, 4096}, seed++);
}

// Tiers of few representatives (epsilons near the spread of the states): scanned two at a time,
// with the newest representatives of all tiers measured together first, tiers of equal epsilon
// sharing theirs, and the bulk pass leaving them to that search. Observed one at a time, in
// batches, then queried as a batch on the meter as it is; NaN and infinite components and states
// at one epsilon from stored ones included.
TEST(CoverageIndex, FewRepresentativesMatchTheScan) {
  std::uint64_t seed = 8000;
  for (const std::size_t dimension : {2u, 3u, 5u, 8u, 33u}) {
    const double spread = std::sqrt(static_cast<double>(dimension));
    EpsilonSet few{"few", {}, 1.0};
    for (const double base : {0.9, 1.8, 1.8, 3.0})
      few.epsilons.push_back(base * spread);
    for (const Shape shape : {Shape::Uniform, Shape::Clustered, Shape::NearEpsilon, Shape::Walk})
      for (const double specials : {0.0, 0.03}) {
        const std::uint64_t stream_seed = seed++;
        SCOPED_TRACE(
            stream_name(shape, dimension, few, BuiltinMetric::Euclidean, specials, stream_seed));
        VectorCoverageMeter scanned = new_meter(few.epsilons, dimension);
        VectorCoverageMeter indexed = new_meter(few.epsilons, dimension);
        CoverageIndex index(indexed, BuiltinMetric::Euclidean);
        const std::span<const VectorPath> paths = supported_vector_paths();
        index.use_vector_path(paths[stream_seed % paths.size()]);
        StreamGenerator generator(shape, dimension, few, specials, stream_seed);
        const std::size_t tiers = few.epsilons.size();
        const auto rows_of = [&](std::size_t count) {
          std::vector<double> states;
          for (std::size_t r = 0; r < count; ++r) {
            const std::vector<double> state = generator.next();
            states.insert(states.end(), state.begin(), state.end());
          }
          return states;
        };
        // One at a time, then in batches large and small.
        for (const std::size_t count :
             {std::size_t{1}, std::size_t{1}, std::size_t{1}, std::size_t{120}, std::size_t{3},
              std::size_t{300}, std::size_t{17}}) {
          const std::vector<double> states = rows_of(count);
          std::vector<std::uint8_t> expected(count * tiers), actual(count * tiers);
          for (std::size_t r = 0; r < count; ++r)
            ASSERT_TRUE(scanned
                            .observe_into(stavelin::Euclidean{},
                                          VectorState(states).subspan(r * dimension, dimension),
                                          std::span(expected).subspan(r * tiers, tiers))
                            .has_value());
          const auto observed =
              count == 1 ? index.observe_into(indexed, VectorState(states), std::span(actual))
                         : index.observe_batch_into(indexed, VectorState(states), count,
                                                    std::span(actual));
          ASSERT_TRUE(observed.has_value());
          ASSERT_EQ(expected, actual) << "a batch of " << count;
        }
        expect_same_meters(scanned, indexed);
        // Queried: each row alone, on the meter as it is.
        const std::size_t count = 200;
        const std::vector<double> states = rows_of(count);
        std::vector<std::uint8_t> expected(count * tiers), actual(count * tiers);
        for (std::size_t r = 0; r < count; ++r)
          ASSERT_TRUE(scanned
                          .query_into(stavelin::Euclidean{},
                                      VectorState(states).subspan(r * dimension, dimension),
                                      std::span(expected).subspan(r * tiers, tiers))
                          .has_value());
        ASSERT_TRUE(index.query_batch_into(indexed, VectorState(states), count, std::span(actual))
                        .has_value());
        EXPECT_EQ(expected, actual);
        expect_same_meters(scanned, indexed);
      }
  }
}

TEST(CoverageIndex, CatchesUpWithObservationsMadeThroughTheScan) {
  const EpsilonSet& ladder = epsilon_sets()[1];
  for (const std::size_t dimension : {2u, 8u}) {
    VectorCoverageMeter scanned = new_meter(ladder.epsilons, dimension);
    VectorCoverageMeter mixed = new_meter(ladder.epsilons, dimension);
    StreamGenerator generator(Shape::Uniform, dimension, ladder, 0.01, 42);
    // Some history first, then the index is built over it, then both routes alternate.
    std::optional<CoverageIndex> index;
    for (std::size_t step = 0; step < 1500; ++step) {
      const std::vector<double> state = generator.next();
      bool expected[5];
      bool actual[5];
      scan(scanned, BuiltinMetric::Euclidean, state, expected);
      if (step == 300) index.emplace(mixed, BuiltinMetric::Euclidean);
      if (!index || (step / 100) % 2 == 1)
        scan(mixed, BuiltinMetric::Euclidean, state, actual);
      else
        ASSERT_TRUE(
            index->observe_into(mixed, VectorState(state), std::span<bool>(actual)).has_value());
      for (std::size_t i = 0; i < 5; ++i)
        ASSERT_EQ(expected[i], actual[i]) << step << " " << i;
    }
    expect_same_meters(scanned, mixed);
  }
}

TEST(CoverageIndex, SameErrorsAsTheScan) {
  VectorCoverageMeter meter = new_meter({1.0, 2.0}, 3);
  CoverageIndex index(meter, BuiltinMetric::Euclidean);
  const std::vector<double> state = {0, 0, 0};
  bool flags[3] = {true, true, true};
  auto result = index.observe_into(meter, VectorState(state), std::span<bool>(flags, 3));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "shape mismatch for coverage admitted flags: expected 2, got 3");
  const std::vector<double> short_state = {0, 0};
  result = index.observe_into(meter, VectorState(short_state), std::span<bool>(flags, 2));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "shape mismatch for coverage state dimension: expected 3, got 2");
  EXPECT_TRUE(flags[0] && flags[1] && flags[2]);
  EXPECT_EQ(meter.unique_representatives(), 0u);
}

// Observes `states` through the scan and through the index and compares every flag; returns the
// flags of the last observation.
std::vector<bool> compare_on(const std::vector<double>& epsilons, std::size_t dimension,
                             const std::vector<std::vector<double>>& states) {
  VectorCoverageMeter scanned = new_meter(epsilons, dimension);
  VectorCoverageMeter indexed = new_meter(epsilons, dimension);
  CoverageIndex index(indexed, BuiltinMetric::Euclidean);
  std::vector<bool> last;
  for (std::size_t step = 0; step < states.size(); ++step) {
    bool expected[8];
    bool actual[8];
    const std::span<bool> e(expected, epsilons.size());
    const std::span<bool> a(actual, epsilons.size());
    scan(scanned, BuiltinMetric::Euclidean, states[step], e);
    EXPECT_TRUE(index.observe_into(indexed, VectorState(states[step]), a).has_value());
    EXPECT_TRUE(std::equal(e.begin(), e.end(), a.begin())) << "step " << step;
    last.assign(a.begin(), a.end());
  }
  expect_same_meters(scanned, indexed);
  return last;
}

TEST(CoverageIndex, StatesStraddlingTheGridsRange) {
  // With epsilon 1 the cells are 4 * (1 + 2^-8) wide and the grid answers for states less than
  // 2^40 cells from the origin; beyond that the scan does. A representative just past that edge
  // must still be found for a state just inside it, on either side of the origin.
  for (const double sign : {1.0, -1.0}) {
    const double edge = sign * 0x1p40 * 4.015625;
    std::vector<std::vector<double>> states;
    for (int j = -100; j <= 100; ++j)
      states.push_back({edge + 3.0 * j + 1.5});  // a grid's worth
    states.push_back({edge + sign * 0.3});
    states.push_back({edge + 1000.0});      // something newer elsewhere
    states.push_back({edge - sign * 0.3});  // 0.6 from the one before: covered
    EXPECT_EQ(compare_on({1.0}, 1, states), std::vector<bool>{false});
  }
}

TEST(CoverageIndex, StatesNearCellBorders) {
  // A state well inside its cell on an axis is searched without the neighbour on that axis. With
  // epsilon 1 the cells are 4 * (1 + 2^-8) wide. Each pair puts a representative just across a
  // cell border from a state, at a distance of one epsilon or a hair either side of it, with the
  // state from just past the border to a quarter cell inside; pairs lie far apart.
  const double side = 4.015625;
  const double inside[] = {0x1p-40, 0.25, 0.5, 0.75, 0.999, 1.0 - 0x1p-52};
  const double slack[] = {-0x1p-44, 0.0, 0x1p-44};
  const struct {
    std::size_t dimension;
    BuiltinMetric metric;
  } cases[] = {
      {1, BuiltinMetric::Euclidean}, {1, BuiltinMetric::Absolute},  {2, BuiltinMetric::Euclidean},
      {3, BuiltinMetric::Euclidean}, {5, BuiltinMetric::Euclidean},
  };
  std::mt19937_64 random(77);
  for (const auto& c : cases) {
    SCOPED_TRACE("d=" + std::to_string(c.dimension));
    const std::vector<double> epsilons = {1.0, 0.5};
    VectorCoverageMeter scanned = new_meter(epsilons, c.dimension);
    VectorCoverageMeter indexed = new_meter(epsilons, c.dimension);
    CoverageIndex index(indexed, c.metric);
    std::size_t covered = 0;
    for (std::size_t pair = 0; pair < 1500; ++pair) {
      std::vector<double> state(c.dimension);
      for (double& v : state)
        v = side * static_cast<double>(static_cast<int>(random() % 2001) - 1000) +
            static_cast<double>(random() % 4);
      std::vector<double> representative = state;
      const std::size_t axis = random() % c.dimension;
      const double sign = random() % 2 == 0 ? 1.0 : -1.0;
      const double border = side * static_cast<double>(static_cast<int>(random() % 21) - 10);
      const double depth = inside[random() % std::size(inside)];
      const double gap = std::max(0.0, 1.0 - depth + slack[random() % std::size(slack)]);
      state[axis] = border + sign * depth;
      representative[axis] = border - sign * gap;
      for (const auto* observed : {&representative, &state}) {
        bool expected[2];
        bool actual[2];
        scan(scanned, c.metric, *observed, expected);
        ASSERT_TRUE(index.observe_into(indexed, VectorState(*observed), std::span<bool>(actual))
                        .has_value());
        ASSERT_EQ(expected[0], actual[0]) << "pair " << pair;
        ASSERT_EQ(expected[1], actual[1]) << "pair " << pair;
        covered += observed == &state && !expected[0];
      }
    }
    expect_same_meters(scanned, indexed);
    EXPECT_GT(covered, 300u);  // the pairs do exercise covering across borders
  }
}

TEST(CoverageIndex, GridsThatComeAndGo) {
  // Spread states give a tier a grid; a long run inside one small cluster makes the grid not
  // worth searching and the tier is scanned again; spreading out again brings the grid back.
  // What the scans keep beside the store (copies of later components, measurements shared
  // between tiers) is set up and dropped along the way, and must never change an outcome.
  std::mt19937_64 random(2024);
  std::uniform_real_distribution<double> wide(-40.0, 40.0);
  std::uniform_real_distribution<double> narrow(0.0, 0.15);
  for (const std::size_t dimension : {5u, 9u}) {
    SCOPED_TRACE("d=" + std::to_string(dimension));
    std::vector<std::vector<double>> states;
    for (const auto& [count, spread] :
         {std::pair{300, true}, std::pair{600, false}, std::pair{5000, true}}) {
      for (int i = 0; i < count; ++i) {
        std::vector<double> state(dimension);
        for (double& v : state)
          v = spread ? wide(random) : narrow(random);
        states.push_back(state);
      }
    }
    compare_on({0.02, 0.05, 0.03}, dimension, states);
  }
}

TEST(CoverageIndex, SpecialValuesTable) {
  // Hand-picked pairs (a representative, then a state) and whether the state is new, for the
  // rules the index applies without measuring.
  const struct {
    const char* name;
    std::vector<double> epsilons;
    std::vector<double> first;
    std::vector<double> second;
    bool second_is_new;
  } cases[] = {
      {"nan state", {1.0}, {0, 0}, {kNaN, 5}, false},
      {"nan representative", {1.0}, {kNaN, 0}, {1e300, -1e300}, false},
      {"same infinity", {1.0}, {kInf, 0}, {kInf, 1e300}, false},
      {"opposite infinity", {1.0}, {kInf, 0}, {-kInf, 0}, true},
      {"infinity against finite", {1e308}, {0, 0}, {0, kInf}, true},
      {"overflowing square", {1e300}, {0, 0}, {1e200, 0}, true},
      {"negative zero", {kMinSub}, {-0.0, 0.0}, {0.0, -0.0}, false},
      {"underflowing square covers", {1e-300}, {0, 0}, {1e-170, 1e-170}, false},
      {"exactly epsilon", {5.0}, {0, 0}, {3, 4}, true},
      {"huge far out", {1.0}, {1e300, 1e300}, {1e300, 1e300}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VectorCoverageMeter scanned = new_meter(c.epsilons, 2);
    VectorCoverageMeter indexed = new_meter(c.epsilons, 2);
    CoverageIndex index(indexed, BuiltinMetric::Euclidean);
    for (const auto* state : {&c.first, &c.second}) {
      bool expected[1];
      bool actual[1];
      scan(scanned, BuiltinMetric::Euclidean, *state, expected);
      ASSERT_TRUE(
          index.observe_into(indexed, VectorState(*state), std::span<bool>(actual)).has_value());
      EXPECT_EQ(expected[0], actual[0]);
    }
    EXPECT_EQ(scanned.unique_representatives(), c.second_is_new ? 2u : 1u);
    EXPECT_EQ(indexed.unique_representatives(), c.second_is_new ? 2u : 1u);
  }
}

}  // namespace
