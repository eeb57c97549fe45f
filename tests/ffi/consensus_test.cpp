// SPDX-License-Identifier: Apache-2.0
// Weighted consensus and the weight update through the C interface: results, check order, texts,
// and caller arrays left exactly as they were by every failure.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sv_test.hpp"

using svtest::bits;
using svtest::kInf;
using svtest::kMax;
using svtest::kNaN;
using svtest::kSentinel;
using svtest::last_error;

namespace {

// Doubles take 8 bytes, so 2^60 of them take 2^63 bytes, one more than the largest signed 64-bit
// value; 2^60 - 1 is the largest count that still fits. The shift needs a 64-bit size_t.
constexpr size_t kTwoTo60 = size_t{1} << 60;
// Squared, this is 2^64, which no longer fits a 64-bit size_t, so it serves as both rows and cols
// in the overflow case.
constexpr size_t kTwoTo32 = size_t{1} << 32;

TEST(WeightedConsensus, Results) {
  const struct {
    const char* name;
    std::vector<double> ticks;
    size_t rows, cols;
    // One weight per row of ticks, which is row-major. In the first case column 0 gives (1*1 +
    // 3*3) / (1 + 3) = 2.5.
    std::vector<double> weights;
    // Compared bit for bit, so the order of the arithmetic matters. With 1, 1e16, -1e16 the 1 is
    // lost in rounding and the sum is 0; adding the two large ticks first would leave 1 and a mean
    // of 1/3. In the overflow case the largest finite value times 2 is infinite, and dividing by 2
    // does not bring it back.
    std::vector<double> expected;
  } cases[] = {
      {"weighted mean", {1, 2, 3, 3, 4, 5}, 2, 3, {1, 3}, {2.5, 3.5, 4.5}},
      {"zero-weighted row is never read", {1, 2, 3, kNaN, kNaN, kNaN}, 2, 3, {1, 0}, {1, 2, 3}},
      {"negative zero weight skips too", {kInf, kInf, 4, 6}, 2, 2, {-0.0, 2}, {4, 6}},
      {"NaN counts as 0", {2, kNaN}, 1, 2, {2}, {2, 0}},
      {"infinities count as the largest finite", {kInf, -kInf}, 1, 2, {1}, {kMax, -kMax}},
      {"weighted sum may overflow", {kInf, 1}, 1, 2, {2}, {kInf, 1}},
      {"sums start at +0", {-0.0, -0.0}, 2, 1, {1, 1}, {0.0}},
      {"sources added in order", {1, 1e16, -1e16}, 3, 1, {1, 1, 1}, {0.0}},
      {"single column of many rows", {1, 2, 3, 4, 5}, 5, 1, {1, 1, 1, 1, 1}, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two entries more than there are columns: the call is told the full length, yet may write
    // only the first cols entries, and the two sentinels behind them show whether it did.
    std::vector<double> out(c.cols + 2, kSentinel);
    ASSERT_EQ(sv_weighted_consensus(c.ticks.data(), c.rows, c.cols, c.weights.data(), out.data(),
                                    out.size()),
              SV_STATUS_OK)
        << last_error();
    // Bits rather than ==, because 0.0 == -0.0 would hide a sum that started at -0.
    for (size_t k = 0; k < c.cols; ++k)
      EXPECT_EQ(bits(out[k]), bits(c.expected[k])) << k;
    EXPECT_EQ(bits(out[c.cols]), bits(kSentinel));
    EXPECT_EQ(bits(out[c.cols + 1]), bits(kSentinel));
  }
}

// The cases pin the order of the checks as well as their results: many have several faults at
// once, and the expected status tells which is reported first. A null out with length 0 reports
// the short buffer, so the length is checked before that pointer.
TEST(WeightedConsensus, FailuresLeaveOutUntouched) {
  const double ticks[] = {1, 2, 3, 3, 4, 5};
  const char* const kBadWeight = "invalid argument: weights must be finite and >= 0";
  const char* const kZeroTotal = "invalid argument: total consensus weight must be > 0";
  const char* const kByteLength =
      "invalid argument: array byte length exceeds the largest signed 64-bit value";
  const struct {
    const char* name;
    const double* ticks;
    // The size cases sit on the edges: 2^32 * 2^28 is 2^60 cells, whose byte length is refused,
    // while 1 * (2^60 - 1) cells pass and the call goes on to report the null pointer.
    size_t rows, cols;
    std::vector<double> weights;  // empty: a null pointer
    bool null_out;
    // The length the call is told, not the real one: the array behind out has 4 entries in each
    // case. The 2^60 case can claim so much only because it fails before out is used.
    size_t out_len;
    SVStatus status;
    const char* text;
  } cases[] = {
      // Shape checks come before any pointer is looked at.
      {"no rows",
       nullptr,
       0,
       3,
       {},
       true,
       3,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: rows and cols must be > 0"},
      {"no cols",
       nullptr,
       2,
       0,
       {},
       true,
       3,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: rows and cols must be > 0"},
      {"cell count overflows",
       nullptr,
       kTwoTo32,
       kTwoTo32,
       {},
       true,
       3,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: rows * cols overflow"},
      {"matrix of 2^60 cells",
       nullptr,
       kTwoTo32,
       kTwoTo60 / kTwoTo32,
       {},
       true,
       3,
       SV_STATUS_INVALID_ARGUMENT,
       kByteLength},
      {"out of 2^60 entries",
       nullptr,
       2,
       3,
       {},
       true,
       kTwoTo60,
       SV_STATUS_INVALID_ARGUMENT,
       kByteLength},
      {"just below 2^60 cells reaches the pointer checks",
       nullptr,
       1,
       kTwoTo60 - 1,
       {},
       true,
       3,
       SV_STATUS_NULL_POINTER,
       "null pointer"},
      {"null ticks", nullptr, 2, 3, {1, 3}, false, 3, SV_STATUS_NULL_POINTER, "null pointer"},
      {"null weights", ticks, 2, 3, {}, false, 3, SV_STATUS_NULL_POINTER, "null pointer"},
      {"null out with room", ticks, 2, 3, {1, 3}, true, 3, SV_STATUS_NULL_POINTER, "null pointer"},
      {"null out without room",
       ticks,
       2,
       3,
       {1, 3},
       true,
       0,
       SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 3, got 0"},
      {"short out",
       ticks,
       2,
       3,
       {1, 3},
       false,
       2,
       SV_STATUS_BUFFER_TOO_SMALL,
       "output buffer too small: need 3, got 2"},
      // Weight failures: the first bad weight in source order, and nothing summed into out.
      {"negative second weight",
       ticks,
       2,
       3,
       {1, -1},
       false,
       3,
       SV_STATUS_INVALID_ARGUMENT,
       kBadWeight},
      {"NaN weight", ticks, 2, 3, {kNaN, 1}, false, 3, SV_STATUS_INVALID_ARGUMENT, kBadWeight},
      {"infinite weight", ticks, 2, 3, {1, kInf}, false, 3, SV_STATUS_INVALID_ARGUMENT, kBadWeight},
      {"bad weight among zeros",
       ticks,
       2,
       3,
       {0, -kInf},
       false,
       3,
       SV_STATUS_INVALID_ARGUMENT,
       kBadWeight},
      {"all weights zero",
       ticks,
       2,
       3,
       {0, -0.0},
       false,
       3,
       SV_STATUS_INVALID_ARGUMENT,
       kZeroTotal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> out(4, kSentinel);
    // data() of an empty vector need not be null, so the null pointer is passed explicitly.
    const double* weights = c.weights.empty() ? nullptr : c.weights.data();
    const SVStatus status = sv_weighted_consensus(c.ticks, c.rows, c.cols, weights,
                                                  c.null_out ? nullptr : out.data(), c.out_len);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(last_error(), c.text);
    // All 4 entries are checked, one more than the 3 columns of the cases that pass real ticks, so
    // a partial result written before the failure shows up.
    for (double v : out)
      EXPECT_EQ(bits(v), bits(kSentinel));
  }
}

// Each weight is multiplied by exp(-learning_rate * residual), raised to the floor if below it,
// and then divided by the total. In the first case exp(-1), about 0.37, is lifted to 0.5, so the
// shares are 1 / 1.5 and 0.5 / 1.5. A total of 0 gives equal shares instead of a division by zero,
// and exp(-1000) underflows to exactly 0.
TEST(SimpleWeightUpdate, Results) {
  const struct {
    const char* name;
    std::vector<double> weights, residuals;
    double learning_rate, floor;
    std::vector<double> expected;
  } cases[] = {
      {"floor lifts the decayed weight", {1, 1}, {0, 1}, 1, 0.5, {2.0 / 3, 1.0 / 3}},
      {"all zero: equal shares", {0, 0}, {0, 0}, 1, 0, {0.5, 0.5}},
      {"all zero, three sources", {0, 0, 0}, {1, 2, 3}, 1, 0, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
      {"learning rate 0 only renormalises", {2, 2}, {5, 0}, 0, 0, {0.5, 0.5}},
      {"negative zero rate and floor pass", {1, 3}, {1, 1}, -0.0, -0.0, {0.25, 0.75}},
      {"decay to zero", {1, 1}, {1000, 0}, 1, 0, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The update works in place, so it gets a copy and the table entry stays as it was.
    std::vector<double> weights = c.weights;
    ASSERT_EQ(sv_simple_weight_update(weights.data(), c.residuals.data(), weights.size(),
                                      c.learning_rate, c.floor),
              SV_STATUS_OK)
        << last_error();
    for (size_t i = 0; i < weights.size(); ++i)
      EXPECT_EQ(bits(weights[i]), bits(c.expected[i])) << i;
  }
}

// With no floor the shares are 1 / (1 + e^-1) and e^-1 / (1 + e^-1). They are compared with a
// tolerance because the last bits of exp may differ between math libraries.
TEST(SimpleWeightUpdate, ExponentialDecay) {
  double weights[] = {1, 1};
  const double residuals[] = {0, 1};
  ASSERT_EQ(sv_simple_weight_update(weights, residuals, 2, 1, 0), SV_STATUS_OK);
  EXPECT_NEAR(weights[0], 0.7310585786300049, 1e-15);
  EXPECT_NEAR(weights[1], 0.2689414213699951, 1e-15);
}

// Bad entries are placed behind good ones on purpose. With residuals {1, -1, 0} an update that
// wrote while it checked would already have decayed the first weight from 0.5 to about 0.18 when
// it met the -1.
TEST(SimpleWeightUpdate, FailuresLeaveWeightsExactlyAsTheyWere) {
  const char* const kBadEntry = "invalid argument: weights and residuals must be finite and >= 0";
  const struct {
    const char* name;
    std::vector<double> weights, residuals;  // empty: a null pointer
    // Given apart from the vectors, so that a null array can be paired with a count of 2, and a
    // count of 0 with two null arrays; the latter reports the count, not the pointers.
    size_t count;
    double learning_rate, floor;
    SVStatus status;
    const char* text;
  } cases[] = {
      {"count 0 with null arrays",
       {},
       {},
       0,
       1,
       0,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: at least one weight is required"},
      {"null weights", {}, {0, 0}, 2, 1, 0, SV_STATUS_NULL_POINTER, "null pointer"},
      {"null residuals", {1, 1}, {}, 2, 1, 0, SV_STATUS_NULL_POINTER, "null pointer"},
      {"NaN learning rate before bad floor",
       {1, 1},
       {0, 0},
       2,
       kNaN,
       -1,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: learning_rate must be finite and >= 0"},
      {"negative learning rate",
       {1, 1},
       {0, 0},
       2,
       -1,
       0,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: learning_rate must be finite and >= 0"},
      {"infinite floor",
       {1, 1},
       {0, 0},
       2,
       1,
       kInf,
       SV_STATUS_INVALID_ARGUMENT,
       "invalid argument: floor must be finite and >= 0"},
      {"negative residual at entry 1",
       {0.5, 0.25, 0.25},
       {1, -1, 0},
       3,
       1,
       0.1,
       SV_STATUS_INVALID_ARGUMENT,
       kBadEntry},
      {"NaN weight at the last entry",
       {0.5, 0.25, kNaN},
       {1, 1, 1},
       3,
       1,
       0,
       SV_STATUS_INVALID_ARGUMENT,
       kBadEntry},
      {"infinite weight", {kInf, 1}, {0, 0}, 2, 1, 0, SV_STATUS_INVALID_ARGUMENT, kBadEntry},
      {"infinite residual", {1, 1}, {0, kInf}, 2, 1, 0, SV_STATUS_INVALID_ARGUMENT, kBadEntry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> weights = c.weights;
    double* weights_ptr = weights.empty() ? nullptr : weights.data();
    const double* residuals_ptr = c.residuals.empty() ? nullptr : c.residuals.data();
    EXPECT_EQ(
        sv_simple_weight_update(weights_ptr, residuals_ptr, c.count, c.learning_rate, c.floor),
        c.status);
    EXPECT_EQ(last_error(), c.text);
    ASSERT_EQ(weights.size(), c.weights.size());
    // Bits again: one case holds a NaN weight, which would not compare equal to itself with ==.
    for (size_t i = 0; i < weights.size(); ++i)
      EXPECT_EQ(bits(weights[i]), bits(c.weights[i])) << i;
  }
}

}  // namespace
