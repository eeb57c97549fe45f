// A spatial index over a vector coverage meter's representatives for the built-in metrics: it
// decides coverage exactly as the meter's scan does, without measuring every representative.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stavelin/coverage.hpp"
#include "stavelin/result.hpp"

namespace stavelin {

/// The built-in metrics over vector states, numbered as the C metric identifiers.
enum class BuiltinMetric : std::uint32_t {
  Euclidean = 0,  ///< euclidean_distance(representative, state)
  Absolute = 1,   ///< FirstComponentAbsolute: |representative[0] - state[0]|
};

namespace detail {

// The most grid axes a tier uses, and the most leading components an entry copies.
inline constexpr std::size_t kMaxGridAxes = 3;
inline constexpr std::size_t kPrefixLength = 4;

// A grid cell: up to three integer coordinates (unused ones 0).
using CellKey = std::array<std::int64_t, kMaxGridAxes>;

// Where a cell's representatives are: a run of the packed entries (laid out cell by cell when
// the grid was last rebuilt), then a chain of the pending entries added since.
struct CellSlot {
  CellKey key;
  std::uint32_t begin;
  std::uint32_t count;
  std::uint32_t pending;  // pending entry number + 1 of the newest in the cell, 0 for none
  std::uint32_t used;     // 1 when the slot holds a cell
};

// Open-addressing hash table from cell coordinates to CellSlot.
class CellTable {
 public:
  // The slot of `key`, or null when the cell is empty.
  const CellSlot* find(const CellKey& key) const noexcept;
  // The slot of `key`, created empty when new; may grow the table.
  CellSlot& find_or_add(const CellKey& key);
  std::size_t size() const noexcept { return used_; }
  template <class Visit>
  void for_each(Visit&& visit) {
    for (CellSlot& slot : slots_)
      if (slot.used) visit(slot);
  }
  void clear() noexcept;

 private:
  static std::size_t hash(const CellKey& key) noexcept;
  void grow();

  std::vector<CellSlot> slots_;
  std::size_t used_ = 0;
};

// A finite representative in the grid: its store index and a copy of its leading components, so
// that most candidates are ruled out without reading the store.
struct GridEntry {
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
// to three axes (or in the far list when their cell coordinates would be too large to compute
// exactly); otherwise the tier is searched by the meter's own scan.
struct TierIndex {
  double epsilon = 0.0;
  double threshold = 0.0;     // smallest sum of squares whose square root is >= epsilon
  double inverse_side = 0.0;  // 1 / cell side
  std::size_t absorbed = 0;   // entries of the meter's tier list taken in so far
  std::size_t finite_count = 0;
  bool has_nan = false;
  std::vector<std::size_t> infinite;  // store indices, oldest first
  std::size_t newest_finite = 0;      // valid when finite_count > 0

  bool gridded = false;
  std::size_t next_review = 0;  // finite_count at which an ungridded tier tries a grid again
  std::array<std::size_t, kMaxGridAxes> axes = {0, 0, 0};
  std::size_t axis_count = 0;
  CellTable cells;
  std::vector<GridEntry> packed;
  std::vector<PendingEntry> pending;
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

  void take_in(const VectorCoverageMeter& meter);
  void absorb(const VectorCoverageMeter& meter, std::size_t tier_number, std::size_t k);
  void rebuild(const VectorCoverageMeter& meter, std::size_t tier_number);
  bool grid_key(const detail::TierIndex& tier, const double* components, double limit,
                detail::CellKey& key) const noexcept;
  detail::GridEntry entry_of(const double* values, std::size_t k) const noexcept;
  bool covered(VectorCoverageMeter& meter, std::size_t tier, VectorState state,
               std::uint64_t stamp);
  template <BuiltinMetric M>
  bool grid_covered(const detail::TierIndex& tier, const double* values, const double* state,
                    const detail::CellKey& centre, const std::array<bool, 3>& upper) const;
  template <BuiltinMetric M>
  bool covers(const detail::TierIndex& tier, const double* values, const detail::GridEntry& entry,
              const double* state) const;
  bool scan_covered(const VectorCoverageMeter& meter, std::size_t tier, VectorState state,
                    std::uint64_t stamp);
  double exact_distance(const double* values, std::size_t k, VectorState state) const;
  Kind kind_of(const double* components) const noexcept;

  // How far the distance from one stored state to the current observation's state has been
  // measured: the sum of squares of its first `summed` components, in index order, or the whole
  // distance once `complete`. A tier that needs more resumes the sum where an earlier tier left
  // it, so one observation never measures a stored state more than once in all.
  struct Measured {
    std::uint64_t stamp;
    double sum;
    double distance;
    std::size_t summed;
    bool complete;
  };

  BuiltinMetric metric_;
  std::size_t dimension_;
  std::size_t relevant_;  // leading components the metric reads: all, or 1 for absolute
  std::size_t prefix_length_;
  std::vector<detail::TierIndex> tiers_;
  std::vector<Kind> kinds_;         // by store index
  std::vector<Measured> measured_;  // by store index
  std::uint64_t classified_stamp_ = 0;
  Kind state_kind_ = Kind::Finite;
};

}  // namespace stavelin
