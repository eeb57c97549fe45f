// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the batch calls on the stateful handles: one promotion counter, one coverage
// meter and one event log are driven by a random mix of single and batch calls, each beside a
// shadow handle of the same kind that only ever gets single calls. A batch must end exactly as the
// single calls of its rows would (outputs, handle, callback calls), and a refused batch must write
// nothing and change nothing; the two handles are compared whole after every call.
#include "fuzz_support.hpp"

namespace {

using namespace svfuzz;
using Counter = Owned<SVPromotionCounter, sv_promotion_counter_free>;
using Meter = Owned<SVCoverageMeter, sv_coverage_meter_free>;
using Log = Owned<SVEventLog, sv_event_log_free>;

// ---- promotion counter ----------------------------------------------------------------------

std::vector<std::uint64_t> counters_of(const SVPromotionCounter* counter, std::size_t n) {
  std::vector<std::uint64_t> values(n);
  std::size_t count = 0;
  check_outcome(sv_promotion_counter_counters(counter, values.data(), n, &count), okay(),
                "sv_promotion_counter_counters");
  return values;
}

// Applies one step to both counters with the same flags and compares the outputs. The shadow is
// the reference for later batches, so a step given to only one of the two would break that
// comparison.
void promotion_step(Input& in, Counter& main, Counter& shadow, std::size_t n) {
  const bool with_flags = in.flag();
  std::vector<std::uint8_t> flags(n);
  // A flag is 0 unless its first byte is a multiple of 4; then a second byte is used whole, so
  // values other than 0 and 1 reach the counter as well.
  for (auto& f : flags)
    f = in.byte() % 4 == 0 ? in.byte() : 0;
  std::vector<std::uint8_t> promoted(n, 0), expected(n, 0);
  std::size_t count = 0;
  // Null with length 0 is one way to say that nothing happened in this step; a full list, possibly
  // all zeros, is the other.
  const std::uint8_t* f = with_flags ? flags.data() : nullptr;
  const std::size_t len = with_flags ? n : 0;
  check_outcome(sv_promotion_counter_step(main.handle, f, len, promoted.data(), n, &count), okay(),
                "sv_promotion_counter_step");
  check_outcome(sv_promotion_counter_step(shadow.handle, f, len, expected.data(), n, &count),
                okay(), "sv_promotion_counter_step (shadow)");
  FUZZ_CHECK(promoted == expected, "single steps of twin counters differ");
}

// Makes one batch call on the main counter, possibly with bad arguments, and replays its rows as
// single steps on the shadow only if it succeeded. After a refusal the shadow stays as it was, so
// the counter comparison in LLVMFuzzerTestOneInput shows whether the refused call changed the main
// counter.
void promotion_batch(Input& in, Counter& main, Counter& shadow, std::size_t n) {
  const std::size_t rows = in.count(12);
  std::size_t width = n;
  // The replaced width may still happen to equal n, so the expectation below compares the values
  // instead of remembering that this branch ran.
  if (in.byte() % 8 == 0) width = in.count(4);
  const bool null_counter = in.null_here();
  const bool null_flags = in.byte() % 3 == 0;
  if (null_flags && in.flag()) width = 0;  // no events in any step
  // One spare element keeps the pointer non-null when the matrix is empty.
  std::vector<std::uint8_t> flags(rows * width + 1);
  for (auto& f : flags)
    f = in.byte() % 4 == 0 ? in.byte() : 0;
  // The output has one column per tier whatever width the flags claim, so its size comes from n
  // and not from width.
  const std::size_t cells = rows * n;
  OutArray<std::uint8_t> promoted(in.capacity(cells), in.null_here(), kSentinelByte);

  // The branches follow the order of checks in sv_promotion_counter_step_batch, because a call
  // with two faults must report the first. With n = 3, two rows of width 4 and too little output
  // room, the shape error is expected, not the size error. An Expect left as constructed means
  // success.
  Expect expect;
  if (null_counter || (rows > 0 && null_flags && width != 0) ||
      (rows > 0 && promoted.is_null() && promoted.capacity() > 0))
    expect = null_pointer();
  else if (!null_flags && width != n)
    expect = shape("event flags", n, width);
  else if (promoted.capacity() < cells)
    expect = too_small(cells, promoted.capacity());
  const SVStatus status = sv_promotion_counter_step_batch(
      null_counter ? nullptr : main.handle, null_flags ? nullptr : flags.data(), rows, width,
      promoted.ptr(), promoted.capacity());
  check_outcome(status, expect, "sv_promotion_counter_step_batch");
  // An empty batch succeeds but has no row to report, so it is held to the same rule as a refusal:
  // every element keeps its sentinel.
  if (!expect.ok() || rows == 0) {
    FUZZ_CHECK(promoted.untouched_from(0), "a refused or empty batch wrote promoted flags");
    return;
  }
  std::vector<std::uint8_t> one(n);
  for (std::size_t r = 0; r < rows; ++r) {
    std::size_t count = 0;
    // With non-null flags, success implies width == n, so r * n is where row r starts. With null
    // flags the vector may hold a single element, so no address into it is formed.
    check_outcome(sv_promotion_counter_step(shadow.handle, null_flags ? nullptr : &flags[r * n],
                                            null_flags ? 0 : n, one.data(), n, &count),
                  okay(), "sv_promotion_counter_step (shadow)");
    for (std::size_t j = 0; j < n; ++j)
      FUZZ_CHECK(promoted[r * n + j] == one[j], "batch row " + std::to_string(r) + " differs");
  }
  // The capacity may be larger than the matrix, and the elements beyond it must still hold the
  // sentinel.
  FUZZ_CHECK(promoted.untouched_from(cells), "batch wrote past its matrix");
}

// ---- coverage meter -------------------------------------------------------------------------

// Records every call a meter's callback receives, as a running hash, and answers Euclidean.
struct CallRecord {
  std::size_t dimension = 0;
  std::uint64_t hash = 1469598103934665603ull;
  std::size_t calls = 0;
};

// Mixes both points into the record's hash and returns their Euclidean distance. Each meter has
// its own record, so equal hashes and call counts indicate that a batch presented the same pairs
// in the same order as the single calls did.
double recording_callback(const double* representative, const double* state, std::size_t len,
                          void* user_data) {
  auto* record = static_cast<CallRecord*>(user_data);
  FUZZ_CHECK(len == record->dimension, "callback length is not the dimension");
  double sum = 0.0;
  for (std::size_t i = 0; i < len; ++i) {
    // Bit patterns are hashed instead of values, so 0.0 and -0.0 count as different arguments.
    // Multiplying after each XOR makes the result depend on the order of the values too.
    record->hash = (record->hash ^ bits(representative[i])) * 1099511628211ull;
    record->hash = (record->hash ^ bits(state[i])) * 1099511628211ull;
    const double d = representative[i] - state[i];
    sum = sum + d * d;
  }
  ++record->calls;
  return std::sqrt(sum);
}

// With the callback metric the meters are given the addresses of main_calls and shadow_calls as
// user data, so a MeterPair must stay where it is once its handles exist. It is passed by
// reference for the same reason.
struct MeterPair {
  Meter main, shadow;
  CallRecord main_calls, shadow_calls;
  std::size_t dimension = 1;
  std::size_t tiers = 1;
  std::vector<std::vector<double>> seen;  // states observed so far, to come back near them
};

// Gathers the counts per tier and the number of unique representatives into one value that can be
// compared with ==, both between the twin meters and before and after a refused batch.
std::pair<std::vector<std::size_t>, std::size_t> meter_counts(const SVCoverageMeter* meter,
                                                              std::size_t tiers) {
  std::vector<std::size_t> counts(tiers);
  std::size_t count = 0, unique = 0;
  check_outcome(sv_coverage_meter_counts(meter, counts.data(), tiers, &count), okay(),
                "sv_coverage_meter_counts");
  check_outcome(sv_coverage_meter_unique_representatives(meter, &unique), okay(),
                "sv_coverage_meter_unique_representatives");
  return {counts, unique};
}

// Returns a fresh state, or an earlier one with a single coordinate raised by 0 to 2.0 in quarter
// steps. The epsilons are multiples of 0.25 too, so a distance can fall exactly on a threshold: a
// shift of 3 / 4.0 = 0.75 meets an epsilon of 0.25 * 3. A shift of 0 repeats the state.
std::vector<double> decode_state(Input& in, MeterPair& pair) {
  std::vector<double> state(pair.dimension);
  if (!pair.seen.empty() && in.flag()) {
    state = pair.seen[in.pick(pair.seen.size())];
    state[in.pick(pair.dimension)] += static_cast<double>(in.byte() % 9) / 4.0;
  } else {
    for (double& x : state)
      x = in.byte() % 10 == 0 ? in.number() : static_cast<double>(in.byte() % 16) / 2.0;
  }
  // Once 64 states are stored, later ones are used but not remembered. Rows of a batch that is
  // then refused are stored as well, so an entry does not prove that a meter has seen it.
  if (pair.seen.size() < 64) pair.seen.push_back(state);
  return state;
}

// Feeds one state to both meters and compares the flags of each tier. The arguments are always
// well formed here; wrong ones are left to meter_batch.
void meter_observe(Input& in, MeterPair& pair) {
  const std::vector<double> state = decode_state(in, pair);
  std::vector<std::uint8_t> flags(pair.tiers), expected(pair.tiers);
  std::size_t count = 0;
  check_outcome(sv_coverage_meter_observe(pair.main.handle, state.data(), pair.dimension,
                                          flags.data(), pair.tiers, &count),
                okay(), "sv_coverage_meter_observe");
  check_outcome(sv_coverage_meter_observe(pair.shadow.handle, state.data(), pair.dimension,
                                          expected.data(), pair.tiers, &count),
                okay(), "sv_coverage_meter_observe (shadow)");
  FUZZ_CHECK(flags == expected, "single observations of twin meters differ");
}

// Works like promotion_batch: predict the status, make the batch call on the main meter, then
// replay the rows on the shadow if it succeeded.
void meter_batch(Input& in, MeterPair& pair) {
  const std::size_t rows = in.count(16);
  std::size_t dimension = pair.dimension;
  if (in.byte() % 8 == 0) dimension = in.count(4);
  std::vector<double> states;
  states.reserve(rows * dimension + 1);
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<double> state = decode_state(in, pair);
    // decode_state returns pair.dimension values, so each row is cut, or padded with 0.5, to the
    // width being claimed. The matrix then really holds rows * dimension values even when the
    // meter is expected to refuse that width.
    state.resize(dimension, 0.5);
    states.insert(states.end(), state.begin(), state.end());
  }
  states.push_back(0.0);  // keeps the pointer non-null when the matrix is empty
  const bool null_meter = in.null_here();
  const bool null_states = in.null_here();
  const std::size_t cells = rows * pair.tiers;
  OutArray<std::uint8_t> admitted(in.capacity(cells), in.null_here(), kSentinelByte);

  // Null states are accepted when there are no rows, but a wrong dimension is refused even then. A
  // null output of capacity 0 falls through to the size check: 2 rows on 3 tiers expect
  // too_small(6, 0).
  Expect expect;
  if (null_meter || (rows > 0 && null_states) ||
      (rows > 0 && admitted.is_null() && admitted.capacity() > 0))
    expect = null_pointer();
  else if (dimension != pair.dimension)
    expect = shape("coverage state dimension", pair.dimension, dimension);
  else if (admitted.capacity() < cells)
    expect = too_small(cells, admitted.capacity());
  // Read from the real main handle even when null is about to be passed, so that a refused call
  // can be checked for side effects straight away.
  const auto before = meter_counts(pair.main.handle, pair.tiers);
  const SVStatus status = sv_coverage_meter_observe_batch(
      null_meter ? nullptr : pair.main.handle, null_states ? nullptr : states.data(), rows,
      dimension, admitted.ptr(), admitted.capacity());
  check_outcome(status, expect, "sv_coverage_meter_observe_batch");
  if (!expect.ok() || rows == 0) {
    FUZZ_CHECK(admitted.untouched_from(0), "a refused or empty batch wrote flags");
    FUZZ_CHECK(meter_counts(pair.main.handle, pair.tiers) == before, "a refused batch changed it");
    return;
  }
  std::vector<std::uint8_t> one(pair.tiers);
  for (std::size_t r = 0; r < rows; ++r) {
    std::size_t count = 0;
    // Success implies that dimension equals pair.dimension, so r * dimension is the start of row
    // r. These calls also bring the shadow's CallRecord level with the main one before the main
    // loop compares them.
    check_outcome(sv_coverage_meter_observe(pair.shadow.handle, &states[r * dimension], dimension,
                                            one.data(), pair.tiers, &count),
                  okay(), "sv_coverage_meter_observe (shadow)");
    for (std::size_t t = 0; t < pair.tiers; ++t)
      FUZZ_CHECK(admitted[r * pair.tiers + t] == one[t],
                 "batch row " + std::to_string(r) + " tier " + std::to_string(t) + " differs");
  }
  FUZZ_CHECK(admitted.untouched_from(cells), "batch wrote past its matrix");
}

// ---- event log ------------------------------------------------------------------------------

std::vector<double> decode_ticks(Input& in, std::size_t count) {
  std::vector<double> ticks(count);
  // Ticks are either arbitrary numbers or whole values from 0 to 3, which lets zeros and repeated
  // ticks occur.
  for (double& t : ticks)
    t = in.byte() % 3 == 0 ? in.number() : static_cast<double>(in.byte() % 4);
  return ticks;
}

// Length, payloads, tick bit patterns and chains of a log, read with single calls.
std::vector<std::uint64_t> log_contents(const SVEventLog* log, std::size_t tiers) {
  std::size_t len = 0;
  check_outcome(sv_event_log_len(log, &len), okay(), "sv_event_log_len");
  // The list begins with the length, followed by one payload and its ticks per record and then one
  // chain per tier. Two records on two tiers fill 1 + 2 * 3 = 7 entries before the chains start.
  std::vector<std::uint64_t> seen = {len};
  std::vector<double> ticks(tiers);
  for (std::size_t i = 0; i < len; ++i) {
    std::uint64_t payload = 0;
    std::size_t count = 0;
    check_outcome(sv_event_log_record(log, i, &payload, ticks.data(), tiers, &count), okay(),
                  "sv_event_log_record");
    seen.push_back(payload);
    // As bit patterns, identical NaN ticks compare equal, while 0.0 and -0.0 do not; comparing
    // doubles would do the opposite.
    for (double t : ticks)
      seen.push_back(bits(t));
  }
  for (std::size_t t = 0; t < tiers; ++t) {
    std::size_t index = 0;
    std::uint8_t found = 0;
    check_outcome(sv_event_log_first_event(log, t, &index, &found), okay(),
                  "sv_event_log_first_event");
    for (std::size_t steps = 0; found == 1; ++steps) {
      // A chain that loops would otherwise keep the list growing without end. With len = 2 the
      // check fails when steps reaches 3.
      FUZZ_CHECK(steps <= len, "a chain does not end");
      seen.push_back(index);
      // The current index is passed by value, so the same variable can also receive the next one.
      check_outcome(sv_event_log_next_event(log, index, t, &index, &found), okay(),
                    "sv_event_log_next_event");
    }
    // Closes each tier's chain. Without a separator, chains {0, 1} and {} would give the same list
    // as {0} and {1}.
    seen.push_back(kSentinelU64);
  }
  return seen;
}

// Appends the same record to both logs. The returned indexes agree only if the logs were level
// before the call.
void log_append(Input& in, Log& main, Log& shadow, std::size_t tiers) {
  const std::uint64_t payload = in.u64();
  const std::vector<double> ticks = decode_ticks(in, tiers);
  std::size_t index = 0, expected = 0;
  check_outcome(sv_event_log_append(main.handle, payload, ticks.data(), tiers, &index), okay(),
                "sv_event_log_append");
  check_outcome(sv_event_log_append(shadow.handle, payload, ticks.data(), tiers, &expected), okay(),
                "sv_event_log_append (shadow)");
  FUZZ_CHECK(index == expected, "single appends of twin logs differ");
}

// Appends a batch to the main log and, if it is accepted, the same rows one by one to the shadow.
// A refused batch skips the replay, so the content comparison in the main loop reveals any record
// it left behind.
void log_append_batch(Input& in, Log& main, Log& shadow, std::size_t tiers) {
  const std::size_t rows = in.byte() % 8 == 0 ? 40 + in.count(200) : in.count(12);
  std::size_t width = tiers;
  if (in.byte() % 8 == 0) width = in.count(4);
  // One spare element each keeps the pointers non-null when the batch is empty.
  std::vector<std::uint64_t> payloads(rows + 1);
  for (auto& p : payloads)
    p = in.byte() % 2 == 0 ? in.byte() : in.u64();
  // Sized by the claimed width, so the pointer covers rows * width values even when that width is
  // wrong.
  const std::vector<double> ticks = decode_ticks(in, rows * width + 1);
  const bool null_log = in.null_here(), null_payloads = in.null_here(), null_ticks = in.null_here(),
             null_index = in.null_here();
  // The length has to be read before the batch, because a successful call must return it as the
  // index of the first new record.
  std::size_t len = 0;
  check_outcome(sv_event_log_len(main.handle, &len), okay(), "sv_event_log_len");

  // The index pointer is required even for an empty batch, unlike the two arrays. Null ticks with
  // a width of 0 pass the null test and are refused for their width instead, since a log here has
  // at least one tier.
  Expect expect;
  if (null_log || null_index || (rows > 0 && null_payloads) ||
      (rows > 0 && width > 0 && null_ticks))
    expect = null_pointer();
  else if (width != tiers)
    expect = shape("tick vector", tiers, width);
  std::size_t first = kSentinelSize;
  const SVStatus status = sv_event_log_append_batch(
      null_log ? nullptr : main.handle, null_payloads ? nullptr : payloads.data(),
      null_ticks ? nullptr : ticks.data(), rows, width, null_index ? nullptr : &first);
  check_outcome(status, expect, "sv_event_log_append_batch");
  if (!expect.ok()) {
    FUZZ_CHECK(first == kSentinelSize, "a refused batch wrote an index");
    return;
  }
  // An empty batch gets here as well and must still report the current length.
  FUZZ_CHECK(first == len, "first index of a batch is not the length on entry");
  for (std::size_t r = 0; r < rows; ++r) {
    std::size_t index = 0;
    check_outcome(sv_event_log_append(shadow.handle, payloads[r], &ticks[r * tiers], tiers, &index),
                  okay(), "sv_event_log_append (shadow)");
    // Row r of the batch must land at len + r. With len = 5, the third row has index 7.
    FUZZ_CHECK(index == len + r, "shadow index");
  }
}

// Reads a range from the main log in one call and checks it against single reads from the shadow.
// Neither log should change, which the main loop confirms afterwards.
void log_records(Input& in, Log& main, Log& shadow, std::size_t tiers) {
  std::size_t len = 0;
  check_outcome(sv_event_log_len(shadow.handle, &len), okay(), "sv_event_log_len");
  // One branch starts at or beyond the end of the log, and the row count may exceed what is left,
  // so out-of-range requests occur along with valid ones.
  const std::size_t first = in.byte() % 8 == 0 ? len + in.count(3) : in.count(len);
  const std::size_t rows = in.byte() % 8 == 0 ? in.count(len + 4) : in.count(8);
  const bool null_log = in.null_here();
  // The call takes no length for the payloads, so this array has room for exactly rows entries;
  // only the capacity of the ticks is varied.
  OutArray<std::uint64_t> payloads(rows, in.null_here(), kSentinelU64);
  const std::size_t cells = rows * tiers;
  OutArray<double> ticks(in.capacity(cells), in.null_here(), kSentinel);

  // The error names an offset within the request, not a record number. With len = 10, first = 8
  // and rows = 5, rows 0 and 1 exist and the message says 2; when first is at or past the end it
  // says 0. A request for no rows is accepted at any position.
  Expect expect;
  if (null_log || (rows > 0 && payloads.is_null()) ||
      (rows > 0 && ticks.is_null() && ticks.capacity() > 0))
    expect = null_pointer();
  else if (rows > 0 && first + rows > len)
    expect = invalid("invalid argument: event log index at index " +
                     std::to_string(first >= len ? 0 : len - first) + " is out of bounds");
  else if (ticks.capacity() < cells)
    expect = too_small(cells, ticks.capacity());
  const SVStatus status = sv_event_log_records(null_log ? nullptr : main.handle, first, rows,
                                               payloads.ptr(), ticks.ptr(), ticks.capacity());
  check_outcome(status, expect, "sv_event_log_records");
  if (!expect.ok() || rows == 0) {
    FUZZ_CHECK(payloads.untouched_from(0) && ticks.untouched_from(0), "a refused read wrote");
    return;
  }
  std::vector<double> one(tiers);
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint64_t payload = 0;
    std::size_t count = 0;
    check_outcome(
        sv_event_log_record(shadow.handle, first + r, &payload, one.data(), tiers, &count), okay(),
        "sv_event_log_record (shadow)");
    FUZZ_CHECK(payloads[r] == payload, "payload of row " + std::to_string(r));
    for (std::size_t t = 0; t < tiers; ++t)
      FUZZ_CHECK(same(ticks[r * tiers + t], one[t]), "tick of row " + std::to_string(r));
  }
  FUZZ_CHECK(ticks.untouched_from(cells) && payloads.untouched_from(rows), "read past the rows");
}

}  // namespace

// Builds three pairs of handles from the start of the input, then spends the rest on operations
// chosen at random. Both handles of a pair must be created with the same arguments, and each
// operation has to leave them level, because the comparisons closing the loop do not depend on
// which outcome the call had.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);

  // The promotion counters: quotas mostly small so that carries happen, now and then the largest.
  const std::size_t n = 1 + in.count(5);
  std::vector<std::uint64_t> quotas(n);
  for (auto& q : quotas)
    q = in.byte() % 16 == 0 ? UINT64_MAX - in.count(2) : 1 + in.count(4);
  Counter counter, counter_shadow;
  check_outcome(sv_promotion_counter_new(quotas.data(), n, &counter.handle), okay(),
                "sv_promotion_counter_new");
  check_outcome(sv_promotion_counter_new(quotas.data(), n, &counter_shadow.handle), okay(),
                "sv_promotion_counter_new");

  // The coverage meters: a built-in metric (whose spatial index the batch must keep in step) or
  // the recording callback.
  MeterPair meters;
  // The values 0 and 1 are passed to sv_coverage_meter_new as they stand. The value 2 never
  // reaches it and selects the callback constructor instead. The absolute metric is used with one
  // dimension only.
  const int metric = static_cast<int>(in.pick(3));  // 0 Euclidean, 1 absolute, 2 callback
  meters.dimension = metric == 1 ? 1 : 1 + in.count(3);
  meters.tiers = 1 + in.count(3);
  std::vector<double> epsilons(meters.tiers);
  for (double& e : epsilons)
    e = 0.25 * static_cast<double>(1 + in.count(12));
  // Set before the meters are created, because recording_callback checks every length it receives
  // against this value.
  meters.main_calls.dimension = meters.shadow_calls.dimension = meters.dimension;
  for (int side = 0; side < 2; ++side) {
    SVCoverageMeter** out = side == 0 ? &meters.main.handle : &meters.shadow.handle;
    CallRecord* record = side == 0 ? &meters.main_calls : &meters.shadow_calls;
    check_outcome(
        metric == 2
            ? sv_coverage_meter_new_with_callback(epsilons.data(), meters.tiers, meters.dimension,
                                                  recording_callback, record, out)
            : sv_coverage_meter_new(epsilons.data(), meters.tiers, meters.dimension,
                                    static_cast<std::uint32_t>(metric), out),
        okay(), "coverage meter constructor");
  }

  const std::size_t tiers = 1 + in.count(4);
  // This constructor returns the handle itself and no status, so null is the sign of failure to
  // test for.
  Log log(sv_event_log_new(tiers)), log_shadow(sv_event_log_new(tiers));
  FUZZ_CHECK(log.handle != nullptr && log_shadow.handle != nullptr, "sv_event_log_new");

  // The loop stops when the input is used up, and the limit of 64 bounds the work that one input
  // can cause.
  for (int op = 0; op < 64 && !in.exhausted(); ++op) {
    const std::size_t kind = in.pick(7);
    switch (kind) {
      case 0:
        promotion_step(in, counter, counter_shadow, n);
        break;
      case 1:
        promotion_batch(in, counter, counter_shadow, n);
        break;
      case 2:
        meter_observe(in, meters);
        break;
      case 3:
        meter_batch(in, meters);
        break;
      case 4:
        log_append(in, log, log_shadow, tiers);
        break;
      case 5:
        log_append_batch(in, log, log_shadow, tiers);
        break;
      default:
        log_records(in, log, log_shadow, tiers);
        break;
    }
    // Whole handles after every call.
    FUZZ_CHECK(counters_of(counter.handle, n) == counters_of(counter_shadow.handle, n),
               "promotion counters differ from their shadow");
    FUZZ_CHECK(meter_counts(meters.main.handle, meters.tiers) ==
                   meter_counts(meters.shadow.handle, meters.tiers),
               "coverage counts differ from their shadow");
    FUZZ_CHECK(meters.main_calls.calls == meters.shadow_calls.calls &&
                   meters.main_calls.hash == meters.shadow_calls.hash,
               "the callback saw other calls than the shadow's");
    // Kinds 0 to 3 do not touch the logs, so reading back every record and chain is kept for the
    // kinds that do, reads included.
    if (kind >= 4)
      FUZZ_CHECK(log_contents(log.handle, tiers) == log_contents(log_shadow.handle, tiers),
                 "event log differs from its shadow");
  }
  return 0;
}
