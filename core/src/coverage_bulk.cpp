// SPDX-License-Identifier: Apache-2.0
// The coverage index deciding a batch's rows in bulk, and resolving each row afterwards.
#include "coverage_index_parts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "stavelin/error.hpp"

namespace stavelin {

using namespace detail;  // the shared parts of the index (coverage_index_parts.hpp)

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
