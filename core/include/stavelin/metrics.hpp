// Metrics between states: the Metric interface and its two built-in implementations.
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <span>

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

}  // namespace stavelin
