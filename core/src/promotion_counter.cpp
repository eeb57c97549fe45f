// SPDX-License-Identifier: Apache-2.0
// The promotion counter: construction, the counting step with its cascading carries, and reset.
#include "stavelin/promotion_counter.hpp"

#include <algorithm>
#include <utility>

#include "stavelin/ladder.hpp"
#include "stavelin/snapshot.hpp"

namespace stavelin {

namespace {

// Quotas and counters are unsigned 64-bit and must never wrap around to 0.
constexpr std::uint64_t saturating_increment(std::uint64_t value) noexcept {
  return value == UINT64_MAX ? value : value + 1;
}

// One ascending scan. A carry lands on tier j + 1 before that tier is visited, so a chain of
// carries completes within the scan. Returns whether any tier promoted.
bool promotion_scan(std::span<const std::uint64_t> quotas, std::span<std::uint64_t> counters,
                    std::span<std::uint8_t> promoted) noexcept {
  const std::size_t n = quotas.size();
  bool any = false;
  for (std::size_t j = 0; j < n; ++j) {
    if (counters[j] < quotas[j]) continue;
    counters[j] = 0;
    promoted[j] = 1;
    any = true;
    if (j + 1 < n) counters[j + 1] = saturating_increment(counters[j + 1]);
  }
  return any;
}

// Counts one step into `promoted` (n entries), scanning until a scan promotes nothing. Only called
// once every quota is known to be at least 1: a scan then leaves every counter below its quota,
// so the second scan never promotes and the loop ends.
void step_without_limit(std::span<const std::uint64_t> quotas, std::span<std::uint64_t> counters,
                        const std::uint8_t* event_flags, std::uint8_t* promoted) noexcept {
  const std::size_t n = quotas.size();
  const std::span<std::uint8_t> row(promoted, n);
  std::fill_n(promoted, n, std::uint8_t{0});
  for (std::size_t j = 0; j < n; ++j)
    if (event_flags == nullptr || event_flags[j] == 0)
      counters[j] = saturating_increment(counters[j]);
  while (promotion_scan(quotas, counters, row)) {
  }
  if (event_flags != nullptr)
    for (std::size_t j = 0; j < n; ++j)
      if (event_flags[j] != 0) counters[j] = 0;
}

}  // namespace

Result<void> step_counters(std::span<const std::uint64_t> quotas, std::span<std::uint64_t> counters,
                           std::optional<std::span<const std::uint8_t>> event_flags,
                           std::span<std::uint8_t> promoted) {
  internal_check(quotas.size() == counters.size());
  const std::size_t n = quotas.size();
  if (promoted.size() < n) return fail(StavelinError::buffer_too_small(n, promoted.size()));
  if (event_flags && event_flags->size() != n)
    return fail(StavelinError::shape_mismatch("event flags", n, event_flags->size()));

  std::fill_n(promoted.begin(), n, std::uint8_t{0});
  for (std::size_t j = 0; j < n; ++j)
    if (!event_flags || (*event_flags)[j] == 0) counters[j] = saturating_increment(counters[j]);

  std::size_t promoting_scans = 0;
  while (promotion_scan(quotas, counters, promoted)) {
    if (++promoting_scans == kMaxPromotingScans)
      return fail(StavelinError::invalid_argument("promotion depth exceeded"));
  }

  // A flagged tier ends the step at zero even when a carry promoted it.
  if (event_flags)
    for (std::size_t j = 0; j < n; ++j)
      if ((*event_flags)[j] != 0) counters[j] = 0;
  return ok();
}

Result<void> step_counters_batch(std::span<const std::uint64_t> quotas,
                                 std::span<std::uint64_t> counters,
                                 std::optional<std::span<const std::uint8_t>> event_flags,
                                 std::size_t count, std::span<std::uint8_t> promoted) {
  internal_check(quotas.size() == counters.size());
  const std::size_t n = quotas.size();
  // No matrix of count x n entries can exist when that product overflows.
  if (count != 0 && n > SIZE_MAX / count)
    return fail(StavelinError::invalid_argument("batch too large"));
  const std::size_t cells = count * n;
  if (promoted.size() < cells) return fail(StavelinError::buffer_too_small(cells, promoted.size()));
  if (event_flags && event_flags->size() != cells)
    return fail(StavelinError::shape_mismatch("event flags", cells, event_flags->size()));
  if (count == 0) return ok();
  // A quota of 0 makes every scan promote, so the very first step would reach the depth limit;
  // with none, no step can fail. Deciding that up front keeps the batch all or nothing.
  if (std::find(quotas.begin(), quotas.end(), std::uint64_t{0}) != quotas.end())
    return fail(StavelinError::invalid_argument("promotion depth exceeded"));
  const std::uint8_t* flags = event_flags ? event_flags->data() : nullptr;
  std::uint8_t* out = promoted.data();
  for (std::size_t r = 0; r < count; ++r) {
    step_without_limit(quotas, counters, flags, out);
    if (flags != nullptr) flags += n;
    out += n;
  }
  return ok();
}

Result<PromotionCounter> PromotionCounter::create(std::vector<std::uint64_t> quotas) {
  if (quotas.empty()) return fail(StavelinError::empty_ladder());
  if (std::find(quotas.begin(), quotas.end(), std::uint64_t{0}) != quotas.end())
    return fail(StavelinError::invalid_argument("promotion quotas must be > 0"));
  PromotionCounter counter;
  counter.counters_.assign(quotas.size(), 0);
  counter.quotas_ = std::move(quotas);
  return counter;
}

Result<PromotionCounter> PromotionCounter::from_epsilons(std::span<const double> epsilons) {
  auto quotas = carry_rules(epsilons);
  if (!quotas) return fail(quotas.error());
  return create(std::move(*quotas));
}

Result<void> PromotionCounter::step(std::optional<std::span<const std::uint8_t>> event_flags,
                                    std::span<std::uint8_t> promoted) {
  return step_counters(quotas_, counters_, event_flags, promoted);
}

Result<void> PromotionCounter::step_batch(std::optional<std::span<const std::uint8_t>> event_flags,
                                          std::size_t count, std::span<std::uint8_t> promoted) {
  return step_counters_batch(quotas_, counters_, event_flags, count, promoted);
}

void PromotionCounter::reset() noexcept {
  std::fill(counters_.begin(), counters_.end(), std::uint64_t{0});
}

// Snapshot body: the tier count n, then n quotas, then n counters, all unsigned 64-bit.
std::size_t PromotionCounter::snapshot_size() const noexcept {
  return kSnapshotOverhead + 8 + 16 * quotas_.size();
}

void PromotionCounter::write_snapshot(std::span<std::byte> out) const {
  SnapshotWriter writer(out, SnapshotKind::PromotionCounter);
  writer.u64(quotas_.size());
  writer.u64s(quotas_);
  writer.u64s(counters_);
  writer.finish();
}

Result<PromotionCounter> PromotionCounter::restore(std::span<const std::byte> data) {
  auto opened = open_snapshot(data, SnapshotKind::PromotionCounter);
  if (!opened) return fail(opened.error());
  SnapshotReader& reader = *opened;
  const std::uint64_t n = reader.u64();
  if (Result<void> read = check_not_truncated(reader); !read) return fail(read.error());
  if (n == 0) return fail(invalid_snapshot("invalid snapshot: no tiers"));
  if (!reader.fits(n, 16))
    return fail(invalid_snapshot("invalid snapshot: counts exceed the data"));
  PromotionCounter counter;
  counter.quotas_.resize(n);
  counter.counters_.resize(n);
  reader.u64s(counter.quotas_);
  reader.u64s(counter.counters_);
  if (Result<void> read = check_fully_read(reader); !read) return fail(read.error());
  for (std::size_t j = 0; j < n; ++j) {
    if (counter.quotas_[j] == 0) return fail(invalid_snapshot("invalid snapshot: a quota is 0"));
    if (counter.counters_[j] >= counter.quotas_[j])
      return fail(invalid_snapshot("invalid snapshot: a counter is at or above its quota"));
  }
  return counter;
}

}  // namespace stavelin
