// SPDX-License-Identifier: Apache-2.0
// The indexed coverage meter: the meter, its built-in metric and the index that searches it.
#include "stavelin/indexed_coverage.hpp"

#include <utility>

#include "coverage_index.hpp"
#include "stavelin/error.hpp"
#include "stavelin/metrics.hpp"

namespace stavelin {
namespace {

// The built-in metric as the meter's scan measures with it.
struct BuiltinDistance {
  // Picked at run time, so one type serves both metrics wherever the meter has to scan without an
  // index.
  BuiltinMetric metric;
  double distance(VectorState representative, VectorState state) const {
    // Absolute reads the first component alone, which is the whole distance only because the
    // factory and the constructor both insist on dimension 1 for it. Any other metric value is
    // measured as Euclidean.
    if (metric == BuiltinMetric::Absolute)
      return FirstComponentAbsolute{}.distance(representative, state);
    return euclidean_distance(representative, state);
  }
};

static_assert(Metric<BuiltinDistance, VectorState>);

}  // namespace

// Bad arguments come back as error results here, before the constructor's internal check could
// trip over them. The epsilons themselves are judged by vector_coverage_meter, whose error is
// passed on unchanged.
Result<IndexedCoverageMeter> IndexedCoverageMeter::from_epsilons(std::span<const double> epsilons,
                                                                 std::size_t dimension,
                                                                 BuiltinMetric metric) {
  if (dimension == 0)
    return fail(StavelinError::invalid_argument("coverage state dimension must be > 0"));
  if (metric == BuiltinMetric::Absolute && dimension != 1)
    return fail(StavelinError::invalid_argument("absolute metric requires dimension 1"));
  auto meter = vector_coverage_meter(epsilons, dimension);
  if (!meter) return fail(meter.error());
  return IndexedCoverageMeter(std::move(*meter), metric);
}

IndexedCoverageMeter::IndexedCoverageMeter(VectorCoverageMeter meter, BuiltinMetric metric)
    : meter_(std::move(meter)), metric_(metric), path_(best_vector_path()) {
  // Reads the member, not the parameter, which has been moved from by now. The index below is
  // built over the member for the same reason.
  internal_check(meter_.store().dimension() > 0 &&
                 (metric_ != BuiltinMetric::Absolute || meter_.store().dimension() == 1));
  index_ = std::make_unique<CoverageIndex>(meter_, metric_);
}

IndexedCoverageMeter::IndexedCoverageMeter(const IndexedCoverageMeter& other)
    : meter_(other.meter_), metric_(other.metric_), path_(other.path_) {
  // The index is never copied: one built over the copy decides exactly as the original's does.
  index_ = std::make_unique<CoverageIndex>(meter_, metric_);
  // A new index knows nothing of a path chosen earlier through use_vector_path, so the copied
  // choice is handed on.
  index_->use_vector_path(path_);
}

IndexedCoverageMeter& IndexedCoverageMeter::operator=(const IndexedCoverageMeter& other) {
  // The copy is completed in a temporary and then moved in, so if copying the meter or building
  // its index throws, this object keeps its old state. The self-check saves a needless rebuild.
  if (this != &other) *this = IndexedCoverageMeter(other);
  return *this;
}

// A move hands the index over and leaves the source with a null one, which index() would build
// again on its next observation.
IndexedCoverageMeter::IndexedCoverageMeter(IndexedCoverageMeter&& other) noexcept = default;
IndexedCoverageMeter& IndexedCoverageMeter::operator=(IndexedCoverageMeter&& other) noexcept =
    default;
IndexedCoverageMeter::~IndexedCoverageMeter() = default;

// The path is stored even when there is no index, so that index() can apply it to the one it
// builds later.
void IndexedCoverageMeter::use_vector_path(VectorPath path) noexcept {
  path_ = path;
  if (index_) index_->use_vector_path(path);
}

// Builds a missing index over everything the meter holds so far. A failed build is not an error:
// the caller gets null and scans instead, and the next observation tries again.
CoverageIndex* IndexedCoverageMeter::index() noexcept {
  if (!index_) {
    try {
      index_ = std::make_unique<CoverageIndex>(meter_, metric_);
      index_->use_vector_path(path_);
    } catch (...) {
      index_.reset();
    }
  }
  return index_.get();
}

template <class Flag>
Result<void> IndexedCoverageMeter::observe_one(VectorState state, std::span<Flag> admitted) {
  CoverageIndex* const searched = index();
  // The scan records into the meter alone. Nothing is lost to a later index, since that one is
  // built from the meter.
  if (searched == nullptr) return meter_.observe_into(BuiltinDistance{metric_}, state, admitted);
  return searched->observe_into(meter_, state, admitted);
}

template <class Flag>
Result<void> IndexedCoverageMeter::observe_rows(std::span<const double> states, std::size_t count,
                                                std::span<Flag> admitted) {
  CoverageIndex* const searched = index();
  if (searched == nullptr)
    return observe_matrix_into(meter_, BuiltinDistance{metric_}, states, count, admitted);
  // The meter rolls itself back when a row fails; an index that took in the rolled-back states
  // is dropped, to be built again by the next call. One that failed before (while deciding in
  // bulk, say) is still exact and stays.
  Result<void> result = ok();
  try {
    result = searched->observe_batch_into(meter_, states, count, admitted);
  } catch (...) {
    if (!searched->recover_from_rollback(meter_)) index_.reset();
    throw;
  }
  // Same recovery as for an exception, for failures reported as a result. After a success the
  // index is not asked to recover.
  if (!result && !searched->recover_from_rollback(meter_)) index_.reset();
  return result;
}

template <class Flag>
Result<void> IndexedCoverageMeter::query_rows(std::span<const double> states, std::size_t count,
                                              std::span<Flag> flags) const {
  // Being const, a query can neither build nor repair the index, so it uses one only if it matches
  // the meter at this moment.
  if (index_ && index_->in_line_with(meter_))
    return index_->query_batch_into(meter_, states, count, flags);
  // An index left behind by a failure (only the next observation brings it back in line): the
  // scan.
  const std::size_t d = dimension();
  // Dividing keeps count * d from wrapping around to a small size that would pass the next check;
  // a zero count is let through first because it cannot be a divisor.
  if (count != 0 && d > SIZE_MAX / count)
    return fail(StavelinError::invalid_argument("batch too large"));
  if (states.size() != count * d)
    return fail(StavelinError::shape_mismatch("coverage states", count * d, states.size()));
  const std::size_t tiers = meter_.tier_count();
  if (count != 0 && tiers > SIZE_MAX / count)
    return fail(StavelinError::invalid_argument("batch too large"));
  // The states must fit exactly, but the flags may be longer than needed; the excess is left
  // alone.
  if (flags.size() < count * tiers)
    return fail(StavelinError::buffer_too_small(count * tiers, flags.size()));
  VectorCoverageMeter::QueryScratch scratch;
  // Row r owns d states and one flag per tier: with d = 3 and 4 tiers, row 2 reads states 6 to 8
  // and fills flags 8 to 11. The first failing row ends the loop, after earlier rows have had
  // their flags written.
  for (std::size_t r = 0; r < count; ++r)
    if (Result<void> row = meter_.query_into(BuiltinDistance{metric_}, states.subspan(r * d, d),
                                             flags.subspan(r * tiers, tiers), scratch);
        !row)
      return row;
  return ok();
}

// The public overloads only fix the flag type, bool or byte, so both run the same template body.
Result<void> IndexedCoverageMeter::observe_into(VectorState state, std::span<bool> admitted) {
  return observe_one(state, admitted);
}
Result<void> IndexedCoverageMeter::observe_into(VectorState state,
                                                std::span<std::uint8_t> admitted) {
  return observe_one(state, admitted);
}
Result<void> IndexedCoverageMeter::observe_batch_into(std::span<const double> states,
                                                      std::size_t count, std::span<bool> admitted) {
  return observe_rows(states, count, admitted);
}
Result<void> IndexedCoverageMeter::observe_batch_into(std::span<const double> states,
                                                      std::size_t count,
                                                      std::span<std::uint8_t> admitted) {
  return observe_rows(states, count, admitted);
}
Result<void> IndexedCoverageMeter::query_batch_into(std::span<const double> states,
                                                    std::size_t count,
                                                    std::span<bool> flags) const {
  return query_rows(states, count, flags);
}
Result<void> IndexedCoverageMeter::query_batch_into(std::span<const double> states,
                                                    std::size_t count,
                                                    std::span<std::uint8_t> flags) const {
  return query_rows(states, count, flags);
}

}  // namespace stavelin
