// SPDX-License-Identifier: Apache-2.0
// A spatial index over a vector coverage meter's representatives for the built-in metrics: it
// decides coverage exactly as the meter's scan does, without measuring every representative.
// Private to the core: IndexedCoverageMeter is what callers use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "coverage_forest.hpp"
#include "stavelin/coverage.hpp"
#include "stavelin/indexed_coverage.hpp"
#include "stavelin/large_buffer.hpp"
#include "stavelin/result.hpp"
#include "stavelin/vector_path.hpp"

namespace stavelin {

namespace detail {

// The most grid axes a tier uses; the most leading components copied beside the store (the head).
inline constexpr std::size_t kMaxGridAxes = 8;
inline constexpr std::size_t kHeadLength = 4;

// A grid cell, identified by a 64-bit code mixed from its integer coordinates. Two cells whose
// codes collide share one slot, which only adds candidates: every candidate is measured exactly.
// Its representatives are a run of the packed entries (laid out cell by cell when the grid was
// last built), then a chain of the pending entries added since, newest first.
struct CellSlot {
  // Left uninitialised: a slot is written before it is read, when its tag is set.
  CellSlot() noexcept {}
  explicit CellSlot(std::uint64_t c) noexcept : code(c), begin(0), count(0), pending(0) {}

  std::uint64_t code;
  std::uint32_t begin;
  std::uint32_t count;
  std::uint32_t pending;  // pending entry number + 1 of the newest in the cell, 0 for none
};

// Hash table from cell codes to CellSlot. The cells sit in a chunked array in the order they were
// created; the open-addressing part holds, per slot, a tag byte (0 for an empty slot, else seven
// bits of the code) and the cell's number. A probe for an empty cell, the common case in a sparse
// grid, reads only tag bytes; growing rehashes five bytes a slot and never moves the cells.
class CellTable {
 public:
  // The slot of `code`, or null when the cell is empty.
  const CellSlot* find(std::uint64_t code) const noexcept;
  // The slot of `code`, created empty when new; may grow the table. The reference stays valid
  // until the next call that adds a cell.
  CellSlot& find_or_add(std::uint64_t code);
  // Number of cells.
  std::size_t size() const noexcept { return cells_.size(); }
  // Visits every cell, in the order they were created.
  template <class Visit>
  void for_each(Visit&& visit) {
    for (std::size_t n = 0; n < cells_.size(); ++n)
      visit(cells_[n]);
  }
  // Empties the table and releases its memory.
  void release() noexcept;

 private:
  static std::uint8_t tag_of(std::uint64_t code) noexcept {
    return static_cast<std::uint8_t>(0x80 | (code >> 57));
  }
  void grow();

  LargeVector<std::uint8_t> tags_;
  LargeVector<std::uint32_t> numbers_;  // per occupied slot: the cell's number in cells_
  ChunkedArray<CellSlot> cells_;
};

// An entry added to a grid since it was laid out: the representative's store index and the next
// older pending entry of the same cell (its number + 1, or 0).
struct PendingEntry {
  std::uint32_t representative;
  std::uint32_t next;
};

// How a tier's grid cuts space: which components it uses as axes, and its cells' side.
struct GridShape {
  std::array<std::size_t, kMaxGridAxes> axes{};
  std::size_t axis_count = 0;
  double inverse_side = 0.0;  // 1 / cell side
  // How close to a cell border, as a fraction of the side, a state must be for a representative
  // in the neighbouring cell across that border to be able to cover it (below one half).
  double near_border = 0.0;
};

// What the index keeps for one tier. Representatives fall in three classes by the components the
// metric reads: with a NaN (the tier then covers every later state), with an infinity but no NaN,
// and finite. When the finite ones spread over enough cells, they sit in a uniform grid; where no
// grid pays but kd-trees prune, in a forest of them; otherwise the tier is scanned or walked.
struct TierIndex {
  double epsilon = 0.0;
  double threshold = 0.0;    // smallest sum of squares whose square root is >= epsilon
  double reach = 0.0;        // a covering representative is closer than this on every axis
  std::size_t absorbed = 0;  // entries of the meter's tier list taken in so far
  std::size_t finite_count = 0;
  bool has_nan = false;
  std::vector<std::size_t> infinite;  // store indices, oldest first
  std::size_t newest_finite = 0;      // valid when finite_count > 0

  bool gridded = false;
  std::size_t next_rebuild = 0;  // finite_count at which the grid is laid out afresh
  GridShape shape;
  CellTable cells;
  LargeVector<std::uint32_t> packed;  // store indices, cell by cell
  ChunkedArray<PendingEntry> pending;

  bool forested = false;              // never together with `gridded`
  std::size_t next_forest_trial = 0;  // finite_count from which a forest is measured again
  TierForest forest;
};

// What the bulk part of a batch decided about each (row, tier): covered by a representative
// stored on entry, covered by none of them (only the batch's own admissions can still cover), or
// left to the row-by-row search.
enum class EntryCover : std::uint8_t { Uncovered = 0, Covered = 1, Undecided = 2 };

struct BulkDecisions {
  std::size_t rows = 0;
  std::size_t tiers = 0;
  std::vector<EntryCover> cover;        // row-major, rows x tiers
  std::vector<std::size_t> entry_size;  // per tier: its list length on entry
  EntryCover at(std::size_t row, std::size_t tier) const noexcept {
    return cover[row * tiers + tier];
  }
};

// Items (rows of a batch, or representatives of a tier) grouped by grid cell for one bulk
// decision: an open-addressing table from cell codes to cells, and each cell's items as a run of
// `members`. Sized for a number of items when reset, and reused from tier to tier.
struct CellGroups {
  struct Cell {
    std::uint64_t unmixed;  // the cell's coordinates times the axis multipliers, summed
    std::uint64_t code;     // its code: `unmixed` mixed
    std::uint32_t begin;
    std::uint32_t count;
  };
  std::vector<std::uint32_t> slots;  // per table slot: cell number + 1, or 0 when empty
  std::vector<Cell> cells;
  std::vector<std::uint32_t> cell_of;  // per item: its cell number + 1, or 0 when in none
  std::vector<std::uint32_t> members;  // item numbers, cell by cell, ascending within a cell

  // Empties the groups, with room for `items` items.
  void reset(std::size_t items);
  // Puts item `item` into the cell of `unmixed` (whose code is `code`).
  void add(std::size_t item, std::uint64_t unmixed, std::uint64_t code);
  // Lays out `members` once every item is added.
  void group();
  // The cell of `code`, or null.
  const Cell* find(std::uint64_t code) const noexcept;
};

// The kind of a state by the components the metric reads.
enum class StateKind : unsigned char { Finite, Infinite, NaN };

// What one search keeps between the tiers of one observation or query: the state's kind, and the
// tiers the merged walk found covered (one bit per tier), each with the stamp it was made for.
struct SearchScratch {
  std::vector<std::uint64_t> walked_covered;
  std::vector<std::uint64_t> undecided;
  std::uint64_t walked_stamp = 0;
  std::uint64_t classified_stamp = 0;
  StateKind state_kind = StateKind::Finite;
  // The state's float copy for the merged walk's lower-bound filter (coverage_filter.hpp), sized
  // when the index filters, and the number of walks that used the filter.
  std::vector<float> state_floats;
  std::size_t filtered_walks = 0;
  // Set by a walk that would have filtered had the index kept float copies.
  bool filter_wanted = false;
  // The tiers whose newest finite representative was measured against the state of the stamp
  // `newest_stamp` (all in one pass, see CoverageIndex::measure_newest), and those it covers.
  std::vector<std::uint64_t> newest_measured;
  std::vector<std::uint64_t> newest_covers;
  std::uint64_t newest_stamp = 0;
};

// The scratch of one batch's bulk decisions.
struct BulkScratch {
  std::vector<std::uint8_t> finite;  // per row: whether every component the metric reads is
  CellGroups rows;
  CellGroups representatives;
  std::vector<std::size_t> candidates;  // store indices that may cover the rows of one cell
};

}  // namespace detail

/// Answers, for a VectorCoverageMeter measured with a built-in metric, whether a state is
/// covered at a tier, with the same outcome as the meter's scan for every input (NaN and
/// infinite components, huge magnitudes, subnormal epsilons, rounding at cell borders) but
/// looking only at representatives that could cover it. The scan stays available: a meter may be
/// observed through either, and the index takes in whatever the meter admitted meanwhile.
class CoverageIndex {
 public:
  /// An index for `metric` over `meter`, taking in its current representatives. The absolute
  /// metric needs states of at least one component; a meter of dimension 0 is an internal fault.
  CoverageIndex(const VectorCoverageMeter& meter, BuiltinMetric metric);

  /// The metric this index answers for.
  BuiltinMetric metric() const noexcept { return metric_; }

  /// The instruction-set path of the sums over many stored states (the processor's best unless
  /// set). Every path decides the same; `path` must be one the processor runs.
  VectorPath vector_path() const noexcept { return path_; }
  void use_vector_path(VectorPath path) noexcept { path_ = path; }

  /// How many of the walks of this index's observations used the float lower-bound filter, so
  /// that tests can show they reached it.
  std::size_t filtered_walks() const noexcept { return scratch_.filtered_walks; }

  /// Brings the index back in line with `meter` after a failed batch was rolled back: forgets
  /// what it kept for observations whose numbers the meter will hand out again. False when it
  /// took in stored states that the meter no longer holds; it must then be dropped and built
  /// afresh.
  bool recover_from_rollback(const VectorCoverageMeter& meter) noexcept {
    // The meter never hands out a stamp twice, so what was kept under the stamps of the undone
    // observations can never be taken for a later one.
    return kinds_.size() <= meter.unique_representatives();
  }

  /// Whether the index has taken in every representative of `meter`, so that it can answer
  /// queries on it.
  bool in_line_with(const VectorCoverageMeter& meter) const noexcept {
    if (kinds_.size() != meter.unique_representatives()) return false;
    for (std::size_t t = 0; t < tiers_.size(); ++t)
      if (tiers_[t].absorbed != meter.representative_count(t)) return false;
    return true;
  }

  /// Asks, for each of the `count` rows of the row-major matrix `states` (count x the meter's
  /// dimension) alone, what observe_into would write on `meter` as it is (the meter this index
  /// was built over, which it must be in line with): row r of `flags` receives row r's flags.
  /// Changes neither the meter nor the index, so queries may run side by side. First decides in
  /// bulk what the stored representatives cover, as a batch does, then searches the rest row by
  /// row. Errors as observe_batch_into, with `flags` unchanged.
  template <AdmittedFlag Flag>
  Result<void> query_batch_into(const VectorCoverageMeter& meter, std::span<const double> states,
                                std::size_t count, std::span<Flag> flags) const {
    if (count != 0 && dimension_ > SIZE_MAX / count)
      return fail(StavelinError::invalid_argument("batch too large"));
    if (states.size() != count * dimension_)
      return fail(
          StavelinError::shape_mismatch("coverage states", count * dimension_, states.size()));
    const std::size_t tiers = meter.tier_count();
    if (count != 0 && tiers > SIZE_MAX / count)
      return fail(StavelinError::invalid_argument("batch too large"));
    if (flags.size() < count * tiers)
      return fail(StavelinError::buffer_too_small(count * tiers, flags.size()));
    internal_check(in_line_with(meter));
    const detail::BulkDecisions decided = decide_in_bulk(meter, states, count);
    detail::SearchScratch scratch = new_scratch();
    VectorCoverageMeter::QueryScratch unused;
    for (std::size_t r = 0; r < count; ++r) {
      const VectorState state = states.subspan(r * dimension_, dimension_);
      Result<void> row = meter.query_with(
          [&](std::size_t tier, std::uint64_t stamp) {
            switch (decided.at(r, tier)) {
              case detail::EntryCover::Covered:
                return true;
              case detail::EntryCover::Uncovered:
                return false;
              case detail::EntryCover::Undecided:
                break;
            }
            return covered(meter, tier, state, stamp, scratch, &decided, r);
          },
          state, flags.subspan(r * tiers, tiers), unused);
      if (!row) return row;
    }
    return ok();
  }

  /// Observes `state` into `meter` (the meter this index was built over): exactly what
  /// meter.observe_into(metric, state, admitted) would write and store, with the same errors.
  template <AdmittedFlag Flag>
  Result<void> observe_into(VectorCoverageMeter& meter, VectorState state,
                            std::span<Flag> admitted) {
    take_in(meter);
    Result<void> result = meter.observe_with(
        [&](std::size_t tier, std::uint64_t stamp) {
          return covered(meter, tier, state, stamp, scratch_);
        },
        state, admitted);
    // Admissions enter the index now, so that an observation admitting nothing allocates nothing.
    // The meter has already committed the observation, so a failure to grow the index must not
    // fail the call: the index is only behind, and the next observation's take_in catches up
    // before it touches the meter.
    if (result) {
      try {
        take_in(meter);
      } catch (...) {
      }
    }
    return result;
  }

  /// Observes the `count` rows of the row-major matrix `states` (count x the meter's dimension)
  /// into `meter` (the meter this index was built over) in row order: exactly what `count` calls
  /// of observe_into would write and store. In parts of at most kBulkPart rows: first decides for
  /// all rows of the part at once which of them the representatives stored before it cover, at
  /// the tiers where that pays; then resolves the rest row by row, against the representatives
  /// added since where the first step decided. ShapeMismatch "coverage states" when `states` does
  /// not hold `count` rows, then the errors and the all or nothing rule of
  /// CoverageMeter::observe_rows. Scratch is allocated once per part, in proportion to its rows
  /// x tiers.
  template <AdmittedFlag Flag>
  Result<void> observe_batch_into(VectorCoverageMeter& meter, std::span<const double> states,
                                  std::size_t count, std::span<Flag> admitted) {
    if (count != 0 && dimension_ > SIZE_MAX / count)
      return fail(StavelinError::invalid_argument("batch too large"));
    if (states.size() != count * dimension_)
      return fail(
          StavelinError::shape_mismatch("coverage states", count * dimension_, states.size()));
    const std::size_t tiers = meter.tier_count();
    if (count != 0 && tiers > SIZE_MAX / count)
      return fail(StavelinError::invalid_argument("batch too large"));
    if (admitted.size() < count * tiers)
      return fail(StavelinError::buffer_too_small(count * tiers, admitted.size()));
    take_in(meter);
    // The rows go in parts of at most kBulkPart, each decided in bulk against every
    // representative stored before it, those the earlier parts of this batch admitted included:
    // one call over many rows then costs what calls of kBulkPart rows would, and the scratch of
    // the bulk decisions stays bounded.
    detail::BulkDecisions decided;
    std::size_t part_begin = 0;
    return meter.observe_rows(count, admitted, [&](std::size_t r, std::span<Flag> flags) {
      if (r == part_begin + decided.rows || decided.rows == 0) {
        part_begin = r;
        const std::size_t rows = std::min(kBulkPart, count - r);
        decided = decide_in_bulk(meter, states.subspan(r * dimension_, rows * dimension_), rows);
      }
      const VectorState state = states.subspan(r * dimension_, dimension_);
      Result<void> row = meter.observe_with(
          [&](std::size_t tier, std::uint64_t stamp) {
            return resolve(meter, decided, r - part_begin, tier, state, stamp);
          },
          state, flags);
      // What the row admitted enters the index before the next row is decided.
      if (row && meter.unique_representatives() != kinds_.size()) take_in(meter);
      return row;
    });
  }

 private:
  using Kind = detail::StateKind;
  // The most rows one bulk decision takes (see observe_batch_into).
  static constexpr std::size_t kBulkPart = 8192;

  detail::SearchScratch new_scratch() const;

  void take_in(const VectorCoverageMeter& meter);
  void take_in_new(const VectorCoverageMeter& meter);
  void keep_floats(const VectorCoverageMeter& meter);
  void forget() noexcept;
  void absorb(const VectorCoverageMeter& meter, std::size_t tier_number, std::size_t k);
  void rebuild(const VectorCoverageMeter& meter, std::size_t tier_number);
  std::vector<std::size_t> spread_order(const VectorCoverageMeter& meter,
                                        std::size_t tier_number) const;
  detail::GridShape shape_for(const std::vector<std::size_t>& spread_order,
                              const detail::TierIndex& tier, std::size_t axis_count,
                              double reaches) const;
  double search_cost(const VectorCoverageMeter& meter, std::size_t tier_number,
                     const detail::GridShape& shape, detail::CellTable& cells,
                     std::size_t& placed) const;
  bool cell_code(const detail::GridShape& shape, const double* components, double limit,
                 std::uint64_t& code) const noexcept;
  bool merged(const VectorCoverageMeter& meter, std::size_t tier_number) const noexcept;
  bool covered(const VectorCoverageMeter& meter, std::size_t tier, VectorState state,
               std::uint64_t stamp, detail::SearchScratch& scratch,
               const detail::BulkDecisions* decided = nullptr, std::size_t row = 0) const;
  void measure_newest(const VectorCoverageMeter& meter, std::size_t from, const double* x,
                      detail::SearchScratch& scratch, const detail::BulkDecisions* decided,
                      std::size_t row) const;
  detail::BulkDecisions decide_in_bulk(const VectorCoverageMeter& meter,
                                       std::span<const double> states, std::size_t count) const;
  void join_tier(const VectorCoverageMeter& meter, std::size_t tier_number,
                 const std::vector<std::size_t>& spread_order, std::span<const double> states,
                 detail::BulkDecisions& decided, detail::BulkScratch& scratch) const;
  bool walks(const detail::GridShape& shape, const detail::TierIndex& tier,
             std::span<const double> states) const noexcept;
  bool unmixed_cell(const detail::GridShape& shape, const double* components, double limit,
                    std::uint64_t& unmixed) const noexcept;
  bool resolve(const VectorCoverageMeter& meter, const detail::BulkDecisions& decided,
               std::size_t row, std::size_t tier, VectorState state, std::uint64_t stamp);
  bool added_covered(const VectorCoverageMeter& meter, const detail::BulkDecisions& decided,
                     std::size_t row, std::size_t tier, VectorState state, std::uint64_t stamp);
  bool covers(const detail::TierIndex& tier, const double* values, std::size_t k,
              const double* x) const noexcept;
  double rest_of_sum(const double* values, std::size_t k, const double* x, double sum,
                     double threshold) const noexcept;
  bool grid_covered(const detail::TierIndex& tier, const double* values, const double* x,
                    bool& decided) const;
  bool scan_covered(const VectorCoverageMeter& meter, std::size_t tier, const double* x,
                    bool newest_measured = false) const;
  bool forest_covered(const detail::TierIndex& tier, const double* values, const double* x) const;
  double forest_cost(const VectorCoverageMeter& meter, std::size_t tier_number,
                     detail::TierForest& forest, double limit) const;
  void merged_walk(const VectorCoverageMeter& meter, const double* x,
                   detail::SearchScratch& scratch) const;
  double exact_distance(const double* values, std::size_t k, const double* x) const;
  Kind kind_of(const double* components) const noexcept;

  BuiltinMetric metric_;
  VectorPath path_ = best_vector_path();
  std::size_t dimension_;
  std::size_t relevant_;     // leading components the metric reads: all, or 1 for absolute
  std::size_t head_length_;  // leading components a scan sums before reading the store
  // Heads are copied into heads_ only for states longer than a head; shorter ones are read from
  // the store, whose rows then serve as heads.
  std::size_t head_stride_;
  bool copies_heads() const noexcept { return dimension_ > detail::kHeadLength; }
  const double* heads_of(const double* values) const noexcept {
    return copies_heads() ? heads_.data() : values;
  }
  std::size_t words_;  // 64-bit words of tier bits per stored state
  std::vector<detail::TierIndex> tiers_;
  // By store index: the kind of each stored state; a copy of its head, so that a walk over many
  // states reads a fraction of the store; the finite tiers it represents (one bit per tier); and
  // the largest threshold among them, which a sum of squares must stay below for it to cover.
  LargeVector<Kind> kinds_;
  LargeVector<double> heads_;
  LargeVector<std::uint64_t> members_;
  LargeVector<double> bounds_;
  // For the merged walk's lower-bound filter (coverage_filter.hpp), kept only when filters_: by
  // store index, each state's float copy (filter_stride_ floats), its share of the margin, and
  // the filter's root of its bound.
  bool filters_ = false;
  std::size_t filter_stride_ = 0;
  bool floats_kept_ = false;  // whether floats_, shares_ and roots_ cover every state taken in
  LargeVector<float> floats_;
  LargeVector<double> shares_;
  LargeVector<double> roots_;
  // Tier numbers by falling threshold.
  std::vector<std::size_t> by_threshold_;
  // The tiers decided by the merged walk (one bit per tier).
  std::vector<std::uint64_t> walked_;
  // What the observations' searches keep between tiers.
  detail::SearchScratch scratch_;
};

}  // namespace stavelin
