// SPDX-License-Identifier: Apache-2.0
// The tick formula over many values at once, on every instruction-set path. Internal to the core:
// callers check their inputs first, then hand them to these kernels, which cannot fail.
#pragma once

#include <cstddef>

#include "stavelin/vector_path.hpp"

namespace stavelin::kernels {

/// A ladder as three columns (structure of arrays), so that a vector loads neighbouring tiers.
struct TierColumns {
  const double* epsilon;
  const double* delta;
  const double* weight;
  std::size_t count;
};

/// out[i] = tick_with_weight(distances[i], epsilon, delta, weight) for i < count. The distances
/// must be finite and >= 0 and the tier valid; `out` may be the very array `distances`.
void ticks_at_tier(VectorPath path, const double* distances, std::size_t count, double epsilon,
                   double delta, double weight, double* out) noexcept;

/// Row-major count x tiers.count: out[i * tiers + t] = tick_with_weight(distances[i], tier t).
/// The distances must be finite and >= 0, the tiers a valid ladder (epsilons strictly growing),
/// and `out` must not overlap `distances`.
void ticks_over_ladder(VectorPath path, const double* distances, std::size_t count,
                       const TierColumns& tiers, double* out) noexcept;

/// out[i] = euclidean_distance of row i of `first` with row i of `second`, for i < count, rows of
/// `dimension` values one after another. Each lane adds its squared differences from -0.0 in
/// index order, exactly as the scalar function, so only rows run side by side.
void euclidean_rows(VectorPath path, const double* first, const double* second, std::size_t count,
                    std::size_t dimension, double* out) noexcept;

/// The index of the first of distances[0..count) that is not finite and >= 0 (NaN, an infinity or
/// a negative value; -0.0 passes), or `count` when all are.
std::size_t first_bad_distance(VectorPath path, const double* distances,
                               std::size_t count) noexcept;

}  // namespace stavelin::kernels
