// SPDX-License-Identifier: Apache-2.0
// The adaptive ladder distance: per-tier ticks that stop at the first tier too coarse for the
// distance.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "stavelin/result.hpp"
#include "stavelin/tier.hpp"

namespace stavelin {

/// Where the adaptive walk stopped.
struct ZoomReport {
  std::optional<std::size_t> stop_tier;  ///< first tier whose epsilon exceeds the distance
  std::size_t tiers_examined;  ///< tiers whose epsilon was compared: stop tier + 1, or all
  bool stopped_early;          ///< true exactly when stop_tier holds an index

  friend bool operator==(const ZoomReport&, const ZoomReport&) = default;
};

/// Writes the tick distance of `distance` at each tier into values[0..n), walking from tier 0 and
/// stopping at the first tier whose epsilon is greater than the distance: that entry and all after
/// it become 0. Checks the ladder (as validate_ladder), then the distance ("distance must be finite
/// and >= 0"), then that `values` holds n entries (BufferTooSmall); nothing is written on failure
/// and entries from n on are never touched. `values` must not overlap `ladder`.
Result<ZoomReport> adaptive_ladder_distance(std::span<const Tier> ladder, std::span<double> values,
                                            double distance);

}  // namespace stavelin
