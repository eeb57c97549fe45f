// SPDX-License-Identifier: Apache-2.0
// The coverage index's forests of kd-trees: building and growing a tier's forest, measuring what
// a search through it costs, and deciding a tier through it. (Why a box never hides a cover:
// coverage_forest.hpp.)
#include "coverage_forest.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "coverage_index_parts.hpp"
#include "stavelin/error.hpp"

namespace stavelin {
namespace detail {
namespace {

constexpr double kFloatMax = std::numeric_limits<float>::max();
constexpr float kFloatInfinity = std::numeric_limits<float>::infinity();

// The largest float at most v (a finite double).
float float_below(double v) noexcept {
  if (v < -kFloatMax) return -kFloatInfinity;
  if (v > kFloatMax) return static_cast<float>(kFloatMax);
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) f = std::nextafter(f, -kFloatInfinity);
  return f;
}

// The smallest float at least v (a finite double).
float float_above(double v) noexcept {
  if (v > kFloatMax) return kFloatInfinity;
  if (v < -kFloatMax) return static_cast<float>(-kFloatMax);
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) f = std::nextafter(f, kFloatInfinity);
  return f;
}

}  // namespace

void TierForest::release() noexcept {
  entries_ = {};
  buffer_begin_ = 0;
  nodes_ = {};
  boxes_ = {};
  trees_ = {};
}

void TierForest::build(const double* values, std::size_t dimension,
                       const std::vector<std::uint32_t>& entries) {
  release();
  try {
    entries_.assign(entries.begin(), entries.end());
    if (!entries_.empty()) build_tree(values, dimension, 0, static_cast<std::uint32_t>(size()));
    buffer_begin_ = size();
  } catch (...) {
    release();
    throw;
  }
}

void TierForest::add(const double* values, std::size_t dimension, std::uint32_t k) {
  entries_.push_back(k);
  if (size() - buffer_begin_ < kBufferSize) return;
  // The full buffer becomes a tree, merged with every newer tree no larger than what it gathers
  // so far: tree sizes then fall from the oldest to the newest, and there are logarithmically
  // many.
  std::uint32_t begin = static_cast<std::uint32_t>(buffer_begin_);
  const std::uint32_t end = static_cast<std::uint32_t>(size());
  std::size_t merged = trees_.size();
  while (merged > 0 && trees_[merged - 1].end - trees_[merged - 1].begin <= end - begin) {
    --merged;
    begin = trees_[merged].begin;
  }
  if (merged < trees_.size()) {
    const std::uint32_t first_node = trees_[merged].first_node;
    trees_.resize(merged);
    nodes_.resize(first_node);
    boxes_.resize(std::size_t{first_node} * 2 * dimension);
  }
  build_tree(values, dimension, begin, end);
  buffer_begin_ = size();
}

void TierForest::build_tree(const double* values, std::size_t dimension, std::uint32_t begin,
                            std::uint32_t end) {
  trees_.push_back({begin, end, static_cast<std::uint32_t>(nodes_.size())});
  // Room for every node at once: leaves hold at least half of kLeafSize entries.
  const std::size_t nodes = 2 * ((end - begin) / (kLeafSize / 2) + 1);
  nodes_.reserve(nodes_.size() + nodes);
  boxes_.reserve(boxes_.size() + nodes * 2 * dimension);
  std::vector<double> box(2 * dimension);
  build_node(values, dimension, begin, end, box);
}

// Builds the subtree over entries [begin, end): their tight box (rounded outwards), then, for
// more than a leaf's worth, halves split at the median of the widest component.
std::uint32_t TierForest::build_node(const double* values, std::size_t dimension,
                                     std::uint32_t begin, std::uint32_t end,
                                     std::vector<double>& box) {
  const std::uint32_t n = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back({begin, end - begin, 0});
  for (std::size_t i = 0; i < dimension; ++i) {
    box[2 * i] = kInfinity;
    box[2 * i + 1] = -kInfinity;
  }
  for (std::uint32_t e = begin; e < end; ++e) {
    const double* p = values + std::size_t{entries_[e]} * dimension;
    for (std::size_t i = 0; i < dimension; ++i) {
      box[2 * i] = std::min(box[2 * i], p[i]);
      box[2 * i + 1] = std::max(box[2 * i + 1], p[i]);
    }
  }
  std::size_t axis = 0;
  double widest = -1.0;
  for (std::size_t i = 0; i < dimension; ++i) {
    boxes_.push_back(float_below(box[2 * i]));
    boxes_.push_back(float_above(box[2 * i + 1]));
    // Finite ends: the width is never NaN (at most infinite).
    const double width = box[2 * i + 1] - box[2 * i];
    if (width > widest) {
      widest = width;
      axis = i;
    }
  }
  // Equal states (one component at most apart by nothing) cannot be split; they stay a leaf.
  if (end - begin <= kLeafSize || !(widest > 0.0)) return n;
  const std::uint32_t middle = begin + (end - begin) / 2;
  std::nth_element(entries_.begin() + begin, entries_.begin() + middle, entries_.begin() + end,
                   [&](std::uint32_t a, std::uint32_t b) {
                     return values[std::size_t{a} * dimension + axis] <
                            values[std::size_t{b} * dimension + axis];
                   });
  build_node(values, dimension, begin, middle, box);
  const std::uint32_t right = build_node(values, dimension, middle, end, box);
  nodes_[n].right = right;
  return n;
}

}  // namespace detail

using namespace detail;  // the shared parts of the index (coverage_index_parts.hpp)

// ---------------------------------------------------------------------------------------------
// CoverageIndex: tiers searched through a forest

// Whether a finite representative of the forested tier covers the finite state x: the newest
// first (it covers most often in a stream that moves little at a time), then the forest.
bool CoverageIndex::forest_covered(const TierIndex& tier, const double* values,
                                   const double* x) const {
  if (covers(tier, values, tier.newest_finite, x)) return true;
  ForestWork work;
  return tier.forest.find(
      x, dimension_, tier.threshold, [&](std::uint32_t k) { return covers(tier, values, k, x); },
      work);
}

// Builds `forest` over the tier's finite representatives and returns what a search through it
// costs, in the grid's units (measured candidates; a bounded box counts as one): the mean over
// the newest representatives of a search for each of them that ignores the representative
// itself, which then finds no cover (a tier's representatives are at least epsilon apart) and
// measures what a search for a new state near the stored ones measures. Infinite when that
// exceeds `limit`.
double CoverageIndex::forest_cost(const VectorCoverageMeter& meter, std::size_t tier_number,
                                  TierForest& forest, double limit) const {
  const TierIndex& tier = tiers_[tier_number];
  const double* values = meter.store().values().data();
  std::vector<std::uint32_t> entries;
  entries.reserve(tier.finite_count);
  for (const std::size_t k : meter.representatives(tier_number).first(tier.absorbed))
    if (kinds_[k] == Kind::Finite) entries.push_back(static_cast<std::uint32_t>(k));
  if (entries.empty()) return kInfinity;
  constexpr std::size_t kSamples = 32;
  const std::size_t samples = std::min(kSamples, entries.size());
  const std::vector<std::uint32_t> sampled(entries.end() - static_cast<std::ptrdiff_t>(samples),
                                           entries.end());
  forest.build(values, dimension_, entries);
  const double budget = limit * static_cast<double>(samples);
  // A box's bound reads every component of the state while it stays below the threshold, a
  // candidate's sum mostly stops within its head: in many dimensions a box costs several.
  const double box_weight = std::max(1.0, static_cast<double>(dimension_) / 8.0);
  ForestWork work;
  for (const std::uint32_t own : sampled) {
    const double* x = values + std::size_t{own} * dimension_;
    bool over = false;
    forest.find(
        x, dimension_, tier.threshold,
        [&](std::uint32_t k) {
          // Past the budget the search is stopped, as if covered.
          over = static_cast<double>(work.boxes) * box_weight + static_cast<double>(work.states) >
                 budget;
          return over || (k != own && covers(tier, values, k, x));
        },
        work);
    if (over) return kInfinity;
  }
  return (static_cast<double>(work.boxes) * box_weight + static_cast<double>(work.states)) /
         static_cast<double>(samples);
}

}  // namespace stavelin
