// SPDX-License-Identifier: Apache-2.0
// The emulation is only as good as its agreement with the hardware. The arithmetic, rounding and
// comparison intrinsics the AVX-512 kernels use are checked here, lane by lane on the values the
// kernels meet (zeros of both signs, subnormals, whole and half-way quotients, 2^52, the largest
// finite double, infinities, NaN), against the real AVX2 instructions of the same operation,
// whose results AVX-512 defines identically. (SIMDe 0.7.4's roundscale read the kernels'
// immediate as a scale of 2^-2, found by the kernel tests; this test would have named it.)
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kDenormal = std::numeric_limits<double>::denorm_min();

const std::vector<double>& specials() {
  static const std::vector<double> values = {
      0.0,   -0.0, kDenormal, -kDenormal, 0.25,       0.5,    1.0,   1.5,
      2.5,   -2.5, 3.0,       0x1p52,     0x1p52 + 1, 0x1p53, 1e300, kMax,
      -kMax, kInf, -kInf,     kNaN,       -kNaN,      1e-310, 7.25,  9279.1};
  return values;
}

struct Lanes {
  double v[8];
};

__m512d load8(const Lanes& lanes) {
  return _mm512_loadu_pd(lanes.v);
}

Lanes store8(__m512d v) {
  Lanes lanes;
  _mm512_storeu_pd(lanes.v, v);
  return lanes;
}

enum class Op { kAdd, kSub, kMul, kDiv, kMin, kSqrt, kCeil };

__attribute__((target("avx2"))) __m256d native_op(Op op, __m256d x, __m256d y) {
  switch (op) {
    case Op::kAdd:
      return _mm256_add_pd(x, y);
    case Op::kSub:
      return _mm256_sub_pd(x, y);
    case Op::kMul:
      return _mm256_mul_pd(x, y);
    case Op::kDiv:
      return _mm256_div_pd(x, y);
    case Op::kMin:
      return _mm256_min_pd(x, y);
    case Op::kSqrt:
      return _mm256_sqrt_pd(x);
    case Op::kCeil:
      return _mm256_round_pd(x, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
  }
  return x;
}

// The emulated result of the same operation on eight lanes.
__m512d emulated_op(Op op, __m512d x, __m512d y) {
  switch (op) {
    case Op::kAdd:
      return _mm512_add_pd(x, y);
    case Op::kSub:
      return _mm512_sub_pd(x, y);
    case Op::kMul:
      return _mm512_mul_pd(x, y);
    case Op::kDiv:
      return _mm512_div_pd(x, y);
    case Op::kMin:
      return _mm512_maskz_min_pd(0xFF, x, y);
    case Op::kSqrt:
      return _mm512_maskz_sqrt_pd(0xFF, x);
    case Op::kCeil:
      return _mm512_maskz_roundscale_pd(0xFF, x, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
  }
  return x;
}

// The native AVX2 result of `op` on each half of the eight lanes.
__attribute__((target("avx2"))) Lanes native(Op op, const Lanes& a, const Lanes& b) {
  Lanes out;
  for (int half = 0; half < 2; ++half)
    _mm256_storeu_pd(out.v + 4 * half, native_op(op, _mm256_loadu_pd(a.v + 4 * half),
                                                 _mm256_loadu_pd(b.v + 4 * half)));
  return out;
}

// Bit for bit, except that any NaN matches any NaN: which of two NaN operands comes out is the
// compiler's choice in the emulation (clang may swap the operands of an addition), and no NaN
// reaches a result of the kernels (they fold it to +0 or report the row).
void expect_same_bits(const Lanes& emulated, const Lanes& hardware, const char* what,
                      const Lanes& a, const Lanes& b) {
  for (int lane = 0; lane < 8; ++lane) {
    if (std::isnan(emulated.v[lane]) && std::isnan(hardware.v[lane])) continue;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(emulated.v[lane]),
              std::bit_cast<std::uint64_t>(hardware.v[lane]))
        << what << " lane " << lane << " of " << a.v[lane] << ", " << b.v[lane] << ": "
        << emulated.v[lane] << " vs " << hardware.v[lane];
  }
}

// Every pair of special values, eight pairs per vector.
template <typename Check>
void over_pairs(Check check) {
  const std::vector<double>& values = specials();
  std::vector<std::pair<double, double>> pairs;
  for (const double x : values)
    for (const double y : values)
      pairs.emplace_back(x, y);
  for (std::size_t start = 0; start < pairs.size(); start += 8) {
    Lanes a{}, b{};
    for (std::size_t lane = 0; lane < 8; ++lane) {
      const auto& [x, y] = pairs[(start + lane) % pairs.size()];
      a.v[lane] = x;
      b.v[lane] = y;
    }
    check(a, b);
  }
}

bool avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

TEST(Avx512Emulation, ArithmeticMatchesTheHardware) {
  if (!avx2()) GTEST_SKIP() << "needs AVX2 to compare with";
  // min returns its second operand when either is NaN or both are zeros; ceil keeps -0.0 and
  // gives -0.0 for values in (-1, 0).
  const struct {
    Op op;
    const char* name;
  } ops[] = {{Op::kAdd, "add"}, {Op::kSub, "sub"},   {Op::kMul, "mul"},  {Op::kDiv, "div"},
             {Op::kMin, "min"}, {Op::kSqrt, "sqrt"}, {Op::kCeil, "ceil"}};
  over_pairs([&](const Lanes& a, const Lanes& b) {
    for (const auto& op : ops)
      expect_same_bits(store8(emulated_op(op.op, load8(a), load8(b))), native(op.op, a, b), op.name,
                       a, b);
  });
}

// A compare mask of the emulation against the sign bits of the hardware's all-ones lanes.
template <int kPredicate>
__attribute__((target("avx2"))) unsigned native_mask(const Lanes& a, const Lanes& b) {
  unsigned mask = 0;
  for (int half = 0; half < 2; ++half) {
    const __m256d result =
        _mm256_cmp_pd(_mm256_loadu_pd(a.v + 4 * half), _mm256_loadu_pd(b.v + 4 * half), kPredicate);
    mask |= static_cast<unsigned>(_mm256_movemask_pd(result)) << (4 * half);
  }
  return mask;
}

template <int kPredicate>
void expect_same_mask(const Lanes& a, const Lanes& b, const char* what) {
  const unsigned emulated = _mm512_cmp_pd_mask(load8(a), load8(b), kPredicate);
  EXPECT_EQ(emulated, native_mask<kPredicate>(a, b)) << what;
  // The masked form keeps only the lanes of its mask.
  EXPECT_EQ(static_cast<unsigned>(_mm512_mask_cmp_pd_mask(0x5A, load8(a), load8(b), kPredicate)),
            emulated & 0x5Au)
      << what << ", masked";
}

TEST(Avx512Emulation, ComparisonsMatchTheHardware) {
  if (!avx2()) GTEST_SKIP() << "needs AVX2 to compare with";
  over_pairs([](const Lanes& a, const Lanes& b) {
    expect_same_mask<_CMP_ORD_Q>(a, b, "ORD_Q");
    expect_same_mask<_CMP_LT_OQ>(a, b, "LT_OQ");
    expect_same_mask<_CMP_GT_OQ>(a, b, "GT_OQ");
    expect_same_mask<_CMP_NGT_UQ>(a, b, "NGT_UQ");
    expect_same_mask<_CMP_NGE_UQ>(a, b, "NGE_UQ");
    expect_same_mask<_CMP_NLE_UQ>(a, b, "NLE_UQ");
  });
}

}  // namespace
