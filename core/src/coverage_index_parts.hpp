// SPDX-License-Identifier: Apache-2.0
// What the parts of the coverage index share: its constants, the cell code, the ordered sums of
// squares and the per-candidate test, inline so that every part's hot loops keep them inlined.
// Private to the core.
//
// The coverage index: per-tier uniform grids over the finite representatives, the NaN and
// infinity rules that decide every other case exactly, and pruned scans for tiers a grid would
// not help.
//
// Why the grid never misses a covering representative. Take a finite representative r and a
// finite state x. Under the Euclidean metric the meter computes s = (((-0 + d0*d0) + d1*d1) + ...)
// with d_j = r_j - x_j rounded, and r covers x when sqrt(s) < epsilon. Rounding is monotone, so
// every partial sum is at least each earlier partial sum and at least each rounded square; sqrt is
// monotone too. Let T be the smallest double with sqrt(T) >= epsilon and `reach` the smallest
// double a with a*a (rounded) >= T. If r covers x, then s < T, so every rounded square is < T, so
// every |d_j| < reach, and since `reach` is a double, every true |r_j - x_j| < reach as well. The
// absolute metric is the one-axis case with reach = epsilon.
//
// Cells are c * (1 + 2^-8) * reach wide, with c = 4 (wide cells, few axes) or c = 2 (narrow
// cells, many axes), and cell coordinates are floor(v * (1 / side)), computed only while
// |v / side| < 2^41 (rounding error below 2^-12 per product). A covering representative's scaled
// coordinate is then less than q = reach / side * (1 + 2^-10) + 2^-10 from the state's (about a
// quarter for wide cells, just under a half for narrow ones), so on each axis it lies in the
// state's cell, or in the neighbour across a border that the state is less than q from: at most
// 2^k cells hold every possible cover. Candidates are decided by the very sum the scan makes; a
// prefix of it that already reaches T rules a candidate out early, which is valid because finite
// operands never produce a NaN.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "coverage_index.hpp"
#include "stavelin/metrics.hpp"

namespace stavelin {
namespace detail {

// States whose scaled grid coordinates reach this are searched by the scan; representatives
// beyond twice this are kept out of the grid. The gap between the two makes a representative out
// of the grid unable to cover a state searched through the grid.
inline constexpr double kQueryLimit = 0x1p40;
inline constexpr double kGridLimit = 0x1p41;
inline constexpr double kSideMargin = 1.0 + 0x1p-8;
// Wide cells: a state at least a reach inside its cell on an axis needs no neighbour there, so a
// search probes 1.5 cells per axis on average. Narrow cells: always two cells per axis, but a
// third less of each axis, which wins when many axes are needed to split the states at all.
inline constexpr double kWideReaches = 4.0;
inline constexpr double kNarrowReaches = 2.0;
inline constexpr std::size_t kWideAxes = 3;
// Below this many finite representatives a tier is scanned.
inline constexpr std::size_t kFirstGrid = 64;
// A probed cell costs about as much as this many measured candidates; a grid is kept when a
// search costs at most this fraction of reading every representative.
inline constexpr double kProbeCost = 2.0;
inline constexpr double kGridWorth = 1.0 / 8.0;
// Sums of squares go this many components at a time between checks against the threshold: one
// well-predicted branch per block instead of an unpredictable one per component.
inline constexpr std::size_t kBlock = 4;
// Tiers of states with more components than this are never searched through a forest of
// kd-trees (coverage_forest.hpp): on clustered 64-component states the walk was faster.
inline constexpr std::size_t kMostForestComponents = 32;
// Grid entries are 32-bit store indices.
inline constexpr std::size_t kMaxGridIndex = 0xFFFFFFF0u;
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Odd multipliers that spread a cell's coordinates over a 64-bit code, one per axis.
inline constexpr std::array<std::uint64_t, detail::kMaxGridAxes> kAxisMultipliers = {
    0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0xD6E8FEB86659FD93ull,
    0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull, 0x94D049BB133111EBull, 0xBF58476D1CE4E5B9ull};

// The cell code of the sum of the coordinates times their multipliers: mixed so that its low bits
// (the table slot) and high bits (the tag) depend on every coordinate.
inline std::uint64_t mix(std::uint64_t h) noexcept {
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 31;
  return h;
}

// The smallest non-negative double x with holds(x), for a predicate that is monotone over the
// non-negative doubles and holds at +infinity. The bit patterns of non-negative doubles are
// ordered like their values, so a binary search over them takes at most 64 steps.
template <class Predicate>
inline double smallest_non_negative(Predicate holds) {
  std::uint64_t low = 0;
  std::uint64_t high = std::bit_cast<std::uint64_t>(kInfinity);
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (holds(std::bit_cast<double>(middle)))
      high = middle;
    else
      low = middle + 1;
  }
  return std::bit_cast<double>(low);
}

// The ordered sum of squares. `Rows` gives, for component i, the squared difference between
// stored row(s) and the state in one value (a double, or two lanes of doubles, one per row), and
// adds two such values; add_squares adds the squares of components [begin, end) to `sum` one
// component after the other, exactly the additions euclidean_distance makes. Every sum of squares
// of the index goes through it, so each lane of the wide form stays in index order.
struct OneRow {
  using Sum = double;
  const double* row;  // row[i] is component i
  static Sum start() noexcept { return -0.0; }
  Sum squared_difference(std::size_t i, double x) const noexcept {
    const double difference = row[i] - x;
    return difference * difference;
  }
  static Sum add(Sum a, Sum b) noexcept { return a + b; }
};

#if defined(__SSE2__)
struct TwoRows {
  using Sum = __m128d;
  const double* low;   // lane 0
  const double* high;  // lane 1
  static Sum start() noexcept { return _mm_set1_pd(-0.0); }
  Sum squared_difference(std::size_t i, double x) const noexcept {
    const __m128d difference = _mm_sub_pd(_mm_set_pd(high[i], low[i]), _mm_set1_pd(x));
    return _mm_mul_pd(difference, difference);
  }
  static Sum add(Sum a, Sum b) noexcept { return _mm_add_pd(a, b); }
};
#endif

template <class Rows>
inline typename Rows::Sum add_squares(typename Rows::Sum sum, const Rows& rows, const double* x,
                                      std::size_t begin, std::size_t end) noexcept {
  for (std::size_t i = begin; i < end; ++i)
    sum = Rows::add(sum, rows.squared_difference(i, x[i]));
  return sum;
}

inline bool has_bit(const std::vector<std::uint64_t>& bits, std::size_t i) noexcept {
  return (bits[i / 64] >> (i % 64)) & 1;
}

}  // namespace detail

// Whether finite representative k covers the finite state x at the tier.
inline bool CoverageIndex::covers(const detail::TierIndex& tier, const double* values,
                                  std::size_t k, const double* x) const noexcept {
  const double* head = heads_of(values) + k * head_stride_;
  if (metric_ == BuiltinMetric::Absolute)
    return !(absolute_distance(head[0], x[0]) >= tier.epsilon);
  const double sum =
      detail::add_squares(detail::OneRow::start(), detail::OneRow{head}, x, 0, head_length_);
  if (!(sum < tier.threshold)) return false;
  return rest_of_sum(values, k, x, sum, tier.threshold) < tier.threshold;
}

// Whether the components the metric reads hold a NaN, else an infinity, else are all finite;
// inline here because the bulk pass asks it of every row of a batch.
inline CoverageIndex::Kind CoverageIndex::kind_of(const double* components) const noexcept {
  // Most states are finite: one test per component without a branch, which the compiler may
  // vectorise, and the components told apart only when one is not.
  bool finite = true;
  for (std::size_t j = 0; j < relevant_; ++j)
    finite &= std::fabs(components[j]) <= std::numeric_limits<double>::max();
  if (finite) return Kind::Finite;
  Kind kind = Kind::Finite;
  for (std::size_t j = 0; j < relevant_; ++j) {
    const double v = components[j];
    if (std::isnan(v)) return Kind::NaN;
    if (std::isinf(v)) kind = Kind::Infinite;
  }
  return kind;
}

// Continues the sum of squares of stored state k past its head, a block at a time while it stays
// below `threshold`; complete (so that its square root is exactly euclidean_distance) when it
// does stay below.
inline double CoverageIndex::rest_of_sum(const double* values, std::size_t k, const double* x,
                                         double sum, double threshold) const noexcept {
  const detail::OneRow row{values + k * dimension_};
  for (std::size_t i = head_length_; i < dimension_ && sum < threshold;) {
    const std::size_t end = std::min(i + detail::kBlock, dimension_);
    sum = detail::add_squares(sum, row, x, i, end);
    i = end;
  }
  return sum;
}

}  // namespace stavelin
