// SPDX-License-Identifier: Apache-2.0
// A lower-bound filter for the coverage index's walk over stored states: float copies of the
// stored states, their sums of squares against a state on every instruction-set path, and a
// rigorous margin that lets such a sum prove that the exact ordered double sum of a stored state
// is at or above a bound, so that the exact sum need not be made. Internal to the core. (The
// derivation of the margin: coverage_filter.cpp.)
#pragma once

#include <cstddef>
#include <span>

#include "stavelin/vector_path.hpp"

namespace stavelin::coverage_filter {

/// Dimensions the filter serves. Below the lower one a walk's exact sums are short and the float
/// copy (half the store again) would not pay; above the upper one the margin's constants are no
/// longer proven small enough.
inline constexpr std::size_t kLeastDimension = 24;
inline constexpr std::size_t kMostDimension = 4096;

/// Floats per stored state in the copy: the dimension rounded up to a multiple of eight (the
/// padding holds zeros, which add nothing to a sum).
std::size_t stride_for(std::size_t dimension) noexcept;

/// Writes the float copy of `state` (`dimension` doubles) into `out` (stride_for(dimension)
/// floats) and returns the state's share of the margin, an upper bound of 3 * 2^-24 times its
/// Euclidean norm. A state that does not convert safely (a component not finite or of magnitude
/// above 2^50) gets zeros and an infinite share: the filter never skips it.
double convert(const double* state, std::size_t dimension, float* out) noexcept;

/// The query's share of the margin: convert's share plus the absolute error allowance of the
/// components that fall below the normal floats.
double query_margin(double share, std::size_t dimension) noexcept;

/// The root the filter compares against for a bound on the exact ordered double sum: a value no
/// smaller than the square root of every real sum of squares whose ordered double sum could fall
/// below `bound`. Monotone in `bound`.
double root_of_bound(double bound, std::size_t dimension) noexcept;

/// The float sum at or above which a stored state's float sum (or any prefix of it) proves that
/// its exact ordered double sum against the query is at or above the bound whose root_of_bound
/// is `root`, given the two margin shares (the stored state's from convert, the query's from
/// query_margin) and float_sum_factor(dimension). Infinite when a share is. Inline: the walk asks
/// it of every stored state it filters.
inline double far_sum(double root, double stored_share, double query_share,
                      double factor) noexcept {
  const double reach = root + query_share + stored_share;
  // 2^-150 per padded component (at most 2^13 of them), for squares below the normal floats;
  // the final 2^-40 covers the rounding of these few double operations on positive values.
  return (reach * reach + 0x1p-136) * factor * (1.0 + 0x1p-40);
}

/// The factor (1 + 2 (n + 8) 2^-24) >= (1 + 2^-24)^(n + 8) that bounds the growth of a float sum
/// of n = stride_for(dimension) squares through its roundings, in any order of addition.
double float_sum_factor(std::size_t dimension) noexcept;

/// The kernels of float_sums: one per instruction-set path, and on the AVX2 path with fused
/// multiply-adds where the processor has them.
enum class FloatKernel : unsigned char { Scalar, Sse2, Avx2, Avx2Fma };

/// The kernels this processor runs, the scalar one first.
std::span<const FloatKernel> supported_float_kernels() noexcept;

/// The fastest kernel of a vector path (which must be one the processor runs).
FloatKernel float_kernel_for(VectorPath path) noexcept;

/// For each n < count, sums[n] receives the float sum of squared differences between the stored
/// float copy of row rows[n] (rows of stride_for(dimension) floats in `floats`) and the query's
/// copy `x`, in an order of the kernel's choosing (every order is covered by the margin), or a
/// partial sum of some of the components once that reaches far[n]. A stored state is proven too
/// far exactly when sums[n] >= far[n] (a NaN never is). `kernel` must be supported.
void float_sums(FloatKernel kernel, const float* floats, std::size_t dimension,
                const std::size_t* rows, std::size_t count, const float* x, const double* far,
                float* sums) noexcept;

}  // namespace stavelin::coverage_filter
