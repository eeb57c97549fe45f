// SPDX-License-Identifier: Apache-2.0
// Metrics between states: the Metric interface, its two built-in implementations, and the
// pairwise tick distances of two states under a metric.
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <span>
#include <vector>

#include "stavelin/ladder.hpp"
#include "stavelin/result.hpp"
#include "stavelin/tier.hpp"
#include "stavelin/vector_path.hpp"

namespace stavelin {

/// A metric over states of type State: `metric.distance(first, second)` returns a double and
/// cannot fail. The coverage meter always passes the stored representative first.
template <class M, class State>
concept Metric = requires(const M& metric, const State& first, const State& second) {
  { metric.distance(first, second) } -> std::convertible_to<double>;
};

/// The Euclidean distance between two vectors: a sum that starts at negative zero and adds each
/// squared difference in index order, then its square root. Vectors of different lengths give NaN;
/// two empty vectors give negative zero. No scaling against overflow.
inline double euclidean_distance(std::span<const double> a, std::span<const double> b) noexcept {
  if (a.size() != b.size()) return std::nan("");
  double sum = -0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double difference = a[i] - b[i];
    sum += difference * difference;
  }
  return std::sqrt(sum);
}

/// The magnitude of a - b.
inline double absolute_distance(double a, double b) noexcept {
  return std::fabs(a - b);
}

/// The Euclidean metric over vectors of doubles.
struct Euclidean {
  double distance(std::span<const double> a, std::span<const double> b) const noexcept {
    return euclidean_distance(a, b);
  }
};

/// The absolute metric over single doubles.
struct Absolute {
  double distance(double a, double b) const noexcept { return absolute_distance(a, b); }
};

static_assert(Metric<Euclidean, std::span<const double>>);
static_assert(Metric<Absolute, double>);

/// The ladder distance of the metric distance between `first` and `second`: a new sequence with
/// one tick value per tier. Fails as ladder_distance does: an empty or invalid ladder, then a
/// metric distance that is NaN, infinite or negative ("distance must be finite and >= 0").
template <class State, class M>
requires Metric<M, State> Result<std::vector<double>> ladder_pair(const State& first,
                                                                  const State& second,
                                                                  const M& metric,
                                                                  std::span<const Tier> ladder) {
  std::vector<double> ticks(ladder.size(), 0.0);
  const double distance = static_cast<double>(metric.distance(first, second));
  if (auto filled = ladder_distance(ladder, distance, ticks); !filled) return fail(filled.error());
  return ticks;
}

/// ladder_pair over an owned ladder, using its precomputed weights; bit-identical to ladder_pair
/// over the same tiers.
template <class State, class M>
requires Metric<M, State> Result<std::vector<double>> ladder_pair(const State& first,
                                                                  const State& second,
                                                                  const M& metric,
                                                                  const Ladder& ladder) {
  std::vector<double> ticks(ladder.size(), 0.0);
  const double distance = static_cast<double>(metric.distance(first, second));
  if (auto filled = ladder_distance(ladder, distance, ticks); !filled) return fail(filled.error());
  return ticks;
}

/// ladder_pair written straight into out[0..n) of a caller array, without allocating. Checks as
/// ladder_pair, then that `out` holds n values (BufferTooSmall); `out` is untouched on failure.
template <class State, class M>
requires Metric<M, State> Result<void> ladder_pair_into(const State& first, const State& second,
                                                        const M& metric, const Ladder& ladder,
                                                        std::span<double> out) {
  return ladder_distance(ladder, static_cast<double>(metric.distance(first, second)), out);
}

/// The tick distance at `tier` of the metric distance between `first` and `second`: the checks of
/// try_tick_distance (the tier at index 0, then the distance).
template <class State, class M>
requires Metric<M, State> Result<double> tick_pair(const State& first, const State& second,
                                                   const M& metric, const Tier& tier) {
  return try_tick_distance(tier, static_cast<double>(metric.distance(first, second)));
}

/// The ladder distance of each pair of rows: row i of `first` with row i of `second`, each row
/// `dimension` components, into row i of `out` (row-major count x tiers). Bit for bit `count`
/// calls of ladder_pair_into in row order. Fails with ShapeMismatch when a span does not hold
/// count x dimension values, then InvalidArgument "distance at index {i} must be finite and >= 0"
/// for the first row whose distance is NaN or infinite, then BufferTooSmall (need count x tiers);
/// writes nothing on failure. `out` must not overlap the states.
Result<void> ladder_pair_batch(const Euclidean& metric, std::span<const double> first,
                               std::span<const double> second, std::size_t count,
                               std::size_t dimension, const Ladder& ladder, std::span<double> out,
                               VectorPath path = best_vector_path());

/// As above for single values: row i is first[i] with second[i].
Result<void> ladder_pair_batch(const Absolute& metric, std::span<const double> first,
                               std::span<const double> second, const Ladder& ladder,
                               std::span<double> out, VectorPath path = best_vector_path());

/// The ladder distance of each step of a series: row i - 1 of `states` with row i, for i from 1,
/// into row i - 1 of `out` ((count - 1) x tiers; nothing for fewer than two states). Bit for bit
/// the same as ladder_pair_batch with `first` the series and `second` the series one row later,
/// with the same checks (a bad step named by its index i - 1).
Result<void> ladder_steps(const Euclidean& metric, std::span<const double> states,
                          std::size_t count, std::size_t dimension, const Ladder& ladder,
                          std::span<double> out, VectorPath path = best_vector_path());

/// As above for single values: step i - 1 is states[i - 1] with states[i].
Result<void> ladder_steps(const Absolute& metric, std::span<const double> states,
                          const Ladder& ladder, std::span<double> out,
                          VectorPath path = best_vector_path());

}  // namespace stavelin
