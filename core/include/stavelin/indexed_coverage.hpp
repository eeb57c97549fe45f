// SPDX-License-Identifier: Apache-2.0
// The coverage meter over vector states with a built-in metric, searched through a spatial
// index: what C++ programs use for speed, and what the C interface wraps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "stavelin/coverage.hpp"
#include "stavelin/result.hpp"
#include "stavelin/vector_path.hpp"

namespace stavelin {

/// The built-in metrics over vector states, numbered as the C metric identifiers.
enum class BuiltinMetric : std::uint32_t {
  Euclidean = 0,  ///< euclidean_distance(representative, state)
  Absolute = 1,   ///< FirstComponentAbsolute: |representative[0] - state[0]|
};

class CoverageIndex;  // the search structure, private to the core

/// A VectorCoverageMeter measured with a built-in metric, together with the index that finds a
/// covering representative without measuring every one. Every answer (flags, counts, stored
/// states, errors) is exactly that of the meter's own scan with the same metric; only the speed
/// differs. Copies are independent meters that continue exactly as the original would.
class IndexedCoverageMeter {
 public:
  /// A new empty meter over states of `dimension` components, one tier per epsilon (see
  /// CoverageMeter::from_epsilons). InvalidArgument "coverage state dimension must be > 0" for
  /// dimension 0 and "absolute metric requires dimension 1" for the absolute metric with
  /// another dimension, then the errors of CoverageMeter::from_epsilons.
  static Result<IndexedCoverageMeter> from_epsilons(std::span<const double> epsilons,
                                                    std::size_t dimension, BuiltinMetric metric);

  /// Takes over `meter` (for example one restored from a snapshot) measured with `metric`; the
  /// index is built over its representatives. The absolute metric needs dimension 1.
  IndexedCoverageMeter(VectorCoverageMeter meter, BuiltinMetric metric);

  IndexedCoverageMeter(const IndexedCoverageMeter& other);
  IndexedCoverageMeter& operator=(const IndexedCoverageMeter& other);
  IndexedCoverageMeter(IndexedCoverageMeter&& other) noexcept;
  IndexedCoverageMeter& operator=(IndexedCoverageMeter&& other) noexcept;
  ~IndexedCoverageMeter();

  /// Observes one state, as VectorCoverageMeter::observe_into with the metric: flag i of
  /// `admitted` (one per tier) becomes true where the state is new. ShapeMismatch "coverage
  /// state dimension" or "coverage admitted flags"; a failure (or exhausted memory) leaves the
  /// meter as it was.
  Result<void> observe_into(VectorState state, std::span<bool> admitted);
  Result<void> observe_into(VectorState state, std::span<std::uint8_t> admitted);

  /// Observes the `count` rows of the row-major matrix `states` (count x dimension) in order,
  /// exactly as `count` calls of observe_into; row r of `admitted` (count x tiers, row-major)
  /// receives row r's flags. ShapeMismatch "coverage states", InvalidArgument "batch too large",
  /// BufferTooSmall. All or nothing for the meter: a failure, or an exception, leaves it as it
  /// was on entry (rows of `admitted` may have been written).
  Result<void> observe_batch_into(std::span<const double> states, std::size_t count,
                                  std::span<bool> admitted);
  Result<void> observe_batch_into(std::span<const double> states, std::size_t count,
                                  std::span<std::uint8_t> admitted);

  /// For each of the `count` rows of `states` alone, the flags observe_into would write on the
  /// meter as it is, into row r of `flags`; nothing changes, so queries may run side by side.
  /// Errors as observe_batch_into, with `flags` unchanged.
  Result<void> query_batch_into(std::span<const double> states, std::size_t count,
                                std::span<bool> flags) const;
  Result<void> query_batch_into(std::span<const double> states, std::size_t count,
                                std::span<std::uint8_t> flags) const;

  /// The meter itself: tiers, counts, representatives, stored states, observation count.
  const VectorCoverageMeter& meter() const noexcept { return meter_; }
  /// The metric it measures with.
  BuiltinMetric metric() const noexcept { return metric_; }
  /// Number of components of every state.
  std::size_t dimension() const noexcept { return meter_.store().dimension(); }

  /// The instruction-set path of the index's sums over many stored states (the processor's
  /// best by default); every path decides the same. `path` must be one the processor runs.
  void use_vector_path(VectorPath path) noexcept;

 private:
  template <class Flag>
  Result<void> observe_one(VectorState state, std::span<Flag> admitted);
  template <class Flag>
  Result<void> observe_rows(std::span<const double> states, std::size_t count,
                            std::span<Flag> admitted);
  template <class Flag>
  Result<void> query_rows(std::span<const double> states, std::size_t count,
                          std::span<Flag> flags) const;
  // The index, built afresh when an earlier failure dropped it; null while that cannot get its
  // memory (the scan then stands in, deciding the same).
  CoverageIndex* index() noexcept;

  VectorCoverageMeter meter_;
  BuiltinMetric metric_;
  VectorPath path_;
  std::unique_ptr<CoverageIndex> index_;
};

}  // namespace stavelin
