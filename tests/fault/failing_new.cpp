// SPDX-License-Identifier: Apache-2.0
// Replaces every form of the global operator new and delete for the whole test process, the
// shared library included (the executable's definitions interpose the library's references), so
// that a test can make any single allocation fail and can count live allocations.
#include "failing_new.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace failing_new {
namespace {

// Each operator new form below goes through allocate and each operator delete form through
// release, so one countdown and one live count cover them all. fail_nth arms the countdown, and
// each allocation then uses up one turn. The turn that takes it from 1 to 0 fails and sets fired,
// which disarm reports. The state is process-wide, so allocations on any thread use up turns.
std::atomic<long> countdown{0};  // 0: never fail
std::atomic<bool> fired{false};
std::atomic<long> live_count{0};

// True when this allocation is the one chosen to fail.
bool take_turn() {
  long current = countdown.load();
  while (current > 0) {
    // A failed exchange reloads current and the loop tests it again, so two threads cannot take
    // the same turn. After fail_nth(3), the steps 3 to 2 and 2 to 1 succeed and 1 to 0 fails.
    if (countdown.compare_exchange_weak(current, current - 1)) {
      if (current == 1) {
        fired = true;
        return true;
      }
      return false;
    }
  }
  return false;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
  if (take_turn()) return nullptr;
  // malloc(0) may return null, which callers would take for a failed allocation.
  if (size == 0) size = 1;
  void* p;
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else {
    // Rounds up to a multiple of the alignment for aligned_alloc: 100 bytes at 64 become 128. Near
    // SIZE_MAX the sum wraps to a value below size, which the next line turns into null.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    p = rounded < size ? nullptr : std::aligned_alloc(alignment, rounded);
  }
  if (p != nullptr) ++live_count;
  return p;
}

void release(void* p) noexcept {
  // Null was never counted by allocate, so deleting it must not lower live_count.
  if (p == nullptr) return;
  --live_count;
  std::free(p);
}

void* allocate_or_throw(std::size_t size, std::size_t alignment) {
  void* p = allocate(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void fail_nth(long n) {
  // Cleared before arming, so that a failure on another thread right after arming is not erased.
  fired = false;
  countdown = n;
}

bool disarm() {
  countdown = 0;
  // Reading also clears the flag, so a second call returns false.
  return fired.exchange(false);
}

long live() {
  return live_count.load();
}

}  // namespace failing_new

// Hidden symbols could not interpose the shared library's references.
#define SV_REPLACE __attribute__((visibility("default")))

using failing_new::allocate;
using failing_new::allocate_or_throw;
using failing_new::release;

SV_REPLACE void* operator new(std::size_t size) {
  return allocate_or_throw(size, 0);
}
SV_REPLACE void* operator new[](std::size_t size) {
  return allocate_or_throw(size, 0);
}
SV_REPLACE void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0);
}
SV_REPLACE void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0);
}
SV_REPLACE void* operator new(std::size_t size, std::align_val_t a) {
  return allocate_or_throw(size, static_cast<std::size_t>(a));
}
SV_REPLACE void* operator new[](std::size_t size, std::align_val_t a) {
  return allocate_or_throw(size, static_cast<std::size_t>(a));
}
SV_REPLACE void* operator new(std::size_t size, std::align_val_t a,
                              const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}
SV_REPLACE void* operator new[](std::size_t size, std::align_val_t a,
                                const std::nothrow_t&) noexcept {
  return allocate(size, static_cast<std::size_t>(a));
}

SV_REPLACE void operator delete(void* p) noexcept {
  release(p);
}
SV_REPLACE void operator delete[](void* p) noexcept {
  release(p);
}
SV_REPLACE void operator delete(void* p, std::size_t) noexcept {
  release(p);
}
SV_REPLACE void operator delete[](void* p, std::size_t) noexcept {
  release(p);
}
SV_REPLACE void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
SV_REPLACE void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}
SV_REPLACE void operator delete(void* p, std::align_val_t) noexcept {
  release(p);
}
SV_REPLACE void operator delete[](void* p, std::align_val_t) noexcept {
  release(p);
}
SV_REPLACE void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
SV_REPLACE void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  release(p);
}
SV_REPLACE void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}
SV_REPLACE void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p);
}
