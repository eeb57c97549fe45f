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
#endif

namespace stavelin::detail {
namespace {

static_assert(kNoEvent == SIZE_MAX, "an untouched tier's link is all ones");

// One tier at a time, down the column of that tier.
void link_tier_scalar(const double* ticks, std::size_t* links, std::size_t rows, std::size_t stride,
                      std::size_t first_index, std::size_t* next) noexcept {
  std::size_t following = kNoEvent;
  for (std::size_t r = rows; r-- > 0;) {
    if (ticks[r * stride] > 0.0) {
      links[r * stride] = following;
      following = first_index + r;
    } else {
      links[r * stride] = kNoEvent;
    }
  }
  *next = following;
}

void link_run_scalar(const double* ticks, std::size_t* links, std::size_t rows,
                     std::size_t tier_count, std::size_t first_index, std::size_t* next) noexcept {
  for (std::size_t t = 0; t < tier_count; ++t)
    link_tier_scalar(ticks + t, links + t, rows, tier_count, first_index, next + t);
}

#if defined(__x86_64__)

// kVectors registers of two tiers each, starting at tier 0 of `ticks` and `links`.
template <int kVectors>
void link_block_sse2(const double* ticks, std::size_t* links, std::size_t rows, std::size_t stride,
                     std::size_t first_index, std::size_t* next) noexcept {
  const __m128i none = _mm_set1_epi32(-1);
  const __m128d zero = _mm_setzero_pd();
  __m128i following[kVectors];
  for (int v = 0; v < kVectors; ++v)
    following[v] = none;
  for (std::size_t r = rows; r-- > 0;) {
    const double* row = ticks + r * stride;
    std::size_t* own = links + r * stride;
    const __m128i index = _mm_set1_epi64x(static_cast<long long>(first_index + r));
    for (int v = 0; v < kVectors; ++v) {
      const __m128i touches = _mm_castpd_si128(_mm_cmpgt_pd(_mm_loadu_pd(row + 2 * v), zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(own + 2 * v),
                       _mm_or_si128(following[v], _mm_xor_si128(touches, none)));
      following[v] =
          _mm_or_si128(_mm_and_si128(touches, index), _mm_andnot_si128(touches, following[v]));
    }
  }
  for (int v = 0; v < kVectors; ++v)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(next + 2 * v), following[v]);
}

void link_run_sse2(const double* ticks, std::size_t* links, std::size_t rows,
                   std::size_t tier_count, std::size_t first_index, std::size_t* next) noexcept {
  std::size_t t = 0;
  for (; t + 8 <= tier_count; t += 8)
    link_block_sse2<4>(ticks + t, links + t, rows, tier_count, first_index, next + t);
  for (; t + 2 <= tier_count; t += 2)
    link_block_sse2<1>(ticks + t, links + t, rows, tier_count, first_index, next + t);
  if (t < tier_count)
    link_tier_scalar(ticks + t, links + t, rows, tier_count, first_index, next + t);
}

template <int kVectors>
__attribute__((target("avx2"))) void link_block_avx2(const double* ticks, std::size_t* links,
                                                     std::size_t rows, std::size_t stride,
                                                     std::size_t first_index,
                                                     std::size_t* next) noexcept {
  const __m256i none = _mm256_set1_epi32(-1);
  const __m256d zero = _mm256_setzero_pd();
  __m256i following[kVectors];
  for (int v = 0; v < kVectors; ++v)
    following[v] = none;
  for (std::size_t r = rows; r-- > 0;) {
    const double* row = ticks + r * stride;
    std::size_t* own = links + r * stride;
    const __m256i index = _mm256_set1_epi64x(static_cast<long long>(first_index + r));
    for (int v = 0; v < kVectors; ++v) {
      const __m256i touches =
          _mm256_castpd_si256(_mm256_cmp_pd(_mm256_loadu_pd(row + 4 * v), zero, _CMP_GT_OQ));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(own + 4 * v),
                          _mm256_or_si256(following[v], _mm256_xor_si256(touches, none)));
      following[v] = _mm256_blendv_epi8(following[v], index, touches);
    }
  }
  for (int v = 0; v < kVectors; ++v)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(next + 4 * v), following[v]);
}

__attribute__((target("avx2"))) void link_run_avx2(const double* ticks, std::size_t* links,
                                                   std::size_t rows, std::size_t tier_count,
                                                   std::size_t first_index,
                                                   std::size_t* next) noexcept {
  std::size_t t = 0;
  for (; t + 16 <= tier_count; t += 16)
    link_block_avx2<4>(ticks + t, links + t, rows, tier_count, first_index, next + t);
  for (; t + 4 <= tier_count; t += 4)
    link_block_avx2<1>(ticks + t, links + t, rows, tier_count, first_index, next + t);
  for (; t + 2 <= tier_count; t += 2)
    link_block_sse2<1>(ticks + t, links + t, rows, tier_count, first_index, next + t);
  if (t < tier_count)
    link_tier_scalar(ticks + t, links + t, rows, tier_count, first_index, next + t);
}

// kVectors registers of eight tiers each; `lanes` selects the tiers of the last register that
// exist (all of them except in a block narrower than eight tiers).
template <int kVectors>
__attribute__((target("avx512f"))) void link_block_avx512(const double* ticks, std::size_t* links,
                                                          std::size_t rows, std::size_t stride,
                                                          std::size_t first_index,
                                                          std::size_t* next,
                                                          __mmask8 lanes) noexcept {
  const __m512i none = _mm512_set1_epi64(-1);
  const __m512d zero = _mm512_setzero_pd();
  __m512i following[kVectors];
  for (int v = 0; v < kVectors; ++v)
    following[v] = none;
  for (std::size_t r = rows; r-- > 0;) {
    const double* row = ticks + r * stride;
    std::size_t* own = links + r * stride;
    const __m512i index = _mm512_set1_epi64(static_cast<long long>(first_index + r));
    for (int v = 0; v < kVectors; ++v) {
      const __mmask8 present = v + 1 == kVectors ? lanes : __mmask8{0xFF};
      const __mmask8 touches = _mm512_mask_cmp_pd_mask(
          present, _mm512_maskz_loadu_pd(present, row + 8 * v), zero, _CMP_GT_OQ);
      _mm512_mask_storeu_epi64(own + 8 * v, present,
                               _mm512_mask_mov_epi64(none, touches, following[v]));
      following[v] = _mm512_mask_mov_epi64(following[v], touches, index);
    }
  }
  for (int v = 0; v < kVectors; ++v)
    _mm512_mask_storeu_epi64(next + 8 * v, v + 1 == kVectors ? lanes : __mmask8{0xFF},
                             following[v]);
}

__attribute__((target("avx512f"))) void link_run_avx512(const double* ticks, std::size_t* links,
                                                        std::size_t rows, std::size_t tier_count,
                                                        std::size_t first_index,
                                                        std::size_t* next) noexcept {
  std::size_t t = 0;
  for (; t + 32 <= tier_count; t += 32)
    link_block_avx512<4>(ticks + t, links + t, rows, tier_count, first_index, next + t, 0xFF);
  for (; t + 8 <= tier_count; t += 8)
    link_block_avx512<1>(ticks + t, links + t, rows, tier_count, first_index, next + t, 0xFF);
  if (t < tier_count) {
    const auto lanes = static_cast<__mmask8>((1u << (tier_count - t)) - 1);
    link_block_avx512<1>(ticks + t, links + t, rows, tier_count, first_index, next + t, lanes);
  }
}

#endif

}  // namespace

void link_run(VectorPath path, const double* ticks, std::size_t* links, std::size_t rows,
              std::size_t tier_count, std::size_t first_index, std::size_t* next) noexcept {
#if defined(__x86_64__)
  switch (path) {
    case VectorPath::Avx512:
      return link_run_avx512(ticks, links, rows, tier_count, first_index, next);
    case VectorPath::Avx2:
      return link_run_avx2(ticks, links, rows, tier_count, first_index, next);
    case VectorPath::Sse2:
      return link_run_sse2(ticks, links, rows, tier_count, first_index, next);
    case VectorPath::Scalar:
      break;
  }
#else
  (void)path;
#endif
  link_run_scalar(ticks, links, rows, tier_count, first_index, next);
}

}  // namespace stavelin::detail
