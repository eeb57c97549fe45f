// SPDX-License-Identifier: Apache-2.0
// The coverage index deciding one tier for one state: the grid's cells, the scan, and the
// merged walk that decides many tiers from one sum per stored state.
#include "coverage_index_parts.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "coverage_sums.hpp"
#include "stavelin/error.hpp"

namespace stavelin {

using namespace detail;  // the shared parts of the index (coverage_index_parts.hpp)

// ---------------------------------------------------------------------------------------------
// CoverageIndex: deciding one tier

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
  if (tier.forested) return forest_covered(tier, values, x);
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
  // Whether stored state j represents a tier still undecided.
  const auto represents_undecided = [&](std::size_t j) {
    const std::uint64_t* members = members_.data() + j * words_;
    bool any = false;
    for (std::size_t w = 0; w < words_; ++w)
      any = any || (members[w] & undecided[w]) != 0;
    return any;
  };
  // Decides every undecided tier of stored state j that its complete sum (below `bound`) covers;
  // a sum at or above the bound is at least every undecided epsilon of its tiers away. Returns
  // whether it decided anything.
  const auto decide = [&](std::size_t j, double sum, double bound) {
    if (!(sum < bound)) return false;
    const std::uint64_t* members = members_.data() + j * words_;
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
    return decided;
  };
  // The sums of this walk, one at a time, that decided nothing, and the components past the
  // head they took before they reached their bounds. Side by side sums measure every lane to
  // the end of the longest, so they only pay where most sums run long (spread states such as
  // uniform ones); where most stop within a block or two (clustered or walking states, whose
  // nearer states are few) the sums stay one at a time.
  constexpr std::size_t kMissesBeforeWide = 4;
  std::size_t misses = 0;
  std::size_t missed_length = 0;
  bool wide = false;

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
    // Survivors are first summed one at a time as they come, each past its head only while it
    // still represents an undecided tier: on clustered or walking states the newest few decide
    // every tier and the walk ends there. Once a walk has measured kMissesBeforeWide sums that
    // decided nothing (states spread out, as uniform ones are), it sums the rest of each batch
    // side by side, which pays from two blocks of components past the head.
    const bool wide_allowed = dimension_ >= h + 2 * kBlock;
    std::size_t n = 0;
    for (; n < count && open > 0.0 && !wide; ++n) {
      const std::size_t j = survivors[n];
      if (!represents_undecided(j)) continue;
      const double bound = std::min(bounds[j], open);
      const detail::OneRow row{values + j * dimension_};
      double sum = partial[n];
      std::size_t i = h;
      while (i < dimension_ && sum < bound) {
        const std::size_t end = std::min(i + kBlock, dimension_);
        sum = detail::add_squares(sum, row, x, i, end);
        i = end;
      }
      if (!decide(j, sum, bound)) {
        ++misses;
        missed_length += i - h;
        wide = wide_allowed && misses >= kMissesBeforeWide &&
               2 * missed_length >= misses * (dimension_ - h);
      }
    }
    if (n < count && open > 0.0) {
      // The remaining survivors that still represent an undecided tier (undecided tiers only
      // become fewer, so one dropped here could not decide anything later), summed on past
      // their heads side by side. Their bounds are taken now; `open` can only fall below them
      // later, and a sum below a bound is complete.
      std::size_t kept = 0;
      for (; n < count; ++n) {
        const std::size_t j = survivors[n];
        survivors[kept] = j;
        partial[kept] = partial[n];
        limits[kept] = std::min(bounds[j], open);
        kept += represents_undecided(j);
      }
      coverage_sums::continue_sums(path_, values, dimension_, survivors.data(), kept, x, h,
                                   limits.data(), partial.data());
      for (std::size_t m = 0; m < kept && open > 0.0; ++m) {
        const std::size_t j = survivors[m];
        decide(j, partial[m], std::min(bounds[j], open));
      }
    }
    k = low;
  }
}

double CoverageIndex::exact_distance(const double* values, std::size_t k, const double* x) const {
  const double* r = values + k * dimension_;
  if (metric_ == BuiltinMetric::Absolute) return absolute_distance(r[0], x[0]);
  return std::sqrt(add_squares(OneRow::start(), OneRow{r}, x, 0, dimension_));
}

}  // namespace stavelin
