// SPDX-License-Identifier: Apache-2.0
// The promotion counter: one saturating counter per tier, each carrying into the next coarser tier
// when it reaches its quota.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "stavelin/result.hpp"

namespace stavelin {

/// Promoting scans allowed in one step; the scan that brings the count to this limit fails the
/// step. Counters built by PromotionCounter never get near it (their second scan never promotes).
inline constexpr std::size_t kMaxPromotingScans = 1001;

/// One step over caller-held state, as PromotionCounter::step runs it: `quotas` and `counters`
/// have the same length n (the caller guarantees it; a mismatch is an internal fault). Checks that
/// `promoted` holds n entries (BufferTooSmall) and that given `event_flags` hold n flags
/// (ShapeMismatch for "event flags"), changing nothing when either fails. Then clears
/// promoted[0..n), adds one (saturating) to every counter whose tier has no event, promotes every
/// tier at its quota in ascending scans that carry into the next tier, and zeroes the flagged
/// tiers. After kMaxPromotingScans promoting scans it fails with "promotion depth exceeded",
/// keeping the counts and scans made so far and skipping the zeroing of flagged tiers. Quotas of 0
/// are accepted here (they make every scan promote), which is what lets that safeguard be exercised
/// at all.
Result<void> step_counters(std::span<const std::uint64_t> quotas, std::span<std::uint64_t> counters,
                           std::optional<std::span<const std::uint8_t>> event_flags,
                           std::span<std::uint8_t> promoted);

/// `count` steps over caller-held state, exactly step_counters repeated in row order: row r of the
/// row-major `event_flags` matrix (count x n, when given) is the flags of step r, and row r of
/// `promoted` (count x n) receives its promoted flags; entries from count x n on are untouched.
/// BufferTooSmall (need count x n) when `promoted` is shorter, ShapeMismatch "event flags"
/// (expected count x n) when given flags are not count x n, InvalidArgument "batch too large" when
/// count x n overflows. All or nothing: a batch that would exceed the promotion depth in some step
/// (only possible with a quota of 0, and then in its first step) fails with "promotion depth
/// exceeded" before changing or writing anything, and once the checks have passed nothing can
/// fail. Allocates nothing.
Result<void> step_counters_batch(std::span<const std::uint64_t> quotas,
                                 std::span<std::uint64_t> counters,
                                 std::optional<std::span<const std::uint8_t>> event_flags,
                                 std::size_t count, std::span<std::uint8_t> promoted);

/// Per-tier counters with fixed quotas, tier 0 (the finest) first. Every quota is at least 1 and
/// there is at least one tier.
class PromotionCounter {
 public:
  /// Takes over `quotas` with every counter at 0. EmptyLadder for no quotas, then
  /// InvalidArgument "promotion quotas must be > 0" when any quota is 0.
  static Result<PromotionCounter> create(std::vector<std::uint64_t> quotas);

  /// A counter whose quotas are the carry rules of `epsilons` (ceil(epsilon), at least 1,
  /// saturating). EmptyLadder for no epsilons, InvalidTier at the first epsilon not finite and > 0.
  static Result<PromotionCounter> from_epsilons(std::span<const double> epsilons);

  /// Counts one step (see step_counters): `event_flags`, when given, holds one flag per tier
  /// (non-zero = event); `promoted` receives 1 or 0 in its first n entries, later entries
  /// untouched. Fails with BufferTooSmall or ShapeMismatch leaving everything as it was. Allocates
  /// nothing.
  Result<void> step(std::optional<std::span<const std::uint8_t>> event_flags,
                    std::span<std::uint8_t> promoted);

  /// Counts `count` steps, as step_counters_batch: `event_flags`, when given, is a count x n
  /// matrix of flags (row r for step r), and `promoted` receives a count x n matrix. Fails with
  /// BufferTooSmall or ShapeMismatch leaving everything as it was. Allocates nothing.
  Result<void> step_batch(std::optional<std::span<const std::uint8_t>> event_flags,
                          std::size_t count, std::span<std::uint8_t> promoted);

  /// Sets every counter to 0; the quotas stay.
  void reset() noexcept;

  /// The quotas, tier 0 first.
  std::span<const std::uint64_t> quotas() const noexcept { return quotas_; }
  /// The running counters, tier 0 first.
  std::span<const std::uint64_t> counters() const noexcept { return counters_; }
  /// Number of tiers (at least 1).
  std::size_t size() const noexcept { return quotas_.size(); }

  /// Bytes of this counter's snapshot.
  std::size_t snapshot_size() const noexcept;
  /// Writes the snapshot (tier count, quotas, counters) into `out`, which holds exactly
  /// snapshot_size() bytes.
  void write_snapshot(std::span<std::byte> out) const;
  /// The counter a snapshot holds. Fails with InvalidArgument "invalid snapshot: ..." for a bad
  /// frame (see open_snapshot), no tiers, counts that the data cannot hold, a quota of 0 or a
  /// counter at or above its quota; allocates only once the data is known to hold the counts.
  static Result<PromotionCounter> restore(std::span<const std::byte> data);

 private:
  PromotionCounter() = default;
  std::vector<std::uint64_t> quotas_;
  std::vector<std::uint64_t> counters_;
};

}  // namespace stavelin
