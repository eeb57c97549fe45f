// SPDX-License-Identifier: Apache-2.0
// The generic C++ API of the coverage meter: custom state types and metrics, flat vector storage,
// errors as values, internal faults, progress efficiency.
#include "stavelin/coverage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using stavelin::CoverageMeter;
using stavelin::ErrorKind;
using stavelin::VectorState;

// A state type the library knows nothing about, with a metric of its own: city-block distance on
// a grid, counting its evaluations.
struct Cell {
  int row;
  int column;
  // Equality is needed by the expectations on stored cells and, through std::pair, on the recorded
  // operand order.
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The metric records its own use. distance is const, so the records are mutable, and the test
// reads them from the same object it passes to observe_into.
struct CityBlock {
  mutable int evaluations = 0;
  // Operand pairs in call order, which shows both the order of the search and which operand is the
  // stored one.
  mutable std::vector<std::pair<Cell, Cell>> order;
  double distance(const Cell& representative, const Cell& state) const {
    ++evaluations;
    order.emplace_back(representative, state);
    return std::abs(representative.row - state.row) +
           std::abs(representative.column - state.column);
  }
};

// Checks the concept at compile time, so a metric with the wrong signature is reported here and
// not deep inside the meter's templates.
static_assert(stavelin::Metric<CityBlock, Cell>);

TEST(CoverageMeterGeneric, CustomStateAndMetric) {
  // The ladder is unsorted and repeats 2.0, so tiers 0 and 2 must give equal flags at every step
  // while tier 1 decides on its own.
  auto created = CoverageMeter<Cell>::from_epsilons(std::vector<double>{2.0, 5.0, 2.0});
  ASSERT_TRUE(created.has_value());
  CoverageMeter<Cell> meter = std::move(*created);
  CityBlock metric;
  const struct {
    Cell cell;
    std::vector<bool> flags;
    int evaluations;  // metric calls made by this observation
  } steps[] = {
      {{0, 0}, {true, true, true}, 0},
      {{1, 1}, {true, false, true}, 1},  // distance 2: not within 2, within 5; one call
      {{1, 0}, {false, false, false}, 2},
      {{4, 4}, {true, true, true}, 2},  // 6 from {1,1}, 8 from {0,0}
      {{4, 5}, {false, false, false}, 1},
  };
  // A tier admits a state when none of its representatives is closer than its epsilon. For {1,0},
  // the newest representative {1,1} is at distance 1 and settles tiers 0 and 2, but it does not
  // belong to tier 1. A second call, to {0,0} at distance 1, settles that one.
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.cell.row) + "," + std::to_string(step.cell.column));
    // The starting values differ from the expected ones somewhere in the first two steps for each
    // tier, so a flag left unwritten is noticed.
    bool flags[3] = {false, true, false};
    const int before = metric.evaluations;
    ASSERT_TRUE(meter.observe_into(metric, step.cell, std::span<bool>(flags)).has_value());
    EXPECT_EQ(std::vector<bool>(flags, flags + 3), step.flags);
    EXPECT_EQ(metric.evaluations - before, step.evaluations);
  }
  EXPECT_EQ(meter.tier_count(), 3u);
  // A state admitted by several tiers is stored once: the tiers hold 3 + 2 + 3 entries over three
  // stored cells.
  EXPECT_EQ(meter.unique_representatives(), 3u);
  EXPECT_EQ(meter.representative_count(0), 3u);
  EXPECT_EQ(meter.representative_count(1), 2u);
  EXPECT_EQ(meter.representative_count(2), 3u);
  EXPECT_EQ(meter.representative(0), (Cell{0, 0}));
  EXPECT_EQ(meter.representative(1), (Cell{1, 1}));
  EXPECT_EQ(meter.representative(2), (Cell{4, 4}));
  // A tier lists positions in the shared store, not states. Tier 1 holds 0 and 2 because {1,1}, at
  // position 1, was within 5 of {0,0}.
  const std::vector<std::size_t> coarse(meter.representatives(1).begin(),
                                        meter.representatives(1).end());
  EXPECT_EQ(coarse, (std::vector<std::size_t>{0, 2}));
  // Rejected states count as observations too.
  EXPECT_EQ(meter.observations(), 5u);
  // The stored representative is always the first operand; the newest is tried first.
  EXPECT_EQ(metric.order.back(), (std::pair<Cell, Cell>{{4, 4}, {4, 5}}));
  // The first three observations made 0 + 1 + 2 calls, so index 3 is the first call for {4,4}.
  EXPECT_EQ(metric.order[3], (std::pair<Cell, Cell>{{1, 1}, {4, 4}}));
}

TEST(CoverageMeterGeneric, CreationErrors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One bad epsilon refuses the whole ladder, even after a valid one. NaN has its own case because
  // every ordered comparison with it is false, so a plain test for values <= 0 would let it
  // through.
  const struct {
    std::vector<double> epsilons;
    ErrorKind kind;
    std::string text;
  } cases[] = {
      {{}, ErrorKind::EmptyLadder, "ladder must contain at least one tier"},
      {{1.0, 0.0},
       ErrorKind::InvalidArgument,
       "invalid argument: coverage epsilons must be finite and positive"},
      {{nan},
       ErrorKind::InvalidArgument,
       "invalid argument: coverage epsilons must be finite and positive"},
  };
  for (const auto& c : cases) {
    const auto meter = CoverageMeter<Cell>::from_epsilons(c.epsilons);
    ASSERT_FALSE(meter.has_value());
    EXPECT_EQ(meter.error().kind(), c.kind);
    EXPECT_EQ(meter.error().message(), c.text);
  }
}

TEST(CoverageMeterGeneric, WrongFlagCountChangesNothing) {
  auto meter = std::move(*CoverageMeter<Cell>::from_epsilons(std::vector<double>{1.0, 2.0}));
  CityBlock metric;
  // One flag too few and one too many for two tiers. The array has three elements, so the longer
  // span stays in bounds.
  for (const std::size_t length : {1u, 3u}) {
    bool flags[3] = {true, true, true};
    const auto result = meter.observe_into(metric, Cell{0, 0}, std::span<bool>(flags, length));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(
        result.error().message(),
        "shape mismatch for coverage admitted flags: expected 2, got " + std::to_string(length));
    EXPECT_TRUE(flags[0] && flags[1] && flags[2]);
  }
  // The refused calls neither stored the state nor counted it.
  EXPECT_EQ(meter.unique_representatives(), 0u);
  EXPECT_EQ(meter.observations(), 0u);
}

TEST(CoverageMeterVector, StoresStatesFlatAndChecksTheirDimension) {
  auto meter = std::move(*stavelin::vector_coverage_meter(std::vector<double>{1.0, 10.0}, 2));
  const stavelin::Euclidean euclidean;
  // {0.5, 0} is within both epsilons of the origin. {3, 4} lies 5 away, so only the tier at 1.0
  // admits it. {20, 0} is new to both, and {3, 4.5} is 0.5 from {3, 4} and about 5.4 from the
  // origin, so neither takes it.
  const std::vector<std::vector<double>> stream = {{0, 0}, {0.5, 0}, {3, 4}, {20, 0}, {3, 4.5}};
  for (const auto& state : stream) {
    // 7 is neither 0 nor 1, so a flag that was not written fails the check below.
    std::uint8_t flags[2] = {7, 7};
    ASSERT_TRUE(meter.observe_into(euclidean, VectorState(state), std::span<std::uint8_t>(flags))
                    .has_value());
    EXPECT_TRUE(flags[0] <= 1 && flags[1] <= 1);
  }
  // Three states of two components lie back to back in order of admission, with no trace of the
  // rejected ones.
  const std::vector<double> stored(meter.store().values().begin(), meter.store().values().end());
  EXPECT_EQ(stored, (std::vector<double>{0, 0, 3, 4, 20, 0}));
  EXPECT_EQ(meter.representative(2)[0], 20.0);

  const std::vector<double> wrong = {1, 2, 3};
  std::uint8_t flags[2] = {7, 7};
  const auto result =
      meter.observe_into(euclidean, VectorState(wrong), std::span<std::uint8_t>(flags));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "shape mismatch for coverage state dimension: expected 2, got 3");
  // The dimension is checked before any flag is written.
  EXPECT_EQ(flags[0], 7);
  EXPECT_EQ(meter.unique_representatives(), 3u);
}

TEST(CoverageMeterVector, AbsoluteOnEmptyStatesIsAnInternalFault) {
  // Dimension 0 is accepted here, which makes it possible to give the metric a state without a
  // first component.
  auto meter = std::move(*stavelin::vector_coverage_meter(std::vector<double>{1.0}, 0));
  const stavelin::FirstComponentAbsolute absolute;
  bool flags[1];
  // Nothing to compare with yet: no distance is taken.
  ASSERT_TRUE(meter.observe_into(absolute, VectorState(), std::span<bool>(flags)).has_value());
  // The first empty state is now stored, so this call must measure a distance. The failure arrives
  // as an exception, not as an error in the result.
  EXPECT_THROW((void)meter.observe_into(absolute, VectorState(), std::span<bool>(flags)),
               stavelin::InternalFault);
}

TEST(ProgressEfficiencyCore, AbsentOnlyForInvalidPathLength) {
  EXPECT_EQ(stavelin::progress_efficiency(5, 0.5, 4.0), 0.5);
  EXPECT_FALSE(stavelin::progress_efficiency(5, 0.5, 0.0).has_value());
  EXPECT_FALSE(
      stavelin::progress_efficiency(5, 0.5, std::numeric_limits<double>::infinity()).has_value());
  // Only the path length can make the result absent. A NaN in the second argument comes back as a
  // present value that is NaN.
  const auto nan = stavelin::progress_efficiency(5, std::nan(""), 4.0);
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

}  // namespace

// Euclidean distance that throws on a chosen evaluation, standing in for an internal fault or an
// exhausted allocation in the middle of a batch.
struct FailingEuclidean {
  mutable int evaluations_left = -1;  // negative: never fail
  double distance(VectorState a, VectorState b) const {
    // Tested before the countdown, so a value of n allows n evaluations and the next one throws.
    // The counter then stays at 0 and keeps throwing until it is reset.
    if (evaluations_left == 0) throw std::runtime_error("refused");
    if (evaluations_left > 0) --evaluations_left;
    return stavelin::euclidean_distance(a, b);
  }
};

TEST(CoverageMeterBatch, EqualsSingleObservationsAndRollsBackAFailedBatch) {
  const double epsilons[] = {0.5, 2.0, 0.5};
  auto made_batch = stavelin::vector_coverage_meter(epsilons, 2);
  auto made_single = stavelin::vector_coverage_meter(epsilons, 2);
  ASSERT_TRUE(made_batch.has_value() && made_single.has_value());
  auto& batch = *made_batch;
  auto& single = *made_single;
  std::vector<double> states;
  // The first component repeats every 13 rows and the second every 11, so there are 143 distinct
  // states. The 400 rows pass over them more than twice, which mixes admissions with exact
  // duplicates.
  for (int i = 0; i < 400; ++i)
    states.insert(states.end(), {static_cast<double>((i * 7) % 13) / 3.0,
                                 static_cast<double>((i * 5) % 11) / 4.0});
  // Flattens the observation count, each tier's positions and the stored values into one
  // comparable vector. The -1 after each tier cannot be a position, so entries moving between
  // tiers change the result.
  const auto snapshot = [](const stavelin::VectorCoverageMeter& meter) {
    std::vector<double> seen = {static_cast<double>(meter.observations())};
    for (std::size_t t = 0; t < meter.tier_count(); ++t) {
      for (std::size_t k : meter.representatives(t))
        seen.push_back(static_cast<double>(k));
      seen.push_back(-1);
    }
    seen.insert(seen.end(), meter.store().values().begin(), meter.store().values().end());
    return seen;
  };
  FailingEuclidean metric;
  std::size_t done = 0;
  // The sizes add up to the 400 states. done counts the rows already accepted, and each row takes
  // two values.
  for (const std::size_t size : {3, 40, 157, 200}) {
    const std::span<const double> rows =
        std::span<const double>(states).subspan(2 * done, 2 * size);
    // Every row after the meter's first state measures at least one distance, so a failure after
    // at most size - 2 evaluations falls inside the batch: at its first evaluation, a third of the
    // way in, and near its end.
    for (const std::size_t fail_after : {std::size_t{0}, size / 3, size - 2}) {
      const auto before = snapshot(batch);
      std::vector<std::uint8_t> flags(3 * size);
      metric.evaluations_left = static_cast<int>(fail_after);
      EXPECT_THROW((void)stavelin::observe_matrix_into(batch, metric, rows, size,
                                                       std::span<std::uint8_t>(flags)),
                   std::runtime_error);
      // Must be reset before the batch is tried again, or the spent countdown would make the next
      // evaluation throw.
      metric.evaluations_left = -1;
      EXPECT_EQ(snapshot(batch), before) << "a failed batch of " << size << " left changes";
    }
    // One byte more than the batch needs. The guard value must survive, which shows that nothing
    // is written past 3 * size flags.
    std::vector<std::uint8_t> flags(3 * size + 1, 0xAB);
    ASSERT_TRUE(
        stavelin::observe_matrix_into(batch, metric, rows, size, std::span<std::uint8_t>(flags))
            .has_value());
    // The second meter takes the same rows one at a time. Rows of a batch must therefore see the
    // representatives admitted by earlier rows of that batch.
    for (std::size_t r = 0; r < size; ++r) {
      std::uint8_t one[3];
      ASSERT_TRUE(single
                      .observe_into(stavelin::Euclidean{}, rows.subspan(2 * r, 2),
                                    std::span<std::uint8_t>(one))
                      .has_value());
      ASSERT_TRUE(std::equal(one, one + 3, flags.begin() + 3 * r)) << "row " << done + r;
    }
    EXPECT_EQ(flags[3 * size], 0xAB);
    done += size;
    // The failed tries left no trace, not even in the observation count.
    ASSERT_EQ(snapshot(batch), snapshot(single)) << "after " << done << " states";
  }
  // Guards against an empty comparison: the meters must have admitted a fair number of states.
  EXPECT_GT(batch.unique_representatives(), 20u);

  std::vector<std::uint8_t> flags(4);
  // Four flags would also be too few for two rows and three tiers, yet the error names the states:
  // their shape is checked first.
  EXPECT_EQ(stavelin::observe_matrix_into(batch, metric, std::span<const double>(states).first(5),
                                          2, std::span<std::uint8_t>(flags))
                .error()
                .message(),
            "shape mismatch for coverage states: expected 4, got 5");
  EXPECT_EQ(stavelin::observe_matrix_into(batch, metric, std::span<const double>(states).first(4),
                                          2, std::span<std::uint8_t>(flags).first(5 - 2))
                .error()
                .message(),
            "output buffer too small: need 6, got 3");
}
