// SPDX-License-Identifier: Apache-2.0
// Run-time choice of the batch kernels' instruction-set path.
#include "stavelin/vector_path.hpp"

#include <array>
#include <cstddef>

namespace stavelin {
namespace {

struct PathTable {
  std::array<VectorPath, 4> paths{};
  std::size_t count = 0;
};

// The features are read once; libgcc's and compiler-rt's checks also ask the operating system
// (XGETBV) whether it saves the wide registers, so a listed path is safe to run.
PathTable detect() noexcept {
  PathTable table;
  table.paths[table.count++] = VectorPath::Scalar;
#if defined(__x86_64__)
  __builtin_cpu_init();
  table.paths[table.count++] = VectorPath::Sse2;
  if (__builtin_cpu_supports("avx2")) table.paths[table.count++] = VectorPath::Avx2;
#if defined(STAVELIN_EMULATED_AVX512)
  // The emulated test build runs its AVX-512 kernels through a portable implementation of the
  // intrinsics, so they run on any processor; they hand their tails to the AVX2 kernels, which
  // are real AVX2 code, so the path needs AVX2.
  if (__builtin_cpu_supports("avx2")) table.paths[table.count++] = VectorPath::Avx512;
#else
  if (__builtin_cpu_supports("avx512f")) table.paths[table.count++] = VectorPath::Avx512;
#endif
#endif
  return table;
}

const PathTable& table() noexcept {
  static const PathTable detected = detect();
  return detected;
}

}  // namespace

VectorPath best_vector_path() noexcept {
  const PathTable& t = table();
  return t.paths[t.count - 1];
}

bool vector_path_supported(VectorPath path) noexcept {
  for (const VectorPath p : supported_vector_paths())
    if (p == path) return true;
  return false;
}

std::span<const VectorPath> supported_vector_paths() noexcept {
  const PathTable& t = table();
  return std::span<const VectorPath>(t.paths.data(), t.count);
}

std::string_view vector_path_name(VectorPath path) noexcept {
  switch (path) {
    case VectorPath::Scalar:
      return "scalar";
    case VectorPath::Sse2:
      return "sse2";
    case VectorPath::Avx2:
      return "avx2";
    case VectorPath::Avx512:
      return "avx512";
  }
  return "unknown";
}

}  // namespace stavelin
