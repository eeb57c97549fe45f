// SPDX-License-Identifier: Apache-2.0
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
#include "coverage_index.hpp"

#include "coverage_sums.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stavelin/error.hpp"
#include "stavelin/metrics.hpp"

namespace stavelin {

namespace {

using detail::CellSlot;
using detail::GridShape;
using detail::PendingEntry;
using detail::TierIndex;

// States whose scaled grid coordinates reach this are searched by the scan; representatives
// beyond twice this are kept out of the grid. The gap between the two makes a representative out
// of the grid unable to cover a state searched through the grid.
constexpr double kQueryLimit = 0x1p40;
constexpr double kGridLimit = 0x1p41;
constexpr double kSideMargin = 1.0 + 0x1p-8;
// Wide cells: a state at least a reach inside its cell on an axis needs no neighbour there, so a
// search probes 1.5 cells per axis on average. Narrow cells: always two cells per axis, but a
// third less of each axis, which wins when many axes are needed to split the states at all.
constexpr double kWideReaches = 4.0;
constexpr double kNarrowReaches = 2.0;
constexpr std::size_t kWideAxes = 3;
// Below this many finite representatives a tier is scanned.
constexpr std::size_t kFirstGrid = 64;
// A probed cell costs about as much as this many measured candidates; a grid is kept when a
// search costs at most this fraction of reading every representative.
constexpr double kProbeCost = 2.0;
constexpr double kGridWorth = 1.0 / 8.0;
// Sums of squares go this many components at a time between checks against the threshold: one
// well-predicted branch per block instead of an unpredictable one per component.
constexpr std::size_t kBlock = 4;
// Grid entries are 32-bit store indices.
constexpr std::size_t kMaxGridIndex = 0xFFFFFFF0u;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Odd multipliers that spread a cell's coordinates over a 64-bit code, one per axis.
constexpr std::array<std::uint64_t, detail::kMaxGridAxes> kAxisMultipliers = {
    0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0xD6E8FEB86659FD93ull,
    0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull, 0x94D049BB133111EBull, 0xBF58476D1CE4E5B9ull};

// The cell code of the sum of the coordinates times their multipliers: mixed so that its low bits
// (the table slot) and high bits (the tag) depend on every coordinate.
std::uint64_t mix(std::uint64_t h) noexcept {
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
double smallest_non_negative(Predicate holds) {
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

bool has_bit(const std::vector<std::uint64_t>& bits, std::size_t i) noexcept {
  return (bits[i / 64] >> (i % 64)) & 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CellTable

namespace detail {

const CellSlot* CellTable::find(std::uint64_t code) const noexcept {
  if (tags_.empty()) return nullptr;
  const std::size_t mask = tags_.size() - 1;
  const std::uint8_t tag = tag_of(code);
  for (std::size_t i = code & mask;; i = (i + 1) & mask) {
    const std::uint8_t t = tags_[i];
    if (t == 0) return nullptr;
    if (t == tag) {
      const CellSlot& cell = cells_[numbers_[i]];
      if (cell.code == code) return &cell;
    }
  }
}

CellSlot& CellTable::find_or_add(std::uint64_t code) {
  if (const CellSlot* cell = find(code)) return const_cast<CellSlot&>(*cell);
  // Room first, so that a failed allocation changes nothing.
  cells_.reserve_one_more();
  if (4 * (cells_.size() + 1) > 3 * tags_.size()) grow();
  const std::size_t mask = tags_.size() - 1;
  std::size_t i = code & mask;
  while (tags_[i] != 0)
    i = (i + 1) & mask;
  const std::size_t number = cells_.size();
  cells_.push_back(CellSlot(code));
  tags_[i] = tag_of(code);
  numbers_[i] = static_cast<std::uint32_t>(number);
  return cells_[number];
}

// At most three quarters full: linear probing stays short, and a miss mostly reads one or two
// tag bytes. The larger table is filled before it replaces the current one, which a failed
// allocation therefore leaves intact.
void CellTable::grow() {
  std::size_t size = 64;
  while (3 * size < 4 * (cells_.size() + 1))
    size *= 2;
  LargeVector<std::uint8_t> tags(size, 0);
  LargeVector<std::uint32_t> numbers(size);
  const std::size_t mask = size - 1;
  for (std::size_t n = 0; n < cells_.size(); ++n) {
    const std::uint64_t code = cells_[n].code;
    std::size_t i = code & mask;
    while (tags[i] != 0)
      i = (i + 1) & mask;
    tags[i] = tag_of(code);
    numbers[i] = static_cast<std::uint32_t>(n);
  }
  tags_.swap(tags);
  numbers_.swap(numbers);
}

void CellTable::release() noexcept {
  LargeVector<std::uint8_t>().swap(tags_);
  LargeVector<std::uint32_t>().swap(numbers_);
  cells_.release();
}

}  // namespace detail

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

CoverageIndex::Kind CoverageIndex::kind_of(const double* components) const noexcept {
  Kind kind = Kind::Finite;
  for (std::size_t j = 0; j < relevant_; ++j) {
    const double v = components[j];
    if (std::isnan(v)) return Kind::NaN;
    if (std::isinf(v)) kind = Kind::Infinite;
  }
  return kind;
}

// Brings the index up to date with the meter. The index only mirrors the meter, so when that
// fails half-way (memory exhausted) it is dropped whole and rebuilt from the meter next time,
// rather than left to answer from a partial picture.
void CoverageIndex::take_in(const VectorCoverageMeter& meter) {
  try {
    take_in_new(meter);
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
  }
  kinds_ = {};
  heads_ = {};
  members_ = {};
  bounds_ = {};
  std::fill(walked_.begin(), walked_.end(), 0);
  scratch_.walked_stamp = 0;
  scratch_.classified_stamp = 0;
}

detail::SearchScratch CoverageIndex::new_scratch() const {
  detail::SearchScratch scratch;
  scratch.walked_covered.assign(words_, 0);
  scratch.undecided.assign(words_, 0);
  return scratch;
}

void CoverageIndex::take_in_new(const VectorCoverageMeter& meter) {
  internal_check(meter.tier_count() == tiers_.size() && meter.store().dimension() == dimension_);
  const std::size_t stored = meter.unique_representatives();
  internal_check(kinds_.size() <= stored);
  if (kinds_.size() < stored) {
    const double* values = meter.store().values().data();
    if (stored > kinds_.capacity()) {
      const std::size_t capacity = std::max(stored, 2 * kinds_.capacity());
      kinds_.reserve(capacity);
      if (copies_heads()) heads_.reserve(capacity * head_stride_);
      members_.reserve(capacity * words_);
      bounds_.reserve(capacity);
    }
    for (std::size_t k = kinds_.size(); k < stored; ++k) {
      const double* state = values + k * dimension_;
      kinds_.push_back(kind_of(state));
      if (copies_heads()) heads_.insert(heads_.end(), state, state + head_stride_);
      members_.insert(members_.end(), words_, 0);
      bounds_.push_back(0.0);
    }
  }
  for (std::size_t i = 0; i < tiers_.size(); ++i) {
    const std::span<const std::size_t> list = meter.representatives(i);
    internal_check(tiers_[i].absorbed <= list.size());
    while (tiers_[i].absorbed < list.size()) {
      const std::size_t k = list[tiers_[i].absorbed++];
      internal_check(k < stored);
      absorb(meter, i, k);
    }
  }
  for (std::size_t i = 0; i < tiers_.size(); ++i) {
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    if (merged(meter, i))
      walked_[i / 64] |= bit;
    else
      walked_[i / 64] &= ~bit;
  }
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
  if (!found) return;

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
  return metric_ == BuiltinMetric::Euclidean && !tier.gridded && !tier.has_nan &&
         tier.finite_count >= std::max(kFirstGrid, meter.unique_representatives() / 8);
}

// ---------------------------------------------------------------------------------------------
// CoverageIndex: deciding one tier

// Whether finite representative k covers the finite state x at the tier.
inline bool CoverageIndex::covers(const TierIndex& tier, const double* values, std::size_t k,
                                  const double* x) const noexcept {
  const double* head = heads_of(values) + k * head_stride_;
  if (metric_ == BuiltinMetric::Absolute)
    return !(absolute_distance(head[0], x[0]) >= tier.epsilon);
  const double sum = add_squares(OneRow::start(), OneRow{head}, x, 0, head_length_);
  if (!(sum < tier.threshold)) return false;
  return rest_of_sum(values, k, x, sum, tier.threshold) < tier.threshold;
}

// Continues the sum of squares of stored state k past its head, a block at a time while it stays
// below `threshold`; complete (so that its square root is exactly euclidean_distance) when it
// does stay below.
inline double CoverageIndex::rest_of_sum(const double* values, std::size_t k, const double* x,
                                         double sum, double threshold) const noexcept {
  const OneRow row{values + k * dimension_};
  for (std::size_t i = head_length_; i < dimension_ && sum < threshold;) {
    const std::size_t end = std::min(i + kBlock, dimension_);
    sum = add_squares(sum, row, x, i, end);
    i = end;
  }
  return sum;
}

bool CoverageIndex::covered(const VectorCoverageMeter& meter, std::size_t tier_number,
                            VectorState state, std::uint64_t stamp,
                            detail::SearchScratch& scratch) const {
  internal_check(tier_number < tiers_.size() && state.size() == dimension_);
  const TierIndex& tier = tiers_[tier_number];
  internal_check(tier.absorbed == meter.representative_count(tier_number));
  if (tier.absorbed == 0) return false;
  // A representative with a NaN is at a NaN distance from every state, which covers.
  if (tier.has_nan) return true;
  if (stamp != scratch.classified_stamp) {
    scratch.state_kind = kind_of(state.data());
    scratch.classified_stamp = stamp;
  }
  // A NaN anywhere in the state makes every distance NaN.
  if (scratch.state_kind == Kind::NaN) return true;
  const double* values = meter.store().values().data();
  const double* x = state.data();
  if (scratch.state_kind == Kind::Infinite) {
    // Only inf - inf (an infinity shared with the same sign) can give a NaN here; against a
    // finite representative the distance is infinite and never covers.
    for (std::size_t j = tier.infinite.size(); j-- > 0;)
      if (!(exact_distance(values, tier.infinite[j], x) >= tier.epsilon)) return true;
    return false;
  }
  // A finite state: representatives with an infinity are at infinite distance.
  if (tier.finite_count == 0) return false;
  if (tier.gridded) {
    // The newest representative covers most often in a stream that moves little at a time.
    if (covers(tier, values, tier.newest_finite, x)) return true;
    bool decided = false;
    const bool found = grid_covered(tier, values, x, decided);
    if (decided) return found;
    return scan_covered(meter, tier_number, x);
  }
  if (!has_bit(walked_, tier_number)) return scan_covered(meter, tier_number, x);
  // As in a grid: the newest representative covers most often in a stream that moves little at a
  // time, and then the walk is not needed for this tier.
  if (scratch.walked_stamp != stamp && covers(tier, values, tier.newest_finite, x)) return true;
  if (scratch.walked_stamp != stamp) {
    merged_walk(meter, x, scratch);
    scratch.walked_stamp = stamp;
  }
  return has_bit(scratch.walked_covered, tier_number);
}

// The search of the state's cell and of the neighbours it is near, on every axis; `decided` is
// false when the state is too far out for exact cell coordinates, and the scan must decide.
bool CoverageIndex::grid_covered(const TierIndex& tier, const double* values, const double* x,
                                 bool& decided) const {
  const GridShape& shape = tier.shape;
  std::uint64_t base = 0;
  std::array<std::uint64_t, detail::kMaxGridAxes> steps{};
  std::size_t step_count = 0;
  for (std::size_t a = 0; a < shape.axis_count; ++a) {
    const double scaled = x[shape.axes[a]] * shape.inverse_side;
    if (!(std::fabs(scaled) < kQueryLimit)) {
      decided = false;
      return false;
    }
    const double cell = std::floor(scaled);
    base += static_cast<std::uint64_t>(static_cast<std::int64_t>(cell)) * kAxisMultipliers[a];
    const double offset = scaled - cell;  // exact, in [0, 1)
    if (offset < shape.near_border)
      steps[step_count++] = 0 - kAxisMultipliers[a];
    else if (1.0 - offset < shape.near_border)
      steps[step_count++] = kAxisMultipliers[a];
  }
  decided = true;
  // Representatives beyond the grid's range are too far from a state inside the query range to
  // cover it. The state's own cell first; newer representatives before older ones.
  const std::size_t probes = std::size_t{1} << step_count;
  for (std::size_t c = 0; c < probes; ++c) {
    std::uint64_t h = base;
    for (std::size_t s = 0; s < step_count; ++s)
      if ((c >> s) & 1) h += steps[s];
    const CellSlot* slot = tier.cells.find(mix(h));
    if (slot == nullptr) continue;
    for (std::uint32_t p = slot->pending; p != 0; p = tier.pending[p - 1].next)
      if (covers(tier, values, tier.pending[p - 1].representative, x)) return true;
    for (std::size_t j = slot->begin + slot->count; j-- > slot->begin;)
      if (covers(tier, values, tier.packed[j], x)) return true;
  }
  return false;
}

// The meter's scan over one tier for a finite state, reading the heads instead of the store where
// they decide: only finite representatives can cover a finite state.
bool CoverageIndex::scan_covered(const VectorCoverageMeter& meter, std::size_t tier_number,
                                 const double* x) const {
  const std::span<const std::size_t> list = meter.representatives(tier_number);
  const double* values = meter.store().values().data();
  const TierIndex& tier = tiers_[tier_number];
  for (std::size_t j = list.size(); j-- > 0;) {
    const std::size_t k = list[j];
    internal_check(k < kinds_.size());
    if (kinds_[k] == Kind::Finite && covers(tier, values, k, x)) return true;
  }
  return false;
}

// Walks the store from its newest state to its oldest (a batch at a time), measuring each state
// that represents a walked tier still undecided once, and deciding all those tiers from that one
// sum of squares. The state is finite, and so are the representatives whose tier bits are set,
// so a sum can only grow: it stops as soon as it reaches the larger of the state's own bound (the
// largest threshold of its tiers) and the largest threshold still undecided.
void CoverageIndex::merged_walk(const VectorCoverageMeter& meter, const double* x,
                                detail::SearchScratch& scratch) const {
  std::vector<std::uint64_t>& undecided = scratch.undecided;
  std::vector<std::uint64_t>& covered_tiers = scratch.walked_covered;
  std::copy(walked_.begin(), walked_.end(), undecided.begin());
  std::fill(covered_tiers.begin(), covered_tiers.end(), 0);
  // The largest threshold still undecided, following the tiers by falling threshold.
  std::size_t cursor = 0;
  const auto open_threshold = [&] {
    while (cursor < by_threshold_.size() && !has_bit(undecided, by_threshold_[cursor]))
      ++cursor;
    return cursor < by_threshold_.size() ? tiers_[by_threshold_[cursor]].threshold : 0.0;
  };
  double open = open_threshold();
  const double* values = meter.store().values().data();
  const double* heads = heads_of(values);
  const double* bounds = bounds_.data();
  const std::size_t h = head_length_;
  const std::size_t stride = head_stride_;
  // The state's head in a local copy, which the compiler may keep in registers across a batch
  // (the stores to the survivor arrays could otherwise alias it), and the head sum written for
  // the usual head length, so that it is unrolled.
  std::array<double, detail::kHeadLength> head{};
  std::copy_n(x, h, head.begin());
  const auto head_sum = [&](const auto& rows) {
    using Rows = std::decay_t<decltype(rows)>;
    if (h == detail::kHeadLength)
      return add_squares(Rows::start(), rows, head.data(), 0, detail::kHeadLength);
    return add_squares(Rows::start(), rows, head.data(), 0, h);
  };

  // Batches of states: first the sums over the heads, independent of each other so that they
  // overlap in the processor, two states at a time where the processor has two-lane doubles; then
  // the survivors, whose store rows are fetched together so that their cache misses overlap.
  constexpr std::size_t kBatch = 32;
  std::array<std::size_t, kBatch> survivors;
  std::array<double, kBatch> partial;
  std::array<double, kBatch> limits;
  for (std::size_t k = kinds_.size(); k > 0 && open > 0.0;) {
    const std::size_t low = k > kBatch ? k - kBatch : 0;
    const std::size_t size = k - low;
    // The heads two batches further on, which the hardware does not fetch ahead of a walk
    // downwards soon enough.
    if (low >= 3 * kBatch) {
      const double* ahead = heads + (low - 3 * kBatch) * stride;
      for (std::size_t offset = 0; offset < kBatch * stride; offset += 8)
        __builtin_prefetch(ahead + offset);
    }
    std::size_t count = 0;
    std::size_t b = 0;
#if defined(__SSE2__)
    const __m128d open_pair = _mm_set1_pd(open);
    for (; b + 2 <= size; b += 2) {
      const std::size_t newer = k - 1 - b;
      const std::size_t older = newer - 1;
      const __m128d sum = head_sum(TwoRows{heads + newer * stride, heads + older * stride});
      const __m128d bound = _mm_min_pd(_mm_set_pd(bounds[older], bounds[newer]), open_pair);
      const int near = _mm_movemask_pd(_mm_cmplt_pd(sum, bound));
      alignas(16) double sums[2];
      _mm_store_pd(sums, sum);
      survivors[count] = newer;
      partial[count] = sums[0];
      count += static_cast<std::size_t>(near & 1);
      survivors[count] = older;
      partial[count] = sums[1];
      count += static_cast<std::size_t>((near >> 1) & 1);
    }
#endif
    for (; b < size; ++b) {
      const std::size_t j = k - 1 - b;
      const double sum = head_sum(OneRow{heads + j * stride});
      survivors[count] = j;
      partial[count] = sum;
      count += sum < std::min(bounds[j], open);  // bound 0 for a state of no finite tier
    }
    if (h < dimension_)
      for (std::size_t n = 0; n < count; ++n)
        __builtin_prefetch(values + survivors[n] * dimension_ + h);
    // The survivors that still represent an undecided tier (undecided tiers only become fewer,
    // so one dropped here could not decide anything later), summed on past their heads side by
    // side. Their bounds are taken now; `open` can only fall below them later, and a sum below a
    // bound is complete.
    std::size_t kept = 0;
    for (std::size_t n = 0; n < count; ++n) {
      const std::size_t j = survivors[n];
      const std::uint64_t* members = members_.data() + j * words_;
      bool any = false;
      for (std::size_t w = 0; w < words_; ++w)
        any = any || (members[w] & undecided[w]) != 0;
      survivors[kept] = j;
      partial[kept] = partial[n];
      limits[kept] = std::min(bounds[j], open);
      kept += any;
    }
    if (h < dimension_)
      coverage_sums::continue_sums(path_, values, dimension_, survivors.data(), kept, x, h,
                                   limits.data(), partial.data());
    for (std::size_t n = 0; n < kept && open > 0.0; ++n) {
      const std::size_t j = survivors[n];
      const std::uint64_t* members = members_.data() + j * words_;
      const double bound = std::min(bounds[j], open);
      const double sum = partial[n];
      if (!(sum < bound)) continue;  // at least every undecided epsilon of its tiers away
      bool decided = false;
      for (std::size_t w = 0; w < words_; ++w)
        for (std::uint64_t bits = members[w] & undecided[w]; bits != 0; bits &= bits - 1) {
          const std::size_t t = 64 * w + static_cast<std::size_t>(std::countr_zero(bits));
          if (sum < tiers_[t].threshold) {
            covered_tiers[w] |= bits & (0 - bits);
            undecided[w] &= ~(bits & (0 - bits));
            decided = true;
          }
        }
      if (decided) open = open_threshold();
    }
    k = low;
  }
}

double CoverageIndex::exact_distance(const double* values, std::size_t k, const double* x) const {
  const double* r = values + k * dimension_;
  if (metric_ == BuiltinMetric::Absolute) return absolute_distance(r[0], x[0]);
  return std::sqrt(add_squares(OneRow::start(), OneRow{r}, x, 0, dimension_));
}

// ---------------------------------------------------------------------------------------------
// CoverageIndex: batches
//
// Whether the representatives stored when a batch begins cover a row does not depend on the
// order of the rows, so it is decided for all rows at once. Per tier, the batch's rows and the
// tier's finite representatives go into one grid of cells `kRowCellReaches` reaches wide; since a
// covering pair is less than `near_border` (below one) cells apart on every axis (the argument at
// the top of this file), the representatives that can cover a row lie in the row's cell or in a
// cell next to it. The rows of a cell are measured against those representatives by the very sum
// the scan makes, the one that covered the cell's previous row first: the rows of a cell tend to
// be covered by the same few. A row covered there is covered whatever the batch adds before it;
// a row none of them covers can only be covered by what the batch itself admits before it, which
// the row-by-row part then measures.

namespace {

using detail::CellGroups;
using detail::EntryCover;

// A tier is decided in bulk when its representatives number at most this many per row:
// grouping them costs about as much as grouping the rows (and the scratch stays a small multiple
// of the batch), and a tier with many more is better searched row by row through its grid (or
// scanned, which a bulk decision could not beat by much: most rows would then be far from every
// representative anyway).
constexpr std::size_t kJoinPerRow = 2;
// Batches of fewer rows than this are not decided in bulk at all.
constexpr std::size_t kBulkRows = 16;
// The measurements a tier's bulk decision may make per row of the batch. Rows that no nearby
// representative covers are measured against all of them; past this budget, the rows not yet
// decided are left to the search.
constexpr std::size_t kMeasuresPerRow = 16;
// Cells of one reach: the representatives that can cover a row are in the 3^axes cells around
// its own, a cube three reaches wide.
constexpr double kRowCellReaches = 1.0;
// A tier the index grids is decided in bulk only when its rows share cells: at least this many
// rows per cell on average.
constexpr std::size_t kSharedCell = 2;
// Rows sampled for the spread of their components.
constexpr std::size_t kSpreadSample = 256;
// Components are clamped to this magnitude for the spread of the rows, so that squares stay
// finite.
constexpr double kSpreadClamp = 1e150;

}  // namespace

void CellGroups::reset(std::size_t items) {
  std::size_t size = 16;
  while (size < 2 * items)
    size *= 2;
  slots.assign(size, 0);
  cells.clear();
  cells.reserve(items);
  cell_of.assign(items, 0);
  members.resize(items);
}

void CellGroups::add(std::size_t item, std::uint64_t unmixed, std::uint64_t code) {
  const std::size_t mask = slots.size() - 1;
  std::size_t i = code & mask;
  while (slots[i] != 0 && cells[slots[i] - 1].code != code)
    i = (i + 1) & mask;
  if (slots[i] == 0) {
    // At most one cell per item, and room for them was reserved: this cannot allocate.
    cells.push_back(Cell{unmixed, code, 0, 0});
    slots[i] = static_cast<std::uint32_t>(cells.size());
  }
  cell_of[item] = slots[i];
  ++cells[slots[i] - 1].count;
}

void CellGroups::group() {
  std::uint32_t begin = 0;
  for (Cell& cell : cells) {
    cell.begin = begin;
    begin += cell.count;
    cell.count = 0;
  }
  for (std::size_t item = 0; item < cell_of.size(); ++item)
    if (cell_of[item] != 0) {
      Cell& cell = cells[cell_of[item] - 1];
      members[cell.begin + cell.count++] = static_cast<std::uint32_t>(item);
    }
}

const CellGroups::Cell* CellGroups::find(std::uint64_t code) const noexcept {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = code & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = slots[i];
    if (slot == 0) return nullptr;
    if (cells[slot - 1].code == code) return &cells[slot - 1];
  }
}

detail::BulkDecisions CoverageIndex::decide_in_bulk(const VectorCoverageMeter& meter,
                                                    std::span<const double> states,
                                                    std::size_t count) const {
  const std::size_t tiers = tiers_.size();
  detail::BulkDecisions decided;
  decided.rows = count;
  decided.tiers = tiers;
  decided.cover.assign(count * tiers, EntryCover::Undecided);
  decided.entry_size.resize(tiers);
  for (std::size_t t = 0; t < tiers; ++t) {
    internal_check(tiers_[t].absorbed == meter.representative_count(t));
    decided.entry_size[t] = tiers_[t].absorbed;
  }
  // Cell members are 32-bit row numbers and list positions.
  // Too few rows to share the cost of grouping: each is searched on its own.
  if (count < kBulkRows || count > kMaxGridIndex) return decided;

  // Only rows that are finite in the components the metric reads are decided here; a NaN or an
  // infinity is left to the search, which has its own rules for them.
  detail::BulkScratch scratch;
  scratch.finite.resize(count);
  for (std::size_t r = 0; r < count; ++r)
    scratch.finite[r] = kind_of(states.data() + r * dimension_) == Kind::Finite;

  std::vector<std::size_t> joined;
  for (std::size_t t = 0; t < tiers; ++t) {
    const TierIndex& tier = tiers_[t];
    if (tier.has_nan) {
      // A representative with a NaN covers every row, finite or not.
      for (std::size_t r = 0; r < count; ++r)
        decided.cover[r * tiers + t] = EntryCover::Covered;
    } else if (tier.finite_count == 0) {
      // No representative, or only ones with an infinity: at an infinite distance from every
      // finite row.
      for (std::size_t r = 0; r < count; ++r)
        if (scratch.finite[r]) decided.cover[r * tiers + t] = EntryCover::Uncovered;
    } else if (tier.absorbed <= kJoinPerRow * count && tier.absorbed <= kMaxGridIndex) {
      joined.push_back(t);
    }
  }
  if (joined.empty()) return decided;

  // The axes of the grids: the components most spread out among the rows.
  std::vector<std::size_t> spread_order(relevant_);
  for (std::size_t j = 0; j < relevant_; ++j)
    spread_order[j] = j;
  if (relevant_ > kWideAxes) {
    // Measured on at most kSpreadSample rows spread evenly over the batch: the axes only steer
    // how well the grids split the rows, never what they decide.
    const std::size_t stride = (count + kSpreadSample - 1) / kSpreadSample;
    std::vector<double> sum(relevant_, 0.0);
    std::vector<double> sum_of_squares(relevant_, 0.0);
    double n = 0.0;
    for (std::size_t r = 0; r < count; r += stride) {
      if (!scratch.finite[r]) continue;
      n += 1.0;
      for (std::size_t j = 0; j < relevant_; ++j) {
        const double v = std::clamp(states[r * dimension_ + j], -kSpreadClamp, kSpreadClamp);
        sum[j] += v;
        sum_of_squares[j] += v * v;
      }
    }
    std::vector<double> spread(relevant_, 0.0);
    for (std::size_t j = 0; j < relevant_ && n > 0.0; ++j)
      spread[j] = sum_of_squares[j] / n - (sum[j] / n) * (sum[j] / n);
    std::stable_sort(spread_order.begin(), spread_order.end(),
                     [&](std::size_t a, std::size_t b) { return spread[a] > spread[b]; });
  }
  for (const std::size_t t : joined)
    join_tier(meter, t, spread_order, states, decided, scratch);
  return decided;
}

void CoverageIndex::join_tier(const VectorCoverageMeter& meter, std::size_t tier_number,
                              const std::vector<std::size_t>& spread_order,
                              std::span<const double> states, detail::BulkDecisions& decided,
                              detail::BulkScratch& scratch) const {
  const TierIndex& tier = tiers_[tier_number];
  const GridShape shape = shape_for(spread_order, tier, kWideAxes, kRowCellReaches);
  // A covering pair is then at most one cell apart on every axis.
  internal_check(shape.near_border < 1.0);
  const std::size_t count = scratch.finite.size();
  const std::size_t tiers = decided.tiers;
  const double* values = meter.store().values().data();
  const std::span<const std::size_t> list =
      meter.representatives(tier_number).first(decided.entry_size[tier_number]);

  // Rows too far out for exact cell coordinates stay undecided; representatives beyond the
  // grid's wider range are too far from every row in it to cover one.
  CellGroups& rows = scratch.rows;
  rows.reset(count);
  std::size_t hashed = 0;
  for (std::size_t r = 0; r < count; ++r) {
    std::uint64_t unmixed = 0;
    if (scratch.finite[r] &&
        unmixed_cell(shape, states.data() + r * dimension_, kQueryLimit, unmixed)) {
      rows.add(r, unmixed, mix(unmixed));
      ++hashed;
    }
  }
  // A gridded tier searched row by row probes the few cells around each row, after measuring the
  // newest representative: grouping pays only when rows share cells, and not when each row lies
  // within a reach of the one before (a walk), whose newest representatives cover it at once.
  if (hashed == 0) return;
  if (tier.gridded && (kSharedCell * rows.cells.size() > hashed || walks(shape, tier, states)))
    return;
  rows.group();
  CellGroups& representatives = scratch.representatives;
  representatives.reset(list.size());
  for (std::size_t j = 0; j < list.size(); ++j) {
    std::uint64_t unmixed = 0;
    if (kinds_[list[j]] == Kind::Finite &&
        unmixed_cell(shape, values + list[j] * dimension_, kGridLimit, unmixed))
      representatives.add(j, unmixed, mix(unmixed));
  }
  representatives.group();

  // The neighbourhood of a cell: every offset in {-1, 0, 1} on every axis.
  std::array<std::uint64_t, 27> offsets{};
  std::size_t offset_count = 1;
  for (std::size_t a = 0; a < shape.axis_count; ++a) {
    const std::size_t before = offset_count;
    for (std::size_t o = 0; o < before; ++o) {
      offsets[before + o] = offsets[o] + kAxisMultipliers[a];
      offsets[2 * before + o] = offsets[o] - kAxisMultipliers[a];
    }
    offset_count *= 3;
  }

  std::size_t budget = kMeasuresPerRow * hashed;
  std::vector<std::size_t>& candidates = scratch.candidates;
  candidates.reserve(list.size());
  for (const CellGroups::Cell& cell : rows.cells) {
    candidates.clear();
    for (std::size_t o = 0; o < offset_count; ++o) {
      const CellGroups::Cell* near = representatives.find(mix(cell.unmixed + offsets[o]));
      if (near == nullptr) continue;
      // Newest first: in a stream that moves, the representatives it left last are the nearest.
      for (std::uint32_t m = near->begin + near->count; m-- > near->begin;)
        candidates.push_back(list[representatives.members[m]]);
    }
    for (std::uint32_t m = cell.begin; m < cell.begin + cell.count; ++m) {
      const std::uint32_t r = rows.members[m];
      const double* x = states.data() + r * dimension_;
      EntryCover cover = EntryCover::Uncovered;
      std::size_t c = 0;
      for (; c < candidates.size() && budget > 0; ++c, --budget)
        if (covers(tier, values, candidates[c], x)) {
          cover = EntryCover::Covered;
          std::swap(candidates[c], candidates[0]);
          break;
        }
      // A row whose candidates were not all measured stays undecided.
      if (cover == EntryCover::Uncovered && c < candidates.size()) cover = EntryCover::Undecided;
      decided.cover[r * tiers + tier_number] = cover;
    }
  }
}

// Whether most of the batch's consecutive rows (a sample of them) lie within a reach of each
// other on the grid's axes.
bool CoverageIndex::walks(const GridShape& shape, const TierIndex& tier,
                          std::span<const double> states) const noexcept {
  const std::size_t count = states.size() / dimension_;
  if (count < 2) return false;
  const std::size_t stride = std::max<std::size_t>(1, (count - 1) / kSpreadSample);
  std::size_t pairs = 0;
  std::size_t near = 0;
  for (std::size_t r = 1; r < count; r += stride) {
    const double* row = states.data() + r * dimension_;
    const double* before = row - dimension_;
    bool close = true;
    for (std::size_t a = 0; a < shape.axis_count && close; ++a)
      close = std::fabs(row[shape.axes[a]] - before[shape.axes[a]]) < tier.reach;
    ++pairs;
    near += close;
  }
  return 2 * near > pairs;
}

bool CoverageIndex::resolve(const VectorCoverageMeter& meter, const detail::BulkDecisions& decided,
                            std::size_t row, std::size_t tier, VectorState state,
                            std::uint64_t stamp) {
  switch (decided.at(row, tier)) {
    case EntryCover::Covered:
      return true;
    case EntryCover::Uncovered:
      return added_covered(meter, tier, decided.entry_size[tier], state, stamp);
    case EntryCover::Undecided:
      break;
  }
  return covered(meter, tier, state, stamp, scratch_);
}

// Whether a finite state that no representative stored on entry covers at the tier is covered by
// one the batch added (the tier's list from position `from` on), newest first. Many additions are
// left to the search, which then measures the stored ones again and still finds none of them.
bool CoverageIndex::added_covered(const VectorCoverageMeter& meter, std::size_t tier_number,
                                  std::size_t from, VectorState state, std::uint64_t stamp) {
  constexpr std::size_t kAddedScan = 64;
  const std::span<const std::size_t> list = meter.representatives(tier_number);
  internal_check(from <= list.size());
  if (list.size() - from > kAddedScan) return covered(meter, tier_number, state, stamp, scratch_);
  const double* values = meter.store().values().data();
  const TierIndex& tier = tiers_[tier_number];
  for (std::size_t j = list.size(); j-- > from;) {
    const std::size_t k = list[j];
    internal_check(k < kinds_.size());
    if (kinds_[k] == Kind::NaN) return true;
    if (kinds_[k] == Kind::Finite && covers(tier, values, k, state.data())) return true;
  }
  return false;
}

}  // namespace stavelin
