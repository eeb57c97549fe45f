// SPDX-License-Identifier: Apache-2.0
// The coverage index's sums of squares over many stored states at once. One sum is a chain of
// dependent additions, so a single row runs at the latency of an addition per component; rows
// side by side in the lanes of a vector run that chain for 2, 4 or 8 rows at the same cost. Each
// lane subtracts, squares and adds in index order from its own partial sum, with no fused
// multiply-add, so its value is bit for bit the scalar one. The bound is tested once per block of
// components, for all lanes at once: a row that has reached its bound only goes on being summed
// (which keeps it at or above the bound) while another lane of its group is still below.
#include "coverage_sums.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include "vector_target.hpp"
#endif

namespace stavelin::coverage_sums {
namespace {

// Components between two tests of the bound.
constexpr std::size_t kBlock = 8;

void continue_one(const double* row, std::size_t dimension, const double* x, std::size_t begin,
                  double bound, double& sum) noexcept {
  double s = sum;
  for (std::size_t i = begin; i < dimension && s < bound;) {
    const std::size_t end = i + kBlock < dimension ? i + kBlock : dimension;
    for (; i < end; ++i) {
      const double difference = row[i] - x[i];
      s += difference * difference;
    }
  }
  sum = s;
}

void continue_scalar(const double* values, std::size_t dimension, const std::size_t* rows,
                     std::size_t count, const double* x, std::size_t begin, const double* bounds,
                     double* sums) noexcept {
  for (std::size_t n = 0; n < count; ++n)
    continue_one(values + rows[n] * dimension, dimension, x, begin, bounds[n], sums[n]);
}

#if defined(__x86_64__)

void continue_sse2(const double* values, std::size_t dimension, const std::size_t* rows,
                   std::size_t count, const double* x, std::size_t begin, const double* bounds,
                   double* sums) noexcept {
  std::size_t n = 0;
  for (; n + 2 <= count; n += 2) {
    const double* r0 = values + rows[n] * dimension;
    const double* r1 = values + rows[n + 1] * dimension;
    const __m128d bound = _mm_loadu_pd(bounds + n);
    __m128d sum = _mm_loadu_pd(sums + n);
    for (std::size_t i = begin; i < dimension;) {
      if (_mm_movemask_pd(_mm_cmplt_pd(sum, bound)) == 0) break;
      const std::size_t end = i + kBlock < dimension ? i + kBlock : dimension;
      for (; i < end; ++i) {
        const __m128d difference = _mm_sub_pd(_mm_set_pd(r1[i], r0[i]), _mm_set1_pd(x[i]));
        sum = _mm_add_pd(sum, _mm_mul_pd(difference, difference));
      }
    }
    _mm_storeu_pd(sums + n, sum);
  }
  continue_scalar(values, dimension, rows + n, count - n, x, begin, bounds + n, sums + n);
}

__attribute__((target("avx2"))) inline __m256d squared_difference_avx2(__m256d row,
                                                                       __m256d x) noexcept {
  const __m256d difference = _mm256_sub_pd(row, x);
  return _mm256_mul_pd(difference, difference);
}

__attribute__((target("avx2"))) void continue_avx2(const double* values, std::size_t dimension,
                                                   const std::size_t* rows, std::size_t count,
                                                   const double* x, std::size_t begin,
                                                   const double* bounds, double* sums) noexcept {
  std::size_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const double* r0 = values + rows[n] * dimension;
    const double* r1 = values + rows[n + 1] * dimension;
    const double* r2 = values + rows[n + 2] * dimension;
    const double* r3 = values + rows[n + 3] * dimension;
    const __m256d bound = _mm256_loadu_pd(bounds + n);
    __m256d sum = _mm256_loadu_pd(sums + n);
    std::size_t i = begin;
    while (i < dimension) {
      if (_mm256_movemask_pd(_mm256_cmp_pd(sum, bound, _CMP_LT_OQ)) == 0) break;
      const std::size_t end = i + kBlock < dimension ? i + kBlock : dimension;
      // Four components of the four rows at a time, turned from rows into components (a 4 x 4
      // transpose), then added component after component.
      for (; i + 4 <= end; i += 4) {
        const __m256d a = _mm256_loadu_pd(r0 + i);  // a0 a1 a2 a3
        const __m256d b = _mm256_loadu_pd(r1 + i);
        const __m256d c = _mm256_loadu_pd(r2 + i);
        const __m256d d = _mm256_loadu_pd(r3 + i);
        const __m256d ab_low = _mm256_unpacklo_pd(a, b);   // a0 b0 a2 b2
        const __m256d ab_high = _mm256_unpackhi_pd(a, b);  // a1 b1 a3 b3
        const __m256d cd_low = _mm256_unpacklo_pd(c, d);   // c0 d0 c2 d2
        const __m256d cd_high = _mm256_unpackhi_pd(c, d);  // c1 d1 c3 d3
        const __m256d c0 = _mm256_permute2f128_pd(ab_low, cd_low, 0x20);
        const __m256d c1 = _mm256_permute2f128_pd(ab_high, cd_high, 0x20);
        const __m256d c2 = _mm256_permute2f128_pd(ab_low, cd_low, 0x31);
        const __m256d c3 = _mm256_permute2f128_pd(ab_high, cd_high, 0x31);
        sum = _mm256_add_pd(sum, squared_difference_avx2(c0, _mm256_set1_pd(x[i])));
        sum = _mm256_add_pd(sum, squared_difference_avx2(c1, _mm256_set1_pd(x[i + 1])));
        sum = _mm256_add_pd(sum, squared_difference_avx2(c2, _mm256_set1_pd(x[i + 2])));
        sum = _mm256_add_pd(sum, squared_difference_avx2(c3, _mm256_set1_pd(x[i + 3])));
      }
      for (; i < end; ++i) {
        const __m256d column = _mm256_set_pd(r3[i], r2[i], r1[i], r0[i]);
        sum = _mm256_add_pd(sum, squared_difference_avx2(column, _mm256_set1_pd(x[i])));
      }
    }
    _mm256_storeu_pd(sums + n, sum);
  }
  continue_sse2(values, dimension, rows + n, count - n, x, begin, bounds + n, sums + n);
}

// Eight stored states in the lanes of an AVX-512 vector.
STAVELIN_TARGET_AVX512 void continue_avx512(const double* values, std::size_t dimension,
                                            const std::size_t* rows, std::size_t count,
                                            const double* x, std::size_t begin,
                                            const double* bounds, double* sums) noexcept {
  std::size_t n = 0;
  for (; n + 8 <= count; n += 8) {
    // Component i of the eight rows is gathered from their offsets in the store.
    alignas(64) long long offsets[8];
    for (std::size_t lane = 0; lane < 8; ++lane)
      offsets[lane] = static_cast<long long>(rows[n + lane] * dimension);
    const __m512i offset = _mm512_load_epi64(offsets);
    const __m512d bound = _mm512_loadu_pd(bounds + n);
    __m512d sum = _mm512_loadu_pd(sums + n);
    for (std::size_t i = begin; i < dimension;) {
      if (_mm512_cmp_pd_mask(sum, bound, _CMP_LT_OQ) == 0) break;
      const std::size_t end = i + kBlock < dimension ? i + kBlock : dimension;
      for (; i < end; ++i) {
        // The masked form with an explicit source: the plain one reads an unset register.
        const __m512d column =
            _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, offset, values + i, 8);
        const __m512d difference = _mm512_sub_pd(column, _mm512_set1_pd(x[i]));
        sum = _mm512_add_pd(sum, _mm512_mul_pd(difference, difference));
      }
    }
    _mm512_storeu_pd(sums + n, sum);
  }
  continue_avx2(values, dimension, rows + n, count - n, x, begin, bounds + n, sums + n);
}

#endif  // __x86_64__

}  // namespace

void continue_sums(VectorPath path, const double* values, std::size_t dimension,
                   const std::size_t* rows, std::size_t count, const double* x, std::size_t begin,
                   const double* bounds, double* sums) noexcept {
  switch (path) {
#if defined(__x86_64__)
    case VectorPath::Avx512:
      continue_avx512(values, dimension, rows, count, x, begin, bounds, sums);
      return;
    case VectorPath::Avx2:
      continue_avx2(values, dimension, rows, count, x, begin, bounds, sums);
      return;
    case VectorPath::Sse2:
      continue_sse2(values, dimension, rows, count, x, begin, bounds, sums);
      return;
#endif
    default:
      continue_scalar(values, dimension, rows, count, x, begin, bounds, sums);
      return;
  }
}

}  // namespace stavelin::coverage_sums
