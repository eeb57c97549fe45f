// SPDX-License-Identifier: Apache-2.0
// The indexed coverage meter of the core: the same answers as the plain meter's scan, copies that
// go their own way, queries that change nothing, and its construction errors.
#include "stavelin/indexed_coverage.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "stavelin/coverage.hpp"

namespace {

using stavelin::BuiltinMetric;
using stavelin::IndexedCoverageMeter;
using stavelin::VectorCoverageMeter;
using stavelin::VectorState;

// A seeded random walk, stored row by row: position carries over, so each row is the previous one
// plus a small step. Close neighbours give many rejections, while the drift keeps bringing new
// representatives.
std::vector<double> walk(std::size_t count, std::size_t dimension, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> step(0.0, 0.3);
  std::vector<double> states(count * dimension);
  std::vector<double> position(dimension, 0.0);
  for (std::size_t r = 0; r < count; ++r)
    for (std::size_t j = 0; j < dimension; ++j)
      states[r * dimension + j] = position[j] += step(random);
  return states;
}

TEST(IndexedCoverageMeter, AnswersAsTheScanAndCopiesGoTheirOwnWay) {
  const std::vector<double> epsilons = {0.2, 0.8, 3.0};
  for (const std::size_t d : {2u, 9u}) {
    SCOPED_TRACE(d);
    const std::vector<double> states = walk(6000, d, d);
    auto indexed = IndexedCoverageMeter::from_epsilons(epsilons, d, BuiltinMetric::Euclidean);
    ASSERT_TRUE(indexed.has_value());
    auto plain = stavelin::vector_coverage_meter(epsilons, d);
    ASSERT_TRUE(plain.has_value());
    // One flag per row and tier: 3000 rows, three epsilons.
    std::vector<std::uint8_t> got(3000 * 3), want(3000 * 3);
    ASSERT_TRUE(
        indexed->observe_batch_into(std::span(states).first(3000 * d), 3000, std::span(got)));
    ASSERT_TRUE(stavelin::observe_matrix_into(*plain, stavelin::Euclidean{},
                                              std::span<const double>(states).first(3000 * d), 3000,
                                              std::span(want)));
    ASSERT_EQ(got, want);

    // A copy continues as the original would, and the original is not touched by it.
    IndexedCoverageMeter copy = *indexed;
    // The second half of the walk, rows 3000 to 5999, which the original meter only queries and
    // the copy observes.
    const std::span<const double> rest = std::span<const double>(states).subspan(3000 * d);
    std::vector<std::uint8_t> from_copy(3000 * 3), queried(3000 * 3);
    // Runs on the original before the copy moves on. The count of 3000 checked below shows that
    // the query was not counted as observations.
    ASSERT_TRUE(indexed->query_batch_into(rest, 3000, std::span(queried)));
    ASSERT_TRUE(copy.observe_batch_into(rest, 3000, std::span(from_copy)));
    // Brings the plain meter to the same 6000 states and overwrites want with the flags of the
    // second half.
    ASSERT_TRUE(
        stavelin::observe_matrix_into(*plain, stavelin::Euclidean{}, rest, 3000, std::span(want)));
    EXPECT_EQ(from_copy, want);
    EXPECT_EQ(indexed->meter().observations(), 3000u);
    EXPECT_EQ(copy.meter().observations(), 6000u);
    // The first row of the rest alone, queried on the original, gets what observing it gives.
    bool one[3];
    // Only the first row can be compared this way. A query leaves the meter as it is, while
    // observing lets earlier rows of the batch become representatives and change the answers for
    // later ones. A separate copy is observed so that the original stays untouched.
    auto twin = *indexed;
    ASSERT_TRUE(twin.observe_into(rest.first(d), std::span<bool>(one)));
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(queried[i], one[i] ? 1 : 0);
  }
}

TEST(IndexedCoverageMeter, ConstructionErrors) {
  const std::vector<double> epsilons = {1.0};
  // Each case breaks one rule and keeps the other arguments valid, so the message does not depend
  // on the order of the checks.
  struct Case {
    std::vector<double> epsilons;
    std::size_t dimension;
    BuiltinMetric metric;
    const char* text;
  };
  // Dimension 0 is refused here, unlike in vector_coverage_meter, which accepts it. The absolute
  // metric is refused for dimension 2 at construction, before any state is seen.
  const Case cases[] = {
      {epsilons, 0, BuiltinMetric::Euclidean,
       "invalid argument: coverage state dimension must be > 0"},
      {epsilons, 2, BuiltinMetric::Absolute,
       "invalid argument: absolute metric requires dimension 1"},
      {{}, 2, BuiltinMetric::Euclidean, "ladder must contain at least one tier"},
      {{0.0},
       2,
       BuiltinMetric::Euclidean,
       "invalid argument: coverage epsilons must be finite and positive"},
  };
  for (const Case& c : cases) {
    // A failed construction yields an error value and no meter, and its text is compared in full,
    // so rewording a message means changing this table.
    auto meter = IndexedCoverageMeter::from_epsilons(c.epsilons, c.dimension, c.metric);
    ASSERT_FALSE(meter.has_value()) << c.text;
    EXPECT_EQ(meter.error().message(), c.text);
  }
}

}  // namespace
