// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the consensus family: the weighted consensus of a tick matrix and the
// multiplicative weight update, checked against a reference of their checks and their bit-exact
// results, with shapes from empty to overflowing.
#include "fuzz_support.hpp"

namespace {

using namespace svfuzz;

// Maps NaN to 0 and an infinity to kMax with its sign; finite values pass unchanged. The reference
// applies it to a tick before the tick is weighted.
double finite_form(double x) {
  if (std::isnan(x)) return 0.0;
  if (std::isinf(x)) return x > 0 ? kMax : -kMax;
  return x;
}

// Equal as numbers, with the two zeros equal and a NaN equal to itself.
bool equal_number(double a, double b) {
  return same(a, b) || (a == 0.0 && b == 0.0);
}

double decode_weight(Input& in) {
  switch (in.pick(6)) {
    case 0:
      return in.number();
    case 1:
      return 0.0;
    default:
      return static_cast<double>(in.byte() % 8) / 2.0;
  }
}

void consensus(Input& in) {
  std::size_t rows = in.count(5);
  std::size_t cols = in.count(5);
  std::size_t out_len = in.capacity(cols);
  // Shapes that must be refused before any array is read: too large to address or overflowing.
  const std::size_t huge_mode = in.byte() % 16;
  constexpr std::size_t kLimit = std::size_t{1} << 60;
  // Even the smallest choice, SIZE_MAX / 4, is about 2^62 with a 64-bit size, so one column
  // already passes the 2^60 limit. SIZE_MAX with two columns overflows 64 bits.
  if (huge_mode == 0) rows = SIZE_MAX / (1 + in.byte() % 4);
  if (huge_mode == 1) cols = kLimit + in.byte();
  if (huge_mode == 2) out_len = kLimit + in.byte() % 2;
  // Two moderate factors whose product is exactly 2^60, the first refused value under the >= test.
  if (huge_mode == 3) {
    rows = std::size_t{1} << 30;
    cols = std::size_t{1} << 30;
  }
  const bool huge = huge_mode <= 3;
  // A huge shape is backed by one element, because the call has to refuse it before reading. The
  // claimed rows, cols and out_len are still passed unreduced.
  const std::size_t stored_rows = huge ? 1 : rows;
  const std::size_t stored_cols = huge ? 1 : cols;
  std::vector<double> ticks(stored_rows * stored_cols);
  for (double& t : ticks)
    t = in.flag() ? in.number() : static_cast<double>(in.byte()) - 100.0;
  std::vector<double> weights(stored_rows);
  for (double& w : weights)
    w = decode_weight(in);
  const bool null_ticks = in.null_here();
  const bool null_weights = in.null_here();
  OutArray<double> out(huge ? 1 : out_len, in.null_here(), kSentinel);
  const SVStatus status =
      sv_weighted_consensus(null_ticks ? nullptr : ticks.data(), rows, cols,
                            null_weights ? nullptr : weights.data(), out.ptr(), out_len);

  // In 128 bits the product of two 64-bit sizes cannot wrap, so the reference sees the overflow it
  // has to predict.
  unsigned __int128 product = static_cast<unsigned __int128>(rows) * cols;
  // Zero is tested before size: huge rows with cols equal to 0 must report the zero dimension.
  if (rows == 0 || cols == 0) {
    check_outcome(status, argument("rows and cols must be > 0"), "sv_weighted_consensus");
  } else if (product > UINT64_MAX) {
    check_outcome(status, argument("rows * cols overflow"), "sv_weighted_consensus");
  } else if (product >= kLimit || out_len >= kLimit) {
    // The wording of this reason is the implementer's; its variant is fixed.
    check_status(status);
    FUZZ_CHECK(status == SV_STATUS_INVALID_ARGUMENT, "oversized shape: " + describe(status));
    FUZZ_CHECK(last_error().rfind("invalid argument: ", 0) == 0, "oversized shape text");
  } else {
    FUZZ_CHECK(!huge, "decoder produced a huge shape that passes the size checks");
  }
  // The model below indexes rows * cols stored ticks, which a huge shape does not have, so it must
  // not go on.
  if (huge || rows == 0 || cols == 0) {
    FUZZ_CHECK(out.untouched_from(0), "refused shape wrote");
    return;
  }

  Expect expect;
  std::vector<double> sums(cols, 0.0);
  double total = 0.0;
  // A null output with out_len 0 is not a null failure; it falls to the length check, which fails
  // since cols is at least 1 here.
  if (null_ticks || null_weights || (out.is_null() && out_len > 0)) {
    expect = null_pointer();
  } else if (out_len < cols) {
    expect = too_small(cols, out_len);
  } else {
    for (std::size_t j = 0; j < rows && expect.ok(); ++j) {
      const double w = weights[j];
      if (!finite_non_negative(w)) {
        expect = argument("weights must be finite and >= 0");
      } else if (w != 0.0) {
        total = total + w;
        // Row order and the order of multiply and add matter, as the results are compared bit for
        // bit. Weights 0.5 and 1.5 on ticks 2 and 6 give 1 + 9 = 10 over a total of 2, so the
        // value is 5.
        for (std::size_t k = 0; k < cols; ++k)
          sums[k] = sums[k] + finite_form(ticks[j * cols + k]) * w;
      }
    }
    if (expect.ok() && !(total > 0.0)) {
      expect = argument("total consensus weight must be > 0");
    }
  }
  check_outcome(status, expect, "sv_weighted_consensus");
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(out.untouched_from(0), "failed sv_weighted_consensus wrote");
    return;
  }
  for (std::size_t k = 0; k < cols; ++k)
    FUZZ_CHECK(same(out[k], sums[k] / total), "consensus value " + std::to_string(k));
  FUZZ_CHECK(out.untouched_from(cols), "sv_weighted_consensus wrote past cols");
}

void weight_update(Input& in) {
  const std::size_t count = in.count(5);
  std::vector<double> weights(count);
  for (double& w : weights)
    w = decode_weight(in);
  std::vector<double> residuals(count);
  for (double& r : residuals)
    r = in.flag() ? in.number() : static_cast<double>(in.byte() % 8);
  const double learning_rate = in.flag() ? in.number() : in.byte() / 32.0;
  const double floor = in.flag() ? in.number() : in.byte() % 3 / 8.0;
  const bool null_weights = in.null_here();
  const bool null_residuals = in.null_here();
  // The call updates its weights in place, so the reference input and the unchanged-on-failure
  // check both need this copy.
  const std::vector<double> original = weights;
  const SVStatus status = sv_simple_weight_update(null_weights ? nullptr : weights.data(),
                                                  null_residuals ? nullptr : residuals.data(),
                                                  count, learning_rate, floor);
  Expect expect;
  std::vector<double> updated = original;
  if (count == 0) {
    expect = argument("at least one weight is required");
  } else if (null_weights || null_residuals) {
    expect = null_pointer();
  } else if (!finite_non_negative(learning_rate)) {
    expect = argument("learning_rate must be finite and >= 0");
  } else if (!finite_non_negative(floor)) {
    expect = argument("floor must be finite and >= 0");
  } else {
    double total = 0.0;
    for (std::size_t i = 0; i < count && expect.ok(); ++i) {
      if (!finite_non_negative(updated[i]) || !finite_non_negative(residuals[i])) {
        expect = argument("weights and residuals must be finite and >= 0");
        break;
      }
      const double u = updated[i] * std::exp(residuals[i] * (-learning_rate));
      // The floor applies before normalisation, so a final weight can be below it. Weights 2 and 0
      // with zero residuals and floor 0.25 become 2 and 0.25, total 2.25, then about 0.889 and
      // 0.111.
      updated[i] = std::max(u, floor);
      total = total + updated[i];
    }
    // A zero total, as from all-zero weights with floor 0, falls back to equal shares of 1 / count
    // instead of dividing by zero.
    if (expect.ok())
      for (double& w : updated)
        w = total > 0.0 ? w / total : 1.0 / static_cast<double>(count);
  }
  check_outcome(status, expect, "sv_simple_weight_update");
  if (status == SV_STATUS_OK) {
    for (std::size_t i = 0; i < count; ++i)
      FUZZ_CHECK(equal_number(weights[i], updated[i]), "updated weight " + std::to_string(i));
    return;
  }
  for (std::size_t i = 0; i < count; ++i)
    FUZZ_CHECK(same(weights[i], original[i]), "failed sv_simple_weight_update changed a weight");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  for (int op = 0; op < 48 && !in.exhausted(); ++op) {
    if (in.flag())
      consensus(in);
    else
      weight_update(in);
  }
  return 0;
}
