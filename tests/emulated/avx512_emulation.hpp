// SPDX-License-Identifier: Apache-2.0
// Forced into the library's kernel sources by the emulated test build (see tests/CMakeLists.txt):
// the AVX-512 intrinsics they use become SIMDe's portable implementations, so the AVX-512 kernels
// run, and are checked bit for bit against the scalar path, on processors without AVX-512.
//
// The compiler's own <immintrin.h> comes first, so that __m512d, __m512i and __mmask8 are its
// types (SIMDe then uses them as its own); SIMDe's native aliases then replace each _mm512_*
// name by its emulation. The few intrinsics this SIMDe release lacks are written out below, lane
// by lane in plain C++. They keep the properties of the instructions that the kernels rely on:
// masked loads and stores touch only the selected lanes (so a read or write past an array's end
// shows up under AddressSanitizer), and the aligned forms stop the program on an address that is
// not 64-byte aligned, where the instruction would fault.
#pragma once

#include <immintrin.h>

// SIMDe files some AVX-512F intrinsics under other extensions' aliases (_mm512_permutex2var_pd
// under AVX512BW), so those are enabled too. The production build, which compiles the kernels
// for avx512f alone, still rejects any intrinsic outside AVX512F.
#define SIMDE_X86_AVX512F_ENABLE_NATIVE_ALIASES
#define SIMDE_X86_AVX512BW_ENABLE_NATIVE_ALIASES
#define SIMDE_X86_AVX512DQ_ENABLE_NATIVE_ALIASES
#define SIMDE_X86_AVX512VL_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace stavelin_emulation {

inline void require_aligned(const void* address, const char* intrinsic) {
  if (reinterpret_cast<std::uintptr_t>(address) % 64 != 0) {
    std::fprintf(stderr, "%s at %p: not 64-byte aligned, the instruction would fault\n", intrinsic,
                 address);
    std::abort();
  }
}

inline bool selected(unsigned mask, int lane) {
  return ((mask >> lane) & 1u) != 0;
}

inline __m512d maskz_loadu_pd(__mmask8 mask, const void* from) {
  double lanes[8] = {};
  for (int lane = 0; lane < 8; ++lane)
    if (selected(mask, lane))
      std::memcpy(&lanes[lane], static_cast<const char*>(from) + 8 * lane, 8);
  __m512d result;
  std::memcpy(&result, lanes, sizeof result);
  return result;
}

inline void mask_storeu_64(void* to, __mmask8 mask, const void* value) {
  for (int lane = 0; lane < 8; ++lane)
    if (selected(mask, lane))
      std::memcpy(static_cast<char*>(to) + 8 * lane, static_cast<const char*>(value) + 8 * lane, 8);
}

inline void mask_storeu_pd(void* to, __mmask8 mask, __m512d value) {
  mask_storeu_64(to, mask, &value);
}

inline void mask_storeu_epi64(void* to, __mmask8 mask, __m512i value) {
  mask_storeu_64(to, mask, &value);
}

inline __m512d maskz_sqrt_pd(__mmask8 mask, __m512d value) {
  double lanes[8];
  std::memcpy(lanes, &value, sizeof lanes);
  for (int lane = 0; lane < 8; ++lane)
    lanes[lane] = selected(mask, lane) ? std::sqrt(lanes[lane]) : 0.0;
  __m512d result;
  std::memcpy(&result, lanes, sizeof result);
  return result;
}

inline __m512d mask_i64gather_pd(__m512d source, __mmask8 mask, __m512i index, const void* base,
                                 int scale) {
  double lanes[8];
  long long offsets[8];
  std::memcpy(lanes, &source, sizeof lanes);
  std::memcpy(offsets, &index, sizeof offsets);
  for (int lane = 0; lane < 8; ++lane)
    if (selected(mask, lane))
      std::memcpy(&lanes[lane], static_cast<const char*>(base) + offsets[lane] * scale, 8);
  __m512d result;
  std::memcpy(&result, lanes, sizeof result);
  return result;
}

inline void stream_pd(void* to, __m512d value) {
  require_aligned(to, "_mm512_stream_pd");
  std::memcpy(to, &value, sizeof value);
}

inline __m512i load_epi64(const void* from) {
  require_aligned(from, "_mm512_load_epi64");
  __m512i result;
  std::memcpy(&result, from, sizeof result);
  return result;
}

}  // namespace stavelin_emulation

#undef _mm512_maskz_loadu_pd
#define _mm512_maskz_loadu_pd(mask, from) stavelin_emulation::maskz_loadu_pd((mask), (from))
#undef _mm512_mask_storeu_pd
#define _mm512_mask_storeu_pd(to, mask, value) \
  stavelin_emulation::mask_storeu_pd((to), (mask), (value))
#undef _mm512_mask_storeu_epi64
#define _mm512_mask_storeu_epi64(to, mask, value) \
  stavelin_emulation::mask_storeu_epi64((to), (mask), (value))
#undef _mm512_maskz_sqrt_pd
#define _mm512_maskz_sqrt_pd(mask, value) stavelin_emulation::maskz_sqrt_pd((mask), (value))
#undef _mm512_mask_i64gather_pd
#define _mm512_mask_i64gather_pd(source, mask, index, base, scale) \
  stavelin_emulation::mask_i64gather_pd((source), (mask), (index), (base), (scale))
#undef _mm512_mask_cmp_pd_mask
#define _mm512_mask_cmp_pd_mask(mask, a, b, predicate) \
  static_cast<__mmask8>((mask)&simde_mm512_cmp_pd_mask((a), (b), (predicate)))
#undef _mm512_stream_pd
#define _mm512_stream_pd(to, value) stavelin_emulation::stream_pd((to), (value))
#undef _mm512_load_epi64
#define _mm512_load_epi64(from) stavelin_emulation::load_epi64((from))

// SIMDe 0.7.4 expands its roundscale's immediate into `imm8 >> 4` without parentheses, so the
// kernels' `_MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC` would be read as a scale of 2^-2 (ceil to
// quarters); the alias passes it parenthesized.
#undef _mm512_maskz_roundscale_pd
#define _mm512_maskz_roundscale_pd(mask, value, immediate) \
  simde_mm512_maskz_roundscale_pd((mask), (value), (immediate))
