// SPDX-License-Identifier: Apache-2.0
// The coverage index deciding one tier for one state: the grid's cells, the scan, and the
// merged walk that decides many tiers from one sum per stored state.
#include "coverage_index_parts.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "coverage_filter.hpp"
#include "coverage_sums.hpp"
#include "stavelin/error.hpp"

namespace stavelin {

using namespace detail;  // the shared parts of the index (coverage_index_parts.hpp)

// ---------------------------------------------------------------------------------------------
// CoverageIndex: deciding one tier

bool CoverageIndex::covered(const VectorCoverageMeter& meter, std::size_t tier_number,
                            VectorState state, std::uint64_t stamp, detail::SearchScratch& scratch,
                            const detail::BulkDecisions* decided, std::size_t row) const {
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
  // The newest representative covers most often in a stream that moves little at a time; the
  // newest of this tier and of the tiers after it are measured together, once per state.
  if (scratch.newest_stamp != stamp) {
    measure_newest(meter, tier_number, x, scratch, decided, row);
    scratch.newest_stamp = stamp;
  }
  const bool newest_measured = has_bit(scratch.newest_measured, tier_number);
  if (newest_measured && has_bit(scratch.newest_covers, tier_number)) return true;
  if (tier.forested) return forest_covered(tier, values, x);
  if (tier.gridded) {
    if (!newest_measured && covers(tier, values, tier.newest_finite, x)) return true;
    bool in_grid = false;
    const bool found = grid_covered(tier, values, x, in_grid);
    if (in_grid) return found;
    return scan_covered(meter, tier_number, x, newest_measured);
  }
  if (!has_bit(walked_, tier_number)) return scan_covered(meter, tier_number, x, newest_measured);
  // As in a grid: when the newest representative covers, the walk is not needed for this tier.
  if (scratch.walked_stamp != stamp && !newest_measured &&
      covers(tier, values, tier.newest_finite, x))
    return true;
  if (scratch.walked_stamp != stamp) {
    merged_walk(meter, x, scratch);
    scratch.walked_stamp = stamp;
  }
  return has_bit(scratch.walked_covered, tier_number);
}

// Measures, for the finite state x, the newest finite representative of tier `from` and of each
// later tier that would measure it first (a finite representative, no NaN; in a batch, only the
// tiers left to the search for this row), a representative shared by several of them once, two
// at a time where the processor has two-lane doubles: a stream that moves little at a time is
// mostly covered there, and the sums of different tiers then overlap instead of following one
// another. Marks in `scratch` the tiers measured and those covered.
void CoverageIndex::measure_newest(const VectorCoverageMeter& meter, std::size_t from,
                                   const double* x, detail::SearchScratch& scratch,
                                   const detail::BulkDecisions* decided, std::size_t row) const {
  // Word by word: most meters have one word of tiers, which a call of memset would outweigh.
  for (std::size_t w = 0; w < words_; ++w) {
    scratch.newest_measured[w] = 0;
    scratch.newest_covers[w] = 0;
  }
  // At most this many distinct representatives; the tiers beyond measure their own.
  constexpr std::size_t kMost = 16;
  std::array<std::size_t, kMost> measured;
  std::array<double, kMost> bounds;
  std::array<double, kMost> sums;
  std::size_t count = 0;
  const std::size_t tiers = tiers_.size();
  for (std::size_t t = from; t < tiers; ++t) {
    const TierIndex& tier = tiers_[t];
    if (tier.has_nan || tier.finite_count == 0) continue;
    // In a batch, the tiers its bulk part left to the search: undecided, or empty on entry.
    if (decided != nullptr && decided->at(row, t) != EntryCover::Undecided &&
        !(decided->at(row, t) == EntryCover::Uncovered && decided->entry_size[t] == 0))
      continue;
    std::size_t n = 0;
    while (n < count && measured[n] != tier.newest_finite)
      ++n;
    if (n == count) {
      if (count == kMost) continue;
      measured[count] = tier.newest_finite;
      bounds[count] = 0.0;
      ++count;
    }
    bounds[n] = std::max(bounds[n], tier.threshold);
    scratch.newest_measured[t / 64] |= std::uint64_t{1} << (t % 64);
  }
  const double* values = meter.store().values().data();
  std::size_t n = 0;
  if (metric_ == BuiltinMetric::Euclidean) {
#if defined(__SSE2__)
    for (; n + 2 <= count; n += 2) {
      const TwoRows rows{values + measured[n] * dimension_, values + measured[n + 1] * dimension_};
      const __m128d bound = _mm_set_pd(bounds[n + 1], bounds[n]);
      __m128d sum = add_squares(TwoRows::start(), rows, x, 0, head_length_);
      for (std::size_t i = head_length_;
           i < dimension_ && _mm_movemask_pd(_mm_cmplt_pd(sum, bound)) != 0;) {
        const std::size_t end = std::min(i + kBlock, dimension_);
        sum = add_squares(sum, rows, x, i, end);
        i = end;
      }
      _mm_storeu_pd(sums.data() + n, sum);
    }
#endif
    for (; n < count; ++n)
      sums[n] = rest_of_sum(values, measured[n], x,
                            add_squares(OneRow::start(), OneRow{values + measured[n] * dimension_},
                                        x, 0, head_length_),
                            bounds[n]);
  }
  // A sum below its bound is complete; one at or above it is at least every epsilon of its tiers
  // away.
  for (std::size_t t = from; t < tiers; ++t) {
    if (!has_bit(scratch.newest_measured, t)) continue;
    const TierIndex& tier = tiers_[t];
    bool covers_state = false;
    if (metric_ == BuiltinMetric::Absolute) {
      covers_state = covers(tier, values, tier.newest_finite, x);
    } else {
      std::size_t m = 0;
      while (measured[m] != tier.newest_finite)
        ++m;
      covers_state = sums[m] < tier.threshold;
    }
    if (covers_state) scratch.newest_covers[t / 64] |= std::uint64_t{1} << (t % 64);
  }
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
                                 const double* x, bool newest_measured) const {
  const std::span<const std::size_t> list = meter.representatives(tier_number);
  const double* values = meter.store().values().data();
  const TierIndex& tier = tiers_[tier_number];
#if defined(__SSE2__)
  if (metric_ == BuiltinMetric::Euclidean && tier.infinite.empty()) {
    // Every representative listed is finite (one with a NaN decided the tier before), so they go
    // four, then two at a time, newest first, each lane summing its own in index order: two
    // independent chains of two-lane additions for the latency of one chain. Which of them
    // covers does not change the outcome.
    const __m128d threshold = _mm_set1_pd(tier.threshold);
    // The newest (the last listed) needs no second measurement.
    std::size_t j = list.size() - (newest_measured ? 1 : 0);
    const auto below = [&](__m128d sum) { return _mm_movemask_pd(_mm_cmplt_pd(sum, threshold)); };
    for (; j >= 4; j -= 4) {
      internal_check(list[j - 1] < kinds_.size());
      const TwoRows newer{values + list[j - 1] * dimension_, values + list[j - 2] * dimension_};
      const TwoRows older{values + list[j - 3] * dimension_, values + list[j - 4] * dimension_};
      __m128d newer_sum = add_squares(TwoRows::start(), newer, x, 0, head_length_);
      __m128d older_sum = add_squares(TwoRows::start(), older, x, 0, head_length_);
      for (std::size_t i = head_length_; i < dimension_ && (below(newer_sum) | below(older_sum));) {
        const std::size_t end = std::min(i + kBlock, dimension_);
        for (; i < end; ++i) {
          newer_sum = TwoRows::add(newer_sum, newer.squared_difference(i, x[i]));
          older_sum = TwoRows::add(older_sum, older.squared_difference(i, x[i]));
        }
      }
      // A lane still below the threshold has summed every component.
      if (below(newer_sum) | below(older_sum)) return true;
    }
    for (; j >= 2; j -= 2) {
      internal_check(list[j - 1] < kinds_.size());
      const TwoRows rows{values + list[j - 1] * dimension_, values + list[j - 2] * dimension_};
      __m128d sum = add_squares(TwoRows::start(), rows, x, 0, head_length_);
      for (std::size_t i = head_length_;;) {
        if (_mm_movemask_pd(_mm_cmplt_pd(sum, threshold)) == 0) break;
        if (i == dimension_) return true;  // a complete sum below the threshold
        const std::size_t end = std::min(i + kBlock, dimension_);
        sum = add_squares(sum, rows, x, i, end);
        i = end;
      }
    }
    return j == 1 && covers(tier, values, list[0], x);
  }
#endif
  for (std::size_t j = list.size(); j-- > 0;) {
    const std::size_t k = list[j];
    internal_check(k < kinds_.size());
    if (newest_measured && k == tier.newest_finite) continue;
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
  // Where the index keeps float copies and the processor has eight-lane floats, a walk over
  // spread states (at least three quarters of those it passed so far got past their heads, as
  // uniform ones do) filters the rest of the store after kMissesBeforeWide misses: a float sum
  // per stored state, eight components to a vector, proves nearly all of them too far to decide
  // anything (coverage_filter.cpp), and only the others get the exact sum. Where the heads rule
  // most states out (walking or clustered states), they stay cheaper than the filter.
  bool filtering = false;
  // While it filters, the walk skips the heads but in one batch of kHeadsSample, and leaves the
  // filter for good once the heads rule out a quarter of such a batch.
  constexpr std::size_t kHeadsSample = 8;
  std::size_t filter_batches = 0;
  bool filter_left = false;
  std::size_t heads_seen = 0;
  std::size_t heads_kept = 0;
  const auto filter_serves = [&] {
    return filters_ && !filter_left && path_ >= VectorPath::Avx2 &&
           4 * heads_kept >= 3 * heads_seen;
  };
  double query_share = 0.0;
  const double float_factor = filters_ ? coverage_filter::float_sum_factor(dimension_) : 0.0;
  const coverage_filter::FloatKernel float_kernel = coverage_filter::float_kernel_for(path_);

  constexpr std::size_t kBatch = 32;
  std::array<std::size_t, kBatch> survivors;
  std::array<double, kBatch> partial;
  std::array<double, kBatch> limits;
  // The filter's batches: the stored states, newest first; the float sum that proves each too
  // far for every tier still undecided (`open` only falls later, which the larger root still
  // covers); and its float sum, or a part of it that reached that limit.
  constexpr std::size_t kFilterBatch = 128;
  std::array<std::size_t, kFilterBatch> filtered;
  std::array<double, kFilterBatch> far_sums;
  std::array<float, kFilterBatch> float_sums;
  // Filters survivors[from, count) of a batch of heads, then gives the states not proven far the
  // rest of the exact sum.
  const auto filter_survivors = [&](std::size_t from, std::size_t count) {
    const double open_root = coverage_filter::root_of_bound(open, dimension_);
    for (std::size_t m = from; m < count; ++m) {
      const std::size_t j = survivors[m];
      far_sums[m] = coverage_filter::far_sum(std::min(roots_[j], open_root), shares_[j],
                                             query_share, float_factor);
    }
    coverage_filter::float_sums(float_kernel, floats_.data(), dimension_, survivors.data() + from,
                                count - from, scratch.state_floats.data(), far_sums.data() + from,
                                float_sums.data() + from);
    for (std::size_t m = from; m < count && open > 0.0; ++m) {
      if (static_cast<double>(float_sums[m]) >= far_sums[m]) continue;
      const std::size_t j = survivors[m];
      if (!represents_undecided(j)) continue;
      const double bound = std::min(bounds[j], open);
      decide(j, rest_of_sum(values, j, x, partial[m], bound), bound);
    }
  };
  for (std::size_t k = kinds_.size(); k > 0 && open > 0.0;) {
    if (filtering && filter_batches++ % kHeadsSample != 0) {
      // Spread states pass their heads: the filter takes every stored state, and the few it
      // cannot prove too far get the whole exact sum.
      const std::size_t first = k > kFilterBatch ? k - kFilterBatch : 0;
      const std::size_t size = k - first;
      const double open_root = coverage_filter::root_of_bound(open, dimension_);
      for (std::size_t b = 0; b < size; ++b) {
        const std::size_t j = k - 1 - b;
        filtered[b] = j;
        far_sums[b] = coverage_filter::far_sum(std::min(roots_[j], open_root), shares_[j],
                                               query_share, float_factor);
      }
      coverage_filter::float_sums(float_kernel, floats_.data(), dimension_, filtered.data(), size,
                                  scratch.state_floats.data(), far_sums.data(), float_sums.data());
      for (std::size_t b = 0; b < size && open > 0.0; ++b) {
        if (static_cast<double>(float_sums[b]) >= far_sums[b]) continue;
        const std::size_t j = filtered[b];
        const double bound = std::min(bounds[j], open);
        if (!(bound > 0.0) || !represents_undecided(j)) continue;  // bound 0: no finite tier
        decide(j, rest_of_sum(values, j, x, head_sum(OneRow{heads + j * stride}), bound), bound);
      }
      k = first;
      continue;
    }
    const std::size_t low = k > kBatch ? k - kBatch : 0;
    const std::size_t size = k - low;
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
    heads_seen += size;
    heads_kept += count;
    if (h < dimension_ && !filtering)
      for (std::size_t n = 0; n < count; ++n)
        __builtin_prefetch(values + survivors[n] * dimension_ + h);
    if (filtering && 4 * count < 3 * size) {
      // The heads rule out a quarter of the states or more (the walk has reached states far
      // from this one, as in walking or clustered streams): they are cheaper than the filter,
      // and the walk goes on without it.
      filtering = false;
      filter_left = true;
      wide = 2 * missed_length >= misses * (dimension_ - h);
    }
    if (filtering) {
      // The states that passed their heads go through the filter, and the few it cannot prove
      // too far get the rest of the exact sum.
      filter_survivors(0, count);
      k = low;
      continue;
    }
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
        // Where the filter serves (spread states, most of which pass their heads), the walk
        // goes to it after kMissesBeforeWide misses whatever their length.
        wide = wide_allowed && misses >= kMissesBeforeWide &&
               (filter_serves() || 2 * missed_length >= misses * (dimension_ - h));
      }
    }
    if (wide && !filtering && filter_serves() && !floats_kept_) {
      // The next take-in of an observation makes the float copies; until then the wide exact
      // sums serve.
      scratch.filter_wanted = true;
    } else if (wide && !filtering && filter_serves()) {
      query_share = coverage_filter::query_margin(
          coverage_filter::convert(x, dimension_, scratch.state_floats.data()), dimension_);
      // A state that does not convert safely, or whose margin is not small against the radius
      // (large common offsets), would never let the filter skip anything.
      filtering = query_share < 0x1p-10 * coverage_filter::root_of_bound(open, dimension_);
      scratch.filtered_walks += filtering;
      if (filtering) {
        // The rest of this batch goes through the filter too.
        if (n < count && open > 0.0) filter_survivors(n, count);
        n = count;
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
