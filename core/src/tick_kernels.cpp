// SPDX-License-Identifier: Apache-2.0
// The tick formula over arrays: a scalar loop and SSE2, AVX2 and AVX-512 versions of it.
//
// Every path computes, lane by lane, exactly the scalar operations: one correctly rounded
// division, ceil, one correctly rounded multiplication, the folding of NaN to 0 and infinity to
// the largest finite double, and 0 where epsilon > distance. Lanes where epsilon > distance may be
// divided anyway and are then replaced by +0, as the scalar formula returns +0 there. Because the
// inputs are checked (distance finite and >= 0, delta finite and > 0, weight >= 0 or +infinity),
// every quotient is +0, positive or +infinity and every product is >= 0 or NaN, which is what the
// folding below relies on.
#include "tick_kernels.hpp"

#include <algorithm>
#include <cstdint>

#include "stavelin/ladder.hpp"
#include "stavelin/metrics.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#include "vector_target.hpp"
#endif

namespace stavelin::kernels {
namespace {

void ticks_at_tier_scalar(const double* d, std::size_t n, double epsilon, double delta,
                          double weight, double* out) noexcept {
  for (std::size_t i = 0; i < n; ++i)
    out[i] = tick_with_weight(d[i], epsilon, delta, weight);
}

// One row of a ladder, tiers [from, count).
inline void ladder_row_scalar(double d, const TierColumns& tiers, std::size_t from,
                              double* row) noexcept {
  for (std::size_t t = from; t < tiers.count; ++t)
    row[t] = tick_with_weight(d, tiers.epsilon[t], tiers.delta[t], tiers.weight[t]);
}

void ticks_over_ladder_scalar(const double* d, std::size_t n, const TierColumns& tiers,
                              double* out) noexcept {
  for (std::size_t i = 0; i < n; ++i)
    ladder_row_scalar(d[i], tiers, 0, out + i * tiers.count);
}

void euclidean_rows_scalar(const double* a, const double* b, std::size_t n, std::size_t dimension,
                           double* out) noexcept {
  for (std::size_t i = 0; i < n; ++i)
    out[i] = euclidean_distance(std::span<const double>(a + i * dimension, dimension),
                                std::span<const double>(b + i * dimension, dimension));
}

// The first value of d[0..n) that is not finite and >= 0, or n. Blocks are judged without a
// branch per value (NaN fails both comparisons); only a block holding a bad value is searched
// again for the first one.
constexpr std::size_t kCheckBlock = 256;

std::size_t first_bad_in_block(const double* d, std::size_t start, std::size_t end) noexcept {
  for (std::size_t i = start; i < end; ++i)
    if (!is_finite_non_negative(d[i])) return i;
  return end;
}

std::size_t first_bad_distance_scalar(const double* d, std::size_t n) noexcept {
  for (std::size_t start = 0; start < n; start += kCheckBlock) {
    const std::size_t end = std::min(n, start + kCheckBlock);
    bool all_good = true;
    for (std::size_t i = start; i < end; ++i)
      all_good &= (d[i] >= 0.0) & (d[i] <= kLargestFinite);
    if (!all_good) return first_bad_in_block(d, start, end);
  }
  return n;
}

#if defined(__x86_64__)

// Outputs of at least this many bytes are far larger than the caches: a one-tier batch writes them
// with streaming stores, which skip reading each output line before overwriting it (a third of
// its memory traffic; measured 10-15% faster at 10^7 values). Smaller outputs stay in cache for the
// caller. Ladders of several tiers are bound by their divisions, not by memory, and measured no
// gain from streaming, so they keep plain stores.
constexpr std::size_t kStreamingBytes = std::size_t{32} << 20;

bool streams(std::size_t values) noexcept {
  return values >= kStreamingBytes / sizeof(double);
}

bool aligned(const double* p, std::size_t bytes) noexcept {
  return reinterpret_cast<std::uintptr_t>(p) % bytes == 0;
}

// ---- SSE2: two lanes ---------------------------------------------------------------------------

// ceil of a quotient that is +0, positive or +infinity, without SSE4.1's rounding instruction.
// Below 2^52, adding and subtracting 2^52 leaves a whole number next to q (the nearest one in the
// default rounding mode, a neighbour in any mode) and exactly, so one correction step gives ceil;
// +0 stays +0. From 2^52 on every double is whole, +infinity included, and is kept as it is.
inline __m128d ceil_non_negative_sse2(__m128d q) noexcept {
  const __m128d two52 = _mm_set1_pd(4503599627370496.0);
  const __m128d whole = _mm_cmpge_pd(q, two52);
  __m128d t = _mm_sub_pd(_mm_add_pd(q, two52), two52);
  t = _mm_add_pd(t, _mm_and_pd(_mm_cmplt_pd(t, q), _mm_set1_pd(1.0)));
  return _mm_or_pd(_mm_and_pd(whole, q), _mm_andnot_pd(whole, t));
}

// tick_with_weight on two lanes.
inline __m128d tick_sse2(__m128d d, __m128d epsilon, __m128d delta, __m128d weight) noexcept {
  __m128d r = _mm_mul_pd(ceil_non_negative_sse2(_mm_div_pd(d, delta)), weight);
  r = _mm_and_pd(r, _mm_cmpord_pd(r, r));             // NaN -> +0
  r = _mm_min_pd(r, _mm_set1_pd(kLargestFinite));     // +infinity -> largest finite
  return _mm_andnot_pd(_mm_cmpgt_pd(epsilon, d), r);  // below epsilon -> +0
}

void ticks_at_tier_sse2(const double* d, std::size_t n, double epsilon, double delta, double weight,
                        double* out) noexcept {
  const __m128d e = _mm_set1_pd(epsilon), h = _mm_set1_pd(delta), w = _mm_set1_pd(weight);
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2)
    _mm_storeu_pd(out + i, tick_sse2(_mm_loadu_pd(d + i), e, h, w));
  ticks_at_tier_scalar(d + i, n - i, epsilon, delta, weight, out + i);
}

void ticks_over_ladder_sse2(const double* d, std::size_t n, const TierColumns& tiers,
                            double* out) noexcept {
  const std::size_t full = tiers.count & ~std::size_t{1};
  for (std::size_t i = 0; i < n; ++i) {
    double* row = out + i * tiers.count;
    const __m128d dv = _mm_set1_pd(d[i]);
    std::size_t t = 0;
    // Epsilons grow along the ladder, so once a pair starts above the distance every tier after
    // it gives 0 too.
    for (; t < full && !(tiers.epsilon[t] > d[i]); t += 2)
      _mm_storeu_pd(row + t,
                    tick_sse2(dv, _mm_loadu_pd(tiers.epsilon + t), _mm_loadu_pd(tiers.delta + t),
                              _mm_loadu_pd(tiers.weight + t)));
    for (; t < full; t += 2)
      _mm_storeu_pd(row + t, _mm_setzero_pd());
    ladder_row_scalar(d[i], tiers, full, row);
  }
}

void euclidean_rows_sse2(const double* a, const double* b, std::size_t n, std::size_t dimension,
                         double* out) noexcept {
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const double* a0 = a + i * dimension;
    const double* b0 = b + i * dimension;
    __m128d sum = _mm_set1_pd(-0.0);
    for (std::size_t j = 0; j < dimension; ++j) {
      const __m128d x = _mm_loadh_pd(_mm_load_sd(a0 + j), a0 + dimension + j);
      const __m128d y = _mm_loadh_pd(_mm_load_sd(b0 + j), b0 + dimension + j);
      const __m128d difference = _mm_sub_pd(x, y);
      sum = _mm_add_pd(sum, _mm_mul_pd(difference, difference));
    }
    _mm_storeu_pd(out + i, _mm_sqrt_pd(sum));
  }
  euclidean_rows_scalar(a + i * dimension, b + i * dimension, n - i, dimension, out + i);
}

// ---- AVX2: four lanes --------------------------------------------------------------------------

__attribute__((target("avx2"))) inline __m256d tick_avx2(__m256d d, __m256d epsilon, __m256d delta,
                                                         __m256d weight) noexcept {
  const __m256d q = _mm256_div_pd(d, delta);
  __m256d r = _mm256_mul_pd(_mm256_round_pd(q, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), weight);
  r = _mm256_and_pd(r, _mm256_cmp_pd(r, r, _CMP_ORD_Q));
  r = _mm256_min_pd(r, _mm256_set1_pd(kLargestFinite));
  return _mm256_andnot_pd(_mm256_cmp_pd(epsilon, d, _CMP_GT_OQ), r);
}

__attribute__((target("avx2"))) void ticks_at_tier_avx2(const double* d, std::size_t n,
                                                        double epsilon, double delta, double weight,
                                                        double* out) noexcept {
  const __m256d e = _mm256_set1_pd(epsilon), h = _mm256_set1_pd(delta), w = _mm256_set1_pd(weight);
  std::size_t i = 0;
  if (streams(n)) {
    for (; i < n && !aligned(out + i, 32); ++i)
      out[i] = tick_with_weight(d[i], epsilon, delta, weight);
    for (; i + 4 <= n; i += 4)
      _mm256_stream_pd(out + i, tick_avx2(_mm256_loadu_pd(d + i), e, h, w));
    _mm_sfence();
  }
  for (; i + 4 <= n; i += 4)
    _mm256_storeu_pd(out + i, tick_avx2(_mm256_loadu_pd(d + i), e, h, w));
  ticks_at_tier_scalar(d + i, n - i, epsilon, delta, weight, out + i);
}

// Transposes four vectors of four lanes: afterwards v[k] lane r holds what v[r] lane k held.
__attribute__((target("avx2"))) inline void transpose4x4(__m256d v[4]) noexcept {
  const __m256d t0 = _mm256_unpacklo_pd(v[0], v[1]), t1 = _mm256_unpackhi_pd(v[0], v[1]);
  const __m256d t2 = _mm256_unpacklo_pd(v[2], v[3]), t3 = _mm256_unpackhi_pd(v[2], v[3]);
  v[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  v[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  v[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  v[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Stores lanes 0 .. width - 1 of v (width 1 to 3) and nothing after them.
__attribute__((target("avx2"))) inline void store_first_lanes(double* to, __m256d v,
                                                              std::size_t width) noexcept {
  const __m128d low = _mm256_castpd256_pd128(v);
  if (width == 1) return _mm_store_sd(to, low);
  _mm_storeu_pd(to, low);
  if (width == 3) _mm_store_sd(to + 2, _mm256_extractf128_pd(v, 1));
}

// Tiers in the lanes, for ladders of four tiers and more whose output stays in the caches: a block
// of four tiers stays in registers while the rows go by, each row's four ticks one store, and the
// rows are taken in blocks whose output fits in the first-level cache, every tier block of a row
// block finished before the next row block. Measured faster than the rows-in-lanes kernel below
// for outputs that stay in the second-level cache (up to 13% at 4096 rows x 8 tiers), and much
// slower for outputs streamed to memory, also when they come in calls of 8192 rows (1.4x at 16
// tiers), where the rows-in-lanes kernel fills each output line in one pass. So only outputs
// below kTiersInLanesBytes per call take it.
constexpr std::size_t kRowBlockBytes = 32 * 1024;
constexpr std::size_t kTiersInLanesBytes = 256 * 1024;

__attribute__((target("avx2"))) void ticks_over_wide_ladder_avx2(const double* d, std::size_t n,
                                                                 const TierColumns& tiers,
                                                                 double* out) noexcept {
  const std::size_t count = tiers.count;
  const std::size_t full = count & ~std::size_t{3};
  const std::size_t block_rows =
      std::max<std::size_t>(1, kRowBlockBytes / (count * sizeof(double)));
  for (std::size_t start = 0; start < n; start += block_rows) {
    const std::size_t end = std::min(n, start + block_rows);
    for (std::size_t t = 0; t < full; t += 4) {
      const __m256d epsilon = _mm256_loadu_pd(tiers.epsilon + t);
      const __m256d delta = _mm256_loadu_pd(tiers.delta + t);
      const __m256d weight = _mm256_loadu_pd(tiers.weight + t);
      double* cell = out + start * count + t;
      for (std::size_t i = start; i < end; ++i, cell += count)
        _mm256_storeu_pd(cell, tick_avx2(_mm256_set1_pd(d[i]), epsilon, delta, weight));
    }
    if (full < count)
      for (std::size_t i = start; i < end; ++i)
        ladder_row_scalar(d[i], tiers, full, out + i * count);
  }
}

// Distances in the lanes: four rows at a time, each tier's four ticks from one vector of the
// rows' distances. For each block of four tiers the four tier vectors are transposed into the
// rows' four ticks and stored along the rows, so a block of rows is finished, all its tiers, while
// its output lines are in cache. Every tier is computed: skipping tiers whose epsilon is above all
// four distances costs an unpredictable branch per tier and measured slower.
__attribute__((target("avx2"))) void ticks_over_ladder_avx2(const double* d, std::size_t n,
                                                            const TierColumns& tiers,
                                                            double* out) noexcept {
  const std::size_t count = tiers.count;
  if (count == 1)
    return ticks_at_tier_avx2(d, n, tiers.epsilon[0], tiers.delta[0], tiers.weight[0], out);
  if (count >= 4 && n * count < kTiersInLanesBytes / sizeof(double))
    return ticks_over_wide_ladder_avx2(d, n, tiers, out);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d dv = _mm256_loadu_pd(d + i);
    double* row = out + i * count;
    for (std::size_t t = 0; t < count; t += 4) {
      const std::size_t width = std::min<std::size_t>(4, count - t);
      __m256d v[4];
      for (std::size_t k = 0; k < 4; ++k)
        v[k] = k < width ? tick_avx2(dv, _mm256_set1_pd(tiers.epsilon[t + k]),
                                     _mm256_set1_pd(tiers.delta[t + k]),
                                     _mm256_set1_pd(tiers.weight[t + k]))
                         : _mm256_setzero_pd();
      transpose4x4(v);
      if (width == 4) {
        for (std::size_t r = 0; r < 4; ++r)
          _mm256_storeu_pd(row + r * count + t, v[r]);
      } else {
        // Plain stores of the first lanes: a masked store is microcoded and slow on some
        // processors that have AVX2.
        for (std::size_t r = 0; r < 4; ++r)
          store_first_lanes(row + r * count + t, v[r], width);
      }
    }
  }
  for (; i < n; ++i)
    ladder_row_scalar(d[i], tiers, 0, out + i * count);
}

__attribute__((target("avx2"))) std::size_t first_bad_distance_avx2(const double* d,
                                                                    std::size_t n) noexcept {
  const __m256d zero = _mm256_setzero_pd(), largest = _mm256_set1_pd(kLargestFinite);
  for (std::size_t start = 0; start < n; start += kCheckBlock) {
    const std::size_t end = std::min(n, start + kCheckBlock);
    __m256d bad = _mm256_setzero_pd();
    std::size_t i = start;
    for (; i + 4 <= end; i += 4) {
      const __m256d x = _mm256_loadu_pd(d + i);
      // Unordered predicates: a NaN counts as bad in both.
      bad = _mm256_or_pd(bad, _mm256_or_pd(_mm256_cmp_pd(x, zero, _CMP_NGE_UQ),
                                           _mm256_cmp_pd(x, largest, _CMP_NLE_UQ)));
    }
    bool all_good = _mm256_movemask_pd(bad) == 0;
    for (; i < end; ++i)
      all_good &= is_finite_non_negative(d[i]);
    if (!all_good) return first_bad_in_block(d, start, end);
  }
  return n;
}

// Four rows side by side. Squared differences are formed along each row (the same products as
// the scalar loop's), then each 4 x 4 block is transposed so that one vector holds one component
// of the four rows, and the sums add the components in index order. Loads stay contiguous:
// gathers are slow on processors with the gather-sampling mitigation.
__attribute__((target("avx2"))) inline __m256d squared_difference_avx2(const double* a,
                                                                       const double* b) noexcept {
  const __m256d difference = _mm256_sub_pd(_mm256_loadu_pd(a), _mm256_loadu_pd(b));
  return _mm256_mul_pd(difference, difference);
}

__attribute__((target("avx2"))) void euclidean_rows_avx2(const double* a, const double* b,
                                                         std::size_t n, std::size_t dimension,
                                                         double* out) noexcept {
  const std::size_t blocked = dimension & ~std::size_t{3};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const double* a0 = a + i * dimension;
    const double* b0 = b + i * dimension;
    __m256d sum = _mm256_set1_pd(-0.0);
    std::size_t j = 0;
    for (; j < blocked; j += 4) {
      const __m256d s0 = squared_difference_avx2(a0 + j, b0 + j);
      const __m256d s1 = squared_difference_avx2(a0 + dimension + j, b0 + dimension + j);
      const __m256d s2 = squared_difference_avx2(a0 + 2 * dimension + j, b0 + 2 * dimension + j);
      const __m256d s3 = squared_difference_avx2(a0 + 3 * dimension + j, b0 + 3 * dimension + j);
      const __m256d t0 = _mm256_unpacklo_pd(s0, s1), t1 = _mm256_unpackhi_pd(s0, s1);
      const __m256d t2 = _mm256_unpacklo_pd(s2, s3), t3 = _mm256_unpackhi_pd(s2, s3);
      sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(t0, t2, 0x20));
      sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(t1, t3, 0x20));
      sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(t0, t2, 0x31));
      sum = _mm256_add_pd(sum, _mm256_permute2f128_pd(t1, t3, 0x31));
    }
    for (; j < dimension; ++j) {
      const __m256d x =
          _mm256_set_pd(a0[3 * dimension + j], a0[2 * dimension + j], a0[dimension + j], a0[j]);
      const __m256d y =
          _mm256_set_pd(b0[3 * dimension + j], b0[2 * dimension + j], b0[dimension + j], b0[j]);
      const __m256d difference = _mm256_sub_pd(x, y);
      sum = _mm256_add_pd(sum, _mm256_mul_pd(difference, difference));
    }
    _mm256_storeu_pd(out + i, _mm256_sqrt_pd(sum));
  }
  euclidean_rows_scalar(a + i * dimension, b + i * dimension, n - i, dimension, out + i);
}

// ---- AVX-512: eight lanes, masked tails ------------------------------------------------------
// Also run, on processors without AVX-512, by the emulated test build (tests/emulated), which
// checks them bit for bit against the scalar path through SIMDe's implementation of the
// intrinsics.

// The zero-masked forms with every lane set: GCC 12 warns that the unmasked forms read an
// undefined vector.
constexpr __mmask8 kAll = 0xFF;

// Eight rows of D < 8 components side by side. The eight rows are 8 x D contiguous values, so D
// loads of each input give every squared difference (the same products as the scalar loop's);
// component j of row r is then element r * D + j of that block, and two-source permutes gather
// each component of the eight rows into one vector, added in index order. The tables are built
// at compile time: for component j and each pair of vectors (2p, 2p + 1), which lanes come from
// that pair and from where.
template <std::size_t D>
struct SmallRowsPlan {
  static constexpr std::size_t kPairs = (D + 1) / 2;
  long long index[D][kPairs][8] = {};
  unsigned mask[D][kPairs] = {};
};

template <std::size_t D>
constexpr SmallRowsPlan<D> small_rows_plan() {
  SmallRowsPlan<D> plan;
  for (std::size_t j = 0; j < D; ++j)
    for (std::size_t r = 0; r < 8; ++r) {
      const std::size_t element = r * D + j;
      const std::size_t pair = element / 16;
      plan.index[j][pair][r] = static_cast<long long>(element % 16);
      plan.mask[j][pair] |= 1u << r;
    }
  return plan;
}

template <std::size_t D>
STAVELIN_TARGET_AVX512 void euclidean_small_rows_avx512(const double* a, const double* b,
                                                        std::size_t n, double* out) noexcept {
  static constexpr SmallRowsPlan<D> plan = small_rows_plan<D>();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m512d squares[2 * SmallRowsPlan<D>::kPairs];
    for (std::size_t k = 0; k < D; ++k) {
      const __m512d difference =
          _mm512_sub_pd(_mm512_loadu_pd(a + i * D + 8 * k), _mm512_loadu_pd(b + i * D + 8 * k));
      squares[k] = _mm512_mul_pd(difference, difference);
    }
    if constexpr (D % 2 == 1) squares[D] = squares[D - 1];  // never selected
    __m512d sum = _mm512_set1_pd(-0.0);
    for (std::size_t j = 0; j < D; ++j) {
      __m512d component = _mm512_setzero_pd();
      for (std::size_t p = 0; p < SmallRowsPlan<D>::kPairs; ++p) {
        if (plan.mask[j][p] == 0) continue;
        const __m512i index = _mm512_loadu_si512(plan.index[j][p]);
        component =
            _mm512_mask_mov_pd(component, static_cast<__mmask8>(plan.mask[j][p]),
                               _mm512_permutex2var_pd(squares[2 * p], index, squares[2 * p + 1]));
      }
      sum = _mm512_add_pd(sum, component);
    }
    _mm512_storeu_pd(out + i, _mm512_maskz_sqrt_pd(kAll, sum));
  }
  euclidean_rows_scalar(a + i * D, b + i * D, n - i, D, out + i);
}

// The eight-row kernel for the small dimensions it has; false for the others.
STAVELIN_TARGET_AVX512 bool euclidean_rows_avx512(const double* a, const double* b, std::size_t n,
                                                  std::size_t dimension, double* out) noexcept {
  switch (dimension) {
    case 2:
      return euclidean_small_rows_avx512<2>(a, b, n, out), true;
    case 3:
      return euclidean_small_rows_avx512<3>(a, b, n, out), true;
    case 4:
      return euclidean_small_rows_avx512<4>(a, b, n, out), true;
    case 5:
      return euclidean_small_rows_avx512<5>(a, b, n, out), true;
    case 6:
      return euclidean_small_rows_avx512<6>(a, b, n, out), true;
    case 7:
      return euclidean_small_rows_avx512<7>(a, b, n, out), true;
    default:
      return false;
  }
}

STAVELIN_TARGET_AVX512 inline __m512d tick_avx512(__m512d d, __m512d epsilon, __m512d delta,
                                                  __m512d weight) noexcept {
  const __m512d q = _mm512_div_pd(d, delta);
  __m512d r = _mm512_mul_pd(
      _mm512_maskz_roundscale_pd(kAll, q, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), weight);
  r = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(r, r, _CMP_ORD_Q), r);
  r = _mm512_maskz_min_pd(kAll, r, _mm512_set1_pd(kLargestFinite));
  return _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(epsilon, d, _CMP_NGT_UQ), r);
}

STAVELIN_TARGET_AVX512 void ticks_at_tier_avx512(const double* d, std::size_t n, double epsilon,
                                                 double delta, double weight,
                                                 double* out) noexcept {
  const __m512d e = _mm512_set1_pd(epsilon), h = _mm512_set1_pd(delta), w = _mm512_set1_pd(weight);
  std::size_t i = 0;
  if (streams(n)) {
    for (; i < n && !aligned(out + i, 64); ++i)
      out[i] = tick_with_weight(d[i], epsilon, delta, weight);
    for (; i + 8 <= n; i += 8)
      _mm512_stream_pd(out + i, tick_avx512(_mm512_loadu_pd(d + i), e, h, w));
    _mm_sfence();
  }
  for (; i + 8 <= n; i += 8)
    _mm512_storeu_pd(out + i, tick_avx512(_mm512_loadu_pd(d + i), e, h, w));
  if (i < n) {
    // Masked lanes are neither read nor written.
    const __mmask8 lanes = static_cast<__mmask8>((1u << (n - i)) - 1u);
    const __m512d dv = _mm512_maskz_loadu_pd(lanes, d + i);
    _mm512_mask_storeu_pd(out + i, lanes, tick_avx512(dv, e, h, w));
  }
}

// Transposes eight vectors of eight lanes: afterwards v[k] lane r holds what v[r] lane k held.
// Only moves bits: unpacks pair the lanes, then two rounds of two-source permutes.
STAVELIN_TARGET_AVX512 inline void transpose8x8(__m512d v[8]) noexcept {
  __m512d t[8];
  for (std::size_t k = 0; k < 8; k += 2) {
    t[k] = _mm512_maskz_unpacklo_pd(kAll, v[k], v[k + 1]);
    t[k + 1] = _mm512_maskz_unpackhi_pd(kAll, v[k], v[k + 1]);
  }
  const __m512i low_pairs = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i high_pairs = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  __m512d u[8];
  for (std::size_t h = 0; h < 8; h += 4) {
    u[h] = _mm512_permutex2var_pd(t[h], low_pairs, t[h + 2]);
    u[h + 1] = _mm512_permutex2var_pd(t[h + 1], low_pairs, t[h + 3]);
    u[h + 2] = _mm512_permutex2var_pd(t[h], high_pairs, t[h + 2]);
    u[h + 3] = _mm512_permutex2var_pd(t[h + 1], high_pairs, t[h + 3]);
  }
  const __m512i low_halves = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
  const __m512i high_halves = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
  for (std::size_t k = 0; k < 4; ++k) {
    v[k] = _mm512_permutex2var_pd(u[k], low_halves, u[k + 4]);
    v[k + 4] = _mm512_permutex2var_pd(u[k], high_halves, u[k + 4]);
  }
}

// Distances in the lanes: eight rows at a time, each tier's eight ticks from one vector of the
// rows' distances, so every lane works whatever the tier count. For each block of eight tiers the
// tier vectors are transposed into the rows' ticks and stored along the rows (masked for the last
// block), so a block of rows is finished, all its tiers, while its output lines are in cache.
// Every tier is computed, as in the AVX2 path, where skipping the tiers above every distance of
// the block measured slower.
STAVELIN_TARGET_AVX512 void ticks_over_ladder_avx512(const double* d, std::size_t n,
                                                     const TierColumns& tiers,
                                                     double* out) noexcept {
  const std::size_t count = tiers.count;
  if (count == 1)
    return ticks_at_tier_avx512(d, n, tiers.epsilon[0], tiers.delta[0], tiers.weight[0], out);
  for (std::size_t i = 0; i < n; i += 8) {
    const std::size_t rows = std::min<std::size_t>(8, n - i);
    // Rows past the end load as zero distances: their ticks are computed and never stored.
    const __mmask8 row_lanes = static_cast<__mmask8>((1u << rows) - 1u);
    const __m512d dv = _mm512_maskz_loadu_pd(row_lanes, d + i);
    double* row = out + i * count;
    for (std::size_t t = 0; t < count; t += 8) {
      const std::size_t width = std::min<std::size_t>(8, count - t);
      __m512d v[8];
      for (std::size_t k = 0; k < 8; ++k)
        v[k] = k < width ? tick_avx512(dv, _mm512_set1_pd(tiers.epsilon[t + k]),
                                       _mm512_set1_pd(tiers.delta[t + k]),
                                       _mm512_set1_pd(tiers.weight[t + k]))
                         : _mm512_setzero_pd();
      transpose8x8(v);
      const __mmask8 tier_lanes = static_cast<__mmask8>((1u << width) - 1u);
      for (std::size_t r = 0; r < rows; ++r)
        _mm512_mask_storeu_pd(row + r * count + t, tier_lanes, v[r]);
    }
  }
}

STAVELIN_TARGET_AVX512 std::size_t first_bad_distance_avx512(const double* d,
                                                             std::size_t n) noexcept {
  const __m512d zero = _mm512_setzero_pd(), largest = _mm512_set1_pd(kLargestFinite);
  for (std::size_t start = 0; start < n; start += kCheckBlock) {
    const std::size_t end = std::min(n, start + kCheckBlock);
    __mmask8 bad = 0;
    for (std::size_t i = start; i < end; i += 8) {
      const std::size_t left = end - i;
      const __mmask8 lanes = left >= 8 ? __mmask8{0xFF} : static_cast<__mmask8>((1u << left) - 1u);
      const __m512d x = _mm512_maskz_loadu_pd(lanes, d + i);
      // Unordered predicates: a NaN counts as bad in both.
      bad |= _mm512_mask_cmp_pd_mask(lanes, x, zero, _CMP_NGE_UQ) |
             _mm512_mask_cmp_pd_mask(lanes, x, largest, _CMP_NLE_UQ);
    }
    if (bad != 0) return first_bad_in_block(d, start, end);
  }
  return n;
}

// Eight rows of D >= 8 components side by side: each row's squared differences, eight components
// at a time (the same products as the scalar loop's), are transposed so that one vector holds one
// component of the eight rows, and the sums add the components in index order.
STAVELIN_TARGET_AVX512 void euclidean_wide_rows_avx512(const double* a, const double* b,
                                                       std::size_t n, std::size_t dimension,
                                                       double* out) noexcept {
  const std::size_t blocked = dimension & ~std::size_t{7};
  const std::size_t rest = dimension - blocked;
  const __mmask8 rest_lanes = static_cast<__mmask8>((1u << rest) - 1u);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const double* a0 = a + i * dimension;
    const double* b0 = b + i * dimension;
    __m512d sum = _mm512_set1_pd(-0.0);
    __m512d v[8];
    for (std::size_t j = 0; j < blocked; j += 8) {
      for (std::size_t r = 0; r < 8; ++r) {
        const __m512d difference = _mm512_sub_pd(_mm512_loadu_pd(a0 + r * dimension + j),
                                                 _mm512_loadu_pd(b0 + r * dimension + j));
        v[r] = _mm512_mul_pd(difference, difference);
      }
      transpose8x8(v);
      for (std::size_t k = 0; k < 8; ++k)
        sum = _mm512_add_pd(sum, v[k]);
    }
    if (rest != 0) {
      for (std::size_t r = 0; r < 8; ++r) {
        const __m512d difference =
            _mm512_sub_pd(_mm512_maskz_loadu_pd(rest_lanes, a0 + r * dimension + blocked),
                          _mm512_maskz_loadu_pd(rest_lanes, b0 + r * dimension + blocked));
        v[r] = _mm512_mul_pd(difference, difference);
      }
      transpose8x8(v);
      for (std::size_t k = 0; k < rest; ++k)
        sum = _mm512_add_pd(sum, v[k]);
    }
    _mm512_storeu_pd(out + i, _mm512_maskz_sqrt_pd(kAll, sum));
  }
  euclidean_rows_scalar(a + i * dimension, b + i * dimension, n - i, dimension, out + i);
}

#endif  // __x86_64__

}  // namespace

void ticks_at_tier(VectorPath path, const double* distances, std::size_t count, double epsilon,
                   double delta, double weight, double* out) noexcept {
  switch (path) {
#if defined(__x86_64__)
    case VectorPath::Avx512:
      return ticks_at_tier_avx512(distances, count, epsilon, delta, weight, out);
    case VectorPath::Avx2:
      return ticks_at_tier_avx2(distances, count, epsilon, delta, weight, out);
    case VectorPath::Sse2:
      return ticks_at_tier_sse2(distances, count, epsilon, delta, weight, out);
#endif
    default:
      return ticks_at_tier_scalar(distances, count, epsilon, delta, weight, out);
  }
}

void ticks_over_ladder(VectorPath path, const double* distances, std::size_t count,
                       const TierColumns& tiers, double* out) noexcept {
  switch (path) {
#if defined(__x86_64__)
    case VectorPath::Avx512:
      return ticks_over_ladder_avx512(distances, count, tiers, out);
    case VectorPath::Avx2:
      return ticks_over_ladder_avx2(distances, count, tiers, out);
    case VectorPath::Sse2:
      return ticks_over_ladder_sse2(distances, count, tiers, out);
#endif
    default:
      return ticks_over_ladder_scalar(distances, count, tiers, out);
  }
}

void euclidean_rows(VectorPath path, const double* first, const double* second, std::size_t count,
                    std::size_t dimension, double* out) noexcept {
  switch (path) {
#if defined(__x86_64__)
    case VectorPath::Avx512:
      if (euclidean_rows_avx512(first, second, count, dimension, out)) return;
      if (dimension >= 8) return euclidean_wide_rows_avx512(first, second, count, dimension, out);
      return euclidean_rows_avx2(first, second, count, dimension, out);
    case VectorPath::Avx2:
      return euclidean_rows_avx2(first, second, count, dimension, out);
    case VectorPath::Sse2:
      return euclidean_rows_sse2(first, second, count, dimension, out);
#endif
    default:
      return euclidean_rows_scalar(first, second, count, dimension, out);
  }
}

std::size_t first_bad_distance(VectorPath path, const double* distances,
                               std::size_t count) noexcept {
  switch (path) {
#if defined(__x86_64__)
    case VectorPath::Avx512:
      return first_bad_distance_avx512(distances, count);
    case VectorPath::Avx2:
      return first_bad_distance_avx2(distances, count);
#endif
    default:
      return first_bad_distance_scalar(distances, count);
  }
}

}  // namespace stavelin::kernels
