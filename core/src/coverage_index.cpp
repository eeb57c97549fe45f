// The coverage index: per-tier uniform grids over the finite representatives, the NaN and
// infinity rules that decide every other case exactly, and a pruned scan for tiers a grid would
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
// Cells are 4 * (1 + 2^-8) * reach wide and cell coordinates are floor(v * (1 / side)), computed
// only while |v / side| < 2^41 (rounding error below 2^-12 per product). A covering
// representative's scaled coordinate is then less than q = reach / side * (1 + 2^-10) + 2^-10
// (about a quarter) from the state's, so on each axis it lies in the state's cell, or in the
// neighbour across a border that the state is less than q from: at most 2^k cells, and on
// average 1.5^k, hold every possible cover. Candidates are decided by the very computation the scan
// makes; a prefix of the sum of squares that already reaches T rules a candidate out early, which
// is valid because finite operands never produce a NaN.
#include "stavelin/coverage_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stavelin/error.hpp"
#include "stavelin/metrics.hpp"

namespace stavelin {

namespace {

using detail::CellKey;
using detail::CellSlot;
using detail::GridEntry;
using detail::TierIndex;

// States whose scaled grid coordinates reach this are searched by the scan; representatives
// beyond twice this are kept out of the grid. The gap between the two makes a representative out
// of the grid unable to cover a state searched through the grid.
constexpr double kQueryLimit = 0x1p40;
constexpr double kGridLimit = 0x1p41;
constexpr double kSideMargin = 1.0 + 0x1p-8;
// Cells are this many reaches wide (times the margin). A state at least a reach inside its cell
// on an axis needs no neighbour on that axis, so wider cells mean fewer probes of the cell table
// (on average 1.5 cells per axis instead of 2) at the price of more entries per cell.
constexpr double kSideReaches = 4.0;
// Below this many finite representatives a tier is scanned.
constexpr std::size_t kFirstGrid = 64;
// A grid whose cells hold several entries each is packed cell by cell again once its pending
// entries exceed this many and a quarter of the packed ones.
constexpr std::size_t kMinPending = 64;
// The scan sums squares this many components at a time between checks against the threshold:
// one well-predicted branch per block instead of an unpredictable one per component.
constexpr std::size_t kBlock = 4;
constexpr std::size_t kComplete = std::numeric_limits<std::size_t>::max();
// Cell runs and chains are counted in 32 bits; a tier with more finite representatives is scanned.
constexpr std::size_t kMaxGridEntries = 0xFFFFFFF0u;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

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

// How many pending entries a grid tolerates before it is compacted. Contiguous cells pay off when
// cells hold several entries; when they hold one or two, a chain costs about as much as a run and
// the grid is only compacted when its finite representatives double.
std::size_t pending_allowance(const TierIndex& tier) noexcept {
  const std::size_t entries = tier.packed.size() + tier.pending.size();
  if (entries < 4 * tier.cells.size()) return std::numeric_limits<std::size_t>::max();
  return std::max(kMinPending, tier.packed.size() / 4);
}

// The sum of squares of the differences of the first N components, from negative zero and in
// index order: the first N additions of euclidean_distance.
template <std::size_t N>
inline double leading_sum(const double* representative, const double* state) noexcept {
  double sum = -0.0;
  for (std::size_t i = 0; i < N; ++i) {
    const double difference = representative[i] - state[i];
    sum += difference * difference;
  }
  return sum;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CellTable

namespace detail {

std::size_t CellTable::hash(const CellKey& key) noexcept {
  std::uint64_t h = static_cast<std::uint64_t>(key[0]) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<std::uint64_t>(key[1]) * 0xC2B2AE3D27D4EB4Full;
  h ^= static_cast<std::uint64_t>(key[2]) * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<std::size_t>(h);
}

namespace {
bool same_key(const CellKey& a, const CellKey& b) noexcept {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}
}  // namespace

const CellSlot* CellTable::find(const CellKey& key) const noexcept {
  if (tags_.empty()) return nullptr;
  const std::size_t mask = tags_.size() - 1;
  const std::size_t h = hash(key);
  const std::uint8_t tag = tag_of(h);
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const std::uint8_t t = tags_[i];
    if (t == 0) return nullptr;
    if (t == tag) {
      const CellSlot& cell = cells_[numbers_[i]];
      if (same_key(cell.key, key)) return &cell;
    }
  }
}

CellSlot& CellTable::find_or_add(const CellKey& key) {
  // Room first, so that a failed allocation changes nothing.
  cells_.reserve_one_more();
  if (4 * (cells_.size() + 1) > 3 * tags_.size()) grow();
  const std::size_t mask = tags_.size() - 1;
  const std::size_t h = hash(key);
  const std::uint8_t tag = tag_of(h);
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const std::uint8_t t = tags_[i];
    if (t == 0) {
      const std::size_t number = cells_.size();
      cells_.push_back(CellSlot(key));
      tags_[i] = tag;
      numbers_[i] = static_cast<std::uint32_t>(number);
      return cells_[number];
    }
    if (t == tag) {
      CellSlot& cell = cells_[numbers_[i]];
      if (same_key(cell.key, key)) return cell;
    }
  }
}

// At most three quarters full: linear probing stays short, and a miss mostly reads one or two
// tag bytes.
std::size_t CellTable::slots_for(std::size_t cells) noexcept {
  std::size_t size = 64;
  while (3 * size < 4 * cells)
    size *= 2;
  return size;
}

void CellTable::grow() {
  // The larger table is filled before it replaces the current one, which a failed allocation
  // therefore leaves intact.
  const std::size_t size = slots_for(cells_.size() + 1);
  LargeVector<std::uint8_t> tags(size, 0);
  LargeVector<std::uint32_t> numbers(size);
  const std::size_t mask = size - 1;
  for (std::size_t n = 0; n < cells_.size(); ++n) {
    const std::size_t h = hash(cells_[n].key);
    std::size_t i = h & mask;
    while (tags[i] != 0)
      i = (i + 1) & mask;
    tags[i] = tag_of(h);
    numbers[i] = static_cast<std::uint32_t>(n);
  }
  tags_.swap(tags);
  numbers_.swap(numbers);
}

void CellTable::reset(std::size_t cells) {
  const std::size_t size = slots_for(cells);
  if (size != tags_.size()) {
    LargeVector<std::uint8_t> tags(size, 0);
    LargeVector<std::uint32_t> numbers(size);
    tags_.swap(tags);
    numbers_.swap(numbers);
  } else {
    std::fill(tags_.begin(), tags_.end(), std::uint8_t{0});
  }
  cells_.clear();
}

void CellTable::release() noexcept {
  LargeVector<std::uint8_t>().swap(tags_);
  LargeVector<std::uint32_t>().swap(numbers_);
  cells_.release();
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// CoverageIndex

CoverageIndex::CoverageIndex(const VectorCoverageMeter& meter, BuiltinMetric metric)
    : metric_(metric), dimension_(meter.store().dimension()) {
  internal_check(metric == BuiltinMetric::Euclidean || metric == BuiltinMetric::Absolute);
  if (metric == BuiltinMetric::Absolute) internal_check(dimension_ >= 1);
  relevant_ = metric == BuiltinMetric::Absolute ? 1 : dimension_;
  head_length_ = std::min(relevant_, detail::kPrefixLength);
  tail_length_ = std::min(relevant_ - head_length_, detail::kTailLength);
  member_bytes_ = std::max<std::size_t>(1, (std::min<std::size_t>(meter.tier_count(), 64) + 7) / 8);

  tiers_.resize(meter.tier_count());
  for (std::size_t i = 0; i < tiers_.size(); ++i) {
    TierIndex& tier = tiers_[i];
    const double epsilon = meter.epsilons()[i];
    tier.epsilon = epsilon;
    double reach = epsilon;
    if (metric == BuiltinMetric::Euclidean) {
      const double threshold =
          smallest_non_negative([epsilon](double t) { return std::sqrt(t) >= epsilon; });
      tier.threshold = threshold;
      reach = smallest_non_negative([threshold](double a) { return a * a >= threshold; });
    }
    // Never narrower than 2^-1000, so that the side keeps its margin over 2 * reach (a subnormal
    // epsilon would round it away) and its inverse stays finite. Wider cells are always safe; an
    // infinite side puts every representative in one cell.
    tier.inverse_side = 1.0 / std::max(kSideReaches * reach * kSideMargin, 0x1p-1000);
    tier.near_border = reach * tier.inverse_side * (1.0 + 0x1p-10) + 0x1p-10;
    tier.axis_count = std::min(relevant_, detail::kMaxGridAxes);
    for (std::size_t a = 0; a < tier.axis_count; ++a)
      tier.axes[a] = a;
    tier.next_rebuild = kFirstGrid;
  }
  if (member_bytes_ == 1) {
    mask_thresholds_.assign(256, 0.0);
    for (std::size_t mask = 1; mask < 256; ++mask)
      for (std::size_t t = 0; t < tiers_.size() && t < 8; ++t)
        if ((mask >> t) & 1)
          mask_thresholds_[mask] = std::max(mask_thresholds_[mask], tiers_[t].threshold);
  }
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

std::uint64_t CoverageIndex::members_of(std::size_t k) const noexcept {
  const std::uint8_t* bytes = members_.data() + k * member_bytes_;
  if (member_bytes_ == 1) return bytes[0];
  std::uint64_t members = 0;
  for (std::size_t b = 0; b < member_bytes_; ++b)
    members |= std::uint64_t{bytes[b]} << (8 * b);
  return members;
}

// The sum of squares over the head of stored state k: the first additions of
// euclidean_distance(representative, state), in its order.
inline double CoverageIndex::head_sum(std::size_t k, const double* state) const noexcept {
  const double* head = heads_.data() + k * head_length_;
  if (head_length_ == detail::kPrefixLength) return leading_sum<detail::kPrefixLength>(head, state);
  double sum = -0.0;
  for (std::size_t i = 0; i < head_length_; ++i) {
    const double difference = head[i] - state[i];
    sum += difference * difference;
  }
  return sum;
}

GridEntry CoverageIndex::entry_of(std::size_t k) const noexcept {
  GridEntry entry(k);
  std::copy_n(heads_.begin() + k * head_length_, head_length_, entry.prefix.begin());
  return entry;
}

bool CoverageIndex::grid_key(const TierIndex& tier, const double* components, double limit,
                             CellKey& key) const noexcept {
  key = {0, 0, 0};
  for (std::size_t a = 0; a < tier.axis_count; ++a) {
    const double scaled = components[tier.axes[a]] * tier.inverse_side;
    if (!(std::fabs(scaled) < limit)) return false;
    key[a] = static_cast<std::int64_t>(std::floor(scaled));
  }
  return true;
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
    for (std::size_t a = 0; a < tier.axis_count; ++a)
      tier.axes[a] = a;
    tier.cells.release();
    tier.packed = {};
    tier.pending.release();
  }
  kinds_ = {};
  heads_ = {};
  tails_ = {};
  tailing_ = false;
  members_ = {};
  measured_ = {};
  measuring_ = false;
  spare_ = {};
  walked_stamp_ = 0;
  classified_stamp_ = 0;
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
      members_.reserve(capacity * member_bytes_);
      if (measuring_) measured_.reserve(capacity);
      heads_.reserve(capacity * head_length_);
      if (tailing_) tails_.reserve(capacity * tail_length_);
    }
    for (std::size_t k = kinds_.size(); k < stored; ++k) {
      const double* state = values + k * dimension_;
      kinds_.push_back(kind_of(state));
      members_.insert(members_.end(), member_bytes_, 0);
      if (measuring_) measured_.push_back(Measured{0, 0.0, 0});
      heads_.insert(heads_.end(), state, state + head_length_);
      if (tailing_)
        tails_.insert(tails_.end(), state + head_length_, state + head_length_ + tail_length_);
    }
  }
  for (std::size_t i = 0; i < tiers_.size(); ++i) {
    const std::span<const std::size_t> list = meter.representatives(i);
    internal_check(tiers_[i].absorbed <= list.size());
    while (tiers_[i].absorbed < list.size()) {
      const std::size_t k = list[tiers_[i].absorbed++];
      internal_check(k < stored);
      if (i < 64) members_[k * member_bytes_ + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
      absorb(meter, i, k);
    }
  }
  // The tail copies serve the merged walk, which reads a good part of the store at once; the
  // record of what an observation measured lets tiers scanned one by one share measurements, so
  // it serves only when two or more are. Each is set up when it starts to serve, and dropped once
  // every tier has a grid (which changes only when a tier doubles, so neither is built over and
  // over). Set up here rather than during an observation, which must not fail half-way for lack
  // of memory.
  bool all_gridded = true;
  bool walked = false;
  std::size_t scanned_alone = 0;
  for (std::size_t i = 0; i < tiers_.size(); ++i)
    if (tiers_[i].absorbed > 0 && (!tiers_[i].gridded || tiers_[i].has_nan)) {
      all_gridded = false;
      if (merged(meter, i))
        walked = true;
      else
        ++scanned_alone;
    }
  if (walked && !tailing_) {
    const double* values = meter.store().values().data();
    tails_.reserve(kinds_.capacity() * tail_length_);
    for (std::size_t k = 0; k < stored; ++k)
      tails_.insert(tails_.end(), values + k * dimension_ + head_length_,
                    values + k * dimension_ + head_length_ + tail_length_);
    tailing_ = true;
  }
  if (scanned_alone >= 2 && !measuring_) {
    measured_.reserve(kinds_.capacity());
    measured_.assign(stored, Measured{0, 0.0, 0});
    measuring_ = true;
  }
  if (all_gridded) {
    tails_ = {};
    tailing_ = false;
    measured_ = {};
    measuring_ = false;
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
  if (tier.gridded) {
    CellKey key;
    if (grid_key(tier, meter.store().values().data() + k * dimension_, kGridLimit, key)) {
      tier.pending.reserve_one_more();
      CellSlot& slot = tier.cells.find_or_add(key);
      tier.pending.push_back({entry_of(k), slot.pending});
      slot.pending = static_cast<std::uint32_t>(tier.pending.size());
      ++slot.total;
    }
  }
  if (tier.finite_count >= tier.next_rebuild)
    review(meter, tier_number);
  else if (tier.gridded && tier.pending.size() > pending_allowance(tier))
    compact(tier);
}

// Moves the pending entries into the packed array, each cell's run followed by its newer
// entries, so that searches read cells from contiguous memory again.
void CoverageIndex::compact(TierIndex& tier) {
  const std::size_t size = tier.packed.size() + tier.pending.size();
  // Room to spare, so that the two arrays a tier alternates between are not reallocated (and
  // their fresh pages faulted in) at every other compaction.
  if (spare_.capacity() < size) spare_.reserve(2 * size);
  spare_.resize(size);
  std::size_t begin = 0;
  tier.cells.for_each([&](CellSlot& slot) {
    std::size_t newer = 0;
    for (std::uint32_t p = slot.pending; p != 0; p = tier.pending[p - 1].next)
      ++newer;
    std::copy_n(tier.packed.begin() + slot.begin, slot.count, spare_.begin() + begin);
    std::size_t at = begin + slot.count + newer;
    for (std::uint32_t p = slot.pending; p != 0; p = tier.pending[p - 1].next)
      spare_[--at] = tier.pending[p - 1].entry;
    slot.begin = static_cast<std::uint32_t>(begin);
    slot.count += static_cast<std::uint32_t>(newer);
    slot.pending = 0;
    begin += slot.count;
  });
  internal_check(begin == spare_.size());
  tier.packed.swap(spare_);
  tier.pending.clear();
}

namespace {

// Whether a grid whose cells hold `crowding` = the sum of their squared counts over `placed`
// entries is worth searching: a search probes 2^k cells, each about as full as the cell of a
// typical entry, and should read no more than an eighth of the entries.
bool worth_searching(double crowding, std::size_t placed, std::size_t axis_count) noexcept {
  if (placed == 0) return false;
  const double probed_cells = static_cast<double>(std::size_t{1} << axis_count);
  return probed_cells * crowding / static_cast<double>(placed) * 8.0 <= static_cast<double>(placed);
}

}  // namespace

// Called each time a tier's finite representatives have doubled: keeps, re-lays or drops its
// grid. With the same axes a grid is at most compacted; new axes need a full rebuild.
void CoverageIndex::review(const VectorCoverageMeter& meter, std::size_t tier_number) {
  TierIndex& tier = tiers_[tier_number];
  tier.next_rebuild = 2 * tier.finite_count;
  if (tier.finite_count < kFirstGrid || tier.finite_count > kMaxGridEntries) {
    tier.gridded = false;
    tier.cells.release();
    tier.packed = {};
    tier.pending.release();
    return;
  }
  const std::array<std::size_t, detail::kMaxGridAxes> axes = widest_axes(meter, tier_number);
  if (tier.gridded && axes == tier.axes) {
    double crowding = 0.0;
    tier.cells.for_each([&](const CellSlot& slot) {
      crowding += static_cast<double>(slot.total) * static_cast<double>(slot.total);
    });
    const std::size_t entries = tier.packed.size() + tier.pending.size();
    if (worth_searching(crowding, entries, tier.axis_count)) {
      // Contiguous cells only pay off where cells hold several entries (see pending_allowance);
      // elsewhere re-laying them would cost a fresh array for nothing.
      if (entries >= 4 * tier.cells.size()) compact(tier);
      return;
    }
  }
  tier.axes = axes;
  rebuild(meter, tier_number);
}

// The grid axes: the components most spread out in cell units (all of them when there are no
// more than the grid can use).
std::array<std::size_t, detail::kMaxGridAxes> CoverageIndex::widest_axes(
    const VectorCoverageMeter& meter, std::size_t tier_number) const {
  const TierIndex& tier = tiers_[tier_number];
  std::array<std::size_t, detail::kMaxGridAxes> axes = {0, 0, 0};
  for (std::size_t a = 0; a < tier.axis_count; ++a)
    axes[a] = a;
  if (relevant_ <= tier.axis_count) return axes;

  const double* values = meter.store().values().data();
  const std::span<const std::size_t> list = meter.representatives(tier_number).first(tier.absorbed);
  std::vector<double> spread(relevant_, 0.0);
  for (std::size_t j = 0; j < relevant_; ++j) {
    double sum = 0.0;
    double sum_of_squares = 0.0;
    for (const std::size_t k : list) {
      if (kinds_[k] != Kind::Finite) continue;
      const double v =
          std::clamp(values[k * dimension_ + j] * tier.inverse_side, -kGridLimit, kGridLimit);
      sum += v;
      sum_of_squares += v * v;
    }
    const double n = static_cast<double>(tier.finite_count);
    spread[j] = sum_of_squares / n - (sum / n) * (sum / n);
  }
  std::vector<std::size_t> order(relevant_);
  for (std::size_t j = 0; j < relevant_; ++j)
    order[j] = j;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return spread[a] > spread[b]; });
  for (std::size_t a = 0; a < tier.axis_count; ++a)
    axes[a] = order[a];
  return axes;
}

// Lays the tier's finite representatives out cell by cell over its axes, and keeps the grid
// only when it is worth searching; otherwise the tier is scanned until they have doubled.
void CoverageIndex::rebuild(const VectorCoverageMeter& meter, std::size_t tier_number) {
  TierIndex& tier = tiers_[tier_number];
  const double* values = meter.store().values().data();
  const std::span<const std::size_t> list = meter.representatives(tier_number).first(tier.absorbed);

  tier.cells.reset(tier.gridded ? tier.cells.size() : 0);
  tier.pending.clear();
  std::size_t placed = 0;
  CellKey key;
  for (const std::size_t k : list)
    if (kinds_[k] == Kind::Finite && grid_key(tier, values + k * dimension_, kGridLimit, key)) {
      ++tier.cells.find_or_add(key).count;
      ++placed;
    }
  double crowding = 0.0;
  std::uint32_t begin = 0;
  tier.cells.for_each([&](CellSlot& slot) {
    crowding += static_cast<double>(slot.count) * static_cast<double>(slot.count);
    slot.begin = begin;
    begin += slot.count;
    slot.count = 0;
  });
  tier.gridded = worth_searching(crowding, placed, tier.axis_count);
  if (!tier.gridded) {
    tier.cells.release();
    tier.packed = {};
    tier.pending.release();
    return;
  }
  tier.packed.resize(placed);
  for (const std::size_t k : list)
    if (kinds_[k] == Kind::Finite && grid_key(tier, values + k * dimension_, kGridLimit, key)) {
      CellSlot& slot = tier.cells.find_or_add(key);
      tier.packed[slot.begin + slot.count++] = entry_of(k);
      slot.total = slot.count;
    }
}

bool CoverageIndex::covered(VectorCoverageMeter& meter, std::size_t tier_number, VectorState state,
                            std::uint64_t stamp) {
  internal_check(tier_number < tiers_.size() && state.size() == dimension_);
  const TierIndex& tier = tiers_[tier_number];
  internal_check(tier.absorbed == meter.representative_count(tier_number));
  if (tier.absorbed == 0) return false;
  if (stamp != classified_stamp_) {
    state_kind_ = kind_of(state.data());
    classified_stamp_ = stamp;
  }
  // A representative with a NaN covers every later state, so a tier that has one never grows past
  // it and is never gridded; the scan is exact for it anyway.
  if (!tier.gridded || tier.has_nan) {
    if (!merged(meter, tier_number)) return scan_covered(meter, tier_number, state, stamp);
    if (walked_stamp_ != stamp) {
      std::uint64_t tiers = 0;
      for (std::size_t i = 0; i < tiers_.size(); ++i)
        if (merged(meter, i)) tiers |= std::uint64_t{1} << i;
      merged_walk(meter, state, tiers);
      walked_stamp_ = stamp;
    }
    return (walked_covered_ >> tier_number) & 1;
  }

  // A NaN anywhere in the state makes every distance NaN, which covers.
  if (state_kind_ == Kind::NaN) return true;
  const double* values = meter.store().values().data();
  if (state_kind_ == Kind::Infinite) {
    // Only inf - inf (an infinity shared with the same sign) can give a NaN here; against a
    // finite representative the distance is infinite and never covers.
    for (std::size_t j = tier.infinite.size(); j-- > 0;)
      if (!(exact_distance(values, tier.infinite[j], state) >= tier.epsilon)) return true;
    return false;
  }
  // A finite state: representatives with an infinity are at infinite distance. The newest
  // representative covers most often in a stream that moves little at a time.
  const GridEntry newest = entry_of(tier.newest_finite);
  const bool euclidean = metric_ == BuiltinMetric::Euclidean;
  if (euclidean ? covers<BuiltinMetric::Euclidean>(tier, values, newest, state.data())
                : covers<BuiltinMetric::Absolute>(tier, values, newest, state.data()))
    return true;

  CellKey centre = {0, 0, 0};
  std::array<int, 3> across = {0, 0, 0};
  for (std::size_t a = 0; a < tier.axis_count; ++a) {
    const double scaled = state[tier.axes[a]] * tier.inverse_side;
    // Too far out for exact cell coordinates: the scan decides.
    if (!(std::fabs(scaled) < kQueryLimit)) return scan_covered(meter, tier_number, state, stamp);
    const double cell = std::floor(scaled);
    centre[a] = static_cast<std::int64_t>(cell);
    const double offset = scaled - cell;  // exact, in [0, 1)
    if (offset < tier.near_border)
      across[a] = -1;
    else if (1.0 - offset < tier.near_border)
      across[a] = 1;
  }
  return euclidean
             ? grid_covered<BuiltinMetric::Euclidean>(tier, values, state.data(), centre, across)
             : grid_covered<BuiltinMetric::Absolute>(tier, values, state.data(), centre, across);
}

template <BuiltinMetric M>
bool CoverageIndex::grid_covered(const TierIndex& tier, const double* values, const double* state,
                                 const CellKey& centre, const std::array<int, 3>& across) const {
  // Representatives beyond the grid's range are too far from a state inside the query range to
  // cover it. On each axis the state's own cell and the neighbour on its side are searched, its
  // own cell first; newer representatives before older ones.
  std::size_t skip = 0;  // axes with no neighbour to search
  for (std::size_t a = 0; a < tier.axis_count; ++a)
    if (across[a] == 0) skip |= std::size_t{1} << a;
  const std::size_t cells = std::size_t{1} << tier.axis_count;
  for (std::size_t c = 0; c < cells; ++c) {
    if (c & skip) continue;
    CellKey key = centre;
    for (std::size_t a = 0; a < tier.axis_count; ++a)
      if ((c >> a) & 1) key[a] += across[a];
    const CellSlot* slot = tier.cells.find(key);
    if (slot == nullptr) continue;
    for (std::uint32_t p = slot->pending; p != 0; p = tier.pending[p - 1].next)
      if (covers<M>(tier, values, tier.pending[p - 1].entry, state)) return true;
    for (std::size_t j = slot->begin + slot->count; j-- > slot->begin;)
      if (covers<M>(tier, values, tier.packed[j], state)) return true;
  }
  return false;
}

template <BuiltinMetric M>
bool CoverageIndex::covers(const TierIndex& tier, const double* values, const GridEntry& entry,
                           const double* state) const {
  if constexpr (M == BuiltinMetric::Absolute) {
    // The prefix holds the representative's first component exactly.
    return !(absolute_distance(entry.prefix[0], state[0]) >= tier.epsilon);
  } else {
    double sum = -0.0;
    for (std::size_t j = 0; j < head_length_; ++j) {
      const double difference = entry.prefix[j] - state[j];
      sum += difference * difference;
    }
    if (sum >= tier.threshold) return false;
    const double* r = values + entry.representative * dimension_;
    for (std::size_t j = head_length_; j < dimension_; ++j) {
      const double difference = r[j] - state[j];
      sum += difference * difference;
      if (sum >= tier.threshold) return false;
    }
    return !(euclidean_distance(VectorState(r, dimension_), VectorState(state, dimension_)) >=
             tier.epsilon);
  }
}

// The scan of the meter over one tier, reading the compact heads and tails instead of the store
// where it can: when both operands are finite, a prefix of the sum of squares that reaches the
// tier's threshold rules a representative out. What is measured beyond the head is kept for the
// rest of the observation, so that a later tier resumes the sum instead of starting again.
bool CoverageIndex::scan_covered(const VectorCoverageMeter& meter, std::size_t tier_number,
                                 VectorState state, std::uint64_t stamp) {
  const std::span<const std::size_t> list = meter.representatives(tier_number);
  const double* values = meter.store().values().data();
  const TierIndex& tier = tiers_[tier_number];
  const double* x = state.data();
  if (metric_ == BuiltinMetric::Euclidean && state_kind_ == Kind::Finite) {
    for (std::size_t j = list.size(); j-- > 0;) {
      const std::size_t k = list[j];
      internal_check(k < kinds_.size());
      if (kinds_[k] == Kind::Finite) {
        const double sum = head_sum(k, x);
        if (sum >= tier.threshold) continue;  // at least epsilon away
        if (head_length_ == dimension_) {
          if (!(std::sqrt(sum) >= tier.epsilon)) return true;
          continue;
        }
        Measured unrecorded{stamp, sum, head_length_};
        Measured& m = measuring_ ? measured_[k] : unrecorded;
        if (m.stamp != stamp) m = Measured{stamp, sum, head_length_};
        if (resume_covers(m, values, k, x, tier)) return true;
      } else if (!(measure(values, k, state, stamp) >= tier.epsilon)) {
        return true;
      }
    }
    return false;
  }
  // A state with a NaN or an infinity, or the absolute metric: every distance is measured
  // exactly, once per observation.
  for (std::size_t j = list.size(); j-- > 0;)
    if (!(measure(values, list[j], state, stamp) >= tier.epsilon)) return true;
  return false;
}

// The exact distance from stored state k to the state, measured once per observation when the
// index keeps what observations measured (for a grid's occasional scan it does not).
double CoverageIndex::measure(const double* values, std::size_t k, VectorState state,
                              std::uint64_t stamp) {
  internal_check(k < kinds_.size());
  if (!measuring_) return exact_distance(values, k, state);
  internal_check(k < measured_.size());
  Measured& m = measured_[k];
  if (m.stamp != stamp) m = Measured{stamp, exact_distance(values, k, state), kComplete};
  return m.value;
}

// Whether a scanned tier is decided by the merged walk: one newest-first pass over the store for
// every such tier at once, which pays off when the tier lists hold a good part of the store.
bool CoverageIndex::merged(const VectorCoverageMeter& meter,
                           std::size_t tier_number) const noexcept {
  const TierIndex& tier = tiers_[tier_number];
  return tiers_.size() <= 64 && !tier.gridded && !tier.has_nan &&
         tier.absorbed >= std::max(kFirstGrid, meter.unique_representatives() / 8);
}

// Walks the store from its newest state to its oldest (a batch at a time), measuring each state
// that represents a tier of `tiers` still undecided once, and deciding all those tiers from that
// one distance.
// When the state is finite, the sum of squares stops as soon as it shows the distance is at
// least the largest epsilon among them: no representative of these tiers has a NaN, so the sum
// can only grow (an infinity in a representative makes it infinite, as it makes the distance).
// A state with a NaN or an infinity is measured exactly.
void CoverageIndex::merged_walk(const VectorCoverageMeter& meter, VectorState state,
                                std::uint64_t tiers) {
  walked_covered_ = 0;
  std::uint64_t undecided = tiers;
  const double* values = meter.store().values().data();
  const double* x = state.data();
  const auto decide = [&](std::uint64_t members, double distance) {
    for (std::uint64_t b = members; b != 0; b &= b - 1) {
      const int t = std::countr_zero(b);
      if (!(distance >= tiers_[t].epsilon)) {
        walked_covered_ |= std::uint64_t{1} << t;
        undecided &= ~(std::uint64_t{1} << t);
      }
    }
  };
  // The largest threshold among some tiers: a sum of squares that reaches it shows the distance
  // is at least each of their epsilons.
  const auto threshold_of = [&](std::uint64_t members) {
    double threshold = 0.0;
    for (std::uint64_t b = members; b != 0; b &= b - 1)
      threshold = std::max(threshold, tiers_[std::countr_zero(b)].threshold);
    return threshold;
  };

  if (metric_ != BuiltinMetric::Euclidean || state_kind_ != Kind::Finite) {
    for (std::size_t k = kinds_.size(); k-- > 0 && undecided != 0;)
      if (const std::uint64_t members = members_of(k) & undecided; members != 0)
        decide(members, exact_distance(values, k, state));
    return;
  }

  // Batches of states: first the sums over the heads, which rule out most of them; the tails and
  // store rows of the others are fetched together, so that their cache misses overlap. The heads
  // are held against the largest threshold of the state's tiers undecided when the batch starts
  // (or of all of them, with more tiers than one byte of tier bits), which is at least that of
  // the state's own undecided tiers at any later point.
  constexpr std::size_t kBatch = 32;
  const bool paired = head_length_ == detail::kPrefixLength && !mask_thresholds_.empty();
  std::array<std::uint64_t, kBatch> batch_members;
  std::array<double, kBatch> batch_sums;
  std::array<std::size_t, kBatch> survivors;
  std::array<double, kBatch> partial;
  for (std::size_t k = kinds_.size(); k > 0 && undecided != 0;) {
    const std::size_t low = k > kBatch ? k - kBatch : 0;
    // The sums first, independent of each other so that they overlap in the processor; then the
    // survivors, without branching on the sums.
    const std::size_t size = k - low;
    // The heads two batches further on, which the hardware does not fetch ahead of a walk
    // downwards soon enough.
    if (low >= 3 * kBatch) {
      const double* ahead = heads_.data() + (low - 3 * kBatch) * head_length_;
      for (std::size_t offset = 0; offset < kBatch * head_length_; offset += 8)
        __builtin_prefetch(ahead + offset);
    }
    std::size_t count = 0;
    if (paired) {
      count = paired_survivors(k, size, undecided, x, survivors.data(), partial.data());
    } else {
      for (std::size_t b = 0; b < size; ++b) {
        batch_members[b] = members_of(k - 1 - b) & undecided;
        batch_sums[b] = head_sum(k - 1 - b, x);
      }
      if (!mask_thresholds_.empty()) {
        // Each state against the largest threshold of its own undecided tiers: one it represents
        // only at fine tiers is ruled out by a small sum, whatever coarse tiers are still open.
        for (std::size_t b = 0; b < size; ++b) {
          survivors[count] = k - 1 - b;
          partial[count] = batch_sums[b];
          count += batch_sums[b] < mask_thresholds_[batch_members[b]];  // 0 for no tier
        }
      } else {
        const double batch_threshold = threshold_of(undecided);
        for (std::size_t b = 0; b < size; ++b) {
          survivors[count] = k - 1 - b;
          partial[count] = batch_sums[b];
          // Not a survivor when at least every epsilon away.
          const std::size_t represents = batch_members[b] != 0;
          const std::size_t near = batch_sums[b] < batch_threshold;
          count += represents & near;
        }
      }
    }
    if (head_length_ < dimension_)
      for (std::size_t n = 0; n < count; ++n) {
        __builtin_prefetch(tail_of(values, survivors[n]));
        if (head_length_ + tail_length_ < dimension_)
          __builtin_prefetch(values + survivors[n] * dimension_ + head_length_ + tail_length_);
      }
    for (std::size_t n = 0; n < count && undecided != 0; ++n) {
      const std::size_t j = survivors[n];
      const std::uint64_t members = members_of(j) & undecided;
      if (members == 0) continue;
      const double threshold =
          mask_thresholds_.empty() ? threshold_of(members) : mask_thresholds_[members];
      // The remaining additions of euclidean_distance: over the tail copy, then the store row.
      double sum = partial[n];
      const double* tail = tail_of(values, j);
      for (std::size_t i = 0; i < tail_length_; ++i) {
        const double difference = tail[i] - x[head_length_ + i];
        sum += difference * difference;
      }
      const double* r = values + j * dimension_;
      for (std::size_t i = head_length_ + tail_length_; i < dimension_ && sum < threshold;) {
        const std::size_t end = std::min(i + kBlock, dimension_);
        for (; i < end; ++i) {
          const double difference = r[i] - x[i];
          sum += difference * difference;
        }
      }
      if (sum < threshold) decide(members, std::sqrt(sum));  // else at least every epsilon away
    }
    k = low;
  }
}

// The survivors among stored states k - 1 down to k - size (newest first) of a merged walk with
// four-component heads and at most eight tiers: their indices and head sums, in that order, for
// the states whose head sum is below the largest threshold of their tiers in `undecided`. Two
// states at a time where the processor has two-lane doubles; each lane adds the squares in index
// order, as euclidean_distance does (its -0.0 start changes no sum of squares).
std::size_t CoverageIndex::paired_survivors(std::size_t k, std::size_t size,
                                            std::uint64_t undecided, const double* x,
                                            std::size_t* survivors, double* partial) const {
  const double* heads = heads_.data();
  const std::uint8_t* members = members_.data();
  const double* thresholds = mask_thresholds_.data();
  std::size_t count = 0;
  std::size_t b = 0;
#if defined(__SSE2__)
  const __m128d x0 = _mm_set1_pd(x[0]);
  const __m128d x1 = _mm_set1_pd(x[1]);
  const __m128d x2 = _mm_set1_pd(x[2]);
  const __m128d x3 = _mm_set1_pd(x[3]);
  for (; b + 2 <= size; b += 2) {
    const std::size_t newer = k - 1 - b;
    const std::size_t older = newer - 1;
    const double* a = heads + newer * 4;
    const double* c = heads + older * 4;
    const __m128d a01 = _mm_loadu_pd(a);
    const __m128d a23 = _mm_loadu_pd(a + 2);
    const __m128d c01 = _mm_loadu_pd(c);
    const __m128d c23 = _mm_loadu_pd(c + 2);
    __m128d d = _mm_sub_pd(_mm_unpacklo_pd(a01, c01), x0);
    __m128d sum = _mm_mul_pd(d, d);
    d = _mm_sub_pd(_mm_unpackhi_pd(a01, c01), x1);
    sum = _mm_add_pd(sum, _mm_mul_pd(d, d));
    d = _mm_sub_pd(_mm_unpacklo_pd(a23, c23), x2);
    sum = _mm_add_pd(sum, _mm_mul_pd(d, d));
    d = _mm_sub_pd(_mm_unpackhi_pd(a23, c23), x3);
    sum = _mm_add_pd(sum, _mm_mul_pd(d, d));
    const __m128d threshold =
        _mm_set_pd(thresholds[members[older] & undecided], thresholds[members[newer] & undecided]);
    const int near = _mm_movemask_pd(_mm_cmplt_pd(sum, threshold));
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
    const double sum = leading_sum<detail::kPrefixLength>(heads + j * 4, x);
    survivors[count] = j;
    partial[count] = sum;
    count += sum < thresholds[members[j] & undecided];  // threshold 0 for no tier
  }
  return count;
}

// Continues the sum of squares of finite representative k where `m` left it, in blocks, until it
// reaches the tier's threshold (not covered) or ends; then decides on its square root, which is
// exactly euclidean_distance(representative, state).
bool CoverageIndex::resume_covers(Measured& m, const double* values, std::size_t k,
                                  const double* state, const TierIndex& tier) const {
  if (m.summed != kComplete) {
    if (m.value >= tier.threshold) return false;
    double sum = m.value;
    std::size_t i = m.summed;
    // The tail copy holds components [head, head + tail) exactly as the store does.
    const double* tail = tail_of(values, k);
    for (const std::size_t tail_end = head_length_ + tail_length_; i < tail_end; ++i) {
      const double difference = tail[i - head_length_] - state[i];
      sum += difference * difference;
    }
    const double* r = values + k * dimension_;
    while (i < dimension_ && sum < tier.threshold) {
      const std::size_t end = std::min(i + kBlock, dimension_);
      for (; i < end; ++i) {
        const double difference = r[i] - state[i];
        sum += difference * difference;
      }
    }
    if (i < dimension_) {
      m.value = sum;
      m.summed = i;
      return false;
    }
    m.value = std::sqrt(sum);
    m.summed = kComplete;
  }
  return !(m.value >= tier.epsilon);
}

double CoverageIndex::exact_distance(const double* values, std::size_t k, VectorState state) const {
  const VectorState r(values + k * dimension_, dimension_);
  if (metric_ == BuiltinMetric::Absolute) return FirstComponentAbsolute{}.distance(r, state);
  return euclidean_distance(r, state);
}

}  // namespace stavelin
