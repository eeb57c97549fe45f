// SPDX-License-Identifier: Apache-2.0
// The weighted consensus of several sources' tick vectors, and the multiplicative update of
// source weights from residuals.
#pragma once

#include <cstddef>
#include <span>

#include "stavelin/result.hpp"

namespace stavelin {

/// What a successful consensus worked on.
struct ConsensusSummary {
  std::size_t sources;    ///< number of sources
  std::size_t dimension;  ///< length of every tick vector
  double total_weight;    ///< sum of the non-zero weights, in source order

  friend constexpr bool operator==(const ConsensusSummary&, const ConsensusSummary&) = default;
};

/// Writes the weighted mean of the tick vectors `sources` into out[0..d), d being their common
/// length; later entries of `out` are untouched. Column k is the sum over the sources, in order, of
/// v * w (v with NaN read as 0 and infinities as the largest finite double of their sign), starting
/// from 0, divided by the total weight; a source of weight 0 (either sign) is never read.
/// Fails, in this order, with InvalidArgument "at least one source is required", ShapeMismatch for
/// "source weights", EmptyLadder for d = 0, BufferTooSmall (need d), ShapeMismatch for
/// "tick vector" at the first source of another length, InvalidArgument "weights must be finite
/// and >= 0" at the first bad weight, then InvalidArgument "total consensus weight must be > 0".
/// Every check precedes the first write, so `out` is untouched on failure. `out` must not overlap
/// the sources. Allocates nothing.
Result<ConsensusSummary> weighted_consensus(std::span<const std::span<const double>> sources,
                                            std::span<const double> weights, std::span<double> out);

/// The same consensus over a row-major matrix: source i is ticks[i * cols, (i + 1) * cols). The
/// results are bit-identical to weighted_consensus over the rows. Checks as weighted_consensus (rows for the sources, cols for d), where the check of the
/// tick vectors becomes ShapeMismatch for "tick matrix" (expected rows * cols, saturated) when
/// `ticks` does not hold exactly rows * cols values. Allocates nothing.
Result<ConsensusSummary> weighted_consensus_matrix(std::span<const double> ticks, std::size_t rows,
                                                   std::size_t cols,
                                                   std::span<const double> weights,
                                                   std::span<double> out);

/// Updates `weights` in place: each becomes max(w * exp(r * -learning_rate), floor), then all are
/// divided by their sum, or all set to 1 / n when that sum is not above 0. Fails, in this order,
/// with ShapeMismatch for "weight residuals", InvalidArgument "at least one weight is required",
/// "learning_rate must be finite and >= 0", "floor must be finite and >= 0", then "weights and
/// residuals must be finite and >= 0" at the first index whose weight or residual is bad. Every
/// check precedes the first write, so `weights` is untouched on failure. Allocates nothing.
Result<void> simple_weight_update(std::span<double> weights, std::span<const double> residuals,
                                  double learning_rate, double floor);

}  // namespace stavelin
