// SPDX-License-Identifier: Apache-2.0
// The batch distances of the core on every instruction-set path this processor runs: each must
// give exactly the bits of the single operation repeated row by row, on ordinary values and on
// the values where vector arithmetic is easiest to get wrong (ceil at whole quotients, quotients
// at and past 2^52, overflowing quotients and weights, zero weights, subnormals, negative zero).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "stavelin/ladder.hpp"
#include "stavelin/metrics.hpp"
#include "stavelin/vector_path.hpp"

namespace {

using stavelin::Absolute;
using stavelin::Euclidean;
using stavelin::Ladder;
using stavelin::StavelinError;
using stavelin::Tier;
using stavelin::VectorPath;

constexpr double kSentinel = -12345.6789;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want,
                      const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(bits(got[i]), bits(want[i]))
        << what << " element " << i << ": " << got[i] << " vs " << want[i];
}

std::string name_of(VectorPath path) {
  return std::string(stavelin::vector_path_name(path));
}

// Tiers and distances that stress every step of the formula.
class Values {
 public:
  explicit Values(std::uint64_t seed) : engine_(seed) {}

  double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_); }
  double log_uniform(double low, double high) { return low * std::pow(high / low, unit()); }
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_);
  }

  // A ladder of `count` tiers with strictly growing epsilons and deltas and weights that are
  // sometimes 0, sometimes infinite, usually ordinary.
  std::vector<Tier> ladder(std::size_t count) {
    std::vector<Tier> tiers;
    double epsilon = log_uniform(1e-6, 1e-2);
    for (std::size_t t = 0; t < count; ++t) {
      const double delta = epsilon * log_uniform(1.0001, 100.0);
      const double roll = unit();
      const double p = roll < 0.1 ? 400.0 : roll < 0.2 ? -400.0 : roll < 0.3 ? 0.0 : 1.5;
      tiers.push_back(Tier{epsilon, delta, p, epsilon * log_uniform(0.1, 10.0)});
      epsilon = std::max(epsilon * log_uniform(1.5, 8.0), std::nextafter(delta, kInf) / 4);
      if (epsilon <= tiers.back().epsilon) epsilon = tiers.back().epsilon * 2;
    }
    // Deltas must grow too.
    for (std::size_t t = 1; t < count; ++t)
      if (tiers[t].delta <= tiers[t - 1].delta) tiers[t].delta = tiers[t - 1].delta * 1.5;
    for (std::size_t t = 0; t < count; ++t)
      if (tiers[t].delta <= tiers[t].epsilon) tiers[t].delta = tiers[t].epsilon * 2;
    return tiers;
  }

  // A distance for `tiers`: mostly log-uniform over their span, often an exact multiple of a
  // delta or its neighbours, an epsilon or its lower neighbour, zero of either sign, or huge.
  double distance(const std::vector<Tier>& tiers) {
    const Tier& tier = tiers[below(tiers.size())];
    const double roll = unit();
    if (roll < 0.35)
      return log_uniform(std::max(tiers.front().epsilon * 1e-3, 1e-290),
                         std::min(tiers.back().delta * 1e3, 1e290));
    if (roll < 0.55) return tier.delta * static_cast<double>(below(1000));
    if (roll < 0.65) return std::nextafter(tier.delta * static_cast<double>(1 + below(50)), kInf);
    if (roll < 0.70) return std::nextafter(tier.delta * static_cast<double>(1 + below(50)), 0.0);
    if (roll < 0.78) return tier.epsilon;
    if (roll < 0.82) return std::nextafter(tier.epsilon, 0.0);
    if (roll < 0.85) return roll < 0.835 ? 0.0 : -0.0;
    if (roll < 0.90) return tier.delta * 0x1p52 * static_cast<double>(below(5));
    if (roll < 0.93) return std::numeric_limits<double>::max() * unit();
    return tier.delta * log_uniform(1.0, 1e20);
  }

 private:
  std::mt19937_64 engine_;
};

// Tiers of extreme reach: a quotient that overflows to infinity (tiny delta, huge distance) and a
// weight that overflows (tiny epsilon_ref, large p), and subnormal epsilons.
std::vector<Tier> extreme_ladder() {
  return {Tier{4.9e-324, 1e-300, 1.0, 1.0}, Tier{1e-300, 1e-200, 40.0, 1e-310},
          Tier{1e-100, 1e-50, -3.0, 1e300}, Tier{1.0, 2.0, 0.0, 1.0}, Tier{3.0, 1e10, 2.0, 1e-200}};
}

TEST(VectorPaths, ScalarAlwaysAndBestLast) {
  const auto paths = stavelin::supported_vector_paths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), VectorPath::Scalar);
  EXPECT_EQ(paths.back(), stavelin::best_vector_path());
  EXPECT_TRUE(stavelin::vector_path_supported(VectorPath::Scalar));
}

TEST(TickDistanceBatch, EveryPathMatchesTheSingleCall) {
  Values values(11);
  for (int round = 0; round < 60; ++round) {
    const std::vector<Tier> tiers = round % 10 == 9 ? extreme_ladder() : values.ladder(6);
    const Tier tier = tiers[values.below(tiers.size())];
    const std::size_t n = round < 20 ? static_cast<std::size_t>(round) : 1 + values.below(300);
    std::vector<double> distances(n);
    for (double& d : distances)
      d = values.distance(tiers);
    std::vector<double> want(n + 3, kSentinel);
    for (std::size_t i = 0; i < n; ++i) {
      const auto single = stavelin::try_tick_distance(tier, distances[i]);
      ASSERT_TRUE(single) << distances[i];
      want[i] = *single;
    }
    for (const VectorPath path : stavelin::supported_vector_paths()) {
      std::vector<double> got(n + 3, kSentinel);
      const auto result = stavelin::tick_distance_batch(tier, distances, got, path);
      ASSERT_TRUE(result) << result.error().message();
      expect_same_bits(got, want, name_of(path) + " round " + std::to_string(round));
      // In place: the output array is the distance array itself.
      std::vector<double> in_place = distances;
      ASSERT_TRUE(stavelin::tick_distance_batch(tier, in_place, in_place, path));
      expect_same_bits(in_place, std::vector<double>(want.begin(), want.begin() + n),
                       name_of(path) + " in place, round " + std::to_string(round));
    }
  }
}

// Outputs past the caches take the streaming stores: the same bits, an output start that is not
// on a vector boundary included, in place as well, and nothing written past the end.
TEST(TickDistanceBatch, LargeOutputsMatchTheScalarPath) {
  Values values(14);
  const std::vector<Tier> tiers = values.ladder(3);
  const Tier tier = tiers[1];
  const std::size_t n = (std::size_t{32} << 20) / sizeof(double) + 13;
  std::vector<double> distances(n);
  for (double& d : distances)
    d = values.distance(tiers);
  std::vector<double> want(n + 2, kSentinel);
  ASSERT_TRUE(stavelin::tick_distance_batch(tier, distances, std::span<double>(want).subspan(1, n),
                                            VectorPath::Scalar));
  for (const VectorPath path : stavelin::supported_vector_paths()) {
    std::vector<double> got(n + 2, kSentinel);
    ASSERT_TRUE(
        stavelin::tick_distance_batch(tier, distances, std::span<double>(got).subspan(1, n), path));
    EXPECT_TRUE(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)) == 0)
        << name_of(path);
    std::vector<double> in_place = distances;
    ASSERT_TRUE(stavelin::tick_distance_batch(tier, in_place, in_place, path));
    EXPECT_TRUE(std::memcmp(in_place.data(), want.data() + 1, n * sizeof(double)) == 0)
        << name_of(path) << " in place";
  }
}

TEST(TickDistanceBatch, ChecksTierThenRowsThenRoom) {
  const Tier good{1, 10, 1, 1};
  const Tier bad{1, 10, kInf, 1};
  std::vector<double> distances = {1, 2, kNaN, 4, -1};
  std::vector<double> out(5, kSentinel);
  const auto tier_error = stavelin::tick_distance_batch(bad, distances, out);
  ASSERT_FALSE(tier_error);
  EXPECT_EQ(tier_error.error().message(), "invalid tier at index 0: p must be finite");
  const auto row_error = stavelin::tick_distance_batch(good, distances, std::span<double>());
  ASSERT_FALSE(row_error);
  EXPECT_EQ(row_error.error().message(),
            "invalid argument: distance at index 2 must be finite and >= 0");
  distances[2] = 3;
  const auto room_error = stavelin::tick_distance_batch(
      good, std::span<const double>(distances).first(4), std::span<double>(out).first(3));
  ASSERT_FALSE(room_error);
  EXPECT_EQ(room_error.error().message(), "output buffer too small: need 4, got 3");
  EXPECT_EQ(out, std::vector<double>(5, kSentinel));
}

TEST(LadderDistanceBatch, EveryPathMatchesTheSingleCall) {
  Values values(12);
  // Tier counts around each vector width, so that every tail shape is met.
  for (std::size_t tiers_count = 1; tiers_count <= 19; ++tiers_count) {
    for (int round = 0; round < 4; ++round) {
      const std::vector<Tier> tiers =
          round == 3 && tiers_count == 5 ? extreme_ladder() : values.ladder(tiers_count);
      const auto ladder = Ladder::create(tiers);
      ASSERT_TRUE(ladder);
      const std::size_t n = 1 + values.below(70);
      std::vector<double> distances(n);
      for (double& d : distances)
        d = values.distance(tiers);
      const std::size_t width = tiers.size();
      std::vector<double> want(n * width + 2, kSentinel);
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_TRUE(stavelin::ladder_distance(tiers, distances[i],
                                              std::span<double>(want).subspan(i * width, width)));
      for (const VectorPath path : stavelin::supported_vector_paths()) {
        std::vector<double> got(n * width + 2, kSentinel);
        ASSERT_TRUE(stavelin::ladder_distance_batch(*ladder, distances, got, path));
        expect_same_bits(got, want, name_of(path) + ", " + std::to_string(width) + " tiers");
      }
    }
  }
}

// Outputs of several MiB take the kernels for outputs past the caches: the same bits as the
// scalar path for full and partial tier blocks and a partial last block of rows.
TEST(LadderDistanceBatch, LargeOutputsMatchTheScalarPath) {
  Values values(15);
  for (const std::size_t tiers_count : {std::size_t{2}, std::size_t{5}, std::size_t{16}}) {
    const std::vector<Tier> tiers = values.ladder(tiers_count);
    const auto ladder = Ladder::create(tiers);
    ASSERT_TRUE(ladder);
    const std::size_t n = (std::size_t{5} << 20) / (tiers_count * sizeof(double)) + 5;
    std::vector<double> distances(n);
    for (double& d : distances)
      d = values.distance(tiers);
    std::vector<double> want(n * tiers_count + 1, kSentinel);
    ASSERT_TRUE(stavelin::ladder_distance_batch(*ladder, distances, want, VectorPath::Scalar));
    for (const VectorPath path : stavelin::supported_vector_paths()) {
      std::vector<double> got(want.size(), kSentinel);
      ASSERT_TRUE(stavelin::ladder_distance_batch(*ladder, distances, got, path));
      EXPECT_TRUE(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)) == 0)
          << name_of(path) << ", " << tiers_count << " tiers";
    }
  }
}

TEST(LadderDistanceBatch, FirstBadRowThenRoomNothingWritten) {
  const auto ladder = Ladder::create(std::vector<Tier>{{1, 10, 1, 1}, {10, 100, 1, 1}});
  ASSERT_TRUE(ladder);
  for (const std::size_t bad : {std::size_t{0}, std::size_t{3}, std::size_t{6}}) {
    std::vector<double> distances(7, 5.0);
    distances[bad] = -kInf;
    if (bad + 1 < distances.size()) distances[bad + 1] = kNaN;  // only the first is named
    std::vector<double> out(14, kSentinel);
    const auto result = stavelin::ladder_distance_batch(*ladder, distances, out);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "invalid argument: distance at index " +
                                            std::to_string(bad) + " must be finite and >= 0");
    EXPECT_EQ(out, std::vector<double>(14, kSentinel));
  }
  std::vector<double> distances(7, 5.0), out(13, kSentinel);
  const auto short_room = stavelin::ladder_distance_batch(*ladder, distances, out);
  ASSERT_FALSE(short_room);
  EXPECT_EQ(short_room.error(), StavelinError::buffer_too_small(14, 13));
  EXPECT_EQ(out, std::vector<double>(13, kSentinel));
}

// The check runs on the chosen vector path: the first bad value in index order is named whatever
// block or lane it sits in, later bad values and -0.0 do not matter, and nothing is written.
TEST(LadderDistanceBatch, EveryPathNamesTheFirstBadRow) {
  const auto ladder =
      Ladder::create(std::vector<Tier>{{1, 10, 1, 1}, {10, 100, 1, 1}, {100, 1000, 0.5, 3}});
  ASSERT_TRUE(ladder);
  const double kDenormalNegative = -std::numeric_limits<double>::denorm_min();
  struct Case {
    std::size_t bad;
    double value;
  };
  const Case cases[] = {{0, kNaN},
                        {7, -1.0},
                        {8, kInf},
                        {255, -kInf},
                        {256, kNaN},
                        {257, -1e-300},
                        {998, kDenormalNegative},
                        {999, -kNaN}};
  for (const VectorPath path : stavelin::supported_vector_paths()) {
    for (const Case& c : cases) {
      std::vector<double> distances(1000, 5.0);
      distances[1] = -0.0;  // accepted
      distances[c.bad] = c.value;
      if (c.bad + 1 < distances.size()) distances[c.bad + 1] = kNaN;  // only the first is named
      const std::string name = name_of(path) + ", bad at " + std::to_string(c.bad);
      const std::string text = "invalid argument: distance at index " + std::to_string(c.bad) +
                               " must be finite and >= 0";
      std::vector<double> out(3000, kSentinel);
      const auto ladder_result = stavelin::ladder_distance_batch(*ladder, distances, out, path);
      ASSERT_FALSE(ladder_result) << name;
      EXPECT_EQ(ladder_result.error().message(), text) << name;
      const auto tick_result =
          stavelin::tick_distance_batch(Tier{1, 10, 1, 1}, distances, out, path);
      ASSERT_FALSE(tick_result) << name;
      EXPECT_EQ(tick_result.error().message(), text) << name;
      EXPECT_EQ(out, std::vector<double>(3000, kSentinel)) << name << " wrote output";
      // The same rows as pairs of single values, measured in blocks.
      const std::vector<double> zeros(distances.size(), 0.0);
      const auto pair_result =
          stavelin::ladder_pair_batch(Absolute{}, distances, zeros, *ladder, out, path);
      ASSERT_FALSE(pair_result) << name;
      // |value - 0| is bad only for NaN and the infinities; else the NaN after it is first.
      const std::size_t pair_bad = std::isfinite(c.value) ? c.bad + 1 : c.bad;
      EXPECT_EQ(pair_result.error().message(), "invalid argument: distance at index " +
                                                   std::to_string(pair_bad) +
                                                   " must be finite and >= 0")
          << name;
      EXPECT_EQ(out, std::vector<double>(3000, kSentinel)) << name << " wrote output";
    }
  }
}

// Row i of the pair batch and of the steps against the single pairwise call.
TEST(LadderPairBatch, EveryPathMatchesTheSingleCall) {
  Values values(13);
  for (const std::size_t dimension : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 64}) {
    const std::vector<Tier> tiers = values.ladder(1 + values.below(17));
    const auto ladder = Ladder::create(tiers);
    ASSERT_TRUE(ladder);
    const std::size_t width = tiers.size();
    const std::size_t n = 1 + values.below(600);
    std::vector<double> first(n * dimension), second(n * dimension);
    for (std::size_t i = 0; i < first.size(); ++i) {
      const double scale = values.log_uniform(tiers.front().epsilon * 1e-2, tiers.back().delta);
      first[i] = scale * (values.unit() - 0.5);
      second[i] = i % 7 == 0 ? first[i] : scale * (values.unit() - 0.5);
    }
    // A component far from the others makes a large but finite sum of squares.
    if (dimension > 0 && n > 3) first[dimension * 2] = 1e152;
    std::vector<double> pair_want(n * width, kSentinel), steps_want((n - 1) * width, kSentinel);
    const std::span<const double> a(first), b(second);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(stavelin::ladder_pair_into(
          a.subspan(i * dimension, dimension), b.subspan(i * dimension, dimension), Euclidean{},
          *ladder, std::span<double>(pair_want).subspan(i * width, width)));
      if (i > 0) {
        ASSERT_TRUE(stavelin::ladder_pair_into(
            a.subspan((i - 1) * dimension, dimension), a.subspan(i * dimension, dimension),
            Euclidean{}, *ladder, std::span<double>(steps_want).subspan((i - 1) * width, width)));
      }
    }
    for (const VectorPath path : stavelin::supported_vector_paths()) {
      std::vector<double> got(n * width, kSentinel);
      ASSERT_TRUE(stavelin::ladder_pair_batch(Euclidean{}, a, b, n, dimension, *ladder, got, path));
      expect_same_bits(got, pair_want, name_of(path) + " pairs, d " + std::to_string(dimension));
      std::vector<double> steps((n - 1) * width, kSentinel);
      ASSERT_TRUE(stavelin::ladder_steps(Euclidean{}, a, n, dimension, *ladder, steps, path));
      expect_same_bits(steps, steps_want, name_of(path) + " steps, d " + std::to_string(dimension));
      if (dimension == 1) {
        std::vector<double> absolute_want(n * width), absolute(n * width);
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_TRUE(stavelin::ladder_pair_into(
              first[i], second[i], Absolute{}, *ladder,
              std::span<double>(absolute_want).subspan(i * width, width)));
        ASSERT_TRUE(stavelin::ladder_pair_batch(Absolute{}, a, b, *ladder, absolute, path));
        expect_same_bits(absolute, absolute_want, name_of(path) + " absolute pairs");
      }
    }
  }
}

TEST(LadderPairBatch, NonFiniteDistancesNameTheirRow) {
  const auto ladder = Ladder::create(std::vector<Tier>{{1, 10, 1, 1}});
  ASSERT_TRUE(ladder);
  // Row 2 overflows (finite components, infinite sum); row 4 holds a NaN.
  std::vector<double> first = {0, 0, 1, 1, 1e200, 0, 3, 4, kNaN, 0};
  std::vector<double> second(10, 0.0);
  std::vector<double> out(5, kSentinel);
  const auto pairs = stavelin::ladder_pair_batch(Euclidean{}, first, second, 5, 2, *ladder, out);
  ASSERT_FALSE(pairs);
  EXPECT_EQ(pairs.error().message(),
            "invalid argument: distance at index 2 must be finite and >= 0");
  // Steps: state 2 is the first with the overflowing component, so step 1 (state 1 to 2) fails.
  const auto steps = stavelin::ladder_steps(Euclidean{}, first, 5, 2, *ladder, out);
  ASSERT_FALSE(steps);
  EXPECT_EQ(steps.error().message(),
            "invalid argument: distance at index 1 must be finite and >= 0");
  EXPECT_EQ(out, std::vector<double>(5, kSentinel));
  const auto shape = stavelin::ladder_pair_batch(Euclidean{}, first, second, 4, 2, *ladder, out);
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error().message(), "shape mismatch for first states: expected 8, got 10");
}

// Batches short enough to keep their measured distances for the tick pass, and longer ones that
// measure their rows again: the same ticks, and a bad row near the end still writes nothing.
TEST(LadderPairBatch, KeptAndRemeasuredDistancesAgree) {
  const auto ladder = Ladder::create(std::vector<Tier>{{0.5, 1, 1, 1}, {4, 8, 2, 1}});
  ASSERT_TRUE(ladder);
  Values values(14);
  for (const std::size_t states : {std::size_t{257}, std::size_t{4097}, std::size_t{70001}}) {
    std::vector<double> series(2 * states);
    for (double& x : series)
      x = 30 * values.unit();
    const std::size_t steps = states - 1;
    std::vector<double> want(2 * steps);
    for (std::size_t i = 0; i < steps; ++i)
      ASSERT_TRUE(stavelin::ladder_pair_into(std::span<const double>(series).subspan(2 * i, 2),
                                             std::span<const double>(series).subspan(2 * i + 2, 2),
                                             Euclidean{}, *ladder,
                                             std::span<double>(want).subspan(2 * i, 2)));
    for (const VectorPath path : stavelin::supported_vector_paths()) {
      std::vector<double> got(2 * steps, kSentinel);
      ASSERT_TRUE(stavelin::ladder_steps(Euclidean{}, series, states, 2, *ladder, got, path));
      expect_same_bits(got, want, name_of(path) + ", " + std::to_string(states) + " states");
    }
    series[2 * states - 1] = kInf;
    std::vector<double> untouched(2 * steps, kSentinel);
    const auto bad = stavelin::ladder_steps(Euclidean{}, series, states, 2, *ladder, untouched);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid argument: distance at index " +
                                         std::to_string(steps - 1) + " must be finite and >= 0");
    EXPECT_EQ(untouched, std::vector<double>(2 * steps, kSentinel));
  }
}

}  // namespace
