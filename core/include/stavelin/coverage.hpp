// SPDX-License-Identifier: Apache-2.0
// The coverage meter (which observed states are new at which scale), its state storage, and the
// progress efficiency that sits beside it.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "stavelin/error.hpp"
#include "stavelin/metrics.hpp"
#include "stavelin/numeric.hpp"
#include "stavelin/result.hpp"

namespace stavelin {

/// A state that is a vector of doubles, as the meter receives it and hands it to metrics.
using VectorState = std::span<const double>;

/// The element types a caller may use for the admitted flags: bool in C++, one byte at the C
/// boundary (written as 1 or 0).
template <class Flag>
concept AdmittedFlag = std::same_as<Flag, bool> || std::same_as<Flag, std::uint8_t>;

/// The absolute metric over vector states: the magnitude of the difference of their first
/// components, the first operand's minus the second's. An empty operand is an internal fault.
struct FirstComponentAbsolute {
  double distance(VectorState a, VectorState b) const {
    internal_check(!a.empty() && !b.empty());
    return absolute_distance(a[0], b[0]);
  }
};

static_assert(Metric<FirstComponentAbsolute, VectorState>);

namespace detail {
// Makes room for one more element with geometric growth, so that the push that follows cannot
// throw and an admission either completes in every container or changes none of them.
template <class T>
void reserve_one_more(std::vector<T>& v) {
  if (v.size() == v.capacity()) v.reserve(v.empty() ? 8 : 2 * v.capacity());
}
}  // namespace detail

/// Keeps one owned copy of each stored state of any copyable type. Metrics receive the copies by
/// const reference.
template <class State>
class StateCopies {
 public:
  using View = const State&;

  /// Every state can be stored.
  Result<void> check(const State&) const noexcept { return ok(); }
  /// Number of stored states.
  std::size_t size() const noexcept { return states_.size(); }
  /// Stored state k, oldest first.
  View operator[](std::size_t k) const noexcept { return states_[k]; }
  /// Makes room for one more state; may throw on exhausted memory.
  void reserve_one_more() { detail::reserve_one_more(states_); }
  /// Appends a copy of `state`; only after reserve_one_more, when it cannot fail for lack of room.
  void push(const State& state) { states_.push_back(state); }
  /// Drops every state from number `count` on.
  void truncate(std::size_t count) noexcept {
    states_.erase(states_.begin() + static_cast<std::ptrdiff_t>(count), states_.end());
  }

 private:
  std::vector<State> states_;
};

/// Keeps vector states of one fixed dimension back to back in a single array: state k occupies
/// elements [k * dimension, (k + 1) * dimension). One allocation serves every state, and a scan
/// over the store reads memory in order.
class FlatVectorStore {
 public:
  using View = VectorState;

  /// A store for states of exactly `dimension` components.
  explicit FlatVectorStore(std::size_t dimension) noexcept : dimension_(dimension) {}
  /// A store holding `values`, state after state, `dimension` (at least 1) components each; a
  /// length that is not a whole number of states is an internal fault.
  FlatVectorStore(std::size_t dimension, std::vector<double> values)
      : dimension_(dimension), values_(std::move(values)) {
    internal_check(dimension_ > 0 && values_.size() % dimension_ == 0);
    count_ = values_.size() / dimension_;
  }

  /// The number of components of every state.
  std::size_t dimension() const noexcept { return dimension_; }
  /// ShapeMismatch for "coverage state dimension" when `state` is not `dimension` long.
  Result<void> check(VectorState state) const noexcept {
    if (state.size() != dimension_)
      return fail(
          StavelinError::shape_mismatch("coverage state dimension", dimension_, state.size()));
    return ok();
  }
  /// Number of stored states.
  std::size_t size() const noexcept { return count_; }
  /// Stored state k, oldest first, as a view of its `dimension` components.
  View operator[](std::size_t k) const noexcept {
    return View(values_.data() + k * dimension_, dimension_);
  }
  /// All stored components, state after state.
  std::span<const double> values() const noexcept { return values_; }
  /// Makes room for one more state; may throw on exhausted memory.
  void reserve_one_more() {
    if (values_.capacity() - values_.size() < dimension_)
      values_.reserve(std::max(2 * values_.capacity(), values_.size() + 8 * dimension_));
  }
  /// Appends a copy of `state`, which must be `dimension` long; only after reserve_one_more.
  void push(VectorState state) {
    internal_check(state.size() == dimension_);
    values_.insert(values_.end(), state.begin(), state.end());
    ++count_;
  }
  /// Drops every state from number `count` on.
  void truncate(std::size_t count) noexcept {
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(count * dimension_), values_.end());
    count_ = count;
  }

 private:
  std::size_t dimension_;
  std::size_t count_ = 0;
  std::vector<double> values_;
};

/// The storage a meter uses for a state type: flat for vectors of doubles, copies otherwise.
template <class State>
struct DefaultStateStore {
  using type = StateCopies<State>;
};
template <>
struct DefaultStateStore<VectorState> {
  using type = FlatVectorStore;
};

namespace detail {
// Writes and reads the snapshots of vector meters (coverage.cpp).
struct CoverageCodec;
}  // namespace detail

/// Records which observed states are new at which scale. Each tier has a radius epsilon; a state
/// is admitted at a tier (becomes one of its representatives) when its distance to every
/// representative already there is >= epsilon. A NaN distance covers; a distance equal to epsilon
/// does not. A state admitted at several tiers is stored once.
template <class State, class Store = typename DefaultStateStore<State>::type>
class CoverageMeter {
 public:
  using View = typename Store::View;

  /// A new empty meter with one tier per epsilon, in the given order (any order, repeats
  /// allowed), keeping its states in `store`. EmptyLadder for no epsilons; InvalidArgument
  /// "coverage epsilons must be finite and positive" for the first one that is not.
  static Result<CoverageMeter> from_epsilons(std::span<const double> epsilons,
                                             Store store = Store()) {
    if (epsilons.empty()) return fail(StavelinError::empty_ladder());
    std::vector<double> copied(epsilons.begin(), epsilons.end());
    for (const double epsilon : copied)
      if (!is_finite_positive(epsilon))
        return fail(
            StavelinError::invalid_argument("coverage epsilons must be finite and positive"));
    return CoverageMeter(std::move(copied), std::move(store));
  }

  /// Observes `state`: flag i of `admitted` becomes true exactly when the state is new at tier i,
  /// and the state joins those tiers. Walks each tier from its newest representative and stops at
  /// the first that covers; `metric` is evaluated at most once per stored state per observation,
  /// always as metric.distance(representative, state). ShapeMismatch "coverage admitted flags"
  /// when `admitted` does not hold one flag per tier, or the store's own shape error; the meter and
  /// the flags are then unchanged.
  template <Metric<State> M, AdmittedFlag Flag>
  Result<void> observe_into(const M& metric, const State& state, std::span<Flag> admitted) {
    return observe_with(
        [&](std::size_t tier, std::uint64_t stamp) {
          return covered_by_scan(metric, tier, state, stamp);
        },
        state, admitted);
  }

  /// Observes `state` as observe_into does, but asks `covered(tier, stamp)` whether the state is
  /// covered at each tier, tier 0 first. For search structures that must give exactly the
  /// outcome of the scan.
  ///
  /// `stamp` is unique to this observation among all the meter has made since it was created,
  /// copied or restored (it is not the observation count, which a snapshot carries and which may
  /// start anywhere): a search may key what it keeps per observation by it. When storing the
  /// state throws (memory exhausted), the meter is left as on entry, the observation count
  /// included, and the exception passes on; `admitted` may then have been written.
  template <class Covered, AdmittedFlag Flag>
  Result<void> observe_with(Covered&& covered, const State& state, std::span<Flag> admitted) {
    const std::size_t tiers = epsilons_.size();
    if (admitted.size() != tiers)
      return fail(StavelinError::shape_mismatch("coverage admitted flags", tiers, admitted.size()));
    if (Result<void> shape = store_.check(state); !shape) return shape;

    const std::uint64_t stamp = next_stamp();
    bool any = false;
    for (std::size_t i = 0; i < tiers; ++i) {
      const bool is_new = !covered(i, stamp);
      internal_check(i < admitted.size());
      admitted[i] = static_cast<Flag>(is_new);
      any = any || is_new;
    }
    // Stores only grow after every reservation has succeeded (see admit), so a throw leaves the
    // store and the lists as they were; the count follows only once the state is stored.
    if (any) admit(state, admitted);
    if (observations_ < kMaxObservations) ++observations_;
    return ok();
  }

  /// Whether `state` is covered at `tier` in the observation stamped `stamp`, by the scan:
  /// walks the tier from its newest representative and stops at the first that covers, measuring
  /// each stored state at most once per observation (the cache is keyed by `stamp`). For
  /// searches run through observe_with that fall back to the scan.
  template <class M>
  bool covered_by_scan(const M& metric, std::size_t tier, const State& state, std::uint64_t stamp) {
    return scan_tier(metric, tier, state, stamp, cache_);
  }

  /// Distances measured by queries, kept apart from the meter's own so that a query changes
  /// nothing in the meter. One scratch serves any number of queries of one meter in turn; it
  /// grows to one entry per stored state.
  class QueryScratch {
   public:
    QueryScratch() = default;

   private:
    friend class CoverageMeter;
    std::vector<std::uint64_t> stamps_;
    std::vector<double> distances_;
    std::uint64_t stamp_ = 0;
  };

  /// Asks what observe_into would write into `flags` for `state` on the meter as it is, without
  /// changing the meter: nothing is stored, no count moves, and the meter's own distance cache is
  /// untouched. `metric` is evaluated exactly as observe_into would evaluate it (same pairs, same
  /// order, at most once per stored state). ShapeMismatch "coverage admitted flags" or the
  /// store's shape error as observe_into, with `flags` unchanged.
  template <Metric<State> M, AdmittedFlag Flag>
  Result<void> query_into(const M& metric, const State& state, std::span<Flag> flags,
                          QueryScratch& scratch) const {
    return query_with(
        [&](std::size_t tier, std::uint64_t stamp) {
          return scan_tier(metric, tier, state, stamp, scratch);
        },
        state, flags, scratch);
  }

  /// As query_into, with a scratch of its own.
  template <Metric<State> M, AdmittedFlag Flag>
  Result<void> query_into(const M& metric, const State& state, std::span<Flag> flags) const {
    QueryScratch scratch;
    return query_into(metric, state, flags, scratch);
  }

  /// As query_into, but asks `covered(tier, stamp)` whether the state is covered at each tier,
  /// tier 0 first; `stamp` is unique to this query among those made with `scratch`, which is
  /// sized for the store first. For search structures that give exactly the outcome of the scan.
  template <class Covered, AdmittedFlag Flag>
  Result<void> query_with(Covered&& covered, const State& state, std::span<Flag> flags,
                          QueryScratch& scratch) const {
    const std::size_t tiers = epsilons_.size();
    if (flags.size() != tiers)
      return fail(StavelinError::shape_mismatch("coverage admitted flags", tiers, flags.size()));
    if (Result<void> shape = store_.check(state); !shape) return shape;
    const std::uint64_t stamp = next_query_stamp(scratch);
    for (std::size_t i = 0; i < tiers; ++i)
      flags[i] = static_cast<Flag>(!covered(i, stamp));
    return ok();
  }

  /// Asks, for each state of `states` alone, what observe_into would write on the meter as it is
  /// (the states do not see each other): row r of `flags`, a row-major states.size() x tiers
  /// matrix, receives the flags of states[r]. Nothing in the meter changes. InvalidArgument
  /// "batch too large" and BufferTooSmall as observe_rows; entries from states.size() x tiers on
  /// are untouched.
  template <Metric<State> M, AdmittedFlag Flag>
  Result<void> query_batch_into(const M& metric, std::span<const State> states,
                                std::span<Flag> flags) const {
    const std::size_t tiers = epsilons_.size();
    const std::size_t count = states.size();
    if (count != 0 && tiers > SIZE_MAX / count)
      return fail(StavelinError::invalid_argument("batch too large"));
    if (flags.size() < count * tiers)
      return fail(StavelinError::buffer_too_small(count * tiers, flags.size()));
    QueryScratch scratch;
    for (std::size_t r = 0; r < count; ++r)
      if (Result<void> row =
              query_into(metric, states[r], flags.subspan(r * tiers, tiers), scratch);
          !row)
        return row;
    return ok();
  }

  /// Observes `count` states in row order through `observe_row(r, flags)`, which observes row r
  /// into `flags` (the tier_count() entries of row r of `admitted`, a row-major count x tiers
  /// matrix) as observe_into or observe_with does and returns its Result. Entries of `admitted`
  /// from count x tiers on are untouched. InvalidArgument "batch too large" when count x tiers
  /// overflows, BufferTooSmall (need count x tiers) when `admitted` is shorter. All or nothing for
  /// the meter: when a row fails or throws, the meter is returned to its state on entry before the
  /// error is returned or the exception passes on (rows of `admitted` may have been written).
  template <AdmittedFlag Flag, class ObserveRow>
  Result<void> observe_rows(std::size_t count, std::span<Flag> admitted, ObserveRow&& observe_row) {
    const std::size_t tiers = epsilons_.size();
    if (count != 0 && tiers > SIZE_MAX / count)
      return fail(StavelinError::invalid_argument("batch too large"));
    const std::size_t cells = count * tiers;
    if (admitted.size() < cells)
      return fail(StavelinError::buffer_too_small(cells, admitted.size()));
    const Mark entry = mark();
    try {
      for (std::size_t r = 0; r < count; ++r) {
        Result<void> row = observe_row(r, admitted.subspan(r * tiers, tiers));
        if (!row) {
          rollback(entry);
          return row;
        }
      }
    } catch (...) {
      rollback(entry);
      throw;
    }
    return ok();
  }

  /// Observes every state of `states` in order, exactly as observe_into called once per state;
  /// `admitted` receives a row-major states.size() x tiers matrix of flags. Errors and the all or
  /// nothing rule as observe_rows.
  template <Metric<State> M, AdmittedFlag Flag>
  Result<void> observe_batch_into(const M& metric, std::span<const State> states,
                                  std::span<Flag> admitted) {
    return observe_rows(states.size(), admitted, [&](std::size_t r, std::span<Flag> flags) {
      return observe_into(metric, states[r], flags);
    });
  }

  /// Where a failed batch returns the meter to: its store size and observation count on entry.
  /// Stores and tier lists only grow, so nothing else needs keeping.
  struct Mark {
    std::size_t stored;
    std::uint64_t observations;
  };

  /// The meter's mark now.
  Mark mark() const noexcept { return Mark{store_.size(), observations_}; }

  /// Returns the meter to `taken`, a mark of this meter taken before the observations to undo:
  /// drops the states stored since and their indices from every tier list, and forgets the
  /// distances cached since, so that no later observation can take one for its own.
  void rollback(const Mark& taken) noexcept {
    store_.truncate(taken.stored);
    cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(taken.stored), cache_.end());
    for (std::vector<std::size_t>& list : tier_lists_)
      while (!list.empty() && list.back() >= taken.stored)
        list.pop_back();
    // Stamps are not rolled back: those of the undone observations are never handed out again,
    // so no distance cached for them can be taken by a later observation.
    observations_ = taken.observations;
  }

  /// Number of tiers (at least 1).
  std::size_t tier_count() const noexcept { return epsilons_.size(); }
  /// The epsilons, in tier order.
  std::span<const double> epsilons() const noexcept { return epsilons_; }
  /// Number of representatives of `tier`; `tier` must be below tier_count().
  std::size_t representative_count(std::size_t tier) const noexcept {
    return tier_lists_[tier].size();
  }
  /// Store indices of the representatives of `tier`, oldest first.
  std::span<const std::size_t> representatives(std::size_t tier) const noexcept {
    return tier_lists_[tier];
  }
  /// Number of distinct stored states, however many tiers each represents.
  std::size_t unique_representatives() const noexcept { return store_.size(); }
  /// Stored state k, oldest first; k must be below unique_representatives().
  View representative(std::size_t k) const noexcept { return store_[k]; }
  /// The stored states.
  const Store& store() const noexcept { return store_; }
  /// Store indices of the representatives of `tier`, oldest first (in admission order).
  /// InvalidArgument "coverage tier is out of bounds" unless tier < tier_count().
  Result<std::span<const std::size_t>> checked_representatives(std::size_t tier) const {
    if (tier >= tier_lists_.size())
      return fail(StavelinError::invalid_argument("coverage tier is out of bounds"));
    return representatives(tier);
  }
  /// Stored state k, oldest first. InvalidArgument "coverage state index is out of bounds"
  /// unless k < unique_representatives().
  Result<View> checked_representative(std::size_t k) const {
    if (k >= store_.size())
      return fail(StavelinError::invalid_argument("coverage state index is out of bounds"));
    return representative(k);
  }
  /// Number of observations so far; it stops growing at kMaxObservations, the largest count a
  /// snapshot holds.
  std::uint64_t observations() const noexcept { return observations_; }
  /// The largest observation count.
  static constexpr std::uint64_t kMaxObservations = UINT64_MAX - 1;
  /// The stamp the latest observation handed its search (0 before the first one); stamps grow by
  /// one per observation and are never handed out twice.
  std::uint64_t latest_stamp() const noexcept { return stamp_; }

 private:
  friend struct detail::CoverageCodec;

  struct CachedDistance {
    std::uint64_t stamp;
    double distance;
  };

  CoverageMeter(std::vector<double> epsilons, Store store)
      : epsilons_(std::move(epsilons)), store_(std::move(store)), tier_lists_(epsilons_.size()) {}

  // The stamp of the next observation. Stamps start at 0 with every meter (cache entries are
  // created with stamp 0 and never match); should they ever run out, every entry is reset before
  // the count starts again, so that no stale distance can match a reused stamp.
  std::uint64_t next_stamp() noexcept {
    if (stamp_ == UINT64_MAX) {
      for (CachedDistance& cached : cache_)
        cached.stamp = 0;
      stamp_ = 0;
    }
    return ++stamp_;
  }

  // The stamp of the next query made with `scratch`, whose entries are first brought to one per
  // stored state (new ones with stamp 0, which never matches).
  std::uint64_t next_query_stamp(QueryScratch& scratch) const {
    if (scratch.stamps_.size() < store_.size()) {
      scratch.stamps_.resize(store_.size(), 0);
      scratch.distances_.resize(store_.size(), 0.0);
    }
    if (scratch.stamp_ == UINT64_MAX) {
      std::fill(scratch.stamps_.begin(), scratch.stamps_.end(), 0);
      scratch.stamp_ = 0;
    }
    return ++scratch.stamp_;
  }

  // The scan of one tier, newest representative first, with the distances of this observation
  // kept in `cache` under `stamp`.
  template <class M>
  bool scan_tier(const M& metric, std::size_t tier, const State& state, std::uint64_t stamp,
                 std::vector<CachedDistance>& cache) const {
    internal_check(tier < tier_lists_.size());
    const std::vector<std::size_t>& list = tier_lists_[tier];
    const double epsilon = epsilons_[tier];
    for (std::size_t j = list.size(); j-- > 0;) {
      const std::size_t k = list[j];
      internal_check(k < store_.size() && k < cache.size());
      CachedDistance& cached = cache[k];
      if (cached.stamp != stamp) {
        cached.distance = static_cast<double>(metric.distance(store_[k], state));
        cached.stamp = stamp;
      }
      if (!(cached.distance >= epsilon)) return true;
    }
    return false;
  }

  // The same scan with a query's cache.
  template <class M>
  bool scan_tier(const M& metric, std::size_t tier, const State& state, std::uint64_t stamp,
                 QueryScratch& scratch) const {
    internal_check(tier < tier_lists_.size());
    const std::vector<std::size_t>& list = tier_lists_[tier];
    const double epsilon = epsilons_[tier];
    for (std::size_t j = list.size(); j-- > 0;) {
      const std::size_t k = list[j];
      internal_check(k < store_.size() && k < scratch.stamps_.size());
      if (scratch.stamps_[k] != stamp) {
        scratch.distances_[k] = static_cast<double>(metric.distance(store_[k], state));
        scratch.stamps_[k] = stamp;
      }
      if (!(scratch.distances_[k] >= epsilon)) return true;
    }
    return false;
  }

  // Appends the state once and its index to every tier whose flag is set. Room is made in every
  // container first, so the appends themselves cannot fail half-way.
  template <class Flag>
  void admit(const State& state, std::span<Flag> admitted) {
    store_.reserve_one_more();
    detail::reserve_one_more(cache_);
    for (std::size_t i = 0; i < tier_lists_.size(); ++i)
      if (admitted[i]) detail::reserve_one_more(tier_lists_[i]);
    const std::size_t k = store_.size();
    store_.push(state);
    cache_.push_back(CachedDistance{0, 0.0});
    for (std::size_t i = 0; i < tier_lists_.size(); ++i)
      if (admitted[i]) tier_lists_[i].push_back(k);
    internal_check(store_.size() == cache_.size());
  }

  std::vector<double> epsilons_;
  Store store_;
  std::vector<std::vector<std::size_t>> tier_lists_;
  std::vector<CachedDistance> cache_;
  std::uint64_t observations_ = 0;
  std::uint64_t stamp_ = 0;
};

/// The meter the library uses over vector states, kept flat.
using VectorCoverageMeter = CoverageMeter<VectorState>;

/// Observes the `count` rows of the row-major matrix `states` (count x the store's dimension) in
/// order, exactly as observe_into called once per row; `admitted` receives a count x tiers matrix
/// of flags. ShapeMismatch "coverage states" when `states` does not hold count rows, then the
/// errors and the all or nothing rule of CoverageMeter::observe_rows.
template <Metric<VectorState> M, AdmittedFlag Flag>
Result<void> observe_matrix_into(CoverageMeter<VectorState>& meter, const M& metric,
                                 std::span<const double> states, std::size_t count,
                                 std::span<Flag> admitted) {
  const std::size_t dimension = meter.store().dimension();
  if (count != 0 && dimension > SIZE_MAX / count)
    return fail(StavelinError::invalid_argument("batch too large"));
  if (states.size() != count * dimension)
    return fail(StavelinError::shape_mismatch("coverage states", count * dimension, states.size()));
  return meter.observe_rows(count, admitted, [&](std::size_t r, std::span<Flag> flags) {
    return meter.observe_into(metric, states.subspan(r * dimension, dimension), flags);
  });
}

/// Creates a meter over vector states of `dimension` components; see
/// CoverageMeter::from_epsilons.
Result<VectorCoverageMeter> vector_coverage_meter(std::span<const double> epsilons,
                                                  std::size_t dimension);

/// How a meter measures, as its snapshot records it. A meter measured by a caller's function keeps
/// only the fact in its snapshot: the function is supplied again on restore.
enum class SnapshotMetric : std::uint32_t {
  Euclidean = 0,  ///< the built-in Euclidean metric
  Absolute = 1,   ///< the built-in absolute metric (dimension 1)
  Callback = 2,   ///< a caller's distance function
};

/// Bytes of the snapshot of `meter`.
std::size_t coverage_snapshot_size(const VectorCoverageMeter& meter) noexcept;

/// Writes the snapshot of `meter`, measured as `metric` says, into `out`, which holds exactly
/// coverage_snapshot_size(meter) bytes: the epsilons, the dimension, the observation count, every
/// stored state and every tier's representatives. The distance cache is not kept: its entries
/// never serve a later observation.
void write_coverage_snapshot(const VectorCoverageMeter& meter, SnapshotMetric metric,
                             std::span<std::byte> out);

/// A meter read back from a snapshot, with the way its snapshot says it measures.
struct RestoredCoverageMeter {
  VectorCoverageMeter meter;
  SnapshotMetric metric;
};

/// The meter a snapshot holds, continuing exactly as the meter it was taken from. Fails with
/// InvalidArgument "invalid snapshot: ..." for a bad frame (see open_snapshot) and for any field
/// a meter cannot hold: no tiers, dimension 0, an unknown metric, the absolute metric with a
/// dimension other than 1, an epsilon not finite and > 0, counts that the data cannot hold, more
/// representatives than observations, tier lists out of range or out of order, a stored state in
/// no tier. Allocates only what the data is known to describe.
Result<RestoredCoverageMeter> restore_coverage_meter(std::span<const std::byte> data);

/// The progress efficiency: (count - 1) * spacing / path_length, with count 0 counted as 1,
/// clamped into [0, 1] (a NaN passes through, -0.0 stays). Nothing when path_length is not finite
/// and > 0.
std::optional<double> progress_efficiency(std::size_t count, double spacing, double path_length);

}  // namespace stavelin
