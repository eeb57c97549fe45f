// An allocator for the large, long-lived arrays of search structures: small blocks are aligned to
// cache lines, and blocks of megabytes are aligned to and advised for the platform's large pages,
// so that filling a freshly grown array costs one page fault per 2 MiB instead of one per 4 KiB.
#pragma once

#include <cstddef>
#include <vector>

namespace stavelin {

namespace detail {

/// Allocates `bytes` (non-zero) aligned to at least 64 bytes; at least 2 MiB are rounded up to a
/// whole number of 2 MiB pages, aligned to 2 MiB and marked as preferring large pages where the
/// platform has them. Throws std::bad_alloc when memory is exhausted.
void* allocate_large_buffer(std::size_t bytes);
/// Releases a block from allocate_large_buffer given the same `bytes`.
void release_large_buffer(void* block, std::size_t bytes) noexcept;

}  // namespace detail

/// A standard allocator over allocate_large_buffer.
template <class T>
struct LargeBufferAllocator {
  using value_type = T;
  LargeBufferAllocator() = default;
  template <class U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}
  /// Room for `n` elements; throws std::bad_alloc when memory is exhausted.
  T* allocate(std::size_t n) {
    return static_cast<T*>(detail::allocate_large_buffer(n * sizeof(T)));
  }
  /// Releases room for `n` elements from allocate(n).
  void deallocate(T* p, std::size_t n) noexcept { detail::release_large_buffer(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const LargeBufferAllocator<U>&) const noexcept {
    return true;
  }
};

/// A vector kept in large-buffer memory.
template <class T>
using LargeVector = std::vector<T, LargeBufferAllocator<T>>;

}  // namespace stavelin
