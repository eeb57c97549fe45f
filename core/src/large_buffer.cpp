// SPDX-License-Identifier: Apache-2.0
// Cache-line aligned allocation behind LargeBufferAllocator, and the huge-page hint for large
// fills.
#include "stavelin/large_buffer.hpp"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace stavelin::detail {

namespace {
constexpr std::align_val_t kCacheLine{64};
constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
// Below this the hint would cover at most a page or two, not worth a system call.
constexpr std::size_t kHugePageAdviceMinimum = std::size_t{8} << 20;
}  // namespace

void* allocate_large_buffer(std::size_t bytes) {
  return ::operator new(bytes, kCacheLine);
}

void release_large_buffer(void* block) noexcept {
  ::operator delete(block, kCacheLine);
}

void advise_huge_pages([[maybe_unused]] void* block, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (block == nullptr || bytes < kHugePageAdviceMinimum) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
  // The advice only changes how later faults are served; a refusal changes nothing else.
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)bytes;
#endif
}

}  // namespace stavelin::detail
