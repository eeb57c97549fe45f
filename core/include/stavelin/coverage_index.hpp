// A spatial index over a vector coverage meter's representatives for the built-in metrics: it
// decides coverage exactly as the meter's scan does, without measuring every representative.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "stavelin/coverage.hpp"
#include "stavelin/large_buffer.hpp"
#include "stavelin/result.hpp"

namespace stavelin {

/// The built-in metrics over vector states, numbered as the C metric identifiers.
enum class BuiltinMetric : std::uint32_t {
  Euclidean = 0,  ///< euclidean_distance(representative, state)
  Absolute = 1,   ///< FirstComponentAbsolute: |representative[0] - state[0]|
};

namespace detail {

// The most grid axes a tier uses; the most leading components a grid entry copies (the head);
// the most components after them that a scan reads from its own copy (the tail) before turning
// to the store.
inline constexpr std::size_t kMaxGridAxes = 3;
inline constexpr std::size_t kPrefixLength = 4;
inline constexpr std::size_t kTailLength = 4;

// A grid cell: up to three integer coordinates (unused ones 0).
using CellKey = std::array<std::int64_t, kMaxGridAxes>;

// Where a cell's representatives are: a run of the packed entries (laid out cell by cell when
// the grid was last built or compacted), then a chain of the pending entries added since.
struct CellSlot {
  // Left uninitialised: a slot is written before it is read, when its tag is set.
  CellSlot() noexcept {}
  explicit CellSlot(const CellKey& k) noexcept : key(k), begin(0), count(0), pending(0), total(0) {}

  CellKey key;
  std::uint32_t begin;
  std::uint32_t count;
  std::uint32_t pending;  // pending entry number + 1 of the newest in the cell, 0 for none
  std::uint32_t total;    // entries in the cell, packed and pending
};

// Hash table from cell coordinates to CellSlot. The cells sit in a chunked array in the order
// they were created; the open-addressing part holds, per slot, a tag byte (0 for an empty slot,
// else seven bits of the key's hash) and the cell's number. A probe for an empty cell, the common
// case in a sparse grid, reads only tag bytes; growing rehashes five bytes a slot and never moves
// the cells.
class CellTable {
 public:
  // The slot of `key`, or null when the cell is empty.
  const CellSlot* find(const CellKey& key) const noexcept;
  // The slot of `key`, created empty when new; may grow the table. The reference stays valid
  // until the next call that adds a cell.
  CellSlot& find_or_add(const CellKey& key);
  // Number of cells.
  std::size_t size() const noexcept { return cells_.size(); }
  // Visits every cell, in the order they were created.
  template <class Visit>
  void for_each(Visit&& visit) {
    for (std::size_t n = 0; n < cells_.size(); ++n)
      visit(cells_[n]);
  }
  // Empties the table, keeping room for about `cells` cells without growing, and the memory of
  // the cells it held.
  void reset(std::size_t cells);
  // Empties the table and releases its memory.
  void release() noexcept;

 private:
  static std::size_t hash(const CellKey& key) noexcept;
  static std::uint8_t tag_of(std::size_t hash) noexcept {
    return static_cast<std::uint8_t>(0x80 | (hash >> 57));
  }
  static std::size_t slots_for(std::size_t cells) noexcept;
  void grow();

  LargeVector<std::uint8_t> tags_;
  LargeVector<std::uint32_t> numbers_;  // per occupied slot: the cell's number in cells_
  ChunkedArray<CellSlot> cells_;
};

// A finite representative in the grid: its store index and a copy of its leading components, so
// that most candidates are ruled out without reading the store.
struct GridEntry {
  // Left uninitialised: arrays of entries are sized first and then overwritten, and zeroing them
  // would cost as much as the copy.
  GridEntry() noexcept {}
  explicit GridEntry(std::size_t k) noexcept : representative(k), prefix{} {}

  std::size_t representative;
  std::array<double, kPrefixLength> prefix;
};

struct PendingEntry {
  GridEntry entry;
  std::uint32_t next;  // pending entry number + 1 of the next older one in the same cell, or 0
};

// What the index keeps for one tier. Representatives fall in three classes by the components the
// metric reads: with a NaN (the tier then covers every later state), with an infinity but no NaN,
// and finite. When the finite ones spread over enough cells, they sit in a uniform grid over up
// to three axes (all but those whose cell coordinates would be too large to compute exactly,
// which only states searched by a scan can be near); otherwise the tier is scanned.
struct TierIndex {
  double epsilon = 0.0;
  double threshold = 0.0;     // smallest sum of squares whose square root is >= epsilon
  double inverse_side = 0.0;  // 1 / cell side
  // How close to a cell border, as a fraction of the side, a state must be for a representative
  // in the neighbouring cell across that border to be able to cover it.
  double near_border = 0.0;
  std::size_t absorbed = 0;  // entries of the meter's tier list taken in so far
  std::size_t finite_count = 0;
  bool has_nan = false;
  std::vector<std::size_t> infinite;  // store indices, oldest first
  std::size_t newest_finite = 0;      // valid when finite_count > 0

  bool gridded = false;
  std::size_t next_rebuild = 0;  // finite_count at which axes and grid are chosen afresh
  std::array<std::size_t, kMaxGridAxes> axes = {0, 0, 0};
  std::size_t axis_count = 0;
  CellTable cells;
  LargeVector<GridEntry> packed;
  ChunkedArray<PendingEntry> pending;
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

  /// Observes `state` into `meter` (the meter this index was built over): exactly what
  /// meter.observe_into(metric, state, admitted) would write and store, with the same errors.
  template <AdmittedFlag Flag>
  Result<void> observe_into(VectorCoverageMeter& meter, VectorState state,
                            std::span<Flag> admitted) {
    take_in(meter);
    Result<void> result = meter.observe_with(
        [&](std::size_t tier, std::uint64_t stamp) { return covered(meter, tier, state, stamp); },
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

 private:
  enum class Kind : unsigned char { Finite, Infinite, NaN };

  // How far the distance from one stored state to the current observation's state has been
  // measured: `value` is the sum of squares of its first `summed` components, in index order, or
  // the distance itself once `summed` is kComplete. A tier that needs more resumes the sum where
  // an earlier tier left it, so one observation never measures a stored state more than once.
  struct Measured {
    std::uint64_t stamp;
    double value;
    std::size_t summed;
  };

  void take_in(const VectorCoverageMeter& meter);
  void take_in_new(const VectorCoverageMeter& meter);
  void forget() noexcept;
  void absorb(const VectorCoverageMeter& meter, std::size_t tier_number, std::size_t k);
  void review(const VectorCoverageMeter& meter, std::size_t tier_number);
  void rebuild(const VectorCoverageMeter& meter, std::size_t tier_number);
  void compact(detail::TierIndex& tier);
  std::array<std::size_t, detail::kMaxGridAxes> widest_axes(const VectorCoverageMeter& meter,
                                                            std::size_t tier_number) const;
  bool grid_key(const detail::TierIndex& tier, const double* components, double limit,
                detail::CellKey& key) const noexcept;
  detail::GridEntry entry_of(std::size_t k) const noexcept;
  bool covered(VectorCoverageMeter& meter, std::size_t tier, VectorState state,
               std::uint64_t stamp);
  template <BuiltinMetric M>
  bool grid_covered(const detail::TierIndex& tier, const double* values, const double* state,
                    const detail::CellKey& centre, const std::array<int, 3>& across) const;
  template <BuiltinMetric M>
  bool covers(const detail::TierIndex& tier, const double* values, const detail::GridEntry& entry,
              const double* state) const;
  bool scan_covered(const VectorCoverageMeter& meter, std::size_t tier, VectorState state,
                    std::uint64_t stamp);
  bool merged(const VectorCoverageMeter& meter, std::size_t tier_number) const noexcept;
  void merged_walk(const VectorCoverageMeter& meter, VectorState state, std::uint64_t tiers);
  std::size_t paired_survivors(std::size_t k, std::size_t size, std::uint64_t undecided,
                               const double* x, std::size_t* survivors, double* partial) const;
  bool resume_covers(Measured& m, const double* values, std::size_t k, const double* state,
                     const detail::TierIndex& tier) const;
  double exact_distance(const double* values, std::size_t k, VectorState state) const;
  double measure(const double* values, std::size_t k, VectorState state, std::uint64_t stamp);
  Kind kind_of(const double* components) const noexcept;
  std::uint64_t members_of(std::size_t k) const noexcept;
  double head_sum(std::size_t k, const double* state) const noexcept;
  // The components of stored state k after its head: its tail copy, or its row of the store.
  const double* tail_of(const double* values, std::size_t k) const noexcept {
    return tailing_ ? tails_.data() + k * tail_length_ : values + k * dimension_ + head_length_;
  }

  BuiltinMetric metric_;
  std::size_t dimension_;
  std::size_t relevant_;      // leading components the metric reads: all, or 1 for absolute
  std::size_t head_length_;   // leading components copied into heads_ and grid entries (<= 4)
  std::size_t tail_length_;   // components after them copied into tails_ (<= 4)
  std::size_t member_bytes_;  // bytes of tier bits per stored state
  std::vector<detail::TierIndex> tiers_;
  // By store index: the kind of each stored state; copies of its head and of its tail, so that
  // a scan reads a fraction of the store; the tiers it represents (one bit per tier, for the
  // first 64 tiers); and what the current observation measured of it. The tails are kept only
  // while some tier is walked merged, the measurements only while two or more tiers are scanned
  // one by one.
  LargeVector<Kind> kinds_;
  LargeVector<double> heads_;
  std::vector<double> tails_;
  bool tailing_ = false;
  LargeVector<std::uint8_t> members_;
  LargeVector<Measured> measured_;
  bool measuring_ = false;
  // With at most eight tiers: by tier bits, the largest threshold among those tiers (0 for none).
  std::vector<double> mask_thresholds_;
  // The observation the last merged walk was for, and the tiers it found covered.
  std::uint64_t walked_stamp_ = 0;
  std::uint64_t walked_covered_ = 0;
  LargeVector<detail::GridEntry> spare_;  // the next packed array of whichever tier compacts
  std::uint64_t classified_stamp_ = 0;
  Kind state_kind_ = Kind::Finite;
};

}  // namespace stavelin
