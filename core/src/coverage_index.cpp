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
// Cells are 2 * (1 + 2^-8) * reach wide and cell coordinates are floor(v * (1 / side)), computed
// only while |v / side| < 2^41 (rounding error below 2^-12 per product). A covering
// representative's scaled coordinate is then within 1/2 - 2^-10 of the state's, so on each axis
// it lies in the state's cell or in the neighbour on the side of the state's half of its cell:
// 2^k cells hold every possible cover. Candidates are decided by the very computation the scan
// makes; a prefix of the sum of squares that already reaches T rules a candidate out early, which
// is valid because finite operands never produce a NaN.
#include "stavelin/coverage_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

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
// Below this many finite representatives a tier is scanned.
constexpr std::size_t kFirstGrid = 64;
// A grid is rebuilt (packed cell by cell again) once its pending entries exceed this many and an
// eighth of the packed ones.
constexpr std::size_t kMinPending = 64;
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

const CellSlot* CellTable::find(const CellKey& key) const noexcept {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
    const CellSlot& slot = slots_[i];
    if (!slot.used) return nullptr;
    if (slot.key == key) return &slot;
  }
}

CellSlot& CellTable::find_or_add(const CellKey& key) {
  if (2 * (used_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
    CellSlot& slot = slots_[i];
    if (!slot.used) {
      slot = CellSlot{key, 0, 0, 0, 1};
      ++used_;
      return slot;
    }
    if (slot.key == key) return slot;
  }
}

void CellTable::grow() {
  std::vector<CellSlot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : 2 * old.size(), CellSlot{{0, 0, 0}, 0, 0, 0, 0});
  const std::size_t mask = slots_.size() - 1;
  for (const CellSlot& slot : old) {
    if (!slot.used) continue;
    std::size_t i = hash(slot.key) & mask;
    while (slots_[i].used)
      i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void CellTable::clear() noexcept {
  slots_ = {};
  used_ = 0;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// CoverageIndex

CoverageIndex::CoverageIndex(const VectorCoverageMeter& meter, BuiltinMetric metric)
    : metric_(metric), dimension_(meter.store().dimension()) {
  internal_check(metric == BuiltinMetric::Euclidean || metric == BuiltinMetric::Absolute);
  if (metric == BuiltinMetric::Absolute) internal_check(dimension_ >= 1);
  relevant_ = metric == BuiltinMetric::Absolute ? 1 : dimension_;
  prefix_length_ = std::min(relevant_, detail::kPrefixLength);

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
    tier.inverse_side = 1.0 / std::max(2.0 * reach * kSideMargin, 0x1p-1000);
    tier.axis_count = std::min(relevant_, detail::kMaxGridAxes);
    for (std::size_t a = 0; a < tier.axis_count; ++a)
      tier.axes[a] = a;
    tier.next_review = kFirstGrid;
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

GridEntry CoverageIndex::entry_of(const double* values, std::size_t k) const noexcept {
  GridEntry entry{k, {0.0, 0.0, 0.0, 0.0}};
  for (std::size_t j = 0; j < prefix_length_; ++j)
    entry.prefix[j] = values[k * dimension_ + j];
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

void CoverageIndex::take_in(const VectorCoverageMeter& meter) {
  internal_check(meter.tier_count() == tiers_.size() && meter.store().dimension() == dimension_);
  const std::size_t stored = meter.unique_representatives();
  internal_check(kinds_.size() <= stored);
  if (kinds_.size() < stored) {
    const double* values = meter.store().values().data();
    // Both reserved before either grows, so the two stay the same length even when a reserve
    // fails part way.
    if (stored > kinds_.capacity()) kinds_.reserve(std::max(stored, 2 * kinds_.capacity()));
    if (stored > measured_.capacity()) measured_.reserve(kinds_.capacity());
    for (std::size_t k = kinds_.size(); k < stored; ++k) {
      kinds_.push_back(kind_of(values + k * dimension_));
      measured_.push_back(Measured{0, 0.0, 0.0, 0, false});
    }
  }
  for (std::size_t i = 0; i < tiers_.size(); ++i) {
    const std::span<const std::size_t> list = meter.representatives(i);
    internal_check(tiers_[i].absorbed <= list.size());
    while (tiers_[i].absorbed < list.size()) {
      const std::size_t k = list[tiers_[i].absorbed++];
      internal_check(k < stored);
      try {
        absorb(meter, i, k);
      } catch (...) {
        // An absorb cut short by a failed allocation is taken again next time; whatever it left
        // behind (a tier that fell back to scanning, a duplicate grid entry) is still exact.
        --tiers_[i].absorbed;
        throw;
      }
    }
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
  if (!tier.gridded) {
    if (tier.finite_count >= tier.next_review) rebuild(meter, tier_number);
    return;
  }
  const double* values = meter.store().values().data();
  CellKey key;
  if (grid_key(tier, values + k * dimension_, kGridLimit, key)) {
    detail::reserve_one_more(tier.pending);
    CellSlot& slot = tier.cells.find_or_add(key);
    tier.pending.push_back({entry_of(values, k), slot.pending});
    slot.pending = static_cast<std::uint32_t>(tier.pending.size());
  }
  if (tier.pending.size() > std::max(kMinPending, tier.packed.size() / 8) ||
      tier.packed.size() + tier.pending.size() > kMaxGridEntries)
    rebuild(meter, tier_number);
}

// Lays the tier's finite representatives out cell by cell, after choosing the grid axes (the
// components most spread out in cell units). The grid is kept only when a search would look at
// no more than an eighth of them; otherwise the tier is scanned until its finite representatives
// have doubled.
void CoverageIndex::rebuild(const VectorCoverageMeter& meter, std::size_t tier_number) {
  TierIndex& tier = tiers_[tier_number];
  tier.gridded = false;
  tier.cells.clear();
  tier.packed = {};
  tier.pending = {};
  tier.next_review = 2 * tier.finite_count;
  if (tier.finite_count < kFirstGrid || tier.finite_count > kMaxGridEntries) return;

  const double* values = meter.store().values().data();
  const std::span<const std::size_t> list = meter.representatives(tier_number).first(tier.absorbed);
  const auto is_finite = [&](std::size_t k) { return kinds_[k] == Kind::Finite; };

  if (relevant_ > tier.axis_count) {
    std::vector<double> spread(relevant_, 0.0);
    for (std::size_t j = 0; j < relevant_; ++j) {
      double sum = 0.0;
      double sum_of_squares = 0.0;
      for (const std::size_t k : list) {
        if (!is_finite(k)) continue;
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
      tier.axes[a] = order[a];
  }

  // Count per cell, then give each cell its run.
  std::size_t placed = 0;
  CellKey key;
  for (const std::size_t k : list)
    if (is_finite(k) && grid_key(tier, values + k * dimension_, kGridLimit, key)) {
      ++tier.cells.find_or_add(key).count;
      ++placed;
    }
  double crowding = 0.0;  // sum of squared cell counts: placed times the mean count seen per entry
  std::uint32_t begin = 0;
  tier.cells.for_each([&](CellSlot& slot) {
    crowding += static_cast<double>(slot.count) * static_cast<double>(slot.count);
    slot.begin = begin;
    begin += slot.count;
    slot.count = 0;
  });
  const double probed_cells = static_cast<double>(std::size_t{1} << tier.axis_count);
  const double searched = probed_cells * crowding / static_cast<double>(placed);
  if (placed == 0 || searched * 8.0 > static_cast<double>(placed)) {
    tier.cells.clear();
    return;
  }
  tier.packed.resize(placed);
  for (const std::size_t k : list)
    if (is_finite(k) && grid_key(tier, values + k * dimension_, kGridLimit, key)) {
      CellSlot& slot = tier.cells.find_or_add(key);
      tier.packed[slot.begin + slot.count++] = entry_of(values, k);
    }
  tier.pending.reserve(std::max(kMinPending, placed / 8) + 1);
  tier.gridded = true;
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
  if (!tier.gridded || tier.has_nan) return scan_covered(meter, tier_number, state, stamp);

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
  const GridEntry newest = entry_of(values, tier.newest_finite);
  const bool euclidean = metric_ == BuiltinMetric::Euclidean;
  if (euclidean ? covers<BuiltinMetric::Euclidean>(tier, values, newest, state.data())
                : covers<BuiltinMetric::Absolute>(tier, values, newest, state.data()))
    return true;

  CellKey centre = {0, 0, 0};
  std::array<bool, 3> upper = {false, false, false};
  for (std::size_t a = 0; a < tier.axis_count; ++a) {
    const double scaled = state[tier.axes[a]] * tier.inverse_side;
    // Too far out for exact cell coordinates: the scan decides.
    if (!(std::fabs(scaled) < kQueryLimit)) return scan_covered(meter, tier_number, state, stamp);
    const double cell = std::floor(scaled);
    centre[a] = static_cast<std::int64_t>(cell);
    upper[a] = scaled - cell >= 0.5;
  }
  return euclidean
             ? grid_covered<BuiltinMetric::Euclidean>(tier, values, state.data(), centre, upper)
             : grid_covered<BuiltinMetric::Absolute>(tier, values, state.data(), centre, upper);
}

template <BuiltinMetric M>
bool CoverageIndex::grid_covered(const TierIndex& tier, const double* values, const double* state,
                                 const CellKey& centre, const std::array<bool, 3>& upper) const {
  // Representatives beyond the grid's range are too far from a state inside the query range to
  // cover it. On each axis the state's own cell and the neighbour on its side are searched, its
  // own cell first; newer representatives before older ones.
  const std::size_t cells = std::size_t{1} << tier.axis_count;
  for (std::size_t c = 0; c < cells; ++c) {
    CellKey key = centre;
    for (std::size_t a = 0; a < tier.axis_count; ++a)
      if ((c >> a) & 1) key[a] += upper[a] ? 1 : -1;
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
    for (std::size_t j = 0; j < prefix_length_; ++j) {
      const double difference = entry.prefix[j] - state[j];
      sum += difference * difference;
      if (sum >= tier.threshold) return false;
    }
    const double* r = values + entry.representative * dimension_;
    for (std::size_t j = prefix_length_; j < dimension_; ++j) {
      const double difference = r[j] - state[j];
      sum += difference * difference;
      if (sum >= tier.threshold) return false;
    }
    return !(euclidean_distance(VectorState(r, dimension_), VectorState(state, dimension_)) >=
             tier.epsilon);
  }
}

// The scan of the meter, with the index's own per-observation record of distances: a stored
// state is measured at most once per observation whatever the number of tiers scanned, and when
// both operands are finite the sum of squares stops as soon as it shows the distance is at least
// the tier's epsilon, to be resumed by a later tier with a larger one.
bool CoverageIndex::scan_covered(const VectorCoverageMeter& meter, std::size_t tier_number,
                                 VectorState state, std::uint64_t stamp) {
  const std::span<const std::size_t> list = meter.representatives(tier_number);
  const double* values = meter.store().values().data();
  const TierIndex& tier = tiers_[tier_number];
  const bool prunable = metric_ == BuiltinMetric::Euclidean && state_kind_ == Kind::Finite;
  for (std::size_t j = list.size(); j-- > 0;) {
    const std::size_t k = list[j];
    internal_check(k < measured_.size());
    Measured& m = measured_[k];
    if (m.stamp != stamp) {
      m.stamp = stamp;
      m.complete = !(prunable && kinds_[k] == Kind::Finite);
      if (m.complete) {
        m.distance = exact_distance(values, k, state);
      } else {
        m.sum = -0.0;
        m.summed = 0;
      }
    }
    if (!m.complete) {
      // The same additions, in the same order, as euclidean_distance.
      const double* r = values + k * dimension_;
      double sum = m.sum;
      std::size_t i = m.summed;
      while (i < dimension_) {
        const double difference = r[i] - state[i];
        sum += difference * difference;
        ++i;
        if (sum >= tier.threshold) break;
      }
      m.sum = sum;
      m.summed = i;
      if (i < dimension_) continue;  // at least epsilon away: does not cover at this tier
      m.distance = std::sqrt(sum);
      m.complete = true;
    }
    if (!(m.distance >= tier.epsilon)) return true;
  }
  return false;
}

double CoverageIndex::exact_distance(const double* values, std::size_t k, VectorState state) const {
  const VectorState r(values + k * dimension_, dimension_);
  if (metric_ == BuiltinMetric::Absolute) return FirstComponentAbsolute{}.distance(r, state);
  return euclidean_distance(r, state);
}

}  // namespace stavelin
