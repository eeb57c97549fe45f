// SPDX-License-Identifier: Apache-2.0
// The chain links of a run of consecutive events, on every instruction-set path.
//
// Walking the run from its last event to its first, each tier keeps the index of the next event
// that touches it: an event that touches the tier gets that index as its link and becomes the
// next event itself; an event that does not gets no link. Nothing depends on an earlier store, so
// the links of neighbouring tiers are computed side by side in vector lanes and written row by
// row, instead of chasing one pointer per tier from event to event. The only comparison is
// tick > 0, ordered (a NaN tick does not touch its tier), which is exact in every width.
#include <cstddef>
#include <cstdint>

#include "stavelin/event_log.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include "vector_target.hpp"
#endif

namespace stavelin::detail {
namespace {

static_assert(kNoEvent == SIZE_MAX, "an untouched tier's link is all ones");

// The run being linked: `rows` rows of `stride` elements in `ticks` and `links`, the first of
// them event `first_index`. Passed by value, so that the stores into the links cannot be taken
// to change it and its fields stay in registers.
struct Run {
  const double* ticks;
  std::size_t* links;
  std::size_t rows;
  std::size_t stride;
  std::size_t first_index;
};

// Tier t alone, down its column.
void link_tier_scalar(const Run run, std::size_t t, std::size_t* next) noexcept {
  std::size_t following = kNoEvent;
  for (std::size_t r = run.rows; r-- > 0;) {
    const std::size_t at = r * run.stride + t;
    if (run.ticks[at] > 0.0) {
      run.links[at] = following;
      following = run.first_index + r;
    } else {
      run.links[at] = kNoEvent;
    }
  }
  next[t] = following;
}

void link_run_scalar(const Run run, std::size_t* next) noexcept {
  for (std::size_t t = 0; t < run.stride; ++t)
    link_tier_scalar(run, t, next);
}

#if defined(__x86_64__)

// kVectors registers of two tiers each, from tier t on.
template <int kVectors>
void link_block_sse2(const Run run, std::size_t t, std::size_t* next) noexcept {
  const __m128i none = _mm_set1_epi32(-1);
  const __m128d zero = _mm_setzero_pd();
  __m128i following[kVectors];
  for (int v = 0; v < kVectors; ++v)
    following[v] = none;
  for (std::size_t r = run.rows; r-- > 0;) {
    const std::size_t at = r * run.stride + t;
    const __m128i index = _mm_set1_epi64x(static_cast<long long>(run.first_index + r));
    for (int v = 0; v < kVectors; ++v) {
      const __m128d ticks = _mm_loadu_pd(run.ticks + at + 2 * v);
      const __m128i touches = _mm_castpd_si128(_mm_cmpgt_pd(ticks, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(run.links + at + 2 * v),
                       _mm_or_si128(following[v], _mm_xor_si128(touches, none)));
      following[v] =
          _mm_or_si128(_mm_and_si128(touches, index), _mm_andnot_si128(touches, following[v]));
    }
  }
  for (int v = 0; v < kVectors; ++v)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(next + t + 2 * v), following[v]);
}

// Tiers [t, stride) in pairs, the last one alone if it is odd.
void link_pairs_sse2(const Run run, std::size_t t, std::size_t* next) noexcept {
  for (; t + 8 <= run.stride; t += 8)
    link_block_sse2<4>(run, t, next);
  switch ((run.stride - t) / 2) {
    case 3:
      link_block_sse2<3>(run, t, next);
      break;
    case 2:
      link_block_sse2<2>(run, t, next);
      break;
    case 1:
      link_block_sse2<1>(run, t, next);
      break;
    default:
      break;
  }
  t = run.stride - run.stride % 2;
  if ((run.stride & 1u) != 0) link_tier_scalar(run, t, next);
}

template <int kVectors>
__attribute__((target("avx2"))) void link_block_avx2(const Run run, std::size_t t,
                                                     std::size_t* next) noexcept {
  const __m256i none = _mm256_set1_epi32(-1);
  const __m256d zero = _mm256_setzero_pd();
  __m256i following[kVectors];
  for (int v = 0; v < kVectors; ++v)
    following[v] = none;
  for (std::size_t r = run.rows; r-- > 0;) {
    const std::size_t at = r * run.stride + t;
    const __m256i index = _mm256_set1_epi64x(static_cast<long long>(run.first_index + r));
    for (int v = 0; v < kVectors; ++v) {
      const __m256d ticks = _mm256_loadu_pd(run.ticks + at + 4 * v);
      const __m256i touches = _mm256_castpd_si256(_mm256_cmp_pd(ticks, zero, _CMP_GT_OQ));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(run.links + at + 4 * v),
                          _mm256_or_si256(following[v], _mm256_xor_si256(touches, none)));
      following[v] = _mm256_blendv_epi8(following[v], index, touches);
    }
  }
  for (int v = 0; v < kVectors; ++v)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(next + t + 4 * v), following[v]);
}

__attribute__((target("avx2"))) void link_run_avx2(const Run run, std::size_t* next) noexcept {
  std::size_t t = 0;
  for (; t + 16 <= run.stride; t += 16)
    link_block_avx2<4>(run, t, next);
  switch ((run.stride - t) / 4) {
    case 3:
      link_block_avx2<3>(run, t, next);
      break;
    case 2:
      link_block_avx2<2>(run, t, next);
      break;
    case 1:
      link_block_avx2<1>(run, t, next);
      break;
    default:
      break;
  }
  link_pairs_sse2(run, run.stride - run.stride % 4, next);
}

// kVectors registers of eight tiers each, from tier t on; `lanes` selects the tiers of the last
// register that exist.
template <int kVectors>
STAVELIN_TARGET_AVX512 void link_block_avx512(const Run run, std::size_t t, std::size_t* next,
                                              __mmask8 lanes) noexcept {
  const __m512i none = _mm512_set1_epi64(-1);
  const __m512d zero = _mm512_setzero_pd();
  __m512i following[kVectors];
  for (int v = 0; v < kVectors; ++v)
    following[v] = none;
  for (std::size_t r = run.rows; r-- > 0;) {
    const std::size_t at = r * run.stride + t;
    const __m512i index = _mm512_set1_epi64(static_cast<long long>(run.first_index + r));
    for (int v = 0; v < kVectors; ++v) {
      const __mmask8 present = v + 1 == kVectors ? lanes : __mmask8{0xFF};
      const __m512d ticks = _mm512_maskz_loadu_pd(present, run.ticks + at + 8 * v);
      const __mmask8 touches = _mm512_mask_cmp_pd_mask(present, ticks, zero, _CMP_GT_OQ);
      _mm512_mask_storeu_epi64(run.links + at + 8 * v, present,
                               _mm512_mask_mov_epi64(none, touches, following[v]));
      following[v] = _mm512_mask_mov_epi64(following[v], touches, index);
    }
  }
  for (int v = 0; v < kVectors; ++v)
    _mm512_mask_storeu_epi64(next + t + 8 * v, v + 1 == kVectors ? lanes : __mmask8{0xFF},
                             following[v]);
}

// Blocks of 32 tiers, then the rest in one pass (its last register masked).
STAVELIN_TARGET_AVX512 void link_run_avx512(const Run run, std::size_t* next) noexcept {
  std::size_t t = 0;
  for (; t + 32 <= run.stride; t += 32)
    link_block_avx512<4>(run, t, next, 0xFF);
  const std::size_t rest = run.stride - t;
  if (rest == 0) return;
  const auto lanes = static_cast<__mmask8>(0xFFu >> ((8 - rest % 8) % 8));
  switch ((rest + 7) / 8) {
    case 4:
      link_block_avx512<4>(run, t, next, lanes);
      break;
    case 3:
      link_block_avx512<3>(run, t, next, lanes);
      break;
    case 2:
      link_block_avx512<2>(run, t, next, lanes);
      break;
    default:
      link_block_avx512<1>(run, t, next, lanes);
      break;
  }
}

void link_run_x86(VectorPath path, const Run run, std::size_t* next) noexcept {
  switch (path) {
    case VectorPath::Avx512:
      return link_run_avx512(run, next);
    case VectorPath::Avx2:
      return link_run_avx2(run, next);
    case VectorPath::Sse2:
      return link_pairs_sse2(run, 0, next);
    case VectorPath::Scalar:
      break;
  }
  link_run_scalar(run, next);
}

#endif

}  // namespace

void link_run(VectorPath path, const double* ticks, std::size_t* links, std::size_t rows,
              std::size_t tier_count, std::size_t first_index, std::size_t* next) noexcept {
  const Run run{ticks, links, rows, tier_count, first_index};
#if defined(__x86_64__)
  link_run_x86(path, run, next);
#else
  (void)path;
  link_run_scalar(run, next);
#endif
}

}  // namespace stavelin::detail
