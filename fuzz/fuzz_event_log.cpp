// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the event log: random sequences of create, append, record reads, tier walks,
// compact summaries, accessors and free over a few handles, each log shadowed by a plain list of
// its events from which every chain, record and summary is predicted.
#include "fuzz_support.hpp"

namespace {

using namespace svfuzz;
using Log = Owned<SVEventLog, sv_event_log_free>;

// One accepted append. Since rejected appends are not recorded, ticks holds exactly one value per
// tier of its log, and chain can index it by any valid tier.
struct Event {
  std::uint64_t payload;
  std::vector<double> ticks;
};

// Pairs a library handle with the model that predicts its answers. The tier count is fixed at
// creation, and events grows only when the library has accepted an append, so positions in events
// equal the indices the library hands out.
struct Slot {
  Log log;
  std::size_t tiers = 0;
  std::vector<Event> events;

  // The chain of a tier: every event whose tick there is strictly positive, in order.
  std::vector<std::size_t> chain(std::size_t tier) const {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < events.size(); ++i)
      if (events[i].ticks[tier] > 0.0) indices.push_back(i);
    return indices;
  }
};

// Mixes indices near SIZE_MAX, the first index past the end, and values from 0 to size inclusive.
// With size 0 every result is out of bounds, and the added 1 keeps the remainder from dividing by
// zero.
std::size_t decode_index(Input& in, std::size_t size) {
  switch (in.pick(8)) {
    case 0:
      return SIZE_MAX - in.byte() % 2;
    case 1:
      return size;
    default:
      return in.byte() % (size + 1);
  }
}

double decode_tick(Input& in) {
  switch (in.pick(4)) {
    case 0:
      return in.number();
    case 1:
      return 0.0;
    default:
      // Yields whole numbers from -2 to 5, so negative, zero and positive ticks are all common.
      // Their sign decides whether the event joins a tier's chain.
      return static_cast<double>(in.byte() % 8) - 2.0;
  }
}

// Needs a live log. The call itself is checked, so callers can use the returned length directly in
// their own checks.
std::size_t length_of(const SVEventLog* log) {
  std::size_t len = kSentinelSize;
  check_outcome(sv_event_log_len(log, &len), okay(), "sv_event_log_len");
  return len;
}

void create(Input& in, std::vector<Slot>& pool) {
  const std::size_t tiers = in.count(5);
  SVEventLog* handle = sv_event_log_new(tiers);
  if (tiers == 0) {
    // Zero tiers is reported by a null handle and a message instead of a status. No slot is added,
    // so each slot in the pool has at least one tier.
    FUZZ_CHECK(handle == nullptr, "sv_event_log_new of no tiers returned a handle");
    FUZZ_CHECK(last_error() == "ladder must contain at least one tier", "sv_event_log_new text");
    return;
  }
  FUZZ_CHECK(handle != nullptr, "sv_event_log_new failed: " + last_error());
  // The slot takes ownership before the remaining checks; the raw handle stays usable for them
  // because the slot lives on in this function.
  Slot slot{Log(handle), tiers, {}};
  std::uint8_t empty = kSentinelByte;
  std::size_t value = kSentinelSize;
  check_outcome(sv_event_log_is_empty(handle, &empty), okay(), "sv_event_log_is_empty");
  FUZZ_CHECK(empty == 1, "a new log is not empty");
  check_outcome(sv_event_log_tier_count(handle, &value), okay(), "sv_event_log_tier_count");
  FUZZ_CHECK(value == tiers, "sv_event_log_tier_count");
  FUZZ_CHECK(length_of(handle) == 0, "a new log has events");
  // Keeps at most three logs alive by dropping the oldest before the new one goes in.
  if (pool.size() >= 3) pool.erase(pool.begin());
  pool.push_back(std::move(slot));
}

void append(Input& in, Slot& slot) {
  std::size_t ticks_len = slot.tiers;
  // Now and then the tick count is drawn independently of the tier count, to reach the length
  // mismatch; it may still happen to match.
  if (in.byte() % 8 == 0) ticks_len = in.count(6);
  std::vector<double> ticks(ticks_len);
  for (double& t : ticks)
    t = decode_tick(in);
  const std::uint64_t payload = in.flag() ? in.u64() : in.byte();
  const bool null_log = in.null_here();
  const bool null_ticks = in.null_here();
  const bool null_index = in.null_here();
  std::size_t index = kSentinelSize;
  // The length is read through the real handle even when the append will be given a null one, so
  // an unwanted change to the log would show.
  const std::size_t before = length_of(slot.log.handle);
  const SVStatus status = sv_event_log_append(null_log ? nullptr : slot.log.handle, payload,
                                              null_ticks ? nullptr : ticks.data(), ticks_len,
                                              null_index ? nullptr : &index);
  Expect expect;
  // Null pointers are judged before the length. Null ticks with a length of 0 are not a null
  // error: since a log has at least one tier, that call fails as a shape mismatch instead.
  if (null_log || (null_ticks && ticks_len > 0) || null_index)
    expect = null_pointer();
  else if (ticks_len != slot.tiers)
    expect = shape("tick vector", slot.tiers, ticks_len);
  check_outcome(status, expect, "sv_event_log_append");
  // A rejected append must have no effect, neither on the index nor on the log, and the model is
  // left unchanged to match.
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(index == kSentinelSize, "failed append wrote an index");
    FUZZ_CHECK(length_of(slot.log.handle) == before, "failed append changed the length");
    return;
  }
  // The new index is the number of events before the append, so this comparison has to come before
  // the push below.
  FUZZ_CHECK(index == slot.events.size(), "append index");
  slot.events.push_back(Event{payload, ticks});
  FUZZ_CHECK(length_of(slot.log.handle) == slot.events.size(), "length after append");
}

void record(Input& in, const Slot& slot) {
  const std::size_t n = slot.tiers;
  const std::size_t event = decode_index(in, slot.events.size());
  const bool null_log = in.null_here();
  const bool null_payload = in.null_here();
  const bool null_count = in.null_here();
  const std::size_t out_len = in.capacity(n);
  OutArray<double> ticks(out_len, in.null_here(), kSentinel);
  std::uint64_t payload = kSentinelU64;
  std::size_t count = kSentinelSize;
  const SVStatus status = sv_event_log_record(null_log ? nullptr : slot.log.handle, event,
                                              null_payload ? nullptr : &payload, ticks.ptr(),
                                              out_len, null_count ? nullptr : &count);
  Expect expect;
  bool count_written = false;
  // The log and count pointers are judged first, then the event index, then the capacity, and the
  // payload and tick pointers last. When several arguments are bad, this order decides which error
  // is expected.
  if (null_log || null_count) {
    expect = null_pointer();
  } else if (event >= slot.events.size()) {
    expect = argument("event log index is out of bounds");
  } else {
    // From here on the library stores the tier count even if the call then fails, which tells a
    // caller with a short buffer how much room it needs.
    count_written = true;
    // A short buffer outranks a null one: with three tiers, an out_len of 2 and null ticks, the
    // expected error is the short buffer.
    if (out_len < n)
      expect = too_small(n, out_len);
    else if (null_payload || ticks.is_null())
      expect = null_pointer();
  }
  check_outcome(status, expect, "sv_event_log_record");
  FUZZ_CHECK(count == (count_written ? n : kSentinelSize), "record count");
  if (status != SV_STATUS_OK) {
    // On failure the count is the only output that may have been written.
    FUZZ_CHECK(payload == kSentinelU64 && ticks.untouched_from(0), "failed record wrote");
    return;
  }
  FUZZ_CHECK(payload == slot.events[event].payload, "record payload");
  for (std::size_t t = 0; t < n; ++t)
    FUZZ_CHECK(same(ticks[t], slot.events[event].ticks[t]), "record tick " + std::to_string(t));
  FUZZ_CHECK(ticks.untouched_from(n), "record wrote past the tier count");
}

void first_and_next(Input& in, const Slot& slot) {
  const std::size_t tier = decode_index(in, slot.tiers);
  const bool next = in.flag();
  // The event is decoded for both queries, though the first-event query ignores it.
  const std::size_t event = decode_index(in, slot.events.size());
  const bool null_log = in.null_here();
  const bool null_index = in.null_here();
  const bool null_found = in.null_here();
  std::size_t index = kSentinelSize;
  std::uint8_t found = kSentinelByte;
  const SVEventLog* log = null_log ? nullptr : slot.log.handle;
  std::size_t* index_ptr = null_index ? nullptr : &index;
  std::uint8_t* found_ptr = null_found ? nullptr : &found;
  const SVStatus status = next ? sv_event_log_next_event(log, event, tier, index_ptr, found_ptr)
                               : sv_event_log_first_event(log, tier, index_ptr, found_ptr);
  Expect expect;
  // Not finding an event is a success that stores index 0 and found 0, so callers must look at
  // found before using the index.
  std::size_t want_index = 0;
  std::uint8_t want_found = 0;
  if (null_log || null_index || null_found) {
    expect = null_pointer();
  } else if (!next && tier >= slot.tiers) {
    // The two queries word their bounds errors differently, and the next-event query uses one text
    // for a bad tier and a bad event alike.
    expect = argument("event log tier is out of bounds");
  } else if (next && (tier >= slot.tiers || event >= slot.events.size())) {
    expect = argument("event log index or tier is out of bounds");
  } else {
    for (std::size_t j : slot.chain(tier)) {
      // The first-event query takes the head of the chain. The next-event query also needs its
      // starting event to be on the chain. With ticks 1, 0, 2 in a tier, next from event 0 finds
      // 2, but next from event 1 finds nothing although event 2 follows.
      if (!next || (j > event && slot.events[event].ticks[tier] > 0.0)) {
        want_index = j;
        want_found = 1;
        break;
      }
    }
  }
  check_outcome(status, expect, next ? "sv_event_log_next_event" : "sv_event_log_first_event");
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(index == kSentinelSize && found == kSentinelByte, "failed chain query wrote");
    return;
  }
  FUZZ_CHECK(index == want_index && found == want_found, "chain query result");
}

// Walks every tier's chain with first and next and compares it with the shadow.
void walk(const Slot& slot) {
  for (std::size_t tier = 0; tier < slot.tiers; ++tier) {
    std::vector<std::size_t> visited;
    std::size_t index = 0;
    std::uint8_t found = 0;
    check_outcome(sv_event_log_first_event(slot.log.handle, tier, &index, &found), okay(),
                  "sv_event_log_first_event");
    while (found == 1) {
      // Bounds the walk, so a chain that loops back on itself is reported instead of running
      // forever.
      FUZZ_CHECK(visited.size() <= slot.events.size(), "a chain longer than the log");
      visited.push_back(index);
      // The index is passed by value and also serves as the output, so each step starts from the
      // event the previous one found.
      check_outcome(sv_event_log_next_event(slot.log.handle, index, tier, &index, &found), okay(),
                    "sv_event_log_next_event");
    }
    // The final query has overwritten the last index with 0, as a query that finds nothing does.
    FUZZ_CHECK(found == 0 && index == 0, "end of a chain");
    FUZZ_CHECK(visited == slot.chain(tier), "tier walk of tier " + std::to_string(tier));
  }
}

void summary(Input& in, const Slot& slot) {
  const std::size_t tier = decode_index(in, slot.tiers);
  // An out-of-range tier gets an empty chain, because looking it up in the model would read past
  // the ticks. The capacity is then chosen around 0.
  const std::vector<std::size_t> chain =
      tier < slot.tiers ? slot.chain(tier) : std::vector<std::size_t>();
  const bool null_log = in.null_here();
  const bool null_count = in.null_here();
  const std::size_t out_len = in.capacity(chain.size());
  // Each of the three arrays can be null on its own, so any one of them must be enough to fail the
  // call.
  OutArray<std::size_t> indices(out_len, in.null_here(), kSentinelSize);
  OutArray<std::uint64_t> payloads(out_len, in.null_here(), kSentinelU64);
  OutArray<double> ticks(out_len, in.null_here(), kSentinel);
  std::size_t count = kSentinelSize;
  const SVStatus status = sv_event_log_compact_summary(null_log ? nullptr : slot.log.handle, tier,
                                                       indices.ptr(), payloads.ptr(), ticks.ptr(),
                                                       out_len, null_count ? nullptr : &count);
  Expect expect;
  bool count_written = false;
  if (null_log || null_count) {
    expect = null_pointer();
  } else if (tier >= slot.tiers) {
    expect = argument("event log tier is out of bounds");
  } else {
    // As with record, the count is stored before the capacity is judged. Null arrays matter only
    // when out_len is above 0, so an empty chain with no room and null arrays is a success with
    // count 0.
    count_written = true;
    if (out_len < chain.size())
      expect = too_small(chain.size(), out_len);
    else if (out_len > 0 && (indices.is_null() || payloads.is_null() || ticks.is_null()))
      expect = null_pointer();
  }
  check_outcome(status, expect, "sv_event_log_compact_summary");
  FUZZ_CHECK(count == (count_written ? chain.size() : kSentinelSize), "summary count");
  if (status != SV_STATUS_OK) {
    FUZZ_CHECK(indices.untouched_from(0) && payloads.untouched_from(0) && ticks.untouched_from(0),
               "failed summary wrote");
    return;
  }
  // Entry k describes the k-th event of the chain, not event k of the log. For a chain of 0 and 2,
  // entry 1 holds index 2 with that event's payload and its tick in this tier.
  for (std::size_t k = 0; k < chain.size(); ++k) {
    const Event& e = slot.events[chain[k]];
    FUZZ_CHECK(indices[k] == chain[k], "summary index " + std::to_string(k));
    FUZZ_CHECK(payloads[k] == e.payload, "summary payload " + std::to_string(k));
    FUZZ_CHECK(same(ticks[k], e.ticks[tier]), "summary tick " + std::to_string(k));
  }
  FUZZ_CHECK(indices.untouched_from(chain.size()) && payloads.untouched_from(chain.size()) &&
                 ticks.untouched_from(chain.size()),
             "summary wrote past its count");
}

void accessors(Input& in, const Slot& slot) {
  const bool null_log = in.null_here();
  const bool null_out = in.null_here();
  const SVEventLog* log = null_log ? nullptr : slot.log.handle;
  // The three accessors share one rule: either null pointer fails the call and leaves the output
  // at its sentinel.
  const Expect expect = null_log || null_out ? null_pointer() : okay();
  switch (in.pick(3)) {
    case 0: {
      std::uint8_t empty = kSentinelByte;
      check_outcome(sv_event_log_is_empty(log, null_out ? nullptr : &empty), expect,
                    "sv_event_log_is_empty");
      FUZZ_CHECK(empty == (expect.ok() ? (slot.events.empty() ? 1 : 0) : kSentinelByte),
                 "is_empty value");
      return;
    }
    case 1: {
      std::size_t value = kSentinelSize;
      check_outcome(sv_event_log_len(log, null_out ? nullptr : &value), expect, "sv_event_log_len");
      FUZZ_CHECK(value == (expect.ok() ? slot.events.size() : kSentinelSize), "len value");
      return;
    }
    default: {
      std::size_t value = kSentinelSize;
      check_outcome(sv_event_log_tier_count(log, null_out ? nullptr : &value), expect,
                    "sv_event_log_tier_count");
      FUZZ_CHECK(value == (expect.ok() ? slot.tiers : kSentinelSize), "tier count value");
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  std::vector<Slot> pool;
  for (int op = 0; op < 96 && !in.exhausted(); ++op) {
    const std::size_t kind = in.pick(10);
    // With no log to work on, any operation becomes a create. After that, three of the ten kinds
    // append, so logs tend to grow long enough for chains to matter.
    if (kind == 0 || pool.empty()) {
      create(in, pool);
      continue;
    }
    // This reference is valid only until the pool changes, which is why create runs before it is
    // taken and nothing uses it after the erase below.
    Slot& slot = pool[in.pick(pool.size())];
    switch (kind) {
      case 1:
      case 2:
      case 3:
        append(in, slot);
        break;
      case 4:
        record(in, slot);
        break;
      case 5:
        first_and_next(in, slot);
        break;
      case 6:
        walk(slot);
        break;
      case 7:
        summary(in, slot);
        break;
      case 8:
        accessors(in, slot);
        break;
      default: {
        // Freeing null must be harmless and leave the last error alone. The erase that follows
        // then drops a randomly chosen live log together with its model.
        const std::string before = last_error();
        sv_event_log_free(nullptr);
        FUZZ_CHECK(last_error() == before, "sv_event_log_free touched the last error");
        pool.erase(pool.begin() + in.pick(pool.size()));
        break;
      }
    }
  }
  // Every surviving log gets a full walk, so damage from late appends is caught even if the input
  // never asked for one.
  for (const Slot& slot : pool)
    walk(slot);
  return 0;
}
