// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the promotion counter: random sequences of create, step (with and without
// event flags), reset, quota and counter copies and free over a few handles, each handle shadowed
// by a reference counter that predicts every flag and count.
#include "fuzz_support.hpp"

namespace {

using namespace svfuzz;
using Counter = Owned<SVPromotionCounter, sv_promotion_counter_free>;

// Stays at UINT64_MAX instead of wrapping to 0, so a tier whose quota is UINT64_MAX can still meet
// the >= test.
std::uint64_t saturating_increment(std::uint64_t x) {
  return x == UINT64_MAX ? x : x + 1;
}

// The two vectors run in parallel, one entry per tier. Quotas must all be above 0 before step is
// called, since a zero quota would be met on each pass and the loop there would never end.
struct Shadow {
  std::vector<std::uint64_t> quotas;
  std::vector<std::uint64_t> counters;

  // One step as the counter promises it; returns the promoted flags.
  std::vector<std::uint8_t> step(const std::vector<std::uint8_t>* flags) {
    const std::size_t n = quotas.size();
    std::vector<std::uint8_t> promoted(n, 0);
    for (std::size_t j = 0; j < n; ++j)
      if (flags == nullptr || (*flags)[j] == 0) counters[j] = saturating_increment(counters[j]);
    // Repeats until a full pass finds no tier at its quota. With quotas {2, 1} and counters {1,
    // 0}, an unflagged step first gives {2, 1}; tier 0 promotes and lifts tier 1 to 2, which
    // promotes in the same pass, leaving {0, 0}.
    bool again = true;
    while (again) {
      again = false;
      for (std::size_t j = 0; j < n; ++j) {
        if (counters[j] >= quotas[j]) {
          // Clears the counter rather than subtracting the quota, so any excess is dropped.
          counters[j] = 0;
          promoted[j] = 1;
          if (j + 1 < n) counters[j + 1] = saturating_increment(counters[j + 1]);
          again = true;
        }
      }
    }
    // Flagged tiers are cleared after the cascade, so they can still receive a carry and promote.
    // With quotas {1, 3}, counters {0, 1} and flags {0, 1}, tier 0 promotes, tier 1 rises to 2
    // without promoting and is then cleared.
    if (flags != nullptr)
      for (std::size_t j = 0; j < n; ++j)
        if ((*flags)[j] != 0) counters[j] = 0;
    return promoted;
  }
};

// Move-only, because the owned handle cannot be copied; erasing a slot from the pool frees its
// handle.
struct Slot {
  Counter counter;
  Shadow shadow;
};

// Three of the six choices give quotas from 1 to 4, small enough to be reached within a few steps;
// the others give zero, the top two values or any 64-bit number.
std::uint64_t decode_quota(Input& in) {
  switch (in.pick(6)) {
    case 0:
      return 0;
    case 1:
      return UINT64_MAX - in.byte() % 2;
    case 2:
      return in.u64();
    default:
      return 1 + in.byte() % 4;
  }
}

// Reads the handle's quotas or counters through the output-array protocol and compares them.
void check_copy(Input& in, Slot& slot, bool quotas) {
  const std::size_t n = slot.shadow.quotas.size();
  const bool null_counter = in.null_here();
  const bool null_count = in.null_here();
  const std::size_t out_len = in.capacity(n);
  OutArray<std::uint64_t> out(out_len, in.null_here(), kSentinelU64);
  std::size_t count = kSentinelSize;
  const SVPromotionCounter* handle = null_counter ? nullptr : slot.counter.handle;
  std::size_t* count_ptr = null_count ? nullptr : &count;
  const SVStatus status =
      quotas ? sv_promotion_counter_quotas(handle, out.ptr(), out_len, count_ptr)
             : sv_promotion_counter_counters(handle, out.ptr(), out_len, count_ptr);
  Expect expect;
  // The tier count is expected even when the buffer is too small, so a caller can ask for the size
  // first.
  const bool count_written = !null_counter && !null_count;
  // The order of these tests is the order of precedence: with 3 tiers, a null array of length 0
  // must report "need 3, got 0", not a null pointer.
  if (!count_written)
    expect = null_pointer();
  else if (out_len < n)
    expect = too_small(n, out_len);
  else if (out.is_null() && out_len > 0)
    expect = null_pointer();
  check_outcome(status, expect,
                quotas ? "sv_promotion_counter_quotas" : "sv_promotion_counter_counters");
  FUZZ_CHECK(count == (count_written ? n : kSentinelSize), "copy count");
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(out.untouched_from(0), "failed copy wrote");
    return;
  }
  const auto& want = quotas ? slot.shadow.quotas : slot.shadow.counters;
  for (std::size_t i = 0; i < n; ++i)
    FUZZ_CHECK(out[i] == want[i], (quotas ? "quota " : "counter ") + std::to_string(i));
  // Covers both the spare capacity beyond n and the slack elements after it.
  FUZZ_CHECK(out.untouched_from(n), "copy wrote past the tier count");
}

// The counters as the handle reports them, for comparing before and after a call.
std::vector<std::uint64_t> counters_of(const SVPromotionCounter* handle, std::size_t n) {
  std::vector<std::uint64_t> values(n);
  std::size_t count = 0;
  check_outcome(sv_promotion_counter_counters(handle, values.data(), n, &count), okay(),
                "sv_promotion_counter_counters");
  return values;
}

void create(Input& in, std::vector<Slot>& pool) {
  const bool from_epsilons = in.flag();
  const std::size_t n = in.count(6);
  const bool null_input = in.null_here();
  const bool null_out = in.null_here();
  // A non-null marker that is never dereferenced; it tells an out-pointer left alone from one set
  // to null.
  SVPromotionCounter* const kUnset = reinterpret_cast<SVPromotionCounter*>(std::uintptr_t{0x5EAD});
  SVPromotionCounter* handle = kUnset;
  Expect expect;
  Shadow shadow;
  SVStatus status;
  if (from_epsilons) {
    std::vector<double> epsilons(n);
    for (double& e : epsilons)
      e = in.flag() ? in.number() : in.scale() * (in.byte() % 8);
    status = sv_promotion_counter_from_epsilons(null_input ? nullptr : epsilons.data(), n,
                                                null_out ? nullptr : &handle);
    // A null array with length 0 is not a null-pointer error; it falls through to the empty
    // ladder.
    if (null_out || (null_input && n > 0)) {
      expect = null_pointer();
    } else if (n == 0) {
      expect = empty_ladder();
    } else {
      // Stops at the first bad tier, since the error names only that one. The partly filled quotas
      // are then discarded, as a failed constructor returns before the pool is touched.
      for (std::size_t i = 0; i < n && expect.ok(); ++i) {
        if (!finite_positive(epsilons[i])) {
          expect = bad_tier(i, "epsilon must be finite and > 0");
        } else {
          const double c = std::max(std::ceil(epsilons[i]), 1.0);
          // 18446744073709551616.0 is 2^64, and converting a double that large to 64 bits is
          // undefined, so it is clamped first. An epsilon of 2.3 gives quota 3, 0.25 gives 1 and
          // 1e20 gives UINT64_MAX.
          shadow.quotas.push_back(c >= 18446744073709551616.0 ? UINT64_MAX
                                                              : static_cast<std::uint64_t>(c));
        }
      }
    }
  } else {
    std::vector<std::uint64_t> quotas(n);
    for (auto& q : quotas)
      q = decode_quota(in);
    status = sv_promotion_counter_new(null_input ? nullptr : quotas.data(), n,
                                      null_out ? nullptr : &handle);
    if (null_out || (null_input && n > 0))
      expect = null_pointer();
    else if (n == 0)
      expect = empty_ladder();
    else if (std::find(quotas.begin(), quotas.end(), 0u) != quotas.end())
      expect = argument("promotion quotas must be > 0");
    shadow.quotas = quotas;
  }
  check_outcome(status, expect,
                from_epsilons ? "sv_promotion_counter_from_epsilons" : "sv_promotion_counter_new");
  if (status == SV_STATUS_NULL_POINTER) {
    FUZZ_CHECK(handle == kUnset, "constructor wrote through the out-pointer on a null pointer");
    return;
  }
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(handle == nullptr, "failed constructor must store a null handle");
    return;
  }
  FUZZ_CHECK(handle != nullptr && handle != kUnset, "constructor stored no handle");
  shadow.counters.assign(n, 0);
  // Keeps at most three live handles by dropping the oldest.
  if (pool.size() >= 3) pool.erase(pool.begin());
  pool.push_back(Slot{Counter(handle), shadow});
  FUZZ_CHECK(counters_of(handle, n) == pool.back().shadow.counters, "new counters are not zero");
}

void step(Input& in, Slot& slot) {
  const std::size_t n = slot.shadow.quotas.size();
  const bool null_counter = in.null_here();
  const bool null_count = in.null_here();
  // No flags (null, length 0), flags of the right length, or of a wrong one.
  std::vector<std::uint8_t> flags;
  bool null_flags = false;
  switch (in.pick(4)) {
    case 0:
      null_flags = true;
      break;
    case 1:
      // Draws a length from 0 to n + 1, so the right length can come up here too. If it is 0, the
      // next line chooses between a null pointer and an empty list.
      flags.resize(in.count(n + 1));
      null_flags = flags.empty() ? in.flag() : in.null_here();
      break;
    default:
      flags.resize(n);
      break;
  }
  // Nonzero flags may hold any byte value, not just 1, as the shadow treats them all alike.
  for (auto& f : flags)
    f = in.byte() % 3 == 0 ? in.byte() : 0;
  const std::size_t promoted_len = in.capacity(n);
  OutArray<std::uint8_t> promoted(promoted_len, in.null_here(), kSentinelByte);
  std::size_t count = kSentinelSize;
  const std::vector<std::uint64_t> before = counters_of(slot.counter.handle, n);
  // A non-null pointer with length 0 is a list of no flags, which the core rejects.
  std::uint8_t none = 0;
  // An empty vector's data() may be null, which would read as no flags given, so the address of a
  // local byte stands in.
  const std::uint8_t* flag_ptr = null_flags ? nullptr : (flags.empty() ? &none : flags.data());
  const SVStatus status = sv_promotion_counter_step(null_counter ? nullptr : slot.counter.handle,
                                                    flag_ptr, flags.size(), promoted.ptr(),
                                                    promoted_len, null_count ? nullptr : &count);
  Expect expect;
  const bool count_written = !null_counter && !null_count;
  // Capacity is judged before the flags: with 2 tiers, room for 1 promoted flag and 3 event flags,
  // the short buffer is reported, not the shape mismatch.
  if (!count_written)
    expect = null_pointer();
  else if (promoted_len < n)
    expect = too_small(n, promoted_len);
  else if (null_flags && !flags.empty())
    expect = null_pointer();
  else if (promoted.is_null())
    expect = null_pointer();
  else if (!null_flags && flags.size() != n)
    expect = shape("event flags", n, flags.size());
  check_outcome(status, expect, "sv_promotion_counter_step");
  FUZZ_CHECK(count == (count_written ? n : kSentinelSize), "step tier count");
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(promoted.untouched_from(0), "failed step wrote promoted flags");
    FUZZ_CHECK(counters_of(slot.counter.handle, n) == before, "failed step changed the counters");
    return;
  }
  // The shadow advances only after success, when any flags are known to have length n, so its
  // indexing stays in range.
  const std::vector<std::uint8_t> want = slot.shadow.step(null_flags ? nullptr : &flags);
  for (std::size_t j = 0; j < n; ++j)
    FUZZ_CHECK(promoted[j] == want[j], "promoted flag " + std::to_string(j));
  FUZZ_CHECK(promoted.untouched_from(n), "step wrote past the tier count");
  const std::vector<std::uint64_t> after = counters_of(slot.counter.handle, n);
  FUZZ_CHECK(after == slot.shadow.counters, "counters after a step");
  // Checked against the quotas directly, whatever the shadow's counters say; a tier with quota 1
  // must therefore always read 0 here.
  for (std::size_t j = 0; j < n; ++j)
    FUZZ_CHECK(after[j] < slot.shadow.quotas[j], "a counter at or above its quota after a step");
}

void reset(Input& in, Slot& slot) {
  const bool null_counter = in.null_here();
  const SVStatus status = sv_promotion_counter_reset(null_counter ? nullptr : slot.counter.handle);
  check_outcome(status, null_counter ? null_pointer() : okay(), "sv_promotion_counter_reset");
  // A refused reset leaves the shadow as it was, so a later comparison would expose a handle that
  // had been cleared anyway.
  if (!null_counter) slot.shadow.counters.assign(slot.shadow.quotas.size(), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  std::vector<Slot> pool;
  for (int op = 0; op < 96 && !in.exhausted(); ++op) {
    const std::size_t kind = in.pick(8);
    // An empty pool turns any operation into a create, so the pick below always has a slot to
    // choose.
    if (kind == 0 || pool.empty()) {
      create(in, pool);
      continue;
    }
    Slot& slot = pool[in.pick(pool.size())];
    switch (kind) {
      case 1:
      case 2:
      case 3:
        step(in, slot);
        break;
      case 4:
        reset(in, slot);
        break;
      case 5:
        check_copy(in, slot, in.flag());
        break;
      case 6: {
        const std::string before = last_error();
        // Moved-from owners pass null to this function when destroyed, so it must accept null.
        sv_promotion_counter_free(nullptr);
        FUZZ_CHECK(last_error() == before, "sv_promotion_counter_free touched the last error");
        break;
      }
      default:
        // Erasing invalidates the slot reference taken above, which must not be used after this.
        pool.erase(pool.begin() + in.pick(pool.size()));
        break;
    }
  }
  return 0;
}
