// SPDX-License-Identifier: Apache-2.0
// The coverage index keeping up with its meter: taking in representatives by kind, laying out
// and rebuilding each tier's grid, choosing per tier between the grid, the merged walk and the
// scan. (Why the grid never misses a cover: coverage_index_parts.hpp.)
#include "coverage_index_parts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "coverage_filter.hpp"
#include "stavelin/error.hpp"

namespace stavelin {

using namespace detail;  // the shared parts of the index (coverage_index_parts.hpp)

// ---------------------------------------------------------------------------------------------
// CoverageIndex: keeping up with the meter

CoverageIndex::CoverageIndex(const VectorCoverageMeter& meter, BuiltinMetric metric)
    : metric_(metric), dimension_(meter.store().dimension()) {
  internal_check(metric == BuiltinMetric::Euclidean || metric == BuiltinMetric::Absolute);
  if (metric == BuiltinMetric::Absolute) internal_check(dimension_ >= 1);
  relevant_ = metric == BuiltinMetric::Absolute ? 1 : dimension_;
  head_length_ = std::min(relevant_, detail::kHeadLength);
  head_stride_ = dimension_ > detail::kHeadLength ? detail::kHeadLength : dimension_;
  words_ = (meter.tier_count() + 63) / 64;
  filters_ = metric == BuiltinMetric::Euclidean && dimension_ >= coverage_filter::kLeastDimension &&
             dimension_ <= coverage_filter::kMostDimension;
  filter_stride_ = filters_ ? coverage_filter::stride_for(dimension_) : 0;

  tiers_.resize(meter.tier_count());
  for (std::size_t i = 0; i < tiers_.size(); ++i) {
    TierIndex& tier = tiers_[i];
    const double epsilon = meter.epsilons()[i];
    tier.epsilon = epsilon;
    tier.reach = epsilon;
    if (metric == BuiltinMetric::Euclidean) {
      const double threshold =
          smallest_non_negative([epsilon](double t) { return std::sqrt(t) >= epsilon; });
      tier.threshold = threshold;
      tier.reach = smallest_non_negative([threshold](double a) { return a * a >= threshold; });
    }
    tier.next_rebuild = kFirstGrid;
  }
  by_threshold_.resize(tiers_.size());
  for (std::size_t i = 0; i < tiers_.size(); ++i)
    by_threshold_[i] = i;
  std::stable_sort(by_threshold_.begin(), by_threshold_.end(), [&](std::size_t a, std::size_t b) {
    return tiers_[a].threshold > tiers_[b].threshold;
  });
  walked_.assign(words_, 0);
  scratch_ = new_scratch();
  take_in(meter);
}

// Brings the index up to date with the meter. The index only mirrors the meter, so when that
// fails half-way (memory exhausted) it is dropped whole and rebuilt from the meter next time,
// rather than left to answer from a partial picture.
void CoverageIndex::take_in(const VectorCoverageMeter& meter) {
  // A state joins its tier lists as it is stored, and a take-in that fails half-way forgets every
  // state, so an index holding as many states as the store holds has taken in every list.
  // The float copies of the lower-bound filter are made only once a walk of an observation
  // would have used them: streams whose walks never filter (walks, clusters) keep no copies.
  const bool make_floats = filters_ && !floats_kept_ && scratch_.filter_wanted;
  if (!make_floats && kinds_.size() == meter.unique_representatives()) return;
  try {
    take_in_new(meter);
    if (make_floats) keep_floats(meter);
  } catch (...) {
    forget();
    throw;
  }
}

void CoverageIndex::forget() noexcept {
  for (TierIndex& tier : tiers_) {
    tier.absorbed = 0;
    tier.finite_count = 0;
    tier.has_nan = false;
    tier.infinite = {};
    tier.gridded = false;
    tier.next_rebuild = kFirstGrid;
    tier.cells.release();
    tier.packed = {};
    tier.pending.release();
    tier.forested = false;
    tier.next_forest_trial = 0;
    tier.forest.release();
  }
  kinds_ = {};
  heads_ = {};
  members_ = {};
  bounds_ = {};
  floats_kept_ = false;
  floats_ = {};
  shares_ = {};
  roots_ = {};
  std::fill(walked_.begin(), walked_.end(), 0);
  scratch_.walked_stamp = 0;
  scratch_.classified_stamp = 0;
  scratch_.newest_stamp = 0;
}

detail::SearchScratch CoverageIndex::new_scratch() const {
  detail::SearchScratch scratch;
  scratch.walked_covered.assign(words_, 0);
  scratch.undecided.assign(words_, 0);
  scratch.state_floats.assign(filter_stride_, 0.0f);
  scratch.newest_measured.assign(words_, 0);
  scratch.newest_covers.assign(words_, 0);
  return scratch;
}

void CoverageIndex::take_in_new(const VectorCoverageMeter& meter) {
  internal_check(meter.tier_count() == tiers_.size() && meter.store().dimension() == dimension_);
  const std::size_t stored = meter.unique_representatives();
  internal_check(kinds_.size() <= stored);
  bool changed = kinds_.size() < stored;
  if (changed) {
    const double* values = meter.store().values().data();
    if (stored > kinds_.capacity()) {
      const std::size_t capacity = std::max(stored, 2 * kinds_.capacity());
      kinds_.reserve(capacity);
      if (copies_heads()) heads_.reserve(capacity * head_stride_);
      members_.reserve(capacity * words_);
      bounds_.reserve(capacity);
      if (floats_kept_) {
        floats_.reserve(capacity * filter_stride_);
        shares_.reserve(capacity);
        roots_.reserve(capacity);
      }
    }
    for (std::size_t k = kinds_.size(); k < stored; ++k) {
      const double* state = values + k * dimension_;
      kinds_.push_back(kind_of(state));
      if (copies_heads()) heads_.insert(heads_.end(), state, state + head_stride_);
      members_.insert(members_.end(), words_, 0);
      bounds_.push_back(0.0);
      if (floats_kept_) {
        floats_.resize(floats_.size() + filter_stride_);
        shares_.push_back(
            coverage_filter::convert(state, dimension_, floats_.data() + k * filter_stride_));
        roots_.push_back(coverage_filter::root_of_bound(0.0, dimension_));
      }
    }
  }
  for (std::size_t i = 0; i < tiers_.size(); ++i) {
    const std::span<const std::size_t> list = meter.representatives(i);
    internal_check(tiers_[i].absorbed <= list.size());
    while (tiers_[i].absorbed < list.size()) {
      const std::size_t k = list[tiers_[i].absorbed++];
      internal_check(k < stored);
      absorb(meter, i, k);
      changed = true;
    }
  }
  // Which tiers the merged walk decides depends only on what the tiers and the store hold.
  if (!changed) return;
  for (std::size_t i = 0; i < tiers_.size(); ++i) {
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    if (merged(meter, i))
      walked_[i / 64] |= bit;
    else
      walked_[i / 64] &= ~bit;
  }
}

// Makes the filter's float copy, margin share and root of every state taken in so far; from then
// on take_in_new keeps them for each new state. A failure leaves them partial: the caller forgets
// the index.
void CoverageIndex::keep_floats(const VectorCoverageMeter& meter) {
  const double* values = meter.store().values().data();
  const std::size_t stored = kinds_.size();
  floats_.reserve(kinds_.capacity() * filter_stride_);
  shares_.reserve(kinds_.capacity());
  roots_.reserve(kinds_.capacity());
  floats_.resize(stored * filter_stride_);
  for (std::size_t k = 0; k < stored; ++k) {
    shares_.push_back(coverage_filter::convert(values + k * dimension_, dimension_,
                                               floats_.data() + k * filter_stride_));
    roots_.push_back(coverage_filter::root_of_bound(bounds_[k], dimension_));
  }
  floats_kept_ = true;
}

void CoverageIndex::absorb(const VectorCoverageMeter& meter, std::size_t tier_number,
                           std::size_t k) {
  TierIndex& tier = tiers_[tier_number];
  switch (kinds_[k]) {
    case Kind::NaN:
      tier.has_nan = true;
      return;
    case Kind::Infinite:
      tier.infinite.push_back(k);
      return;
    case Kind::Finite:
      break;
  }
  ++tier.finite_count;
  tier.newest_finite = k;
  members_[k * words_ + tier_number / 64] |= std::uint64_t{1} << (tier_number % 64);
  bounds_[k] = std::max(bounds_[k], tier.threshold);
  if (floats_kept_) roots_[k] = coverage_filter::root_of_bound(bounds_[k], dimension_);
  if (tier.gridded) {
    std::uint64_t code = 0;
    if (k > kMaxGridIndex) {
      tier.gridded = false;
      tier.cells.release();
      tier.packed = {};
      tier.pending.release();
    } else if (cell_code(tier.shape, meter.store().values().data() + k * dimension_, kGridLimit,
                         code)) {
      tier.pending.reserve_one_more();
      CellSlot& slot = tier.cells.find_or_add(code);
      tier.pending.push_back({static_cast<std::uint32_t>(k), slot.pending});
      slot.pending = static_cast<std::uint32_t>(tier.pending.size());
    }
  }
  if (tier.forested) {
    if (k > kMaxGridIndex) {
      tier.forested = false;
      tier.forest.release();
    } else {
      tier.forest.add(meter.store().values().data(), dimension_, static_cast<std::uint32_t>(k));
    }
  }
  if (tier.finite_count >= tier.next_rebuild) rebuild(meter, tier_number);
}

bool CoverageIndex::cell_code(const GridShape& shape, const double* components, double limit,
                              std::uint64_t& code) const noexcept {
  std::uint64_t h = 0;
  if (!unmixed_cell(shape, components, limit, h)) return false;
  code = mix(h);
  return true;
}

// The sum of the cell coordinates times their axis multipliers, before mixing; false when a
// scaled coordinate reaches `limit`.
bool CoverageIndex::unmixed_cell(const GridShape& shape, const double* components, double limit,
                                 std::uint64_t& unmixed) const noexcept {
  std::uint64_t h = 0;
  for (std::size_t a = 0; a < shape.axis_count; ++a) {
    const double scaled = components[shape.axes[a]] * shape.inverse_side;
    if (!(std::fabs(scaled) < limit)) return false;
    h += static_cast<std::uint64_t>(static_cast<std::int64_t>(std::floor(scaled))) *
         kAxisMultipliers[a];
  }
  unmixed = h;
  return true;
}

// A grid shape over the `axis_count` components most spread out among the tier's finite
// representatives (all of them when there are no more), with cells `reaches` reaches wide.
GridShape CoverageIndex::shape_for(const std::vector<std::size_t>& spread_order,
                                   const TierIndex& tier, std::size_t axis_count,
                                   double reaches) const {
  GridShape shape;
  shape.axis_count = std::min(axis_count, relevant_);
  for (std::size_t a = 0; a < shape.axis_count; ++a)
    shape.axes[a] = spread_order[a];
  // Never narrower than 2^-1000, so that the side keeps its margin over 2 * reach (a subnormal
  // epsilon would round it away) and its inverse stays finite. Wider cells are always safe; an
  // infinite side puts every representative in one cell.
  shape.inverse_side = 1.0 / std::max(reaches * tier.reach * kSideMargin, 0x1p-1000);
  shape.near_border = tier.reach * shape.inverse_side * (1.0 + 0x1p-10) + 0x1p-10;
  return shape;
}

// The components in order of their spread among the tier's finite representatives, widest
// first, measured in wide cells (clamped, so that huge values cannot overflow the sums).
std::vector<std::size_t> CoverageIndex::spread_order(const VectorCoverageMeter& meter,
                                                     std::size_t tier_number) const {
  const TierIndex& tier = tiers_[tier_number];
  std::vector<std::size_t> order(relevant_);
  for (std::size_t j = 0; j < relevant_; ++j)
    order[j] = j;
  if (relevant_ <= kWideAxes) return order;
  const double scale = 1.0 / std::max(kWideReaches * tier.reach * kSideMargin, 0x1p-1000);
  const double* values = meter.store().values().data();
  const std::span<const std::size_t> list = meter.representatives(tier_number).first(tier.absorbed);
  std::vector<double> spread(relevant_, 0.0);
  for (std::size_t j = 0; j < relevant_; ++j) {
    double sum = 0.0;
    double sum_of_squares = 0.0;
    for (const std::size_t k : list) {
      if (kinds_[k] != Kind::Finite) continue;
      const double v = std::clamp(values[k * dimension_ + j] * scale, -kGridLimit, kGridLimit);
      sum += v;
      sum_of_squares += v * v;
    }
    const double n = static_cast<double>(tier.finite_count);
    spread[j] = sum_of_squares / n - (sum / n) * (sum / n);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return spread[a] > spread[b]; });
  return order;
}

// Counts the tier's finite representatives into the cells of `shape` (in `cells`), and returns
// what a search is expected to cost, in measured candidates: the cells it probes, each costing
// kProbeCost plus its entries, a cell being on average as full as the cell of a typical entry.
double CoverageIndex::search_cost(const VectorCoverageMeter& meter, std::size_t tier_number,
                                  const GridShape& shape, detail::CellTable& cells,
                                  std::size_t& placed) const {
  const TierIndex& tier = tiers_[tier_number];
  const double* values = meter.store().values().data();
  const std::span<const std::size_t> list = meter.representatives(tier_number).first(tier.absorbed);
  placed = 0;
  std::uint64_t code = 0;
  for (const std::size_t k : list)
    if (kinds_[k] == Kind::Finite && cell_code(shape, values + k * dimension_, kGridLimit, code)) {
      ++cells.find_or_add(code).count;
      ++placed;
    }
  if (placed == 0) return kInfinity;
  double crowding = 0.0;
  cells.for_each([&](const CellSlot& slot) {
    crowding += static_cast<double>(slot.count) * static_cast<double>(slot.count);
  });
  const double probes =
      std::pow(1.0 + 2.0 * std::min(shape.near_border, 0.5), static_cast<double>(shape.axis_count));
  return probes * (kProbeCost + crowding / static_cast<double>(placed));
}

// Called each time the tier's finite representatives have doubled: lays them out cell by cell, in
// the cheapest grid shape that is worth searching at all, or leaves the tier to be scanned. Wide
// cells over up to three axes; where states have more components, narrow cells over four, six or
// eight axes as well. Between two lay-outs, new entries are chained per cell.
void CoverageIndex::rebuild(const VectorCoverageMeter& meter, std::size_t tier_number) {
  TierIndex& tier = tiers_[tier_number];
  tier.gridded = false;
  tier.cells.release();
  tier.packed = {};
  tier.pending.release();
  tier.forested = false;
  tier.forest.release();
  tier.next_rebuild = 2 * tier.finite_count;
  if (tier.finite_count < kFirstGrid || meter.unique_representatives() > kMaxGridIndex + 1) return;

  const std::vector<std::size_t> order = spread_order(meter, tier_number);
  std::vector<GridShape> shapes = {shape_for(order, tier, kWideAxes, kWideReaches)};
  for (std::size_t axes = 4;
       relevant_ > kWideAxes && axes <= std::min(detail::kMaxGridAxes, relevant_ + 1); axes += 2)
    shapes.push_back(shape_for(order, tier, axes, kNarrowReaches));

  // A tier without a grid is scanned on its own, or walked together with the other walked tiers;
  // then a grid must cost less than its share of the walk.
  double best = kGridWorth * static_cast<double>(tier.finite_count);
  if (merged(meter, tier_number)) {
    std::size_t walked = 1;
    for (std::size_t i = 0; i < tiers_.size(); ++i)
      walked += i != tier_number && has_bit(walked_, i);
    best /= static_cast<double>(walked);
  }
  bool found = false;
  detail::CellTable cells;
  std::size_t placed = 0;
  for (const GridShape& shape : shapes) {
    detail::CellTable trial;
    std::size_t trial_placed = 0;
    const double cost = search_cost(meter, tier_number, shape, trial, trial_placed);
    if (cost <= best) {
      best = cost;
      found = true;
      tier.shape = shape;
      std::swap(cells, trial);
      placed = trial_placed;
    }
  }
  if (!found) {
    // Where no grid pays, a forest of kd-trees may still prune (clustered states, many
    // components). Measured again only after the tier has grown fourfold since it last lost.
    // Beyond kMostForestComponents the walk's side by side sums won wherever measured.
    if (metric_ == BuiltinMetric::Euclidean && relevant_ <= kMostForestComponents &&
        tier.finite_count >= tier.next_forest_trial) {
      detail::TierForest forest;
      if (forest_cost(meter, tier_number, forest, best) <= best) {
        std::swap(tier.forest, forest);
        tier.forested = true;
      } else {
        tier.next_forest_trial = 4 * tier.finite_count;
      }
    }
    return;
  }

  // Each cell's run, then the entries in list order, so that each run is oldest first.
  std::uint32_t begin = 0;
  cells.for_each([&](CellSlot& slot) {
    slot.begin = begin;
    begin += slot.count;
    slot.count = 0;
  });
  LargeVector<std::uint32_t> packed(placed);
  const double* values = meter.store().values().data();
  std::uint64_t code = 0;
  for (const std::size_t k : meter.representatives(tier_number).first(tier.absorbed))
    if (kinds_[k] == Kind::Finite &&
        cell_code(tier.shape, values + k * dimension_, kGridLimit, code)) {
      CellSlot& slot = cells.find_or_add(code);
      packed[slot.begin + slot.count++] = static_cast<std::uint32_t>(k);
    }
  std::swap(tier.cells, cells);
  tier.packed.swap(packed);
  tier.gridded = true;
}

// Whether a tier without a grid is decided by the merged walk: one newest-first pass over the
// store for every such tier at once, which pays off when the tier lists hold a good part of the
// store. The walk prunes sums of squares, so it serves the Euclidean metric.
bool CoverageIndex::merged(const VectorCoverageMeter& meter,
                           std::size_t tier_number) const noexcept {
  const TierIndex& tier = tiers_[tier_number];
  return metric_ == BuiltinMetric::Euclidean && !tier.gridded && !tier.forested && !tier.has_nan &&
         tier.finite_count >= std::max(kFirstGrid, meter.unique_representatives() / 8);
}

}  // namespace stavelin
