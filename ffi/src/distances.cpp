// SPDX-License-Identifier: Apache-2.0
// Exports of the distance family: tick, ladder, pairwise, smooth and adaptive distances, carry
// rules and tick normalisation, and the batch forms of the tick, ladder and pairwise distances.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "handles.hpp"
#include "stavelin/metrics.hpp"
#include "stavelin/smooth.hpp"
#include "stavelin/zoom.hpp"

using stavelin::Absolute;
using stavelin::Euclidean;
using stavelin::Normalization;
using stavelin::StavelinError;
using stavelin::Tier;
using stavelin::ffi::framed;
using stavelin::ffi::input_span;
using stavelin::ffi::output_span;
using stavelin::ffi::prepare_output;
using stavelin::ffi::status_from_error;
using stavelin::ffi::status_of;
using stavelin::ffi::tier_of;
using stavelin::ffi::tiers_of;

namespace {

// Both errors are namespace-scope constants, so batch_metric_error can hand out their addresses,
// and the single and batch exports render the same text from one place.
constexpr StavelinError kAbsoluteNeedsOne =
    StavelinError::invalid_argument("absolute metric requires len == 1");
constexpr StavelinError kUnknownMetric = StavelinError::invalid_argument("unknown metric id");

// The metric checks of the pairwise batches, after their null checks: the identifier, then one
// component per row for the absolute metric. A batch repeats its single call's reason, so that a
// caller switching between the two sees the same text.
const StavelinError* batch_metric_error(uint32_t metric, size_t dimension) noexcept {
  if (metric != SV_METRIC_EUCLIDEAN && metric != SV_METRIC_ABSOLUTE) return &kUnknownMetric;
  if (metric == SV_METRIC_ABSOLUTE && dimension != 1) return &kAbsoluteNeedsOne;
  return nullptr;
}

// True when a count x dimension input matrix holds values, so that its pointer must not be null.
bool holds_values(size_t count, size_t dimension) noexcept {
  return count > 0 && dimension > 0;
}

// True when the first `count` tiers at `tiers` share a byte with the first `values` doubles at
// `out`.
bool overlaps(const SVTier* tiers, std::size_t count, const double* out,
              std::size_t values) noexcept {
  // An empty range shares no byte with anything, but the test below could say otherwise: zero
  // tiers at address 1008 against two doubles at 1000 would give 1008 < 1016 and 1000 < 1008.
  // Leaving here also means the pointers may be null when their count is 0.
  if (count == 0 || values == 0) return false;
  // The addresses are compared as integers because ordering pointers into unrelated arrays with <
  // has no specified result.
  const auto tiers_begin = reinterpret_cast<std::uintptr_t>(tiers);
  const auto out_begin = reinterpret_cast<std::uintptr_t>(out);
  // Half-open ranges overlap when each begins before the other ends. If two tiers filled addresses
  // 1000 to 1063, an output starting at 1064 would fail the second test (1064 < 1064) and count as
  // separate, while one starting at 1056 would count as overlapping.
  return tiers_begin < out_begin + values * sizeof(double) &&
         out_begin < tiers_begin + count * sizeof(SVTier);
}

// Runs `compute` on the caller's tiers. They are read in place, which gives exactly the results of
// computing on a private copy unless the output array overlaps them; only then are they copied
// first, so that writing the output cannot change tiers not yet read.
template <class Compute>
auto with_tiers(const SVTier* tiers, std::size_t count, const double* out, std::size_t out_len,
                Compute&& compute) {
  const std::span<const Tier> caller = input_span(tiers_of(tiers), count);
  // Only the first min(count, out_len) doubles are tested, one per tier at most. With 4 tiers and
  // room for 100 doubles, an overlap that begins past the fourth double does not cause a copy.
  if (!overlaps(tiers, count, out, std::min(count, out_len))) return compute(caller);
  const std::vector<Tier> copy(caller.begin(), caller.end());
  return compute(std::span<const Tier>(copy));
}

// Writes a successful core value through `out`, or maps its error to a status.
SVStatus write_value(const stavelin::Result<double>& value, double* out) noexcept {
  // On failure `*out` keeps its old value, and status_from_error also stores the error's text as
  // this thread's last error.
  if (!value) return status_from_error(value.error());
  *out = *value;
  return SV_STATUS_OK;
}

}  // namespace

extern "C" {

SV_API SVStatus sv_tick_distance(SVTier tier, double distance, double* out) {
  return framed([&] {
    // A bare status such as this one needs no text here: framed sees that no error was stored
    // during the call and stores the status's fixed text.
    if (out == nullptr) return SV_STATUS_NULL_POINTER;
    return write_value(stavelin::try_tick_distance(tier_of(tier), distance), out);
  });
}

// Returns the number directly, with no frame and no status, so this function itself neither clears
// nor sets the last error. Only `distance` is adjusted; the four tier parameters reach the formula
// as given. Negative infinity is caught by the sign test and becomes 0, which is why the last
// branch meets only positive infinity.
SV_API double sv_tick_distance_raw(double distance, double epsilon, double delta, double p,
                                   double epsilon_ref) {
  // A set sign bit (negatives, negative zero, sign-bit NaN) counts as 0; then NaN counts as 0
  // and +infinity as the largest finite double.
  if (std::signbit(distance))
    distance = 0.0;
  else if (std::isnan(distance))
    distance = 0.0;
  else if (std::isinf(distance))
    distance = stavelin::kLargestFinite;
  // By this point `distance` is finite and not negative.
  return stavelin::tick_formula(distance, epsilon, delta, p, epsilon_ref);
}

SV_API SVStatus sv_ladder_distance(const SVTier* tiers, size_t count, double distance, double* out,
                                   size_t out_len) {
  return framed([&] {
    // A null array is accepted when its count is 0, since input_span and output_span then build an
    // empty span without looking at the pointer.
    if (count > 0 && tiers == nullptr) return SV_STATUS_NULL_POINTER;
    if (out_len > 0 && out == nullptr) return SV_STATUS_NULL_POINTER;
    // The capacity is not compared with the tier count here; the core receives the whole output
    // span and its result decides the status.
    return status_of(with_tiers(tiers, count, out, out_len, [&](std::span<const Tier> ladder) {
      return stavelin::ladder_distance(ladder, distance, output_span(out, out_len));
    }));
  });
}

SV_API SVStatus sv_ladder_distance_owned(const SVLadder* ladder, double distance, double* out,
                                         size_t out_len) {
  return framed([&] {
    if (ladder == nullptr) return SV_STATUS_NULL_POINTER;
    if (out_len > 0 && out == nullptr) return SV_STATUS_NULL_POINTER;
    // The tiers come from the handle and not from a caller's array, so this form does not go
    // through with_tiers.
    return status_of(
        stavelin::ladder_distance(ladder->ladder, distance, output_span(out, out_len)));
  });
}

SV_API SVStatus sv_carry_rules(const double* epsilons, size_t epsilons_len, uint64_t* out,
                               size_t out_len, size_t* out_count) {
  return framed([&] {
    if (epsilons_len > 0 && epsilons == nullptr) return SV_STATUS_NULL_POINTER;
    // This check has to precede deliver_output, whose writes begin with `*out_count`. It also
    // comes before the rules are computed, so a null count pointer is reported ahead of any fault
    // in the epsilons.
    if (out_count == nullptr) return SV_STATUS_NULL_POINTER;
    const auto rules = stavelin::carry_rules(input_span(epsilons, epsilons_len));
    // When the core rejects the epsilons, `*out_count` is left untouched.
    if (!rules) return status_from_error(rules.error());
    // The explicit element type switches off template deduction, so the rules can convert to the
    // span parameter. A capacity of 0 works as a size query: if there are 3 rules, `*out_count`
    // becomes 3 and the status is buffer too small, with nothing copied.
    return stavelin::ffi::deliver_output<std::uint64_t>(*rules, out_count, out, out_len);
  });
}

SV_API SVStatus sv_normalize_ticks(const double* ticks, size_t len, uint32_t normalization,
                                   double* out) {
  return framed([&] {
    // Checked before the empty case, so an unknown id fails even when `len` is 0. It also guards
    // the static_cast below, which accepts any number; the cast relies on the C ids and the
    // Normalization enumerators having equal values.
    if (normalization > SV_NORMALIZATION_TANH)
      return status_from_error(StavelinError::invalid_argument("unknown normalization id"));
    // Must stay ahead of the null checks, so that an empty array may come with null pointers.
    if (len == 0) return SV_STATUS_OK;
    if (ticks == nullptr || out == nullptr) return SV_STATUS_NULL_POINTER;
    return status_of(stavelin::normalize_ticks(
        input_span(ticks, len), static_cast<Normalization>(normalization), output_span(out, len)));
  });
}

SV_API SVStatus sv_euclidean_distance(const double* a, const double* b, size_t len, double* out) {
  return framed([&] {
    if (out == nullptr) return SV_STATUS_NULL_POINTER;
    // Vectors of length 0 may be null; the distance is then taken between two empty spans and
    // `*out` is still written.
    if (len > 0 && (a == nullptr || b == nullptr)) return SV_STATUS_NULL_POINTER;
    *out = Euclidean{}.distance(input_span(a, len), input_span(b, len));
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_absolute_distance(const double* a, const double* b, size_t len, double* out) {
  return framed([&] {
    // The length is tested before the pointers, so a call with `len` 2 and null arrays reports an
    // invalid argument, not a null pointer. Passing this test also means that a[0] and b[0] are
    // the whole input.
    if (len != 1) return status_from_error(kAbsoluteNeedsOne);
    if (a == nullptr || b == nullptr || out == nullptr) return SV_STATUS_NULL_POINTER;
    *out = Absolute{}.distance(a[0], b[0]);
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_ladder_pair(uint32_t metric, const double* a, const double* b, size_t len,
                               const SVLadder* ladder, double* out, size_t out_len,
                               size_t* out_count) {
  return framed([&] {
    // The metric and length checks come before every pointer check, unlike in the batch form: an
    // unknown metric together with a null ladder gives an invalid argument here and a null pointer
    // there.
    if (metric == SV_METRIC_ABSOLUTE && len != 1) return status_from_error(kAbsoluteNeedsOne);
    if (metric != SV_METRIC_EUCLIDEAN && metric != SV_METRIC_ABSOLUTE)
      return status_from_error(kUnknownMetric);
    if (ladder == nullptr || out_count == nullptr) return SV_STATUS_NULL_POINTER;
    // The required count is the ladder's size, written before `a` and `b` are checked. A caller
    // can therefore ask for the size with null vectors: for a ladder of 4 tiers and `out_len` 0,
    // `*out_count` becomes 4 and the status is buffer too small.
    if (const SVStatus status = prepare_output(ladder->ladder.size(), out_count, out, out_len);
        status != SV_STATUS_OK)
      return status;
    if (len > 0 && (a == nullptr || b == nullptr)) return SV_STATUS_NULL_POINTER;
    const std::span<double> values = output_span(out, out_len);
    // The absolute metric takes two plain numbers, not spans; the length check at the top makes
    // reading element 0 valid.
    if (metric == SV_METRIC_ABSOLUTE)
      return status_of(stavelin::ladder_pair_into(a[0], b[0], Absolute{}, ladder->ladder, values));
    return status_of(stavelin::ladder_pair_into(input_span(a, len), input_span(b, len), Euclidean{},
                                                ladder->ladder, values));
  });
}

SV_API SVStatus sv_tick_pair(uint32_t metric, const double* a, const double* b, size_t len,
                             SVTier tier, double* out) {
  return framed([&] {
    // `out` is checked ahead of the metric, so a null `out` with an unknown metric reports the
    // null pointer.
    if (out == nullptr) return SV_STATUS_NULL_POINTER;
    if (metric == SV_METRIC_EUCLIDEAN) {
      if (len > 0 && (a == nullptr || b == nullptr)) return SV_STATUS_NULL_POINTER;
      return write_value(
          stavelin::tick_pair(input_span(a, len), input_span(b, len), Euclidean{}, tier_of(tier)),
          out);
    }
    if (metric == SV_METRIC_ABSOLUTE) {
      // As in sv_absolute_distance, a wrong length wins over null vectors.
      if (len != 1) return status_from_error(kAbsoluteNeedsOne);
      if (a == nullptr || b == nullptr) return SV_STATUS_NULL_POINTER;
      return write_value(stavelin::tick_pair(a[0], b[0], Absolute{}, tier_of(tier)), out);
    }
    return status_from_error(kUnknownMetric);
  });
}

SV_API SVStatus sv_smooth_tick_distance(SVTier tier, double distance, double sharpness,
                                        double* out) {
  return framed([&] {
    if (out == nullptr) return SV_STATUS_NULL_POINTER;
    // The sharpness is validated first, on its own, so when both it and the tier or distance are
    // unacceptable, the caller sees the sharpness error.
    const auto params = stavelin::SmoothParams::sharpness(sharpness);
    if (!params) return status_from_error(params.error());
    return write_value(stavelin::smooth_tick_distance(tier_of(tier), *params, distance), out);
  });
}

SV_API SVStatus sv_adaptive_ladder_distance(const SVTier* tiers, size_t count, double distance,
                                            double* out, size_t out_len, SVZoomReport* out_report) {
  return framed([&] {
    if (count > 0 && tiers == nullptr) return SV_STATUS_NULL_POINTER;
    if (out_len > 0 && out == nullptr) return SV_STATUS_NULL_POINTER;
    if (out_report == nullptr) return SV_STATUS_NULL_POINTER;
    // The output span is captured by the lambda, while the tiers arrive as its argument, so that
    // with_tiers can substitute its copy when the two arrays overlap.
    const auto report = with_tiers(tiers, count, out, out_len, [&](std::span<const Tier> ladder) {
      return stavelin::adaptive_ladder_distance(ladder, output_span(out, out_len), distance);
    });
    // The report is written only on success. A missing stop tier is stored as index 0, so readers
    // must consult the flag after it: 0 with flag 1 means the first tier, 0 with flag 0 means
    // none.
    if (!report) return status_from_error(report.error());
    *out_report = SVZoomReport{report->tiers_examined, report->stop_tier.value_or(0),
                               static_cast<uint8_t>(report->stop_tier.has_value() ? 1 : 0),
                               static_cast<uint8_t>(report->stopped_early ? 1 : 0)};
    return SV_STATUS_OK;
  });
}

SV_API SVStatus sv_tick_distance_batch(SVTier tier, const double* distances, size_t count,
                                       double* out, size_t out_len) {
  return framed([&] {
    if (count > 0 && distances == nullptr) return SV_STATUS_NULL_POINTER;
    if (out_len > 0 && out == nullptr) return SV_STATUS_NULL_POINTER;
    // The tier was passed by value, so no output write can alter it. Both lengths travel inside
    // the spans, and a mismatch is for the core to judge.
    return status_of(stavelin::tick_distance_batch(tier_of(tier), input_span(distances, count),
                                                   output_span(out, out_len)));
  });
}

SV_API SVStatus sv_ladder_distance_batch(const SVLadder* ladder, const double* distances,
                                         size_t count, double* out, size_t out_len) {
  return framed([&] {
    // The handle is required even for an empty batch, whereas `distances` and `out` may be null
    // when their lengths are 0.
    if (ladder == nullptr) return SV_STATUS_NULL_POINTER;
    if (count > 0 && distances == nullptr) return SV_STATUS_NULL_POINTER;
    if (out_len > 0 && out == nullptr) return SV_STATUS_NULL_POINTER;
    return status_of(stavelin::ladder_distance_batch(ladder->ladder, input_span(distances, count),
                                                     output_span(out, out_len)));
  });
}

SV_API SVStatus sv_ladder_pair_batch(uint32_t metric, const double* a, const double* b,
                                     size_t count, size_t dimension, const SVLadder* ladder,
                                     double* out, size_t out_len) {
  return framed([&] {
    if (ladder == nullptr) return SV_STATUS_NULL_POINTER;
    if (holds_values(count, dimension) && (a == nullptr || b == nullptr))
      return SV_STATUS_NULL_POINTER;
    if (out_len > 0 && out == nullptr) return SV_STATUS_NULL_POINTER;
    // Runs after the null checks, so a null ladder or array is reported before a bad metric.
    if (const StavelinError* error = batch_metric_error(metric, dimension))
      return status_from_error(*error);
    // An empty matrix gives 0 values and thus empty spans: 5 rows of dimension 0 may come with
    // null `a` and `b`.
    const size_t values = holds_values(count, dimension) ? count * dimension : 0;
    const std::span<double> ticks = output_span(out, out_len);
    // The absolute form takes no count or dimension, because with one component per row the span's
    // length is the row count. The Euclidean form needs both: 5 rows of dimension 0 and no rows at
    // all give the same empty span.
    if (metric == SV_METRIC_ABSOLUTE)
      return status_of(stavelin::ladder_pair_batch(Absolute{}, input_span(a, values),
                                                   input_span(b, values), ladder->ladder, ticks));
    return status_of(stavelin::ladder_pair_batch(Euclidean{}, input_span(a, values),
                                                 input_span(b, values), count, dimension,
                                                 ladder->ladder, ticks));
  });
}

// Follows the same order of checks as sv_ladder_pair_batch, but reads one matrix of states instead
// of two.
SV_API SVStatus sv_ladder_steps(uint32_t metric, const double* states, size_t count,
                                size_t dimension, const SVLadder* ladder, double* out,
                                size_t out_len) {
  return framed([&] {
    if (ladder == nullptr) return SV_STATUS_NULL_POINTER;
    if (holds_values(count, dimension) && states == nullptr) return SV_STATUS_NULL_POINTER;
    if (out_len > 0 && out == nullptr) return SV_STATUS_NULL_POINTER;
    if (const StavelinError* error = batch_metric_error(metric, dimension))
      return status_from_error(*error);
    const size_t values = holds_values(count, dimension) ? count * dimension : 0;
    const std::span<double> ticks = output_span(out, out_len);
    // batch_metric_error has let only two ids through, so whatever is not absolute here is
    // Euclidean.
    if (metric == SV_METRIC_ABSOLUTE)
      return status_of(
          stavelin::ladder_steps(Absolute{}, input_span(states, values), ladder->ladder, ticks));
    return status_of(stavelin::ladder_steps(Euclidean{}, input_span(states, values), count,
                                            dimension, ladder->ladder, ticks));
  });
}

}  // extern "C"
