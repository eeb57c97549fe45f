// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the ladder family: single tiers, ladder handles (create, validate, measure,
// free) and geometric ladders, each call checked against a reference of its checks and results.
#include <memory>

#include "fuzz_support.hpp"

namespace {

using namespace svfuzz;
using Ladder = Owned<SVLadder, sv_ladder_free>;

// Fills outputs before a call, so a record the library did not write can be recognised afterwards.
const SVTier kSentinelTier{kSentinel, kSentinel, kSentinel, kSentinel};

bool same_tier(const SVTier& a, const SVTier& b) {
  return same(a.epsilon, b.epsilon) && same(a.delta, b.delta) && same(a.p, b.p) &&
         same(a.epsilon_ref, b.epsilon_ref);
}

void tier_new(Input& in) {
  const SVTier t{in.number(), in.number(), in.number(), in.number()};
  const bool null_out = in.null_here();
  SVTier out = kSentinelTier;
  const SVStatus status =
      sv_tier_new(t.epsilon, t.delta, t.p, t.epsilon_ref, null_out ? nullptr : &out);
  Expect expect;
  // A null output outranks any fault in the tier values. A lone tier has no position in a ladder,
  // so its faults are reported at index 0.
  if (null_out)
    expect = null_pointer();
  else if (auto reason = tier_reason(t))
    expect = bad_tier(0, *reason);
  check_outcome(status, expect, "sv_tier_new");
  // One check covers both results: success echoes the four inputs, failure leaves the sentinel in
  // place.
  FUZZ_CHECK(same_tier(out, status == SV_STATUS_OK ? t : kSentinelTier), "sv_tier_new output");
}

// Creates a ladder through either exported name and checks the handle it yields.
void ladder_new(Input& in, std::vector<std::pair<Ladder, std::vector<SVTier>>>& pool) {
  std::vector<SVTier> tiers = decode_tiers(in, 8);
  const std::vector<SVTier> before = tiers;
  const bool null_tiers = in.null_here();
  const bool null_out = in.null_here();
  const bool second_name = in.flag();
  // A non-null marker that is only compared, never dereferenced. It separates a call that stored
  // null from one that stored nothing.
  SVLadder* const kUnset = reinterpret_cast<SVLadder*>(std::uintptr_t{0x5EAD});
  SVLadder* handle = kUnset;
  const SVTier* data = null_tiers ? nullptr : tiers.data();
  SVLadder** out = null_out ? nullptr : &handle;
  const SVStatus status = second_name ? sv_custom_ladder(data, tiers.size(), out)
                                      : sv_ladder_new(data, tiers.size(), out);
  Expect expect;
  // A null array with size 0 is not a null-pointer error; it goes on to the ladder rules as an
  // empty ladder.
  if (null_out || (null_tiers && !tiers.empty()))
    expect = null_pointer();
  else if (auto error = ladder_error(tiers.data(), tiers.size()))
    expect = *error;
  check_outcome(status, expect, "sv_ladder_new");
  for (std::size_t i = 0; i < tiers.size(); ++i)
    FUZZ_CHECK(same_tier(tiers[i], before[i]), "sv_ladder_new changed the caller's tiers");
  // The two kinds of failure treat the output differently. A null pointer leaves it untouched,
  // even if only the tier array was null, while a ladder that breaks a rule stores a null handle.
  if (status == SV_STATUS_NULL_POINTER) {
    FUZZ_CHECK(handle == kUnset, "sv_ladder_new wrote through the out-pointer on a null pointer");
    return;
  }
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(handle == nullptr, "failed sv_ladder_new must store a null handle");
    return;
  }
  FUZZ_CHECK(handle != nullptr && handle != kUnset, "sv_ladder_new stored no handle");
  // Ownership is taken once the handle is known to be real, and passes to the pool at the end.
  Ladder owned(handle);
  // The handle keeps its own copy: scribbling over the caller's array changes nothing.
  for (SVTier& t : tiers)
    t = SVTier{kNaN, -1.0, kInf, 0.0};
  check_outcome(sv_validate_ladder(handle), okay(), "sv_validate_ladder");
  std::size_t len = kSentinelSize;
  check_outcome(sv_ladder_len(handle, &len), okay(), "sv_ladder_len");
  FUZZ_CHECK(len == before.size(), "sv_ladder_len");
  // At most four ladders stay alive; the oldest gives way to the new one.
  if (pool.size() >= 4) pool.erase(pool.begin());
  pool.emplace_back(std::move(owned), before);
}

void ladder_queries(Input& in, const std::vector<std::pair<Ladder, std::vector<SVTier>>>& pool) {
  // An empty pool forces the null case, which also keeps the pick below from choosing among zero
  // ladders.
  const bool use_null = pool.empty() || in.null_here();
  const SVLadder* ladder = use_null ? nullptr : pool[in.pick(pool.size())].first.handle;
  check_outcome(sv_validate_ladder(ladder), use_null ? null_pointer() : okay(),
                "sv_validate_ladder");
  const bool null_out = in.null_here();
  std::size_t len = kSentinelSize;
  const SVStatus status = sv_ladder_len(ladder, null_out ? nullptr : &len);
  check_outcome(status, use_null || null_out ? null_pointer() : okay(), "sv_ladder_len");
  if (status != SV_STATUS_OK) FUZZ_CHECK(len == kSentinelSize, "failed sv_ladder_len wrote");
}

// The integer power by square-and-multiply from the lowest bit.
double power(double ratio, std::size_t i) {
  // For i = 5, binary 101, the result starts as ratio, base goes to ratio^2 and is skipped, then
  // to ratio^4 and is multiplied in, giving ratio^5. The order of multiplications matters: each
  // one rounds, and the tiers are later compared with the library's output. An i of 0 gives 1.0.
  double result = (i & 1) != 0 ? ratio : 1.0;
  double base = ratio;
  for (std::size_t m = i >> 1; m != 0; m >>= 1) {
    base = base * base;
    if ((m & 1) != 0) result = result * base;
  }
  return result;
}

void geometric(Input& in) {
  std::size_t count = in.count(12);
  if (in.byte() % 16 == 0) count = 300 + in.byte() % 20;  // near the overflow of the horizon
  const double epsilon = in.flag() ? in.number() : in.scale();
  // The multiplier runs from 1 to 4. With 1, delta equals epsilon and the first tier is rejected,
  // since epsilon must be strictly smaller.
  const double delta = in.flag() ? in.number() : epsilon * (1.0 + in.byte() % 4);
  // A byte of 0 gives a ratio of exactly 1.0, which just fails the rule that it must exceed 1.
  const double ratio = in.flag() ? in.number() : 1.0 + in.byte() / 16.0;
  const double p = in.flag() ? in.number() : 1.0;
  const double epsilon_ref = in.flag() ? in.number() : 1.0;
  const std::size_t capacity = in.capacity(count);
  OutArray<SVTier> out(capacity, capacity > 0 && in.null_here(), kSentinelTier);
  const SVStatus status =
      sv_geometric_ladder(count, epsilon, delta, ratio, p, epsilon_ref, out.ptr(), capacity);

  Expect expect;
  std::vector<SVTier> tiers;
  // Capacity is judged first, then the pointer, then the count and the ratio. A count of 0 with
  // capacity 0 passes the first two checks and fails as an empty ladder.
  if (capacity < count) {
    expect = too_small(count, capacity);
  } else if (capacity > 0 && out.is_null()) {
    expect = null_pointer();
  } else if (count == 0) {
    expect = empty_ladder();
  } else if (!(std::isfinite(ratio) && ratio > 1.0)) {
    expect = argument("ratio must be finite and > 1");
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      // Each tier is scaled from the base values by its own power, not from the previous tier.
      // Tier 0 has g = 1.0, so bad base values show up at index 0.
      const double g = power(ratio, i);
      const SVTier t{epsilon * g, g * delta, p, epsilon_ref};
      if (auto reason = tier_reason(t)) {
        expect = bad_tier(i, *reason);  // the first generated tier that breaks a rule
        break;
      }
      tiers.push_back(t);
    }
    // The rules for the whole ladder apply only when each tier has passed on its own; after an
    // early break the list is incomplete.
    if (expect.ok())
      if (auto error = ladder_error(tiers.data(), tiers.size())) expect = *error;
  }
  check_outcome(status, expect, "sv_geometric_ladder");
  if (status != SV_STATUS_OK) {
    // Even when a late tier is the bad one, the valid tiers before it must not have been written.
    FUZZ_CHECK(out.untouched_from(0), "failed sv_geometric_ladder wrote records");
    return;
  }
  for (std::size_t i = 0; i < count; ++i)
    FUZZ_CHECK(same_tier(out[i], tiers[i]), "sv_geometric_ladder tier " + std::to_string(i));
  FUZZ_CHECK(out.untouched_from(count), "sv_geometric_ladder wrote past count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  std::vector<std::pair<Ladder, std::vector<SVTier>>> pool;
  for (int op = 0; op < 64 && !in.exhausted(); ++op) {
    switch (in.pick(5)) {
      case 0:
        tier_new(in);
        break;
      case 1:
        ladder_new(in, pool);
        break;
      case 2:
        ladder_queries(in, pool);
        break;
      case 3:
        geometric(in);
        break;
      default: {
        // The free functions accept null and never touch the last error.
        const std::string before = last_error();
        sv_ladder_free(nullptr);
        // The erase sits between the two readings of the last error, so freeing a live ladder is
        // held to the same rule as freeing null.
        if (!pool.empty() && in.flag()) pool.erase(pool.begin() + in.pick(pool.size()));
        FUZZ_CHECK(last_error() == before, "sv_ladder_free touched the last error");
        break;
      }
    }
  }
  return 0;
}
