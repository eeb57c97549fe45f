// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the error family and the two numeric exports beside the coverage meter: status
// texts, the copy protocol of the last error (tracked against the text the target expects),
// progress efficiency and regime classification.
#include "fuzz_support.hpp"

namespace {

using namespace svfuzz;

// The text this thread's last error must hold, as far as the target has caused it.
std::string expected_text;

// Each case provokes a call that must fail, checks its outcome and then stores the matching
// message in expected_text. The other operations compare the library's last error with that
// string, so a failing call added here must update it too.
void set_text(Input& in) {
  switch (in.pick(4)) {
    case 0: {
      SVTier tier;
      // Epsilon equals delta here, 2.0 against 2.0, so the case sits on the boundary of the strict
      // comparison.
      check_outcome(sv_tier_new(2.0, 2.0, 1.0, 1.0, &tier), bad_tier(0, "epsilon must be < delta"),
                    "sv_tier_new");
      expected_text = "invalid tier at index 0: epsilon must be < delta";
      return;
    }
    case 1: {
      // The tier values are valid, which leaves the null out-pointer as the sole cause of failure.
      check_outcome(sv_tier_new(1.0, 2.0, 1.0, 1.0, nullptr), null_pointer(), "sv_tier_new");
      expected_text = "null pointer";
      return;
    }
    case 2: {
      // The count lies between 1 and 1000000 and the capacity is one less, so the call is short by
      // exactly one record; a count of 1 gives a capacity of 0. The output pointer is null as
      // well, so this also pins the order of checks: capacity is judged before the pointer.
      const std::size_t count = 1 + in.u64() % 1000000;
      const std::size_t got = count - 1;
      const Expect expect = too_small(count, got);
      check_outcome(sv_geometric_ladder(count, 1.0, 2.0, 2.0, 1.0, 1.0, nullptr, got), expect,
                    "sv_geometric_ladder");
      // This text depends on the drawn count, so it is taken from the expectation instead of a
      // literal.
      expected_text = expect.text;
      return;
    }
    default: {
      double out = 0.0;
      check_outcome(sv_progress_efficiency(3, 1.0, -1.0, &out),
                    invalid("path_length must be finite and positive"), "sv_progress_efficiency");
      expected_text = "path_length must be finite and positive";
      return;
    }
  }
}

void error_message(Input& in) {
  // The wide draw keeps the low 32 bits of a 64-bit value and can turn out negative, while the
  // single byte makes the listed codes easy to hit.
  const auto status = static_cast<std::int32_t>(in.flag() ? in.u64() : in.byte());
  const char* text = sv_error_message(status);
  const char* want = "unknown status";
  switch (status) {
    case 0:
      want = "ok";
      break;
    case 1:
      want = "null pointer";
      break;
    case 2:
      want = "invalid argument";
      break;
    case 3:
      want = "buffer too small";
      break;
    case 255:
      want = "panic";
      break;
    default:
      break;
  }
  FUZZ_CHECK(text != nullptr && std::strcmp(text, want) == 0, "sv_error_message text");
  // Looking up a status text is independent of the last error, so expected_text stays as it was.
  FUZZ_CHECK(last_error() == expected_text, "sv_error_message touched the last error");
}

void copy_last_error(Input& in) {
  // The size includes the terminating NUL: "null pointer" has 12 characters and needs 13.
  const std::size_t need = expected_text.size() + 1;
  const std::size_t capacity = in.capacity(need);
  const bool null_buffer = in.null_here();
  const bool null_required = in.null_here();
  OutArray<char> buffer(capacity, null_buffer, '#');
  std::size_t required = kSentinelSize;
  const SVStatus status =
      sv_last_error_message(buffer.ptr(), capacity, null_required ? nullptr : &required);
  // The branches follow the order of precedence: a null out_required wins over a short capacity,
  // which wins over a null buffer. When out_required is given, the needed size is stored even if
  // the copy fails.
  if (null_required) {
    FUZZ_CHECK(status == SV_STATUS_NULL_POINTER, "null out_required");
    FUZZ_CHECK(buffer.untouched_from(0), "copied with a null out_required");
    expected_text = "null pointer";
  } else if (capacity < need) {
    // Unlike the null cases, this failure leaves expected_text alone. Replacing the message would
    // make it impossible for a caller to retry with the size it has just been told.
    FUZZ_CHECK(status == SV_STATUS_BUFFER_TOO_SMALL && required == need, "short capacity");
    FUZZ_CHECK(buffer.untouched_from(0), "copied into a short buffer");
  } else if (null_buffer) {
    FUZZ_CHECK(status == SV_STATUS_NULL_POINTER && required == need, "null buffer");
    expected_text = "null pointer";
  } else {
    FUZZ_CHECK(status == SV_STATUS_OK && required == need, "copy of the last error");
    // Comparing need bytes covers the terminating NUL as well as the text.
    FUZZ_CHECK(std::memcmp(buffer.ptr(), expected_text.c_str(), need) == 0, "copied text");
    FUZZ_CHECK(buffer.untouched_from(need), "copied past the terminating NUL");
  }
  FUZZ_CHECK(last_error() == expected_text, "last error after sv_last_error_message");
}

void progress(Input& in) {
  const std::size_t count = in.flag() ? in.u64() : in.byte() % 8;
  const double spacing = in.number();
  const double path_length = in.flag() ? in.number() : in.scale();
  const bool null_out = in.null_here();
  double out = kSentinel;
  const SVStatus status =
      sv_progress_efficiency(count, spacing, path_length, null_out ? nullptr : &out);
  Expect expect;
  if (null_out)
    expect = null_pointer();
  else if (!finite_positive(path_length))
    expect = invalid("path_length must be finite and positive");
  check_outcome(status, expect, "sv_progress_efficiency");
  if (status != SV_STATUS_OK) {
    // A failed call replaces the last error, so the expectation follows it; a successful one
    // returns without changing it.
    expected_text = expect.text;
    FUZZ_CHECK(same(out, kSentinel), "failed sv_progress_efficiency wrote");
    return;
  }
  // A count of points spans one step fewer. The guard keeps a count of 0 from wrapping round to a
  // huge value. With count 3, spacing 1.0 and path length 4.0 the result is 2 * 1.0 / 4.0 = 0.5.
  const double steps = static_cast<double>(count >= 1 ? count - 1 : 0);
  double r = (steps * spacing) / path_length;
  // Both comparisons are false for NaN, so a NaN ratio, such as zero steps times an infinite
  // spacing, passes through the clamp and is accepted below as NaN.
  if (r < 0.0) r = 0.0;
  if (r > 1.0) r = 1.0;
  FUZZ_CHECK(same(out, r) || (std::isnan(out) && std::isnan(r)), "sv_progress_efficiency value");
}

void regime(Input& in) {
  const std::size_t count = in.flag() ? in.u64() : in.byte() % 3;
  const double value = in.number();
  const std::uint32_t code = sv_classify_regime(count, value);
  // Zero, negative values and NaN all count as not positive.
  const bool positive = value > 0.0;
  // A positive value gives 1 with a nonzero count and 2 with a zero count; otherwise the codes are
  // 3 and 0.
  const std::uint32_t want = positive ? (count != 0 ? 1 : 2) : (count != 0 ? 3 : 0);
  FUZZ_CHECK(code == want, "sv_classify_regime code");
  FUZZ_CHECK(last_error() == expected_text, "sv_classify_regime touched the last error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // The last error and expected_text both outlive a single input. One deliberate failure brings
  // them to the same known state before any operation compares them.
  check_outcome(sv_tier_new(1.0, 2.0, 1.0, 1.0, nullptr), null_pointer(), "sv_tier_new");
  expected_text = "null pointer";
  for (int op = 0; op < 64 && !in.exhausted(); ++op) {
    switch (in.pick(6)) {
      case 0:
        set_text(in);
        break;
      case 1:
        error_message(in);
        break;
      case 2:
        copy_last_error(in);
        break;
      case 3:
        progress(in);
        break;
      case 4:
        regime(in);
        break;
      default: {
        // A successful framed call leaves the text as it was.
        SVTier tier;
        check_outcome(sv_tier_new(1.0, 2.0, 0.0, 1.0, &tier), okay(), "sv_tier_new");
        FUZZ_CHECK(last_error() == expected_text, "a successful call changed the last error");
        break;
      }
    }
  }
  return 0;
}
