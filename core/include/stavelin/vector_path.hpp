// SPDX-License-Identifier: Apache-2.0
// The instruction-set paths of the batch kernels, and which of them this processor can run.
#pragma once

#include <span>
#include <string_view>

namespace stavelin {

/// One implementation of the batch kernels. Every path gives bit-identical results; they differ
/// only in speed. Sse2 is the baseline of x86-64; the wider ones are compiled with target
/// attributes and chosen at run time from the processor's features.
enum class VectorPath : unsigned char {
  Scalar = 0,  ///< plain C++, one value at a time (every platform)
  Sse2 = 1,    ///< two doubles per instruction, ceil without SSE4.1
  Avx2 = 2,    ///< four doubles per instruction
  Avx512 = 3,  ///< eight doubles per instruction, masked tails
};

/// The fastest path this processor runs, decided once per process from its features.
VectorPath best_vector_path() noexcept;

/// True when this processor (and its operating system) can run `path`.
bool vector_path_supported(VectorPath path) noexcept;

/// Every path this processor can run, Scalar first and the best last.
std::span<const VectorPath> supported_vector_paths() noexcept;

/// A short lower-case name of the path ("scalar", "sse2", "avx2", "avx512").
std::string_view vector_path_name(VectorPath path) noexcept;

}  // namespace stavelin
