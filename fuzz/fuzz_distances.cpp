// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the distance family: tick, ladder, pairwise, smooth and adaptive distances,
// carry rules and tick normalisation, each call checked against a reference of its check order,
// its texts and its bit-exact results.
#include "fuzz_support.hpp"

namespace {

using namespace svfuzz;
using Ladder = Owned<SVLadder, sv_ladder_free>;

const Expect kBadDistance = argument("distance must be finite and >= 0");

// One byte value in four gives four arbitrary numbers. Otherwise delta is 1 to 8 times epsilon and
// p runs from -2 to 2: byte 10 gives 10 % 8 = 2, so delta is three epsilons.
SVTier decode_tier(Input& in) {
  if (in.byte() % 4 == 0) return SVTier{in.number(), in.number(), in.number(), in.number()};
  const double epsilon = in.scale();
  return SVTier{epsilon, epsilon * (1.0 + in.byte() % 8), static_cast<double>(in.byte() % 5) - 2,
                in.scale()};
}

// The second form gives 0 to 255 scales, so distances fall both below and far above the decoded
// epsilons.
double decode_distance(Input& in) {
  return in.flag() ? in.number() : in.scale() * in.byte();
}

std::vector<double> decode_values(Input& in, std::size_t len) {
  std::vector<double> v(len);
  for (double& x : v)
    x = in.flag() ? in.number() : static_cast<double>(in.byte()) - 128.0;
  return v;
}

void tick_distance(Input& in) {
  const SVTier t = decode_tier(in);
  const double d = decode_distance(in);
  const bool null_out = in.null_here();
  double out = kSentinel;
  const SVStatus status = sv_tick_distance(t, d, null_out ? nullptr : &out);
  Expect expect;
  // Order of precedence: null output, then the tier, then the distance. A lone tier is reported as
  // index 0.
  if (null_out)
    expect = null_pointer();
  else if (auto reason = tier_reason(t))
    expect = bad_tier(0, *reason);
  else if (!finite_non_negative(d))
    expect = kBadDistance;
  check_outcome(status, expect, "sv_tick_distance");
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(same(out, kSentinel), "failed sv_tick_distance wrote");
    return;
  }
  // Adding 0.0 turns -0.0 into +0.0 and leaves other numbers as they are, so a negative zero
  // distance is measured as plain zero.
  FUZZ_CHECK(same(out, tick_of(d + 0.0, t)), "sv_tick_distance value");
  // On valid input the raw fast path computes the very same value.
  FUZZ_CHECK(same(out, sv_tick_distance_raw(d, t.epsilon, t.delta, t.p, t.epsilon_ref)),
             "sv_tick_distance_raw disagrees with sv_tick_distance");
}

// This call has no status, so bad input shows in the value alone, and the last error text must
// stay as it was.
void tick_distance_raw(Input& in) {
  const std::string before = last_error();
  const double d = in.number();
  const double e = in.number(), delta = in.number(), p = in.number(), ref = in.number();
  const double r = sv_tick_distance_raw(d, e, delta, p, ref);
  double sanitised = d;
  // The sign bit test catches -0.0 and negative infinity as well as ordinary negatives; all become
  // 0, as does NaN. Positive infinity becomes kMax. The other four arguments go to the formula as
  // they are.
  if (std::signbit(d) || std::isnan(d))
    sanitised = 0.0;
  else if (std::isinf(d))
    sanitised = kMax;
  FUZZ_CHECK(same(r, tick_formula(sanitised, e, delta, p, ref)), "sv_tick_distance_raw value");
  FUZZ_CHECK(std::isfinite(r), "sv_tick_distance_raw must fold to a finite value");
  FUZZ_CHECK(last_error() == before, "sv_tick_distance_raw touched the last error");
}

// The outcome of the ladder distance once the pointers have passed.
Expect ladder_distance_expect(const std::vector<SVTier>& tiers, double d, std::size_t out_len) {
  // The ladder is judged before the distance and the distance before the buffer length, so a short
  // buffer is reported only when everything else is valid. Callers deal with null pointers first.
  if (auto error = ladder_error(tiers.data(), tiers.size())) return *error;
  if (!finite_non_negative(d)) return kBadDistance;
  if (out_len < tiers.size()) return too_small(tiers.size(), out_len);
  return okay();
}

// Call this after success alone: it reads one output per tier, so the buffer must hold at least
// that many.
void check_ticks(const OutArray<double>& out, const std::vector<SVTier>& tiers, double d,
                 const char* call) {
  for (std::size_t i = 0; i < tiers.size(); ++i)
    FUZZ_CHECK(same(out[i], tick_of(d + 0.0, tiers[i])),
               std::string(call) + " tier " + std::to_string(i));
  FUZZ_CHECK(out.untouched_from(tiers.size()), std::string(call) + " wrote past the tier count");
}

void ladder_distance(Input& in) {
  const std::vector<SVTier> tiers = decode_tiers(in, 6);
  const double d = decode_distance(in);
  const bool null_tiers = in.null_here();
  const std::size_t out_len = in.capacity(tiers.size());
  OutArray<double> out(out_len, in.null_here(), kSentinel);
  const SVStatus status =
      sv_ladder_distance(null_tiers ? nullptr : tiers.data(), tiers.size(), d, out.ptr(), out_len);
  Expect expect;
  // A null pointer counts as a failure only with a nonzero length. Null tiers of length 0 go on to
  // the ladder check, and a null output of length 0 to the length check.
  if ((null_tiers && !tiers.empty()) || (out.is_null() && out_len > 0))
    expect = null_pointer();
  else
    expect = ladder_distance_expect(tiers, d, out_len);
  check_outcome(status, expect, "sv_ladder_distance");
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(out.untouched_from(0), "failed sv_ladder_distance wrote");
    return;
  }
  check_ticks(out, tiers, d, "sv_ladder_distance");
}

// A handle over decoded tiers, or null when they do not make a ladder.
std::pair<Ladder, std::vector<SVTier>> make_ladder(Input& in) {
  std::vector<SVTier> tiers = decode_tiers(in, 6);
  SVLadder* handle = nullptr;
  const SVStatus status = sv_ladder_new(tiers.data(), tiers.size(), &handle);
  check_status(status);
  FUZZ_CHECK((status == SV_STATUS_OK) == (handle != nullptr), "sv_ladder_new handle");
  // Keeps both halves in step: a null handle comes with no tiers, so callers size their buffers
  // from an empty list and expect a null failure.
  if (status != SV_STATUS_OK) tiers.clear();
  return {Ladder(handle), tiers};
}

void ladder_distance_owned(Input& in) {
  auto [ladder, tiers] = make_ladder(in);
  const double d = decode_distance(in);
  const std::size_t out_len = in.capacity(tiers.size());
  OutArray<double> out(out_len, in.null_here(), kSentinel);
  const SVStatus status = sv_ladder_distance_owned(ladder.handle, d, out.ptr(), out_len);
  Expect expect;
  // A non-null handle means its tiers were accepted, so beyond this point the distance and the
  // buffer length decide.
  if (ladder.handle == nullptr || (out.is_null() && out_len > 0))
    expect = null_pointer();
  else
    expect = ladder_distance_expect(tiers, d, out_len);
  check_outcome(status, expect, "sv_ladder_distance_owned");
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(out.untouched_from(0), "failed sv_ladder_distance_owned wrote");
    return;
  }
  check_ticks(out, tiers, d, "sv_ladder_distance_owned");
}

void carry_rules(Input& in) {
  std::vector<double> epsilons(in.count(6));
  for (double& e : epsilons)
    e = in.flag() ? in.number() : in.scale() * in.byte();
  const bool null_epsilons = in.null_here();
  const bool null_count = in.null_here();
  const std::size_t out_len = in.capacity(epsilons.size());
  OutArray<std::uint64_t> out(out_len, in.null_here(), kSentinelU64);
  std::size_t count = kSentinelSize;
  const SVStatus status = sv_carry_rules(null_epsilons ? nullptr : epsilons.data(), epsilons.size(),
                                         out.ptr(), out_len, null_count ? nullptr : &count);
  Expect expect;
  // The count is written after the epsilons pass but before the buffer is judged. A short or null
  // buffer therefore still reports the count, while a bad epsilon leaves it untouched.
  bool count_written = false;
  if ((null_epsilons && !epsilons.empty()) || null_count) {
    expect = null_pointer();
  } else if (epsilons.empty()) {
    expect = empty_ladder();
  } else {
    // Stops at the first bad epsilon, whose index is part of the expected error.
    for (std::size_t i = 0; i < epsilons.size() && expect.ok(); ++i)
      if (!finite_positive(epsilons[i])) expect = bad_tier(i, "epsilon must be finite and > 0");
    if (expect.ok()) {
      count_written = true;
      if (out_len < epsilons.size())
        expect = too_small(epsilons.size(), out_len);
      else if (out.is_null() && out_len > 0)
        expect = null_pointer();
    }
  }
  check_outcome(status, expect, "sv_carry_rules");
  FUZZ_CHECK(count == (count_written ? epsilons.size() : kSentinelSize), "sv_carry_rules count");
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(out.untouched_from(0), "failed sv_carry_rules wrote");
    return;
  }
  for (std::size_t i = 0; i < epsilons.size(); ++i) {
    // Rounds up to whole ticks: 2.3 gives 3 and 0.2 gives 1. The result is then cut at the 64-bit
    // range.
    const double c = std::max(std::ceil(epsilons[i]), 1.0);
    // The constant is 2^64, the first double that does not fit. Converting such a value would be
    // undefined behaviour, so 1e20 gives UINT64_MAX.
    const std::uint64_t rule =
        c >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(c);
    FUZZ_CHECK(out[i] == rule, "sv_carry_rules rule " + std::to_string(i));
  }
  FUZZ_CHECK(out.untouched_from(epsilons.size()), "sv_carry_rules wrote past the count");
}

double finite_form(double x) {
  if (std::isnan(x)) return 0.0;
  if (std::isinf(x)) return x > 0 ? kMax : -kMax;
  return x;
}

void normalize(Input& in) {
  std::vector<double> ticks = decode_values(in, in.count(6));
  // Taken before the call, which may overwrite the ticks when input and output are the same array.
  const std::vector<double> original = ticks;
  const std::uint32_t id = in.identifier(3);
  const bool null_ticks = in.null_here();
  const bool in_place = in.byte() % 4 == 0;
  OutArray<double> out(ticks.size(), in.null_here(), kSentinel);
  double* target = in_place && !null_ticks ? ticks.data() : out.ptr();
  const SVStatus status =
      sv_normalize_ticks(null_ticks ? nullptr : ticks.data(), ticks.size(), id, target);
  Expect expect;
  // An unknown id wins over null pointers and is refused even for an empty array.
  if (id > 2)
    expect = argument("unknown normalization id");
  else if (!ticks.empty() && (null_ticks || target == nullptr))
    expect = null_pointer();
  check_outcome(status, expect, "sv_normalize_ticks");
  // Compares addresses, since a request for in-place work is dropped when the tick pointer is
  // null. An empty vector may return null and match a null target, but the return below comes
  // before the flag is used.
  const bool wrote_in_place = target == ticks.data();
  if (status != SV_STATUS_OK || ticks.empty()) {
    FUZZ_CHECK(out.untouched_from(0), "sv_normalize_ticks wrote on failure or for no ticks");
    for (std::size_t i = 0; i < ticks.size(); ++i)
      FUZZ_CHECK(same(ticks[i], original[i]), "sv_normalize_ticks changed its input");
    return;
  }
  // Non-finite ticks do not set the scale. For -4, infinity and 2 it is 4, giving -1, kMax / 4 and
  // 0.5, so an infinite tick ends far above 1. With no finite nonzero tick the scale is 0, every
  // result must be a zero, and either sign is accepted.
  double m = 0.0;
  for (double t : original)
    if (std::isfinite(t)) m = std::max(m, std::fabs(t));
  for (std::size_t i = 0; i < original.size(); ++i) {
    const double got = wrote_in_place ? ticks[i] : out[i];
    // Identity passes NaN and infinities through bit for bit; the other two modes replace them by
    // their finite form first.
    if (id == SV_NORMALIZATION_IDENTITY)
      FUZZ_CHECK(same(got, original[i]), "identity normalisation");
    else if (id == SV_NORMALIZATION_MAX_ABS)
      FUZZ_CHECK(m == 0.0 ? got == 0.0 : same(got, finite_form(original[i]) / m),
                 "max-abs normalisation of element " + std::to_string(i));
    else
      FUZZ_CHECK(same(got, std::tanh(finite_form(original[i]))), "tanh normalisation");
  }
  if (!wrote_in_place) {
    FUZZ_CHECK(out.untouched_from(original.size()), "sv_normalize_ticks wrote past len");
    for (std::size_t i = 0; i < ticks.size(); ++i)
      FUZZ_CHECK(same(ticks[i], original[i]), "sv_normalize_ticks changed its input");
  }
}

// Both vectors must have the same length, as the loop is bounded by the first. Empty states give
// -0.0, and the sign matters because results are compared by bits.
double euclidean(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = -0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double diff = a[i] - b[i];
    sum = sum + diff * diff;
  }
  return a.empty() ? -0.0 : std::sqrt(sum);
}

// Two states of equal length with their null choices. The vectors keep their values when a null is
// passed to the call, so the model can still read them.
struct States {
  std::vector<double> a, b;
  bool null_a, null_b;
  std::size_t len() const { return a.size(); }
  const double* pa() const { return null_a ? nullptr : a.data(); }
  const double* pb() const { return null_b ? nullptr : b.data(); }
  // Null counts only for nonempty states; the absolute metric, which needs one element, tests the
  // two flags directly.
  bool any_null() const { return !a.empty() && (null_a || null_b); }
};

States decode_states(Input& in, std::uint32_t metric) {
  const std::size_t len = metric == SV_METRIC_ABSOLUTE && in.byte() % 4 != 0 ? 1 : in.count(5);
  // Braced initialisers are evaluated left to right, so the input is consumed in a fixed order: a,
  // b, then the two null choices. A call with parentheses would not promise that.
  States s{decode_values(in, len), decode_values(in, len), in.null_here(), in.null_here()};
  if (len > 0 && in.byte() % 8 == 0) s.b = s.a;  // equal states: distance 0
  return s;
}

void metric_distances(Input& in) {
  const bool absolute = in.flag();
  const States s = decode_states(in, absolute ? SV_METRIC_ABSOLUTE : SV_METRIC_EUCLIDEAN);
  const bool null_out = in.null_here();
  double out = kSentinel;
  double* const target = null_out ? nullptr : &out;
  Expect expect;
  double value = 0.0;
  SVStatus status;
  if (absolute) {
    status = sv_absolute_distance(s.pa(), s.pb(), s.len(), target);
    // Length is judged before null pointers here, so two null states of length 0 report the
    // length. The Euclidean call accepts them and gives -0.0.
    if (s.len() != 1)
      expect = argument("absolute metric requires len == 1");
    else if (s.null_a || s.null_b || null_out)
      expect = null_pointer();
    else
      value = std::fabs(s.a[0] - s.b[0]);
  } else {
    status = sv_euclidean_distance(s.pa(), s.pb(), s.len(), target);
    if (null_out || s.any_null())
      expect = null_pointer();
    else
      value = euclidean(s.a, s.b);
  }
  check_outcome(status, expect, absolute ? "sv_absolute_distance" : "sv_euclidean_distance");
  FUZZ_CHECK(same(out, status == SV_STATUS_OK ? value : kSentinel), "metric distance output");
}

// The metric distance of two states, or the failure of the metric checks.
std::optional<Expect> metric_error(std::uint32_t metric, std::size_t len) {
  if (metric == SV_METRIC_ABSOLUTE && len != 1)
    return argument("absolute metric requires len == 1");
  if (metric > SV_METRIC_ABSOLUTE) return argument("unknown metric id");
  return std::nullopt;
}

// Call it after the metric checks have passed, since the absolute case reads element 0 and any
// other id is treated as Euclidean.
double metric_value(std::uint32_t metric, const States& s) {
  return metric == SV_METRIC_ABSOLUTE ? std::fabs(s.a[0] - s.b[0]) : euclidean(s.a, s.b);
}

void ladder_pair(Input& in) {
  const std::uint32_t metric = in.identifier(2);
  const States s = decode_states(in, metric);
  auto [ladder, tiers] = make_ladder(in);
  const bool null_count = in.null_here();
  const std::size_t out_len = in.capacity(tiers.size());
  OutArray<double> out(out_len, in.null_here(), kSentinel);
  std::size_t count = kSentinelSize;
  const SVStatus status = sv_ladder_pair(metric, s.pa(), s.pb(), s.len(), ladder.handle, out.ptr(),
                                         out_len, null_count ? nullptr : &count);
  Expect expect;
  bool count_written = false;
  double d = 0.0;
  // The metric and length come first, before any pointer. The tier count is then written once the
  // ladder and count pointers are valid, ahead of the buffer, state and distance checks.
  if (auto error = metric_error(metric, s.len())) {
    expect = *error;
  } else if (ladder.handle == nullptr || null_count) {
    expect = null_pointer();
  } else {
    count_written = true;
    if (out_len < tiers.size())
      expect = too_small(tiers.size(), out_len);
    else if (out.is_null() && out_len > 0)
      expect = null_pointer();
    else if (s.any_null())
      expect = null_pointer();
    else if (d = metric_value(metric, s); !finite_non_negative(d))
      expect = kBadDistance;
  }
  check_outcome(status, expect, "sv_ladder_pair");
  FUZZ_CHECK(count == (count_written ? tiers.size() : kSentinelSize), "sv_ladder_pair count");
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(out.untouched_from(0), "failed sv_ladder_pair wrote");
    return;
  }
  check_ticks(out, tiers, d, "sv_ladder_pair");
}

void tick_pair(Input& in) {
  const std::uint32_t metric = in.identifier(2);
  const States s = decode_states(in, metric);
  const SVTier t = decode_tier(in);
  const bool null_out = in.null_here();
  double out = kSentinel;
  const SVStatus status =
      sv_tick_pair(metric, s.pa(), s.pb(), s.len(), t, null_out ? nullptr : &out);
  Expect expect;
  double d = 0.0;
  // The null output comes first here, unlike in sv_ladder_pair, where a bad metric wins over null
  // pointers.
  if (null_out) {
    expect = null_pointer();
  } else if (metric == SV_METRIC_EUCLIDEAN) {
    if (s.any_null()) expect = null_pointer();
  } else if (metric == SV_METRIC_ABSOLUTE) {
    if (s.len() != 1)
      expect = argument("absolute metric requires len == 1");
    else if (s.null_a || s.null_b)
      expect = null_pointer();
  } else {
    expect = argument("unknown metric id");
  }
  // The tier is judged after the states, so a null state hides a bad tier. A bad tier in turn
  // hides a bad distance.
  if (expect.ok()) {
    d = metric_value(metric, s);
    if (auto reason = tier_reason(t))
      expect = bad_tier(0, *reason);
    else if (!finite_non_negative(d))
      expect = kBadDistance;
  }
  check_outcome(status, expect, "sv_tick_pair");
  FUZZ_CHECK(same(out, status == SV_STATUS_OK ? tick_of(d + 0.0, t) : kSentinel),
             "sv_tick_pair output");
}

// Limits the exponent so that exp stays finite: below -60 the input is held at -60, and above 60
// the result is exactly 1. Input 0 gives 0.5. NaN passes through both comparisons and comes out as
// NaN, which smooth_value later folds to 0.
double logistic(double z) {
  const double clamped = std::max(z, -60.0);
  if (clamped > 60.0) return 1.0;
  return 1.0 / (std::exp(-clamped) + 1.0);
}

double smooth_value(const SVTier& t, double d, double sharpness) {
  // The soft form of the epsilon threshold: one half at d equal to epsilon, nearing 1 above it and
  // 0 below.
  const double gate = logistic(sharpness * (d - t.epsilon));
  const double u = d / t.delta;
  double stairs;
  // Written as a negated test so that NaN takes this branch too, instead of reaching ceil and the
  // cast. At distance 0 the result is logistic(0) = 0.5.
  if (!(u > 0.0)) {
    stairs = logistic(sharpness * u);
  } else {
    const double c = std::ceil(u);
    // Above 4096 steps the plain ceiling stands in for the sum, which bounds the loop at 4097
    // terms and keeps an infinite value away from the cast.
    if (std::isinf(c) || c > 4096.0) {
      stairs = c;
    } else {
      double sum = 0.0;
      const auto k = static_cast<std::size_t>(c);
      // For u = 2.5 the ceiling is 3 and j runs from 1 to 4, with offsets 1.5, 0.5, -0.5 and -1.5.
      // Opposite offsets add up to 1, so the sum is 2 and stairs is 3, matching the ceiling. Terms
      // are added in rising j to keep the bits comparable.
      for (std::size_t j = 1; j <= k + 1; ++j)
        sum = sum + logistic(sharpness * (u - static_cast<double>(j)));
      stairs = sum + 1.0;
    }
  }
  const double weight = std::pow(t.epsilon / t.epsilon_ref, t.p);
  // The grouping is part of the expected bits; multiplying in another order could round or
  // overflow differently.
  const double value = (weight * gate) * stairs;
  if (std::isnan(value)) return 0.0;
  if (std::isinf(value)) return kMax;
  return value;
}

void smooth(Input& in) {
  const SVTier t = decode_tier(in);
  const double d = decode_distance(in);
  const double sharpness = in.flag() ? in.number() : 1.0 + in.byte() % 20;
  const bool null_out = in.null_here();
  double out = kSentinel;
  const SVStatus status = sv_smooth_tick_distance(t, d, sharpness, null_out ? nullptr : &out);
  Expect expect;
  if (null_out)
    expect = null_pointer();
  else if (!finite_positive(sharpness))
    expect = argument("gate_sharpness must be finite and > 0");
  else if (auto reason = tier_reason(t))
    expect = bad_tier(0, *reason);
  else if (!finite_non_negative(d))
    expect = kBadDistance;
  check_outcome(status, expect, "sv_smooth_tick_distance");
  FUZZ_CHECK(same(out, status == SV_STATUS_OK ? smooth_value(t, d + 0.0, sharpness) : kSentinel),
             "sv_smooth_tick_distance output");
}

void adaptive(Input& in) {
  const std::vector<SVTier> tiers = decode_tiers(in, 6);
  const double d = decode_distance(in);
  const bool null_tiers = in.null_here();
  const std::size_t out_len = in.capacity(tiers.size());
  OutArray<double> out(out_len, in.null_here(), kSentinel);
  const bool null_report = in.null_here();
  SVZoomReport report;
  // Filling every byte, padding included, gives both reports the same start, so memcmp can show
  // that a failed call wrote nothing into its report.
  std::memset(&report, 0xA7, sizeof report);
  SVZoomReport untouched;
  std::memset(&untouched, 0xA7, sizeof untouched);
  const SVStatus status =
      sv_adaptive_ladder_distance(null_tiers ? nullptr : tiers.data(), tiers.size(), d, out.ptr(),
                                  out_len, null_report ? nullptr : &report);
  Expect expect;
  if ((null_tiers && !tiers.empty()) || (out.is_null() && out_len > 0) || null_report)
    expect = null_pointer();
  else
    expect = ladder_distance_expect(tiers, d, out_len);
  check_outcome(status, expect, "sv_adaptive_ladder_distance");
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(out.untouched_from(0), "failed sv_adaptive_ladder_distance wrote");
    FUZZ_CHECK(std::memcmp(&report, &untouched, sizeof report) == 0,
               "failed sv_adaptive_ladder_distance wrote its report");
    return;
  }
  // The tier count itself means that no tier stopped the search; the loop ends at the first
  // epsilon above d. With epsilons 1, 2 and 4, d = 2.5 stops at tier 2 after examining 3 tiers. At
  // d = 5 nothing stops, 3 tiers are examined and stop_tier is 0.
  std::size_t stop = tiers.size();
  for (std::size_t i = 0; i < tiers.size() && stop == tiers.size(); ++i)
    if (tiers[i].epsilon > d) stop = i;
  const bool stopped = stop < tiers.size();
  // Every tier from the stop tier on counts no ticks, so the values equal the plain ladder
  // distance.
  check_ticks(out, tiers, d, "sv_adaptive_ladder_distance");
  FUZZ_CHECK(report.tiers_examined == (stopped ? stop + 1 : tiers.size()), "tiers_examined");
  // Zero stands both for a stop at the first tier and for no stop, so has_stop_tier is needed to
  // tell them apart.
  FUZZ_CHECK(report.stop_tier == (stopped ? stop : 0), "stop_tier");
  FUZZ_CHECK(report.has_stop_tier == (stopped ? 1 : 0), "has_stop_tier");
  FUZZ_CHECK(report.stopped_early == report.has_stop_tier, "stopped_early");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // At most 48 calls per input bounds the run time. Each round picks its operation from the same
  // byte stream the operation then reads.
  for (int op = 0; op < 48 && !in.exhausted(); ++op) {
    switch (in.pick(12)) {
      case 0:
        tick_distance(in);
        break;
      case 1:
        tick_distance_raw(in);
        break;
      case 2:
        ladder_distance(in);
        break;
      case 3:
        ladder_distance_owned(in);
        break;
      case 4:
        carry_rules(in);
        break;
      case 5:
        normalize(in);
        break;
      case 6:
        metric_distances(in);
        break;
      case 7:
        ladder_pair(in);
        break;
      case 8:
        tick_pair(in);
        break;
      case 9:
        smooth(in);
        break;
      case 10:
        adaptive(in);
        break;
      default:
        tick_distance(in);
        break;
    }
  }
  return 0;
}
