// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the coverage meter: random sequences of create (built-in metrics and a
// callback), observe, batches of queries, reads of representatives and stored states, count
// queries and free over a few handles, each handle shadowed by a
// reference meter that predicts every admission flag, count and stored state.
#include <memory>

#include "fuzz_support.hpp"

namespace {

using namespace svfuzz;
using Meter = Owned<SVCoverageMeter, sv_coverage_meter_free>;

// Sums in index order from -0.0, which leaves the first term added to it unchanged. Equal states
// of nonzero length still give +0.0, since -0.0 + 0.0 is +0.0; length 0 gives -0.0.
double euclidean(const double* a, const double* b, std::size_t len) {
  double sum = -0.0;
  for (std::size_t i = 0; i < len; ++i) {
    const double diff = a[i] - b[i];
    sum = sum + diff * diff;
  }
  return len == 0 ? -0.0 : std::sqrt(sum);
}

// What the distance callback sees and how it answers.
struct CallbackState {
  int mode = 0;  // 0 Euclidean, 1 always NaN, 2 sum of absolute differences, 3 signed first
  std::size_t dimension = 0;
  // Counts calls made through the callback function. The model calls distance directly, so its own
  // evaluations do not add to it.
  std::size_t calls = 0;
  // Raised just around the library's observe and batch query calls. A callback arriving at another
  // time, such as during a count or state read, fails the check in callback.
  bool inside_observe = false;

  double distance(const double* rep, const double* state) const {
    switch (mode) {
      case 0:
        return euclidean(rep, state, dimension);
      // NaN fails every >= test, so a tier that already has a representative treats each new state
      // as covered. With this mode a tier admits its first state and no more.
      case 1:
        return kNaN;
      case 2: {
        double sum = 0.0;
        for (std::size_t i = 0; i < dimension; ++i)
          sum = sum + std::fabs(rep[i] - state[i]);
        return sum;
      }
      // Not symmetric and possibly negative: representative 3 and state 1 give 2, while 1 and 3
      // give -2, which is below a positive epsilon and so counts as covered. Swapped arguments
      // would therefore show up as wrong flags.
      default:
        return rep[0] - state[0];
    }
  }
};

// Checks the contract of each call before answering. The length is tested before distance reads
// the arrays, because distance trusts its own dimension field and not len.
double callback(const double* representative, const double* state, std::size_t len,
                void* user_data) {
  auto* cb = static_cast<CallbackState*>(user_data);
  FUZZ_CHECK(cb != nullptr, "callback without its user data");
  FUZZ_CHECK(cb->inside_observe, "callback called outside an observation");
  FUZZ_CHECK(len == cb->dimension, "callback length is not the dimension");
  FUZZ_CHECK(representative != nullptr && state != nullptr, "callback with a null state");
  ++cb->calls;
  return cb->distance(representative, state);
}

// Pairs a real meter with its model. The callback state sits behind a unique_ptr so that its
// address, handed to the library as user data, stays the same when the slot moves within the
// pool's vector.
struct Slot {
  Meter meter;
  std::unique_ptr<CallbackState> cb;  // null for a built-in metric
  std::uint32_t metric = 0;
  std::vector<double> epsilons;
  std::size_t dimension = 0;
  // Each admitted state once, in order of admission, however many tiers took it.
  std::vector<std::vector<double>> store;
  // One list per tier of indexes into store. Indexes are appended as states are stored, so each
  // list is strictly ascending.
  std::vector<std::vector<std::size_t>> lists;

  // The callback is tested first because a callback meter leaves metric at 0, which says nothing
  // about its distance. The representative goes first, which matters for the signed mode.
  double distance(const std::vector<double>& rep, const std::vector<double>& state) const {
    if (cb) return cb->distance(rep.data(), state.data());
    if (metric == SV_METRIC_ABSOLUTE) return std::fabs(rep[0] - state[0]);
    return euclidean(rep.data(), state.data(), dimension);
  }

  // Where `state` is at least epsilon from every representative of the tier.
  std::vector<std::uint8_t> query(const std::vector<double>& state) const {
    std::vector<std::uint8_t> flags(epsilons.size(), 0);
    for (std::size_t i = 0; i < epsilons.size(); ++i) {
      bool covered = false;
      // The negated >= makes a NaN distance count as covered, and a distance equal to epsilon
      // count as not covered. With epsilon 1 and representatives 0 and 2, state 0.5 is covered,
      // while state 1 is at distance 1 from both and gets flag 1. An empty list covers nothing.
      for (std::size_t k : lists[i])
        if (!(distance(store[k], state) >= epsilons[i])) covered = true;
      flags[i] = covered ? 0 : 1;
    }
    return flags;
  }

  // Admits `state` where it is at least epsilon from every representative of the tier.
  std::vector<std::uint8_t> observe(const std::vector<double>& state) {
    // The flags are settled before the store changes, so the new state is not compared with
    // itself.
    const std::vector<std::uint8_t> flags = query(state);
    bool any = false;
    for (const std::uint8_t flag : flags)
      any = any || flag != 0;
    // The state is stored once even if several tiers admit it. With epsilons 0.5 and 2 and
    // representative 0 in both, state 1 gets flags 1 and 0: the store grows to two entries, the
    // first list becomes {0, 1} and the second stays {0}.
    if (any) {
      store.push_back(state);
      for (std::size_t i = 0; i < epsilons.size(); ++i)
        if (flags[i]) lists[i].push_back(store.size() - 1);
    }
    return flags;
  }
};

// The per-tier counts and the unique representatives as the handle reports them.
std::pair<std::vector<std::size_t>, std::size_t> read_counts(const Slot& slot) {
  // The returned pair serves as a snapshot: callers take one before and one after a call and
  // compare them to show that the meter did not change, or that it grew.
  const std::size_t n = slot.epsilons.size();
  std::vector<std::size_t> counts(n);
  std::size_t count = 0, unique = 0, tiers = 0;
  check_outcome(sv_coverage_meter_counts(slot.meter.handle, counts.data(), n, &count), okay(),
                "sv_coverage_meter_counts");
  FUZZ_CHECK(count == n, "counts: tier count");
  check_outcome(sv_coverage_meter_unique_representatives(slot.meter.handle, &unique), okay(),
                "sv_coverage_meter_unique_representatives");
  check_outcome(sv_coverage_meter_tier_count(slot.meter.handle, &tiers), okay(),
                "sv_coverage_meter_tier_count");
  FUZZ_CHECK(tiers == n, "sv_coverage_meter_tier_count");
  return {counts, unique};
}

// Compares sizes, not contents. The stored values and index lists are compared in
// read_representatives.
void check_against_model(const Slot& slot) {
  const auto [counts, unique] = read_counts(slot);
  for (std::size_t i = 0; i < counts.size(); ++i)
    FUZZ_CHECK(counts[i] == slot.lists[i].size(), "count of tier " + std::to_string(i));
  FUZZ_CHECK(unique == slot.store.size(), "unique representatives");
}

// Most components fall on halves from 0 to 3.5. The usual epsilons are halves too, from 0.5 to 3,
// so distances often equal an epsilon exactly and exercise the boundary.
double decode_component(Input& in) {
  return in.byte() % 6 == 0 ? in.number() : static_cast<double>(in.byte() % 8) / 2.0;
}

void create(Input& in, std::vector<Slot>& pool) {
  Slot slot;
  const bool with_callback = in.byte() % 3 == 0;
  slot.epsilons.resize(in.count(4));
  for (double& e : slot.epsilons)
    e = in.byte() % 6 == 0 ? in.number() : 0.5 * (1 + in.byte() % 6);
  slot.dimension = in.byte() % 8 == 0 ? 0 : 1 + in.byte() % 3;
  slot.metric = with_callback ? 0 : in.identifier(2);
  // The absolute metric needs dimension 1, so three of four byte values force it; the remaining
  // draws keep the refusal covered.
  if (slot.metric == SV_METRIC_ABSOLUTE && in.byte() % 4 != 0) slot.dimension = 1;
  const bool null_epsilons = in.null_here();
  const bool null_out = in.null_here();
  const bool null_callback = with_callback && in.null_here();
  // The callback state must be complete before the constructor call, which receives its raw
  // pointer.
  if (with_callback) {
    slot.cb = std::make_unique<CallbackState>();
    slot.cb->mode = static_cast<int>(in.pick(4));
    slot.cb->dimension = slot.dimension;
  }
  // A non-null marker that is never dereferenced. It separates a constructor that stored null on
  // failure, as required, from one that left the output alone.
  SVCoverageMeter* const kUnset = reinterpret_cast<SVCoverageMeter*>(std::uintptr_t{0x5EAD});
  SVCoverageMeter* handle = kUnset;
  const double* eps = null_epsilons ? nullptr : slot.epsilons.data();
  SVCoverageMeter** out = null_out ? nullptr : &handle;
  const SVStatus status =
      with_callback
          ? sv_coverage_meter_new_with_callback(eps, slot.epsilons.size(), slot.dimension,
                                                null_callback ? nullptr : callback, slot.cb.get(),
                                                out)
          : sv_coverage_meter_new(eps, slot.epsilons.size(), slot.dimension, slot.metric, out);
  Expect expect;
  // The branches follow the order in which checks must win. A null epsilon pointer with length 0
  // is not a null failure: with a valid dimension and metric it ends as an empty ladder, and with
  // dimension 0 it reports the dimension.
  if (null_out || (null_epsilons && !slot.epsilons.empty()) || null_callback)
    expect = null_pointer();
  else if (slot.dimension == 0)
    expect = invalid("coverage state dimension must be > 0");
  else if (!with_callback && slot.metric > SV_METRIC_ABSOLUTE)
    expect = invalid("unknown metric id");
  else if (!with_callback && slot.metric == SV_METRIC_ABSOLUTE && slot.dimension != 1)
    expect = invalid("absolute metric requires dimension 1");
  else if (slot.epsilons.empty())
    expect = empty_ladder();
  else if (std::any_of(slot.epsilons.begin(), slot.epsilons.end(),
                       [](double e) { return !finite_positive(e); }))
    expect = argument("coverage epsilons must be finite and positive");
  check_outcome(status, expect,
                with_callback ? "sv_coverage_meter_new_with_callback" : "sv_coverage_meter_new");
  // Without an output pointer there is no handle to examine or own, even though the status has
  // been checked.
  if (null_out) return;
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(handle == nullptr, "a failed constructor must leave a null handle");
    return;
  }
  FUZZ_CHECK(handle != nullptr && handle != kUnset, "constructor stored no handle");
  // The slot owns the handle from here, so dropping the slot frees the meter.
  slot.meter = Meter(handle);
  // One empty list per tier has to exist before the model check, which indexes lists by tier.
  slot.lists.resize(slot.epsilons.size());
  check_against_model(slot);
  // Keeps at most three live meters by dropping the oldest. Erasing and pushing invalidate
  // references into the pool, so callers must not hold a slot across this call.
  if (pool.size() >= 3) pool.erase(pool.begin());
  pool.push_back(std::move(slot));
}

void observe(Input& in, Slot& slot) {
  const std::size_t n = slot.epsilons.size();
  std::size_t state_len = slot.dimension;
  if (in.byte() % 8 == 0) state_len = in.count(4);
  std::vector<double> state(state_len);
  // Often a stored state again, or one close to it, so that coverage decisions get exercised.
  if (!slot.store.empty() && state_len == slot.dimension && in.flag()) {
    state = slot.store[in.pick(slot.store.size())];
    // Shifts one component by 0 to 1 in quarters. A shift of 0.25 stays under the smallest usual
    // epsilon of 0.5, while 1 may cross several. The dimension is nonzero in a pooled slot, so
    // there is a component to pick.
    if (in.flag()) state[in.pick(state_len)] += static_cast<double>(in.byte() % 5) / 4.0;
  } else {
    for (double& x : state)
      x = decode_component(in);
  }
  const bool null_meter = in.null_here();
  const bool null_state = in.null_here();
  const bool null_count = in.null_here();
  const std::size_t admitted_len = in.capacity(n);
  OutArray<std::uint8_t> admitted(admitted_len, in.null_here(), kSentinelByte);
  std::size_t count = kSentinelSize;
  const auto before = read_counts(slot);
  if (slot.cb) {
    // Reset per observation, so that the bound checked after the call concerns this one alone.
    slot.cb->calls = 0;
    slot.cb->inside_observe = true;
  }
  const SVStatus status = sv_coverage_meter_observe(
      null_meter ? nullptr : slot.meter.handle, null_state ? nullptr : state.data(), state_len,
      admitted.ptr(), admitted_len, null_count ? nullptr : &count);
  if (slot.cb) slot.cb->inside_observe = false;
  Expect expect;
  // The tier count is reported once the meter and count pointers are valid, even if a later check
  // fails. A caller with too small a buffer thus learns the needed size.
  const bool count_written = !null_meter && !null_count;
  if (!count_written)
    expect = null_pointer();
  else if (admitted_len < n)
    expect = too_small(n, admitted_len);
  else if (state_len > 0 && null_state)
    expect = null_pointer();
  else if (state_len != slot.dimension)
    expect = shape("coverage state dimension", slot.dimension, state_len);
  else if (admitted.is_null())
    expect = null_pointer();
  check_outcome(status, expect, "sv_coverage_meter_observe");
  FUZZ_CHECK(count == (count_written ? n : kSentinelSize), "observe tier count");
  // A refused observation must leave no trace: no flags, no callback calls and the same counts as
  // before. The model is not advanced either.
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(admitted.untouched_from(0), "failed observe wrote flags");
    if (slot.cb) FUZZ_CHECK(slot.cb->calls == 0, "failed observe called the callback");
    const auto after = read_counts(slot);
    FUZZ_CHECK(after == before, "failed observe changed the meter");
    return;
  }
  // At most one distance per stored state per observation.
  if (slot.cb) FUZZ_CHECK(slot.cb->calls <= slot.store.size(), "callback called too often");
  // Advances the model after the real call succeeded. It may push to the store, so the callback
  // bound above has to read the store size first.
  const std::vector<std::uint8_t> want = slot.observe(state);
  for (std::size_t i = 0; i < n; ++i)
    FUZZ_CHECK(admitted[i] == want[i], "admitted flag " + std::to_string(i));
  FUZZ_CHECK(admitted.untouched_from(n), "observe wrote past the tier count");
  const auto after = read_counts(slot);
  for (std::size_t i = 0; i < n; ++i)
    FUZZ_CHECK(after.first[i] >= before.first[i], "a tier count decreased");
  FUZZ_CHECK(after.second >= before.second, "unique representatives decreased");
  // Growth alone would accept a wrong admission; this requires the exact counts.
  check_against_model(slot);
}

// A batch of queries: rows near stored states or anywhere; the flags must be the model's for each
// row alone, and nothing may change.
void query_batch(Input& in, const Slot& slot, const SVCoverageMeter* meter) {
  const std::size_t n = slot.epsilons.size();
  const std::size_t rows = in.count(6);
  std::size_t dimension = slot.dimension;
  if (in.byte() % 8 == 0) dimension = in.count(4);
  std::vector<double> states(rows * dimension);
  for (std::size_t r = 0; r < rows; ++r) {
    double* row = states.data() + r * dimension;
    // A stored state fills exactly one row only if the batch uses the meter's dimension; otherwise
    // the copy would not match the row length.
    if (!slot.store.empty() && dimension == slot.dimension && in.flag()) {
      const std::vector<double>& near = slot.store[in.pick(slot.store.size())];
      std::copy(near.begin(), near.end(), row);
      if (in.flag()) row[in.pick(dimension)] += static_cast<double>(in.byte() % 5) / 4.0;
    } else {
      for (std::size_t j = 0; j < dimension; ++j)
        row[j] = decode_component(in);
    }
  }
  const bool null_states = in.null_here();
  const std::size_t out_len = in.capacity(rows * n);
  OutArray<std::uint8_t> out(out_len, in.null_here(), kSentinelByte);
  const auto before = read_counts(slot);
  if (slot.cb) slot.cb->inside_observe = true;
  // A matrix of no components is still a matrix: not null, never read.
  static const double no_components = 0.0;
  // An empty vector may return null from data(), which would turn an expected success or dimension
  // mismatch into a null failure.
  const double* matrix = states.empty() ? &no_components : states.data();
  const SVStatus status = sv_coverage_meter_query_batch(meter, null_states ? nullptr : matrix, rows,
                                                        dimension, out.ptr(), out_len);
  if (slot.cb) slot.cb->inside_observe = false;
  Expect expect;
  // With no rows, null matrix and output pointers are accepted, but the dimension must still
  // match. With rows present, a null output of length 0 is reported as too small, once the
  // dimension is right.
  if (meter == nullptr || (rows > 0 && null_states) || (rows > 0 && out.is_null() && out_len > 0))
    expect = null_pointer();
  else if (dimension != slot.dimension)
    expect = shape("coverage state dimension", slot.dimension, dimension);
  else if (out_len < rows * n)
    expect = too_small(rows * n, out_len);
  check_outcome(status, expect, "sv_coverage_meter_query_batch");
  FUZZ_CHECK(read_counts(slot) == before, "a query changed the meter");
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(out.untouched_from(0), "failed query wrote flags");
    return;
  }
  // Rows are judged independently: two equal rows far from all representatives both get flag 1,
  // whereas observing them in turn would cover the second. Flags are laid out by row, so with two
  // tiers row 1 starts at out[2].
  for (std::size_t r = 0; r < rows; ++r) {
    const std::vector<double> row(
        states.begin() + static_cast<std::ptrdiff_t>(r * dimension),
        states.begin() + static_cast<std::ptrdiff_t>((r + 1) * dimension));
    const std::vector<std::uint8_t> want = slot.query(row);
    for (std::size_t i = 0; i < n; ++i)
      FUZZ_CHECK(out[r * n + i] == want[i], "query flag " + std::to_string(i));
  }
  FUZZ_CHECK(out.untouched_from(rows * n), "query wrote past its flags");
}

// One tier's representatives, or one stored state, against the model.
void read_representatives(Input& in, const Slot& slot, const SVCoverageMeter* meter,
                          bool null_count) {
  const std::size_t n = slot.epsilons.size();
  if (in.flag()) {
    // The range includes n itself, one past the last tier, to reach the bounds check. The expected
    // size is then 0, as there is no list to read.
    const std::size_t tier = in.pick(n + 1);
    const std::size_t expected = tier < n ? slot.lists[tier].size() : 0;
    const std::size_t out_len = in.capacity(expected);
    OutArray<std::size_t> out(out_len, in.null_here(), kSentinelSize);
    std::size_t count = kSentinelSize;
    const SVStatus status = sv_coverage_meter_representatives(
        meter, tier, null_count ? nullptr : &count, out.ptr(), out_len);
    Expect expect;
    // A bad tier wins over a short buffer. A null output of length 0 succeeds for a tier without
    // representatives. The count is compared on success alone.
    if (meter == nullptr || null_count)
      expect = null_pointer();
    else if (tier >= n)
      expect = invalid("invalid argument: coverage tier is out of bounds");
    else if (out_len < expected)
      expect = too_small(expected, out_len);
    else if (out.is_null() && out_len > 0)
      expect = null_pointer();
    check_outcome(status, expect, "sv_coverage_meter_representatives");
    if (status != SV_STATUS_OK) {
      FUZZ_CHECK(out.untouched_from(0), "failed representatives wrote");
      return;
    }
    FUZZ_CHECK(count == expected, "representatives count");
    // The order matters as well as the set: indexes must come back in order of admission.
    for (std::size_t j = 0; j < expected; ++j)
      FUZZ_CHECK(out[j] == slot.lists[tier][j], "representative " + std::to_string(j));
    FUZZ_CHECK(out.untouched_from(expected), "representatives wrote past the count");
    return;
  }
  // May equal the store size, the first index out of bounds; with an empty store it is the one
  // possible choice.
  const std::size_t index = in.pick(slot.store.size() + 1);
  const std::size_t out_len = in.capacity(slot.dimension);
  OutArray<double> out(out_len, in.null_here(), kSentinel);
  const SVStatus status = sv_coverage_meter_state(meter, index, out.ptr(), out_len);
  Expect expect;
  if (meter == nullptr)
    expect = null_pointer();
  else if (index >= slot.store.size())
    expect = invalid("invalid argument: coverage state index is out of bounds");
  else if (out_len < slot.dimension)
    expect = too_small(slot.dimension, out_len);
  else if (out.is_null())
    expect = null_pointer();
  check_outcome(status, expect, "sv_coverage_meter_state");
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(out.untouched_from(0), "failed state wrote");
    return;
  }
  // Compared bit for bit, so a stored NaN or negative zero must come back as it went in.
  for (std::size_t j = 0; j < slot.dimension; ++j)
    FUZZ_CHECK(same(out[j], slot.store[index][j]), "stored state component");
  FUZZ_CHECK(out.untouched_from(slot.dimension), "state wrote past the dimension");
}

void queries(Input& in, const Slot& slot) {
  const std::size_t n = slot.epsilons.size();
  // Both null choices are drawn before the query kind, so each kind reads its own input from the
  // same position. A batch query has no count and ignores the second.
  const bool null_meter = in.null_here();
  const bool null_count = in.null_here();
  const SVCoverageMeter* meter = null_meter ? nullptr : slot.meter.handle;
  switch (in.pick(5)) {
    case 3:
      return query_batch(in, slot, meter);
    case 4:
      return read_representatives(in, slot, meter, null_count);
    case 0: {
      const std::size_t out_len = in.capacity(n);
      OutArray<std::size_t> out(out_len, in.null_here(), kSentinelSize);
      std::size_t count = kSentinelSize;
      const SVStatus status =
          sv_coverage_meter_counts(meter, out.ptr(), out_len, null_count ? nullptr : &count);
      Expect expect;
      // As in observe, the tier count is written before the buffer is judged, so it is expected
      // even after a too-small failure.
      const bool count_written = !null_meter && !null_count;
      if (!count_written)
        expect = null_pointer();
      else if (out_len < n)
        expect = too_small(n, out_len);
      else if (out.is_null() && out_len > 0)
        expect = null_pointer();
      check_outcome(status, expect, "sv_coverage_meter_counts");
      FUZZ_CHECK(count == (count_written ? n : kSentinelSize), "counts: tier count");
      if (status != SV_STATUS_OK) {
        FUZZ_CHECK(out.untouched_from(0), "failed counts wrote");
        return;
      }
      for (std::size_t i = 0; i < n; ++i)
        FUZZ_CHECK(out[i] == slot.lists[i].size(), "count " + std::to_string(i));
      FUZZ_CHECK(out.untouched_from(n), "counts wrote past the tier count");
      return;
    }
    case 1: {
      // The sentinel shows whether a failed call left its output alone.
      std::size_t value = kSentinelSize;
      const SVStatus status = sv_coverage_meter_tier_count(meter, null_count ? nullptr : &value);
      const bool ok = !null_meter && !null_count;
      check_outcome(status, ok ? okay() : null_pointer(), "sv_coverage_meter_tier_count");
      FUZZ_CHECK(value == (ok ? n : kSentinelSize), "tier count value");
      return;
    }
    default: {
      std::size_t value = kSentinelSize;
      const SVStatus status =
          sv_coverage_meter_unique_representatives(meter, null_count ? nullptr : &value);
      const bool ok = !null_meter && !null_count;
      check_outcome(status, ok ? okay() : null_pointer(),
                    "sv_coverage_meter_unique_representatives");
      FUZZ_CHECK(value == (ok ? slot.store.size() : kSentinelSize), "unique value");
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  std::vector<Slot> pool;
  for (int op = 0; op < 96 && !in.exhausted(); ++op) {
    const std::size_t kind = in.pick(8);
    // Without a live meter the other kinds have nothing to work on, so an empty pool forces a
    // create.
    if (kind == 0 || pool.empty()) {
      create(in, pool);
      continue;
    }
    // Valid for this round alone, since create and erase move or destroy slots.
    Slot& slot = pool[in.pick(pool.size())];
    switch (kind) {
      case 1:
      case 2:
      case 3:
      case 4:
        observe(in, slot);
        break;
      case 5:
        queries(in, slot);
        break;
      case 6: {
        // Freeing null must do nothing visible, so the error text of an earlier call has to
        // survive it.
        const std::string before = last_error();
        sv_coverage_meter_free(nullptr);
        FUZZ_CHECK(last_error() == before, "sv_coverage_meter_free touched the last error");
        break;
      }
      default:
        // Destroys a freshly picked slot, not necessarily the one referenced above; its handle is
        // released with it. The reference is not used afterwards.
        pool.erase(pool.begin() + in.pick(pool.size()));
        break;
    }
  }
  return 0;
}
