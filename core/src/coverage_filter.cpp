// SPDX-License-Identifier: Apache-2.0
// The coverage index's lower-bound filter: float copies of the stored states, summed eight
// components to a vector, and the margin that makes a float sum a proof.
//
// Why a skipped stored state can never decide anything. Take a stored state r and a query x,
// both finite with every |component| <= 2^50, n = the padded stride (padding components are 0 on
// both sides and add nothing), d = the dimension, u = 2^-24 (float) and v = 2^-53 (double). Let
// a_i = r_i - x_i (real), Q = sum a_i^2 (real), S the ordered double sum the index decides by.
//
// 1. The double sum is not much below Q. fl(r_i - x_i) = a_i (1 + e) with |e| <= v (a difference
//    that lands among the subnormals is exact; nothing overflows below 2^51); its rounded square
//    is >= a_i^2 (1 - v)^3 - 2^-1075; each addition of non-negative values loses at most a factor
//    (1 - v). So S >= Q (1 - v)^(d + 3) - d 2^-1075, and S >= b as soon as
//    Q >= B := (b + d 2^-1074) (1 + 2 (d + 3) v)  (1 / (1 - y)^m <= 1 + 2 m y for m y <= 1/4).
//    root_of_bound returns rho >= sqrt(B), rounded up by 2^-45 for its own three roundings.
// 2. Converting to float moves each component a little. fl32(r_i) = r_i + p_i with
//    |p_i| <= u |r_i| + 2^-150 (relative error u among the normal floats, absolute 2^-150 below
//    them; no overflow below 2^50), likewise x_i + q_i; the float difference is
//    e_i = fl32(fl32(r_i) - fl32(x_i)) = (a_i + p_i - q_i)(1 + e'), |e'| <= u. So
//    |e_i - a_i| <= u(|r_i| + |x_i|) + 2^-149 + u((1 + u)(|r_i| + |x_i|) + 2^-149)
//               <= 3u (|r_i| + |x_i|) + 2^-148,
//    and by the triangle inequality over the n components, with ||.|| the Euclidean norm,
//    ||e - a|| <= C := 3u ||r|| + 3u ||x|| + n 2^-148. convert returns the first term (rounded up
//    by 2^-40, which also covers the double rounding of the norm for d <= 4096), query_margin the
//    other two.
// 3. The float sum is not much above ||e||^2. Each rounded square is <= e_i^2 (1 + u) + 2^-150,
//    each addition of non-negative floats gains at most a factor (1 + u), and in every kernel a
//    square passes through fewer than n + 8 additions (lanes, then a reduction tree), with or
//    without a fused multiply-add. No sum overflows: squares stay below 2^102. So
//    F <= (||e||^2 + n 2^-150) (1 + u)^(n + 8) <= (||e||^2 + n 2^-150) K with
//    K = 1 + 2 (n + 8) u (float_sum_factor).
// 4. Put together: if F >= ((rho + C)^2 + n 2^-150) K, then ||e|| >= rho + C, so
//    ||a|| >= ||e|| - ||e - a|| >= rho, Q >= rho^2 >= B and S >= b: the exact sum would have
//    reached its bound, and the walk may skip the state unmeasured. far_sum gives the right-hand
//    side, its own few roundings covered by a further factor 1 + 2^-40 (n 2^-150 <= 2^-136 for
//    n <= 2^13). A NaN fails the comparison; a state that did not convert safely has an infinite
//    share and is never skipped.
// 5. A float sum over some of the components only (a kernel stopping early) is a float sum of
//    the squares of a shorter vector e' with ||e'|| <= ||e||, through no more roundings: step 3
//    bounds it by (||e'||^2 + n 2^-150) K, so reaching the same value proves ||e|| >= rho + C
//    just the same.
//
// Near the threshold the margin is a relative 10^-5 or so for states of moderate magnitude, so
// only stored states within a hair of the bound go on to the exact sum. Large common offsets
// (components of 10^8 that differ by 1) make the margin exceed the bound: nothing is skipped and
// the exact sums decide as before.
#include "coverage_filter.hpp"

#include <array>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace stavelin::coverage_filter {
namespace {

constexpr double kLimit = 0x1p50;
constexpr double kFloatRounding = 0x1p-24;
constexpr double kDoubleRounding = 0x1p-53;
constexpr std::size_t kLanes = 8;

// Floats between two tests of a row's sum against its far sum: one cache line of the copy.
constexpr std::size_t kChunk = 16;

float sum_scalar(const float* row, const float* x, std::size_t stride, double far) noexcept {
  // Eight independent partial sums (the stride is a multiple of eight), which the compiler may
  // keep in vector lanes; the margin allows any order.
  float lanes[kLanes] = {};
  float total = 0.0f;
  for (std::size_t i = 0; i < stride;) {
    const std::size_t end = i + kChunk < stride ? i + kChunk : stride;
    for (; i < end; i += kLanes)
      for (std::size_t l = 0; l < kLanes; ++l) {
        const float difference = row[i + l] - x[i + l];
        lanes[l] += difference * difference;
      }
    total = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
            ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    if (static_cast<double>(total) >= far) break;
  }
  return total;
}

void sums_scalar(const float* floats, std::size_t stride, const std::size_t* rows,
                 std::size_t count, const float* x, const double* far, float* sums) noexcept {
  for (std::size_t n = 0; n < count; ++n)
    sums[n] = sum_scalar(floats + rows[n] * stride, x, stride, far[n]);
}

#if defined(__x86_64__)

void sums_sse2(const float* floats, std::size_t stride, const std::size_t* rows, std::size_t count,
               const float* x, const double* far, float* sums) noexcept {
  for (std::size_t n = 0; n < count; ++n) {
    const float* row = floats + rows[n] * stride;
    __m128 low = _mm_setzero_ps();
    __m128 high = _mm_setzero_ps();
    float total = 0.0f;
    for (std::size_t i = 0; i < stride;) {
      const std::size_t end = i + kChunk < stride ? i + kChunk : stride;
      for (; i < end; i += kLanes) {
        const __m128 a = _mm_sub_ps(_mm_loadu_ps(row + i), _mm_loadu_ps(x + i));
        const __m128 b = _mm_sub_ps(_mm_loadu_ps(row + i + 4), _mm_loadu_ps(x + i + 4));
        low = _mm_add_ps(low, _mm_mul_ps(a, a));
        high = _mm_add_ps(high, _mm_mul_ps(b, b));
      }
      const __m128 four = _mm_add_ps(low, high);
      const __m128 two = _mm_add_ps(four, _mm_movehl_ps(four, four));
      total = _mm_cvtss_f32(_mm_add_ss(two, _mm_shuffle_ps(two, two, 1)));
      if (static_cast<double>(total) >= far[n]) break;
    }
    sums[n] = total;
  }
}

// The sums of four rows' accumulators, one per row: a tree of horizontal additions.
__attribute__((target("avx2"))) inline __m128 four_sums_avx2(__m256 a, __m256 b, __m256 c,
                                                             __m256 d) noexcept {
  // Lane l of each 128-bit half of `abcd`: row l's partial sum over that half's lanes.
  const __m256 abcd = _mm256_hadd_ps(_mm256_hadd_ps(a, b), _mm256_hadd_ps(c, d));
  return _mm_add_ps(_mm256_castps256_ps128(abcd), _mm256_extractf128_ps(abcd, 1));
}

// Four stored states side by side, one accumulator of eight lanes each, so that four chains of
// additions overlap; after each cache line of the copy (sixteen floats) the four sums are taken
// and compared with their far sums together, and the group stops once every one has reached
// its own (a sum that goes on only grows). One well-predicted branch per line instead of one per
// row.
__attribute__((target("avx2"))) void sums_avx2(const float* floats, std::size_t stride,
                                               const std::size_t* rows, std::size_t count,
                                               const float* x, const double* far,
                                               float* sums) noexcept {
  std::size_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const float* r0 = floats + rows[n] * stride;
    const float* r1 = floats + rows[n + 1] * stride;
    const float* r2 = floats + rows[n + 2] * stride;
    const float* r3 = floats + rows[n + 3] * stride;
    const __m256d limits = _mm256_loadu_pd(far + n);
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps();
    __m256 a3 = _mm256_setzero_ps();
    __m128 total = _mm_setzero_ps();
    for (std::size_t i = 0; i < stride;) {
      const std::size_t end = i + kChunk < stride ? i + kChunk : stride;
      for (; i < end; i += kLanes) {
        const __m256 q = _mm256_loadu_ps(x + i);
        const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(r0 + i), q);
        const __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(r1 + i), q);
        const __m256 d2 = _mm256_sub_ps(_mm256_loadu_ps(r2 + i), q);
        const __m256 d3 = _mm256_sub_ps(_mm256_loadu_ps(r3 + i), q);
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(d0, d0));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(d1, d1));
        a2 = _mm256_add_ps(a2, _mm256_mul_ps(d2, d2));
        a3 = _mm256_add_ps(a3, _mm256_mul_ps(d3, d3));
      }
      total = four_sums_avx2(a0, a1, a2, a3);
      const __m256d reached = _mm256_cmp_pd(_mm256_cvtps_pd(total), limits, _CMP_GE_OQ);
      if (_mm256_movemask_pd(reached) == 0xF) break;
    }
    _mm_storeu_ps(sums + n, total);
  }
  sums_sse2(floats, stride, rows + n, count - n, x, far + n, sums + n);
}

// The same with fused multiply-adds, one rounding per square and addition instead of two (the
// margin covers both): a subtraction and a fused multiply-add per eight components, spread over
// the adding and multiplying units, where the plain form keeps the adding ones twice as busy.
__attribute__((target("avx2,fma"))) void sums_avx2_fma(const float* floats, std::size_t stride,
                                                       const std::size_t* rows, std::size_t count,
                                                       const float* x, const double* far,
                                                       float* sums) noexcept {
  std::size_t n = 0;
  for (; n + 4 <= count; n += 4) {
    const float* r0 = floats + rows[n] * stride;
    const float* r1 = floats + rows[n + 1] * stride;
    const float* r2 = floats + rows[n + 2] * stride;
    const float* r3 = floats + rows[n + 3] * stride;
    const __m256d limits = _mm256_loadu_pd(far + n);
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps();
    __m256 a3 = _mm256_setzero_ps();
    __m128 total = _mm_setzero_ps();
    for (std::size_t i = 0; i < stride;) {
      const std::size_t end = i + kChunk < stride ? i + kChunk : stride;
      for (; i < end; i += kLanes) {
        const __m256 q = _mm256_loadu_ps(x + i);
        const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(r0 + i), q);
        const __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(r1 + i), q);
        const __m256 d2 = _mm256_sub_ps(_mm256_loadu_ps(r2 + i), q);
        const __m256 d3 = _mm256_sub_ps(_mm256_loadu_ps(r3 + i), q);
        a0 = _mm256_fmadd_ps(d0, d0, a0);
        a1 = _mm256_fmadd_ps(d1, d1, a1);
        a2 = _mm256_fmadd_ps(d2, d2, a2);
        a3 = _mm256_fmadd_ps(d3, d3, a3);
      }
      total = four_sums_avx2(a0, a1, a2, a3);
      const __m256d reached = _mm256_cmp_pd(_mm256_cvtps_pd(total), limits, _CMP_GE_OQ);
      if (_mm256_movemask_pd(reached) == 0xF) break;
    }
    _mm_storeu_ps(sums + n, total);
  }
  sums_sse2(floats, stride, rows + n, count - n, x, far + n, sums + n);
}

#endif  // __x86_64__

}  // namespace

std::size_t stride_for(std::size_t dimension) noexcept {
  return (dimension + kLanes - 1) / kLanes * kLanes;
}

double convert(const double* state, std::size_t dimension, float* out) noexcept {
  const std::size_t stride = stride_for(dimension);
  double norm = 0.0;
  bool safe = true;
  for (std::size_t i = 0; i < dimension; ++i) {
    const double v = state[i];
    // Also false for a NaN.
    safe = safe && std::fabs(v) <= kLimit;
    norm += v * v;
  }
  if (!safe) {
    for (std::size_t i = 0; i < stride; ++i)
      out[i] = 0.0f;
    return HUGE_VAL;
  }
  for (std::size_t i = 0; i < dimension; ++i)
    out[i] = static_cast<float>(state[i]);
  for (std::size_t i = dimension; i < stride; ++i)
    out[i] = 0.0f;
  return 3.0 * kFloatRounding * std::sqrt(norm) * (1.0 + 0x1p-40);
}

double query_margin(double share, std::size_t dimension) noexcept {
  return share + static_cast<double>(stride_for(dimension)) * 0x1p-148;
}

double root_of_bound(double bound, std::size_t dimension) noexcept {
  const double d = static_cast<double>(dimension);
  const double widened = (bound + d * 0x1p-1074) * (1.0 + 2.0 * (d + 3.0) * kDoubleRounding);
  return std::sqrt(widened) * (1.0 + 0x1p-45);
}

double float_sum_factor(std::size_t dimension) noexcept {
  return 1.0 + 2.0 * static_cast<double>(stride_for(dimension) + 8) * kFloatRounding;
}

std::span<const FloatKernel> supported_float_kernels() noexcept {
  // A fixed table, read once: no allocation, so that it can be asked from any path.
  struct Table {
    std::array<FloatKernel, 4> kernels{};
    std::size_t count = 0;
  };
  static const Table table = [] {
    Table found;
    found.kernels[found.count++] = FloatKernel::Scalar;
#if defined(__x86_64__)
    found.kernels[found.count++] = FloatKernel::Sse2;
    if (vector_path_supported(VectorPath::Avx2)) {
      found.kernels[found.count++] = FloatKernel::Avx2;
      if (__builtin_cpu_supports("fma")) found.kernels[found.count++] = FloatKernel::Avx2Fma;
    }
#endif
    return found;
  }();
  return std::span<const FloatKernel>(table.kernels.data(), table.count);
}

FloatKernel float_kernel_for(VectorPath path) noexcept {
  const std::span<const FloatKernel> kernels = supported_float_kernels();
  switch (path) {
    case VectorPath::Scalar:
      return FloatKernel::Scalar;
    case VectorPath::Sse2:
      return FloatKernel::Sse2;
    case VectorPath::Avx2:
    case VectorPath::Avx512:
      return kernels.back() == FloatKernel::Avx2Fma ? FloatKernel::Avx2Fma : FloatKernel::Avx2;
  }
  return FloatKernel::Scalar;
}

void float_sums(FloatKernel kernel, const float* floats, std::size_t dimension,
                const std::size_t* rows, std::size_t count, const float* x, const double* far,
                float* sums) noexcept {
  const std::size_t stride = stride_for(dimension);
  switch (kernel) {
#if defined(__x86_64__)
    case FloatKernel::Avx2Fma:
      sums_avx2_fma(floats, stride, rows, count, x, far, sums);
      return;
    case FloatKernel::Avx2:
      sums_avx2(floats, stride, rows, count, x, far, sums);
      return;
    case FloatKernel::Sse2:
      sums_sse2(floats, stride, rows, count, x, far, sums);
      return;
#endif
    default:
      sums_scalar(floats, stride, rows, count, x, far, sums);
      return;
  }
}

}  // namespace stavelin::coverage_filter
