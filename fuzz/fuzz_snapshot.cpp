// SPDX-License-Identifier: Apache-2.0
// Fuzz target for every restore: the input is one option byte and a snapshot. The option byte
// picks the restore (promotion counter, coverage meter, coverage meter with a callback, event log)
// and whether the target first makes the frame consistent again (body length and CRC-32C), so
// that mutations reach the fields behind the checksum. A restore either refuses with status 2 and
// "invalid argument: invalid snapshot: ..." and a null handle, or gives an object whose snapshot is
// the input again, whose clone behaves as it does, and which keeps working; a meter with a
// built-in metric (decided by its spatial index) must decide exactly as the same states measured
// by a callback that computes the same metric (decided by the scan). Under the sanitizers, the
// bytes a restore allocates are also held against the size of its input.
#include <bit>
#include <cmath>
#include <cstring>

#include "fuzz_support.hpp"

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace {

using namespace svfuzz;
using Bytes = std::vector<std::uint8_t>;

// ---- allocation accounting (sanitizer builds only) -------------------------------------------

bool counting = false;
std::size_t allocated = 0;

void on_malloc(const volatile void*, std::size_t size) {
  if (counting) allocated += size;
}
void on_free(const volatile void*) {}

bool install_hooks() {
  if (__sanitizer_install_malloc_and_free_hooks == nullptr) return false;
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return true;
}

// ---- snapshot bytes --------------------------------------------------------------------------

std::uint32_t crc32c(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

void put_le(Bytes& b, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t get_le(const Bytes& b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i)
    v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

void reseal(Bytes& b) {
  if (b.size() < 28) return;
  put_le(b, 16, b.size() - 28, 8);
  put_le(b, b.size() - 4, crc32c(b.data(), b.size() - 4), 4);
}

template <class Handle>
Bytes snapshot_of(const Handle* h,
                  SVStatus (*take)(const Handle*, std::uint8_t*, std::size_t, std::size_t*)) {
  std::size_t size = kSentinelSize;
  const SVStatus probe = take(h, nullptr, 0, &size);
  check_outcome(probe, too_small(size, 0), "snapshot size");
  Bytes out(size + kSlack, kSentinelByte);
  std::size_t again = 0;
  check_outcome(take(h, out.data(), size, &again), okay(), "snapshot");
  FUZZ_CHECK(again == size, "snapshot size changed");
  FUZZ_CHECK(out[size] == kSentinelByte, "snapshot wrote past its size");
  out.resize(size);
  return out;
}

// Checks a refused restore: status 2, the snapshot reason, a null handle.
void check_refused(SVStatus status, const void* out) {
  check_status(status);
  FUZZ_CHECK(status == SV_STATUS_INVALID_ARGUMENT, "restore ended with " + describe(status));
  const std::string text = last_error();
  FUZZ_CHECK(text.rfind("invalid argument: invalid snapshot: ", 0) == 0, "reason: " + text);
  FUZZ_CHECK(out == nullptr, "a refused restore left a handle");
}

// ---- the three kinds -------------------------------------------------------------------------

void counter_case(const Bytes& bytes) {
  SVPromotionCounter* raw = reinterpret_cast<SVPromotionCounter*>(0x5EAD);
  counting = true;
  const SVStatus status = sv_promotion_counter_restore(bytes.data(), bytes.size(), &raw);
  counting = false;
  if (status != SV_STATUS_OK) return check_refused(status, raw);
  Owned<SVPromotionCounter, sv_promotion_counter_free> restored(raw);
  FUZZ_CHECK(snapshot_of<SVPromotionCounter>(raw, sv_promotion_counter_snapshot) == bytes,
             "counter snapshot differs from the restored bytes");
  SVPromotionCounter* copy = nullptr;
  check_outcome(sv_promotion_counter_clone(raw, &copy), okay(), "sv_promotion_counter_clone");
  Owned<SVPromotionCounter, sv_promotion_counter_free> clone(copy);
  const std::size_t n = static_cast<std::size_t>(get_le(bytes, 24, 8));
  std::vector<std::uint8_t> a(n), b(n);
  for (int i = 0; i < 3; ++i) {
    std::size_t count = 0;
    check_outcome(sv_promotion_counter_step(raw, nullptr, 0, a.data(), n, &count), okay(), "step");
    check_outcome(sv_promotion_counter_step(copy, nullptr, 0, b.data(), n, &count), okay(),
                  "clone step");
    FUZZ_CHECK(a == b, "clone promoted differently");
  }
  FUZZ_CHECK(snapshot_of<SVPromotionCounter>(raw, sv_promotion_counter_snapshot) ==
                 snapshot_of<SVPromotionCounter>(copy, sv_promotion_counter_snapshot),
             "clone diverged");
}

// The library's metrics, computed here for the scan-side twin of a built-in meter.
double euclidean_callback(const double* a, const double* b, size_t len, void*) {
  double sum = -0.0;
  for (size_t i = 0; i < len; ++i) {
    const double d = a[i] - b[i];
    sum += d * d;
  }
  return std::sqrt(sum);
}
double absolute_callback(const double* a, const double* b, size_t, void*) {
  return std::fabs(a[0] - b[0]);
}

std::vector<std::uint8_t> observe(SVCoverageMeter* meter, const std::vector<double>& state,
                                  std::size_t tiers) {
  std::vector<std::uint8_t> admitted(tiers, kSentinelByte);
  std::size_t count = 0;
  check_outcome(
      sv_coverage_meter_observe(meter, state.data(), state.size(), admitted.data(), tiers, &count),
      okay(), "sv_coverage_meter_observe");
  return admitted;
}

void meter_case(const Bytes& bytes, bool with_callback, Input& tail) {
  SVCoverageMeter* raw = reinterpret_cast<SVCoverageMeter*>(0x5EAD);
  counting = true;
  const SVStatus status = with_callback
                              ? sv_coverage_meter_restore_with_callback(
                                    bytes.data(), bytes.size(), euclidean_callback, nullptr, &raw)
                              : sv_coverage_meter_restore(bytes.data(), bytes.size(), &raw);
  counting = false;
  if (status != SV_STATUS_OK) return check_refused(status, raw);
  Owned<SVCoverageMeter, sv_coverage_meter_free> restored(raw);
  FUZZ_CHECK(snapshot_of<SVCoverageMeter>(raw, sv_coverage_meter_snapshot) == bytes,
             "meter snapshot differs from the restored bytes");
  SVCoverageMeter* copy = nullptr;
  check_outcome(sv_coverage_meter_clone(raw, &copy), okay(), "sv_coverage_meter_clone");
  Owned<SVCoverageMeter, sv_coverage_meter_free> clone(copy);

  // The same states under the scan: the metric field says callback, the callback computes the
  // built-in metric.
  Owned<SVCoverageMeter, sv_coverage_meter_free> twin;
  const std::uint32_t metric = static_cast<std::uint32_t>(get_le(bytes, 40, 4));
  if (!with_callback) {
    Bytes patched = bytes;
    put_le(patched, 40, 2, 4);
    reseal(patched);
    SVCoverageMeter* scan = nullptr;
    check_outcome(
        sv_coverage_meter_restore_with_callback(
            patched.data(), patched.size(),
            metric == SV_METRIC_ABSOLUTE ? absolute_callback : euclidean_callback, nullptr, &scan),
        okay(), "sv_coverage_meter_restore_with_callback of the twin");
    twin = Owned<SVCoverageMeter, sv_coverage_meter_free>(scan);
  }

  const std::size_t tiers = static_cast<std::size_t>(get_le(bytes, 24, 8));
  const std::uint64_t dimension = get_le(bytes, 32, 8);
  const std::uint64_t stored = get_le(bytes, 56, 8);
  if (dimension > 64) return;
  const std::size_t states_at = 24 + 40 + 16 * tiers;
  for (int i = 0; i < 8; ++i) {
    std::vector<double> state(dimension);
    // Near a stored state now and then, so that coverage decisions sit at the epsilons.
    const std::uint64_t k = stored > 0 ? tail.byte() % stored : 0;
    const bool near = stored > 0 && tail.flag();
    for (std::size_t j = 0; j < dimension; ++j) {
      const double base =
          near ? std::bit_cast<double>(get_le(bytes, states_at + 8 * (k * dimension + j), 8)) : 0;
      state[j] = base + (tail.flag() ? tail.number() : 0.0);
    }
    const auto want = observe(raw, state, tiers);
    FUZZ_CHECK(observe(copy, state, tiers) == want, "clone admitted differently");
    if (twin.handle != nullptr)
      FUZZ_CHECK(observe(twin.handle, state, tiers) == want,
                 "the spatial index and the scan disagree on a restored meter");
  }
}

std::vector<std::vector<std::size_t>> chains(const SVEventLog* log, std::size_t tiers) {
  std::vector<std::vector<std::size_t>> all(tiers);
  for (std::size_t t = 0; t < tiers; ++t) {
    std::size_t index = 0;
    std::uint8_t found = 0;
    check_outcome(sv_event_log_first_event(log, t, &index, &found), okay(), "first_event");
    while (found != 0) {
      all[t].push_back(index);
      check_outcome(sv_event_log_next_event(log, index, t, &index, &found), okay(), "next_event");
    }
  }
  return all;
}

void log_case(const Bytes& bytes, Input& tail) {
  SVEventLog* raw = reinterpret_cast<SVEventLog*>(0x5EAD);
  counting = true;
  const SVStatus status = sv_event_log_restore(bytes.data(), bytes.size(), &raw);
  counting = false;
  if (status != SV_STATUS_OK) return check_refused(status, raw);
  Owned<SVEventLog, sv_event_log_free> restored(raw);
  FUZZ_CHECK(snapshot_of<SVEventLog>(raw, sv_event_log_snapshot) == bytes,
             "log snapshot differs from the restored bytes");
  SVEventLog* copy = nullptr;
  check_outcome(sv_event_log_clone(raw, &copy), okay(), "sv_event_log_clone");
  Owned<SVEventLog, sv_event_log_free> clone(copy);
  const std::size_t tiers = static_cast<std::size_t>(get_le(bytes, 24, 8));
  if (tiers > 256) return;
  std::vector<double> ticks(tiers);
  for (auto& t : ticks)
    t = tail.number();
  std::size_t a = 0, b = 0;
  check_outcome(sv_event_log_append(raw, 1, ticks.data(), tiers, &a), okay(), "append");
  check_outcome(sv_event_log_append(copy, 1, ticks.data(), tiers, &b), okay(), "clone append");
  FUZZ_CHECK(a == b, "clone appended at another index");
  FUZZ_CHECK(chains(raw, tiers) == chains(copy, tiers), "clone chains differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool hooked = install_hooks();
  if (size == 0) return 0;
  const std::uint8_t option = data[0];
  // The snapshot is the input after the option byte, up to a length given by the next two bytes
  // when bit 3 is set; what follows it feeds the calls made on the restored object.
  std::size_t length = size - 1;
  std::size_t start = 1;
  if ((option & 8) != 0 && size >= 3) {
    length = std::min<std::size_t>(size - 3, data[1] | (std::size_t{data[2]} << 8));
    start = 3;
  }
  Bytes bytes(data + start, data + start + length);
  Input tail(data + start + length, size - start - length);
  if ((option & 4) != 0) reseal(bytes);
  allocated = 0;
  switch (option & 3) {
    case 0:
      counter_case(bytes);
      break;
    case 1:
      meter_case(bytes, false, tail);
      break;
    case 2:
      meter_case(bytes, true, tail);
      break;
    default:
      log_case(bytes, tail);
      break;
  }
  // What a restore takes stays within a small multiple of its input, beyond a fixed allowance for
  // the handle and the spatial index's tables.
  if (hooked)
    FUZZ_CHECK(allocated <= 64 * bytes.size() + 64 * 1024,
               "restore allocated " + std::to_string(allocated) + " bytes for " +
                   std::to_string(bytes.size()));
  return 0;
}
