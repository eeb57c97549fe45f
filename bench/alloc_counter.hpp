// SPDX-License-Identifier: Apache-2.0
// Heap accounting for the benchmarks: the bench binary replaces the global operator new and
// delete, so every allocation made by the benchmark or by the library (which resolves operator
// new from the executable) is counted, with the bytes live and their peak.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

namespace stavelin_bench {

/// Bytes currently allocated through operator new (requested sizes, no allocator overhead).
std::size_t live_bytes() noexcept;
/// Highest value live_bytes() has reached since the last reset_peak().
std::size_t peak_bytes() noexcept;
/// Sets the peak to the current live bytes.
void reset_peak() noexcept;
/// Number of calls to operator new so far.
std::uint64_t allocation_count() noexcept;

/// Watches the heap from its construction on: the peak above the bytes live at the start. Only
/// one window may be open at a time, since it resets the global peak.
class PeakWindow {
 public:
  PeakWindow() noexcept;
  /// Peak bytes above the baseline reached since construction.
  std::size_t peak_above_start() const noexcept;

 private:
  std::size_t start_live_;
};

/// Counts the allocations made from its construction on; may nest freely.
class AllocationTally {
 public:
  AllocationTally() noexcept : start_(allocation_count()) {}
  /// Allocations made since construction.
  std::uint64_t allocations() const noexcept { return allocation_count() - start_; }

 private:
  std::uint64_t start_;
};

/// Records the two memory counters every benchmark reports: `peak_bytes`, the heap peak of the
/// whole benchmark above what was live when it began (read it from a PeakWindow before adding any
/// counter, since the counter map allocates), and `allocs_per_op`, the allocations made inside
/// the timed loop divided by `operations`.
void report_memory(benchmark::State& state, std::size_t peak_bytes, std::uint64_t timed_allocations,
                   double operations);

}  // namespace stavelin_bench
