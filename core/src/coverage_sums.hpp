// SPDX-License-Identifier: Apache-2.0
// The sums of squares of the coverage index over many stored states at once, on every
// instruction-set path. Internal to the core.
#pragma once

#include <cstddef>

#include "stavelin/vector_path.hpp"

namespace stavelin::coverage_sums {

/// Continues, for each n < count, the sum of squares sums[n] of stored row rows[n] (rows of
/// `dimension` values one after another in `values`) against the state `x`: sums[n] holds the sum
/// over components [0, begin) and receives, component after component in index order, the
/// squared differences of the later ones, exactly the additions euclidean_distance makes. A row
/// whose sum reaches bounds[n] may be left part-way (its sum is then still >= bounds[n]); every
/// sum below its bound at the end is complete. Rows run side by side in the lanes of the path
/// (2, 4 or 8 at a time), each lane on its own row, so every path gives the same values. The
/// values must be finite.
void continue_sums(VectorPath path, const double* values, std::size_t dimension,
                   const std::size_t* rows, std::size_t count, const double* x, std::size_t begin,
                   const double* bounds, double* sums) noexcept;

}  // namespace stavelin::coverage_sums
