// SPDX-License-Identifier: Apache-2.0
// The counting replacement of the global operator new and delete used by the bench binary.
// Each block carries a 16-byte header just below the pointer handed out: the requested size and
// the address that must be given back to free(). The benchmarks run on one thread, so plain
// counters suffice and keep the cost of an allocation close to that of malloc itself.
#include "alloc_counter.hpp"

#include <cstdlib>
#include <new>

namespace {

// Routes the global new and delete forms through one allocate/release pair that keeps three
// running totals. Allocation writes the block's bookkeeping below the user pointer and raises the
// totals; release reads it back, lowers the live total and frees the block. The functions in
// stavelin_bench read these totals, and a PeakWindow measures the peak against the live bytes at
// its construction.
std::size_t g_live = 0;
std::size_t g_peak = 0;
std::uint64_t g_count = 0;

constexpr std::size_t kHeader = 16;

void* allocate(std::size_t size, std::size_t alignment) noexcept {
  // The header grows to the alignment when that exceeds 16, so the pointer past it stays aligned
  // like the base.
  const std::size_t header = alignment > kHeader ? alignment : kHeader;
  void* base = nullptr;
  if (alignment > kHeader) {
    // aligned_alloc expects a size that is a multiple of the alignment: for size 100 and alignment
    // 64, (64 + 100 + 63) / 64 * 64 gives 192.
    const std::size_t total = (header + size + alignment - 1) / alignment * alignment;
    base = std::aligned_alloc(alignment, total);
  } else {
    base = std::malloc(header + size);
  }
  // A failed request leaves all three totals untouched.
  if (base == nullptr) return nullptr;
  char* user = static_cast<char*>(base) + header;
  // The bookkeeping sits directly below the user pointer, whatever the header's length, so
  // release() finds it without knowing the alignment.
  reinterpret_cast<std::size_t*>(user)[-2] = size;
  reinterpret_cast<void**>(user)[-1] = base;
  g_live += size;
  if (g_live > g_peak) g_peak = g_live;
  ++g_count;
  return user;
}

void release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  char* user = static_cast<char*>(pointer);
  // The size must be read before free(), since it lies inside the block being freed.
  g_live -= reinterpret_cast<std::size_t*>(user)[-2];
  std::free(reinterpret_cast<void**>(user)[-1]);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* pointer = allocate(size, alignment);
  if (pointer == nullptr) throw std::bad_alloc{};
  return pointer;
}

}  // namespace

void* operator new(std::size_t size) {
  // Alignment 0 selects the malloc branch. A zero-size request still gets a non-null pointer,
  // because the header is allocated anyway.
  return allocate_or_throw(size, 0);
}
void* operator new[](std::size_t size) {
  return allocate_or_throw(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The nothrow forms pass the null on instead of throwing.
  return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* pointer) noexcept {
  release(pointer);
}
void operator delete[](void* pointer) noexcept {
  release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  // The size argument is not needed, as the header already records it.
  release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  release(pointer);
}
void operator delete(void* pointer, std::align_val_t) noexcept {
  // The alignment can be ignored because the header holds the base address.
  release(pointer);
}
void operator delete[](void* pointer, std::align_val_t) noexcept {
  release(pointer);
}
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept {
  release(pointer);
}
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  release(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  release(pointer);
}

namespace stavelin_bench {

std::size_t live_bytes() noexcept {
  return g_live;
}
std::size_t peak_bytes() noexcept {
  return g_peak;
}
void reset_peak() noexcept {
  g_peak = g_live;
}
std::uint64_t allocation_count() noexcept {
  return g_count;
}

PeakWindow::PeakWindow() noexcept : start_live_(g_live) {
  reset_peak();
}

std::size_t PeakWindow::peak_above_start() const noexcept {
  // A later reset_peak() can put the peak below the baseline; with start 1000 and peak 700 the
  // result is 0, not a wrapped unsigned difference.
  return g_peak > start_live_ ? g_peak - start_live_ : 0;
}

void report_memory(benchmark::State& state, std::size_t peak_bytes, std::uint64_t timed_allocations,
                   double operations) {
  state.counters["peak_bytes"] = benchmark::Counter(static_cast<double>(peak_bytes));
  // Zero operations report 0 rather than dividing by zero; 3000 allocations over 1000 operations
  // report 3.
  state.counters["allocs_per_op"] = benchmark::Counter(
      operations > 0 ? static_cast<double>(timed_allocations) / operations : 0.0);
}

}  // namespace stavelin_bench
